/*
 * Turns the program's arguments into a CommandLine with CLI11, or prints the help or an error and
 * gives an exit status. The add... helpers attach options to the program or to one of its commands
 * and tie them to fields of a single CommandLine, so several commands can fill the same field.
 * parseCommandLine declares everything, parses, records the command given and then makes the
 * checks left out of the declarations; these throw CLI11's own errors, so they end in the same
 * catch as a failed parse. The caller gets a filled line, with `status` untouched, or nullopt with
 * `status` set.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <iostream>

#include "pipeline/session_keeper.h"
#include "watch/digest_schedule.h"

namespace vexor::headless {
namespace {

// More than a heading in the help: refuseRunOptions recognises the run options by this group, so a
// run option without it would be silently ignored before another command.
constexpr const char* runGroup = "Run options";
constexpr const char* siteGroup = "Site fields";

// The whole text must be one int above 0: "12" passes, while "", "0", "-3", "+5", "12x" and
// "99999999999" (too large for an int) fail.
bool isPositive(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value > 0;
}

// Without a description of their own, so the help shows the value names (N, PATH) alone.
const CLI::Validator positive(
    [](std::string& value) {
      // To CLI11 an empty result means accepted; any other text is the error message.
      return isPositive(value) ? std::string() : std::string("must be a whole number from 1");
    },
    "");
const CLI::Validator nonEmpty(
    [](std::string& value) { return value.empty() ? std::string("must not be empty") : std::string(); },
    "");

// Called for the program and for each listed command, so --settings can stand before or after the
// command's name.
void addSettingsOption(CLI::App& app, CommandLine& line) {
  app.add_option("--settings", line.settingsPath,
                 "settings file (default: $VEXOR_SETTINGS, else next\n"
                 "to the program in a portable copy (a settings file\n"
                 "or a file named \"portable\" there), else the user's\n"
                 "config directory)")
      ->type_name("PATH")
      ->check(nonEmpty);
}

// Running is what the program does without a command, so the program and
// `run` both take these.
void addRunOptions(CLI::App& app, CommandLine& line) {
  // Appends rather than assigns because the program and `run` both take SITE: "1 run 2" keeps both
  // names.
  app.add_option_function<std::vector<std::string>>(
         "SITE",
         [&line](const std::vector<std::string>& names) {
           line.sites.insert(line.sites.end(), names.begin(), names.end());
         },
         "the sites to run, by remark or 1-based number\n(default: all)")
      ->type_name("")
      ->group(runGroup);
  // A stage option both switches its stage on and chooses the preset.
  const auto stage = [&app](const char* name, int& preset, bool& enabled, const char* help) {
    // The inner lambda runs long after this call has returned. Its captures refer to the fields of
    // `line` passed in, not to locals of this function, so they hold as long as `line` does.
    app.add_option_function<int>(
           name,
           [&preset, &enabled](int number) {
             // The `positive` check has run by now, so an enabled stage gets a number of at least
             // 1. It is stored as typed, still counted from 1.
             preset = number;
             enabled = true;
           },
           help)
        ->type_name("N")
        ->check(positive)
        ->group(runGroup);
  };
  const auto path = [&app](const char* name, std::string& value, const char* typeName,
                           const char* help) {
    // An empty value, such as --log-file "", is a usage error and never reaches the field.
    app.add_option(name, value, help)->type_name(typeName)->check(nonEmpty)->group(runGroup);
  };
  // "--player 3" sets playerPreset to 3 and addPlayer to true; the two stages below work alike.
  stage("--player", line.stages.playerPreset, line.stages.addPlayer,
        "add player preset N (1-based)");
  stage("--categories", line.stages.categoryPreset, line.stages.createCategories,
        "create the categories of SQL preset N");
  stage("--bind", line.stages.bindingPreset, line.stages.bindCategories,
        "register the sources and bind categories by rule\nset N");
  app.add_flag("--sync-images", line.stages.syncImages,
               "have the CMS sync today's images after\ncollecting")
      ->group(runGroup);
  app.add_flag("--clear-cache", line.stages.clearCache, "clear the CMS cache at the end")
      ->group(runGroup);
  app.add_flag("--repeat", line.repeat,
               "keep repeating sites that have a timer, until\ninterrupted")
      ->group(runGroup);
  app.add_option("--jobs", line.jobs,
                 "run at most N sites at once; the others wait in\nlist order (default: every site at once)")
      ->type_name("N")
      ->group(runGroup);
  app.add_flag("--log-site-prefix", line.logSitePrefix,
               "start each line of a site's run with \"[address\naccount] \", so one site's lines can be told\napart (under systemd the journal's SITE= field\ndoes it)")
      ->group(runGroup);
  path("--log-file", line.logFile, "PATH",
       "also append the log to PATH, each line with its\nfull date");
  app.add_option("--log-max-mb", line.logMaxMb,
                 "rotate the log file at N MB, keeping 5 old files\n(default 10)")
      ->type_name("N")
      ->check(positive)
      ->group(runGroup);
  path("--notify-url", line.notifyUrl, "URL",
       "POST a JSON notice when a site fails, and when it\nrecovers");
  path("--notify-command", line.notifyCommand, "CMD",
       "run CMD with that notice on its standard input\n"
       "(both can be set in notify.ini beside the settings\nfile)");
  path("--status-file", line.statusFile, "PATH",
       "after every site run, replace PATH with a JSON\n"
       "snapshot of each site's last run, its result and\nits next run");
  path("--report", line.reportPath, "FILE",
       "write what each site's run brought in to FILE as\nJSON");
  app.add_flag("--no-connection-reuse", line.noConnectionReuse,
               "open a new connection for every request instead\n"
               "of keeping one per site run (as\nVEXOR_CONNECTION_REUSE=0 does)")
      ->group(runGroup);
  // A bound flag would set its field to true; this one has to clear it, hence the callback.
  app.add_flag_callback(
         "--no-catch-up", [&line] { line.stages.catchUp = false; },
         "keep today and week at 24 and 168 hours even when\n"
         "the last complete collection is older")
      ->group(runGroup);
  app.add_flag("--restart-full", line.restartFull,
               "start unfinished \"all\" collections again from\npage 1 instead of resuming them")
      ->group(runGroup);
  app.add_flag("--no-watch", line.noWatch,
               "no check of the sites' front ends after each run\n(nor every notify.ini watch minutes with --repeat)")
      ->group(runGroup);
  app.add_flag("--fresh-login", line.freshLogin,
               "forget the sites' kept sign-ins and sign in anew")
      ->group(runGroup);
  // 0 is a real value here (off), so the check is a range from 0 and not `positive`.
  app.add_option("--keepalive-minutes", line.keepAliveMinutes,
                 "with --repeat: refresh each kept sign-in N minutes\n"
                 "after its last use, so the CMS keeps it between\n"
                 "runs (default notify.ini's keepalive, else 10;\n0 off)")
      ->type_name("N")
      ->check(CLI::Range(0, maxKeepAliveMinutes))
      ->group(runGroup);
}

// Fills the same `sites` as the run options do. The two can't mix, since refuseRunOptions rejects
// names given before this command.
void addHistoryOptions(CLI::App& app, CommandLine& line) {
  app.add_option("SITE", line.sites, "the sites to show, by remark or 1-based number\n(default: all)")
      ->type_name("");
  app.add_option("--days", line.historyDays, "the last N days (default 7)")
      ->type_name("N")
      ->check(positive);
  app.add_flag("--json", line.json, "print JSON instead of a table");
}

// The password is no option: other users could read it from the process list.
void addSiteFields(CLI::App& app, CommandLine& line, bool adding) {
  // The value goes into an optional, so a field not given stays apart from one given empty:
  // without --remark the optional has no value, with --remark "" it holds an empty string. The
  // option is returned so that the caller can make it required.
  const auto field = [&app](const char* name, std::optional<std::string>& value,
                            const char* typeName, const char* help) {
    return app
        .add_option_function<std::string>(
            name, [&value](const std::string& typed) { value = typed; }, help)
        ->type_name(typeName)
        ->group(siteGroup);
  };
  field("--remark", line.remark, "TEXT", "the site's name in the list and the log");
  CLI::Option* address =
      field("--address", line.address, "URL",
            "the CMS's admin page,\ne.g. https://example.com/admin.php");
  CLI::Option* account = field("--account", line.account, "NAME", "the admin account");
  // Only a new site must have both; for edit a missing one means no change.
  if (adding) {
    address->required();
    account->required();
  }
  field("--sources", line.sources, "LIST",
        "station numbers (from 0) with ranges, e.g.\n"
        "\"0#0$3#2\"; ranges: 0 today, 1 week, 2 all,\n"
        "3 since the last complete collection; or names:\n"
        "\"无尽资源:当天;索尼资源:全部\"");
  // As the check refuses 0, a timer that was given tests as true in parseCommandLine, where it is
  // set against --no-timer.
  app.add_option_function<int>(
         "--timer", [&line](int minutes) { line.timerMinutes = minutes; },
         "repeat every MINUTES (1-35791) after each run")
      ->type_name("MINUTES")
      ->check(positive)
      ->group(siteGroup);
  app.add_flag("--no-timer", line.noTimer, "do not repeat")->group(siteGroup);
  app.add_flag("--password", line.askPassword,
               adding ? "ask for the password (add always does)" : "ask for a new password")
      ->group(siteGroup);
  app.add_flag("--password-stdin", line.passwordStdin,
               "read the password from standard input instead of\nthe terminal")
      ->group(siteGroup);
}

// Changes that reach every site edit names.
void addBatchFields(CLI::App& app, CommandLine& line) {
  // Each use takes one value, and the option may be repeated. Without allow_extra_args(false) it
  // would swallow the words after it: in "edit --add-source 0#0 3 4" the 3 and 4 have to remain
  // site numbers for N.
  app.add_option("--add-source", line.addSources,
                 "add a station with its range (\"0#0\" or\n\"无尽资源:当天\") where it is missing")
      ->type_name("SOURCE")
      ->allow_extra_args(false)
      ->group(siteGroup);
  app.add_option("--remove-source", line.removeSources, "remove a station (number from 0, or name)")
      ->type_name("STATION")
      ->allow_extra_args(false)
      ->group(siteGroup);
  app.add_option("--set-range", line.setRanges,
                 "change a station's range where the site has it\n(\"1#2\" or \"索尼资源:全部\")")
      ->type_name("SOURCE")
      ->allow_extra_args(false)
      ->group(siteGroup);
  // Stored as typed, without a check of the format here; the optional again tells "not given" from
  // an empty text.
  const auto scheduleField = [&app](const char* name, std::optional<std::string>& value,
                                    const char* typeName, const char* help) {
    app.add_option_function<std::string>(
           name, [&value](const std::string& typed) { value = typed; }, help)
        ->type_name(typeName)
        ->group(siteGroup);
  };
  scheduleField("--at", line.scheduleAt, "TIMES",
                "run at these times of day instead of every\nMINUTES, e.g. 03:00,15:30");
  // Weekdays, unlike the --days of history, which is a number of days. The two belong to different
  // commands and fill different fields.
  scheduleField("--days", line.scheduleDays, "DAYS",
                "with --at: only on these weekdays, 1-7 =\nMonday-Sunday, e.g. 1-5 or 6,7");
  scheduleField("--between", line.scheduleBetween, "START-END",
                "repeat every MINUTES only inside this window\nof the day, e.g. 08:00-24:00 (22:00-06:00\nruns overnight)");
  app.add_flag("--no-schedule", line.noSchedule,
               "drop --at/--days/--between: every MINUTES again")
      ->group(siteGroup);
}

// Takes a number only, no remark. Whether the list has such a site can't be known here, as the
// settings file is not read while parsing.
void addSiteNumber(CLI::App& app, CommandLine& line) {
  app.add_option("N", line.siteNumber, "the site's number in the list (from 1)")
      ->type_name("")
      ->required()
      ->check(positive);
}

// The program's own run options, given before another command, would be
// ignored; say so instead.
void refuseRunOptions(const CLI::App& app, const CLI::App& command) {
  // Works on the counts left by the parse, so it has to be called after app.parse(). It looks at
  // the program's own options only; those of the command itself are not in `app`.
  for (const CLI::Option* option :
       app.get_options([](const CLI::Option* o) { return o->get_group() == runGroup; })) {
    if (option->count() == 0) continue;
    // SITE has no option name to report, so the words themselves are: "vexor-run 3 list" complains
    // of an unexpected 3, whereas "vexor-run --repeat list" names --repeat and list.
    if (option->get_positional()) throw CLI::ExtrasError(option->results());
    throw CLI::ExcludesError(option->get_name(), command.get_name());
  }
}

}  // namespace

std::optional<CommandLine> parseCommandLine(int argc, const char* const* argv, int& status) {
  // Declared before `app`, whose options and callbacks refer to its fields, and so destroyed after
  // it.
  CommandLine line;
  CLI::App app(
      "Runs the sites of the settings file once (all of them, or the ones named by\n"
      "remark or 1-based number) and writes the task log to standard output.\n"
      "Without a command it runs, as \"run\" does; the other commands manage the\n"
      "site list, and \"vexor-run COMMAND --help\" lists a command's options.",
      "vexor-run");
  app.footer(
      "Ctrl-C or SIGTERM stops like the stop button: paging ends, each run finishes\n"
      "its stages. A second Ctrl-C also aborts the transfers in flight.\n"
      "Exit status: 0 every site signed in and collected every station, 1 otherwise,\n"
      "2 usage error.");
  // Subcommands take over the formatter when they are created, so a width set here holds for their
  // help too.
  app.get_formatter()->column_width(28);
  // No command or one; the loop after the parse relies on finding at most one.
  app.require_subcommand(0, 1);
  // "--password=..." must not come back in an error message; no flag takes a value.
  app.option_defaults()->disable_flag_override();
  // Options copy the defaults in force when they are added, and subcommands inherit them when
  // created, so the flag setting above has to precede everything from here on.
  addSettingsOption(app, line);
  addRunOptions(app, line);

  struct Named {
    Command command;
    CLI::App* app;
  };
  // The order matters: the code below picks the commands up to login by index (0 run, 2 add, 3
  // edit, 4 remove, 5 history, 6 import, 7 export, 8 login). A new command placed among them would
  // shift the options onto the wrong commands; one added at the end is harmless to them.
  const Named commands[] = {
      {Command::run, app.add_subcommand("run", "run the sites (the same as no command)")},
      {Command::list, app.add_subcommand("list", "list the sites, passwords masked")},
      {Command::add, app.add_subcommand("add", "add a site; asks for its password")},
      {Command::edit, app.add_subcommand("edit", "change site N; fields not given keep their value")},
      {Command::remove, app.add_subcommand("remove", "remove site N")},
      {Command::history,
       app.add_subcommand("history", "what the sites' collections brought in, per day")},
      {Command::importSites,
       app.add_subcommand("import", "add the sites of a CSV or address|account|password|remark\nfile")},
      {Command::exportSites, app.add_subcommand("export", "write the site list to a CSV file")},
      {Command::login,
       app.add_subcommand("login", "sign one site in at the terminal (its verification\n"
                                   "code too) and keep the sign-in for later runs")},
      {Command::digest,
       app.add_subcommand("digest", "print yesterday's digest and send it to the notice\n"
                                    "channels that take it, unless it was sent already")},
      {Command::notifyTest,
       app.add_subcommand("notify-test", "send a test message to each notice channel of\n"
                                         "notify.ini and show each service's answer")},
      {Command::keepAlive,
       app.add_subcommand("keepalive", "refresh the kept sign-ins of the sites now, so the\n"
                                       "CMS keeps them; exit status 0 when every one is\nstill signed in")},
      {Command::watch,
       app.add_subcommand("watch", "check the sites' front ends as visitors get them;\n"
                                   "exit status 0 when none has a problem.\n"
                                   "watch accept SITE: take its changes as its baseline")},
      {Command::audit,
       app.add_subcommand("audit", "check each site against what its stations published\n"
                                   "and collect the missing videos again; exit status 0\n"
                                   "when nothing stays missing")}};
  for (const Named& named : commands) addSettingsOption(*named.app, line);
  // The same options a second time, on `run` itself, so that "--repeat run" and "run --repeat" do
  // the same.
  addRunOptions(*commands[0].app, line);
  addSiteFields(*commands[2].app, line, true);
  addSiteFields(*commands[3].app, line, false);
  // Only edit gets these; add takes just the plain site fields.
  addBatchFields(*commands[3].app, line);
  // Several sites may be named, and at least one must be: edit without a site is a usage error,
  // not a change to the whole list.
  commands[3].app->add_option("N", line.editSites, "the sites to change, by number (from 1) or remark")
      ->type_name("")
      ->required();
  addSiteNumber(*commands[4].app, line);
  addHistoryOptions(*commands[5].app, line);
  CLI::App& import = *commands[6].app;
  import.add_option("FILE", line.file, "the file to read (UTF-8 or GBK)")->type_name("")->required();
  import.add_flag("--dry-run", line.dryRun, "show what each line would do, store nothing");
  import.add_option("--duplicates", line.duplicates,
                    "a line whose address is already in the list:\n"
                    "update that site, skip the line, or add it\nonce more (default skip)")
      ->type_name("update|skip|add")
      ->check(CLI::IsMember({"update", "skip", "add"}));
  CLI::App& exportCommand = *commands[7].app;
  exportCommand.add_option("FILE", line.file, "the CSV file to write (UTF-8 with BOM)")
      ->type_name("")
      ->required();
  exportCommand.add_flag("--with-passwords", line.withPasswords,
                         "write the passwords too, in clear (the file is\nthen readable by you alone)");
  // `sites` is a list that would take any number of names; expected(1) holds login to exactly one.
  commands[8].app->add_option("SITE", line.sites, "the site, by remark or 1-based number")
      ->type_name("")
      ->required()
      ->expected(1);
  // From here the commands are looked up by name, so their place in the array is free, but a
  // command renamed there has to be renamed here as well.
  CLI::App& digest = *app.get_subcommand("digest");
  // Kept in a variable, like digestPrint below, because --due has to name both as excluded.
  CLI::Option* digestDay =
      digest
          .add_option("--day", line.digestDay, "that day's digest instead, sent even when it was\nsent before")
          ->type_name("YYYY-MM-DD")
          ->check(CLI::Validator(
              [](std::string& day) {
                return isDigestDay(day) ? std::string() : std::string("must be a day YYYY-MM-DD");
              },
              ""));
  CLI::Option* digestPrint =
      digest.add_flag("--print", line.digestPrint, "print the digest as a channel gets it, send nothing");
  // The channel only chooses the limit for printing, so without --print it is refused instead of
  // being ignored.
  digest.add_option("--channel", line.digestChannel,
                    "with --print: cut to this channel's limit (wecom,\ndingtalk, feishu, telegram, bark, mail, or a\n"
                    "section of notify.ini such as dingtalk.ops)")
      ->type_name("NAME")
      ->needs(digestPrint);
  // --due may decide to send nothing, while --day asks for one particular digest and --print sends
  // none, so either of them beside --due is a usage error.
  digest.add_flag("--due", line.digestDue,
                  "send yesterday's only when it is due: notify.ini's\ntime has come, it was not sent, and a refused\n"
                  "one waits its retry time; quiet otherwise (the\nsystemd timer's way)")
      ->excludes(digestDay)
      ->excludes(digestPrint);
  app.get_subcommand("notify-test")
      ->add_option("CHANNEL", line.notifyChannel,
                   "only this channel, as notify.ini names it (wecom,\ndingtalk.ops, url, command)")
      ->type_name("");
  CLI::App& keepAlive = *app.get_subcommand("keepalive");
  keepAlive.add_option("SITE", line.sites, "the sites, by remark or 1-based number (default: all)")
      ->type_name("");
  keepAlive.add_flag("--due", line.keepAliveDue,
                     "only the sign-ins unused for notify.ini's keepalive\n"
                     "minutes (default 10), none when it is 0 (the\n"
                     "systemd timer's way)");
  CLI::App& watch = *app.get_subcommand("watch");
  // CLI11 sees "accept" as one more SITE; it is told apart after the parse.
  watch.add_option("SITE", line.sites, "the sites, by remark or 1-based number (default: all);\n"
                                       "or accept and one site")
      ->type_name("");
  // The option itself is kept so that its count can be tested once "accept" has been recognised.
  CLI::Option* watchDue = watch.add_flag("--due", line.watchDue,
                                         "only the sites unchecked for notify.ini's watch\n"
                                         "minutes (default 60), none when it is 0 (the\n"
                                         "systemd timer's way)");
  CLI::App& audit = *app.get_subcommand("audit");
  audit.add_option("SITE", line.sites, "the sites, by remark or 1-based number (default: all)")
      ->type_name("");
  // From 1 to 8784 hours, which is 366 days.
  audit.add_option("--hours", line.stages.auditHours, "the last N hours (default 24)")
      ->type_name("N")
      ->check(CLI::Range(1, 24 * 366));
  audit.add_flag_callback("--no-repair", [&line] { line.stages.auditRepair = false; },
                          "only report the missing videos, collect nothing");
  // Shares `reportPath` with run's --report, so what the file is to hold depends on the command;
  // `jobs` below is shared in the same way.
  audit.add_option("--report", line.reportPath, "write each site's audit to FILE as JSON")
      ->type_name("FILE")
      ->check(nonEmpty);
  audit.add_option("--jobs", line.jobs, "audit at most N sites at once (default: every site)")
      ->type_name("N");
  // "vexor-run help" has always shown the help; it is not listed.
  CLI::App* helpWord = app.add_subcommand("help")->group("");

  try {
    // A request for help also leaves by an exception, so what follows runs only for arguments that
    // passed the declared checks.
    app.parse(argc, argv);
    // "help" is not among `commands`, so without this return `line.command` would keep its initial
    // value and the caller would carry that out instead of stopping.
    if (helpWord->parsed()) {
      std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
      status = exitOk;
      return std::nullopt;
    }
    // With no command given nothing matches and `line.command` keeps the value CommandLine starts
    // with.
    for (const Named& named : commands) {
      if (!named.app->parsed()) continue;
      line.command = named.command;
      // Before `run` the program's run options mean the same as after it, so there they stay
      // allowed.
      if (named.command != Command::run) refuseRunOptions(app, *named.app);
    }
    // Checked here rather than by CLI11, whose help would print the exclusion
    // in the column of option names.
    if (line.timerMinutes && line.noTimer) throw CLI::ExcludesError("--timer", "--no-timer");
    // "watch accept 3" arrives as the sites "accept" and "3" and becomes watchAccept with the one
    // site "3". Only the first word counts: in "watch 3 accept" the second is taken for a site. A
    // site whose remark is "accept" therefore has to be named by number when it comes first.
    if (line.command == Command::watch && !line.sites.empty() && line.sites.front() == "accept") {
      line.watchAccept = true;
      line.sites.erase(line.sites.begin());
      // Counted after the word is removed: "watch accept" leaves 0 sites and "watch accept 1 2"
      // leaves 2, and both are refused.
      if (line.sites.size() != 1) throw CLI::ValidationError("watch accept", "names one site");
      if (watchDue->count()) throw CLI::ExcludesError("--due", "accept");
    }
  } catch (const CLI::ParseError& error) {
    // Prints what the exception calls for: the help when it was asked for, else the error message.
    app.exit(error);
    // CLI11 has a separate nonzero code for each kind of error; they all become exitUsage, and
    // only the code 0 of a help request gives exitOk.
    status = error.get_exit_code() == 0 ? exitOk : exitUsage;
    return std::nullopt;
  }
  return line;
}

}  // namespace vexor::headless
