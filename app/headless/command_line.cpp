#include "command_line.h"

#include <charconv>
#include <functional>
#include <map>

namespace vexor::headless {
namespace {

bool parsePositive(const std::string& text, int& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value > 0;
}

const std::map<std::string, Command> commandWords = {
    {"run", Command::run},   {"list", Command::list},     {"add", Command::add},
    {"edit", Command::edit}, {"remove", Command::remove}, {"help", Command::help}};

}  // namespace

const char* usageText() {
  return "Usage: vexor-run [OPTIONS] [run] [SITE...]\n"
         "       vexor-run [OPTIONS] list\n"
         "       vexor-run [OPTIONS] add --remark R --address URL --account A [SITE FIELDS]\n"
         "       vexor-run [OPTIONS] edit N [SITE FIELDS]\n"
         "       vexor-run [OPTIONS] remove N\n"
         "\n"
         "Runs the sites of the settings file once (all of them, or the ones named by\n"
         "remark or 1-based number) and writes the task log to standard output.\n"
         "\n"
         "Run options:\n"
         "  --player N          add player preset N (1-based)\n"
         "  --categories N      create the categories of SQL preset N\n"
         "  --bind N            register the sources and bind categories by rule set N\n"
         "  --sync-images       have the CMS sync today's images after collecting\n"
         "  --clear-cache       clear the CMS cache at the end\n"
         "  --repeat            keep repeating sites that have a timer, until interrupted\n"
         "  --log-file PATH     also append the log to PATH, each line with its full date\n"
         "  --log-max-mb N      rotate the log file at N MB, keeping 5 old files (default 10)\n"
         "  --notify-url URL    POST a JSON notice when a site fails, and when it recovers\n"
         "  --notify-command CMD  run CMD with that notice on its standard input\n"
         "                      (both can be set in notify.ini beside the settings file)\n"
         "  --status-file PATH  after every site run, replace PATH with a JSON snapshot of\n"
         "                      each site's last run, its result and its next run\n"
         "  --report FILE       write what each site's run brought in to FILE as JSON\n"
         "  --no-connection-reuse  open a new connection for every request instead of\n"
         "                      keeping one per site run (as VEXOR_CONNECTION_REUSE=0 does)\n"
         "\n"
         "Site fields (add, edit):\n"
         "  --remark TEXT  --address URL  --account NAME\n"
         "  --sources \"0#0$3#2\"  station numbers (from 0) with ranges: 0 today, 1 week, 2 all\n"
         "  --timer MINUTES     repeat every MINUTES (1-35791) after each run\n"
         "  --no-timer          do not repeat\n"
         "  --password          edit: ask for a new password (add always asks)\n"
         "  --password-stdin    read the password from standard input instead of the terminal\n"
         "\n"
         "General:\n"
         "  --settings PATH     settings file (default: $VEXOR_SETTINGS, else next to\n"
         "                      the program in a portable copy (a settings file or a file\n"
         "                      named \"portable\" there), else the user's config directory)\n"
         "  -h, --help          show this help\n"
         "\n"
         "Ctrl-C or SIGTERM stops like the stop button: paging ends, each run finishes\n"
         "its stages. A second Ctrl-C also aborts the transfers in flight.\n"
         "Exit status: 0 every site signed in and collected every station, 1 otherwise,\n"
         "2 usage error.\n";
}

std::optional<CommandLine> parseCommandLine(int argc, char** argv, std::string& error) {
  CommandLine line;
  std::vector<std::string> positional;

  int number = 0;
  // A stage option both switches its stage on and chooses the preset.
  const auto stageChoice = [](int& preset, bool& enable) {
    return [&preset, &enable](const std::string& v) {
      enable = true;
      return parsePositive(v, preset);
    };
  };
  const std::map<std::string, std::function<bool(const std::string&)>> valued = {
      {"--settings",
       [&](const std::string& v) {
         line.settingsPath = v;
         return !v.empty();
       }},
      {"--report",
       [&](const std::string& v) {
         line.reportPath = v;
         return !v.empty();
       }},
      {"--player", stageChoice(line.stages.playerPreset, line.stages.addPlayer)},
      {"--categories", stageChoice(line.stages.categoryPreset, line.stages.createCategories)},
      {"--bind", stageChoice(line.stages.bindingPreset, line.stages.bindCategories)},
      {"--remark",
       [&](const std::string& v) {
         line.remark = v;
         return true;
       }},
      {"--address",
       [&](const std::string& v) {
         line.address = v;
         return true;
       }},
      {"--account",
       [&](const std::string& v) {
         line.account = v;
         return true;
       }},
      {"--sources",
       [&](const std::string& v) {
         line.sources = v;
         return true;
       }},
      {"--log-file",
       [&](const std::string& v) {
         line.logFile = v;
         return !v.empty();
       }},
      {"--log-max-mb", [&](const std::string& v) { return parsePositive(v, line.logMaxMb); }},
      {"--notify-url",
       [&](const std::string& v) {
         line.notifyUrl = v;
         return !v.empty();
       }},
      {"--status-file",
       [&](const std::string& v) {
         line.statusFile = v;
         return !v.empty();
       }},
      {"--notify-command",
       [&](const std::string& v) {
         line.notifyCommand = v;
         return !v.empty();
       }},
      {"--timer", [&](const std::string& v) {
         int minutes = 0;
         if (!parsePositive(v, minutes)) return false;
         line.timerMinutes = minutes;
         return true;
       }}};
  const std::map<std::string, bool*> flags = {{"--sync-images", &line.stages.syncImages},
                                              {"--clear-cache", &line.stages.clearCache},
                                              {"--repeat", &line.repeat},
                                              {"--no-timer", &line.noTimer},
                                              {"--password", &line.askPassword},
                                              {"--password-stdin", &line.passwordStdin},
                                              {"--no-connection-reuse", &line.noConnectionReuse}};

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      line.command = Command::help;
      return line;
    }
    if (arg == "--") {
      for (++i; i < argc; ++i) positional.push_back(argv[i]);
      break;
    }
    if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
      positional.push_back(arg);
      continue;
    }
    std::optional<std::string> inlineValue;
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.resize(eq);
    }
    if (const auto flag = flags.find(arg); flag != flags.end() && !inlineValue) {
      *flag->second = true;
      continue;
    }
    const auto option = valued.find(arg);
    if (option == valued.end()) {
      error = "unknown option " + arg;
      return std::nullopt;
    }
    if (!inlineValue && i + 1 >= argc) {
      error = arg + " needs a value";
      return std::nullopt;
    }
    const std::string value = inlineValue ? *inlineValue : argv[++i];
    if (!option->second(value)) {
      error = "invalid value for " + arg + ": " + value;
      return std::nullopt;
    }
  }
  if (line.timerMinutes && line.noTimer) {
    error = "--timer and --no-timer exclude each other";
    return std::nullopt;
  }

  if (!positional.empty()) {
    if (const auto word = commandWords.find(positional.front()); word != commandWords.end()) {
      line.command = word->second;
      positional.erase(positional.begin());
    }
  }
  switch (line.command) {
    case Command::run:
      line.sites = positional;
      break;
    case Command::edit:
    case Command::remove:
      if (positional.size() != 1 || !parsePositive(positional[0], number)) {
        error = "expected one site number (from 1)";
        return std::nullopt;
      }
      line.siteNumber = number;
      break;
    default:
      if (!positional.empty()) {
        error = "unexpected argument " + positional.front();
        return std::nullopt;
      }
  }
  return line;
}

}  // namespace vexor::headless
