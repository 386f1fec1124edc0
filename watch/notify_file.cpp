#include "watch/notify_file.h"

#include <cctype>
#include <optional>
#include <sstream>

#include "pipeline/session_keeper.h"
#include "platform/platform.h"
#include "sites/password_protect.h"

namespace vexor {
namespace {

constexpr std::size_t maxFileBytes = 1u << 20;
// Measured on the trimmed value as it stands in the file, so a sealed secret counts with its mark.
constexpr std::size_t maxValueBytes = 4096;
// The prefix alone decides whether a secret is unsealed. With a different mark, values already
// saved would be read as clear text.
const std::string sealedMark = "vexor-sealed:";

// Stripping "\r" is what lets files with CRLF line ends parse, since getline cuts only at "\n".
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Compares with channelKindName instead of a second table of names. The match is exact, so
// "[WeCom]" is no channel.
std::optional<ChannelKind> kindNamed(const std::string& name) {
  for (const ChannelKind kind : {ChannelKind::url, ChannelKind::command, ChannelKind::wecom, ChannelKind::dingtalk,
                                 ChannelKind::feishu, ChannelKind::telegram, ChannelKind::bark, ChannelKind::mail}) {
    if (name == channelKindName(kind)) return kind;
  }
  return std::nullopt;
}

// Expects a trimmed line that starts with "[". Text after the bracket, as in "[wecom] x", gives an
// empty name, which matches no kind.
std::string sectionName(const std::string& line) {
  return line.size() >= 2 && line.back() == ']' ? trim(line.substr(1, line.size() - 2)) : "";
}

// The length is tested first, which makes the indexing valid, and the digits before std::stoi,
// which would throw on letters. "09:30" passes; "9:30" and "24:00" do not.
bool isDigestTime(const std::string& value) {
  return value.size() == 5 && value[2] == ':' && std::isdigit(static_cast<unsigned char>(value[0])) &&
         std::isdigit(static_cast<unsigned char>(value[1])) && std::isdigit(static_cast<unsigned char>(value[3])) &&
         std::isdigit(static_cast<unsigned char>(value[4])) && std::stoi(value.substr(0, 2)) < 24 &&
         std::stoi(value.substr(3, 2)) < 60;
}

// Empty items are dropped, so "a, ,b," gives a and b.
std::vector<std::string> commaList(const std::string& value) {
  std::vector<std::string> items;
  std::istringstream parts(value);
  for (std::string item; std::getline(parts, item, ',');) {
    if (const std::string trimmed = trim(item); !trimmed.empty()) items.push_back(trimmed);
  }
  return items;
}

// A sealed value that does not open here is kept aside, never taken for the
// secret itself: sent, it would be refused; saved, it would be sealed over
// and lost for the user and machine it does open for.
bool takeSecret(NoticeChannel& channel, std::string& field, const std::string& key, const std::string& value,
                std::string& problem) {
  if (!value.starts_with(sealedMark)) return field = value, true;
  if (openProtected(value.substr(sealedMark.size()), field) == Sealed::opened) return true;
  channel.unopenedSecret = value;
  problem = key + " was sealed by another user or on another machine and cannot be opened here; it is kept as it is";
  return true;
}

// A password is taken as typed, spaces at either end included. Written in
// the clear (no key to seal it with), such a password goes in double quotes,
// as does one that starts and ends with a quote itself.
bool needsQuotes(const std::string& password) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  return !password.empty() && (space(password.front()) || space(password.back()) ||
                               (password.size() >= 2 && password.front() == '"' && password.back() == '"'));
}

std::string unquoted(const std::string& value) {
  return value.size() >= 2 && value.front() == '"' && value.back() == '"' ? value.substr(1, value.size() - 2) : value;
}

// Sealed when a key can be had; a file of one's own holds it clear otherwise,
// as a hand-written one may.
std::string sealed(const std::string& secret) {
  if (secret.empty() || !passwordKeyReady()) return secret;
  const std::string protectedValue = protectPassword(secret);
  // An empty result from protectPassword falls back to the clear secret, so saving does not lose
  // it.
  return protectedValue.empty() ? secret : sealedMark + protectedValue;
}

// One key of a section; false when the kind has no such key.
bool setKey(NoticeChannel& channel, const std::string& key, const std::string& value, std::string& problem) {
  if (key == "events") {
    channel.onFailure = channel.onRecovery = channel.onDigest = false;
    for (const std::string& event : commaList(value)) {
      if (event == "failure") channel.onFailure = true;
      else if (event == "recovery") channel.onRecovery = true;
      else if (event == "digest") channel.onDigest = true;
      else if (event == "none") continue;
      else problem = "unknown event " + event;
    }
    return true;
  }
  switch (channel.kind) {
    case ChannelKind::url:
    case ChannelKind::wecom:
    case ChannelKind::bark:
      if (key == "url") return channel.url = value, true;
      return false;
    case ChannelKind::command:
      if (key == "command") return channel.command = value, true;
      return false;
    case ChannelKind::dingtalk:
    case ChannelKind::feishu:
      if (key == "url") return channel.url = value, true;
      if (key == "secret") return takeSecret(channel, channel.secret, key, value, problem);
      return false;
    case ChannelKind::telegram:
      if (key == "token") return takeSecret(channel, channel.secret, key, value, problem);
      if (key == "chat") return channel.chat = value, true;
      if (key == "api") return channel.api = value, true;
      return false;
    case ChannelKind::mail:
      if (key == "server") return channel.server = value, true;
      if (key == "port") {
        const bool number = !value.empty() && value.size() <= 5 &&
                            value.find_first_not_of("0123456789") == std::string::npos && std::stoi(value) > 0 &&
                            std::stoi(value) < 65536;
        if (number) channel.port = std::stoi(value);
        else problem = "port is not a port number";
        return true;
      }
      if (key == "security") {
        if (value == "tls") channel.security = MailSecurity::tls;
        else if (value == "starttls") channel.security = MailSecurity::starttls;
        else if (value == "none") channel.security = MailSecurity::none;
        else problem = "security is tls, starttls or none";
        return true;
      }
      if (key == "account") return channel.account = value, true;
      if (key == "password") return takeSecret(channel, channel.password, key, unquoted(value), problem);
      if (key == "from") return channel.from = value, true;
      if (key == "to") return channel.to = commaList(value), true;
      return false;
  }
  return false;
}

std::string eventsValue(const NoticeChannel& channel) {
  std::string events;
  const auto add = [&events](bool on, const char* name) {
    if (on) events += (events.empty() ? "" : ", ") + std::string(name);
  };
  add(channel.onFailure, "failure");
  add(channel.onRecovery, "recovery");
  add(channel.onDigest, "digest");
  return events;
}

// A line break typed into a value must not start a key of its own.
std::string untilLineBreak(const std::string& value) { return value.substr(0, value.find_first_of("\r\n")); }
std::string oneLine(const std::string& value) { return trim(untilLineBreak(value)); }

// What the file holds for a secret: the kept one that does not open here
// while none was typed, else the typed one sealed.
std::string storedSecret(const NoticeChannel& channel, const std::string& typed) {
  return typed.empty() && !channel.unopenedSecret.empty() ? channel.unopenedSecret : sealed(typed);
}

std::string storedPassword(const NoticeChannel& channel) {
  const std::string typed = untilLineBreak(channel.password);
  const std::string stored = storedSecret(channel, typed);
  return stored == typed && needsQuotes(typed) ? '"' + typed + '"' : stored;
}

}  // namespace

// The two top-level targets keep the default event flags, so they take failures, recoveries and
// digests.
std::vector<NoticeChannel> NotifyFile::everyChannel() const {
  std::vector<NoticeChannel> every;
  if (!targets.url.empty()) {
    NoticeChannel url;
    url.kind = ChannelKind::url;
    url.url = targets.url;
    every.push_back(url);
  }
  if (!targets.command.empty()) {
    NoticeChannel command;
    command.kind = ChannelKind::command;
    command.command = targets.command;
    every.push_back(command);
  }
  every.insert(every.end(), channels.begin(), channels.end());
  return every;
}

NotifyFile parseNotifyFile(const std::string& text) {
  NotifyFile file;
  std::istringstream lines(text.substr(0, maxFileBytes));
  NoticeChannel* section = nullptr;
  bool skipping = false;  // inside a channel beyond the limit
  int number = 0;
  const auto problem = [&file, &number](const std::string& what) {
    file.problems.push_back("notify.ini line " + std::to_string(number) + ": " + what);
  };
  for (std::string raw; std::getline(lines, raw);) {
    ++number;
    if (number == 1 && raw.starts_with("\xEF\xBB\xBF")) raw.erase(0, 3);
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      section = nullptr;
      skipping = false;
      const std::string name = sectionName(line);
      const auto dot = name.find('.');
      const auto kind = kindNamed(name.substr(0, dot));
      if (!kind) {
        // Its keys count as the top level's, as they always did.
        if (name != "notify") problem("[" + name.substr(0, 40) + "] is not a channel");
      } else if (file.channels.size() >= maxNotifyChannels) {
        problem("more than " + std::to_string(maxNotifyChannels) + " channels");
        skipping = true;
      } else {
        file.channels.emplace_back();
        section = &file.channels.back();
        section->kind = *kind;
        const std::string wanted = dot != std::string::npos ? name.substr(dot + 1, 40) : "";
        // Retries and the log tell channels apart by label.
        section->name = freeChannelName(file.channels, *kind, wanted, file.channels.size() - 1);
        if (section->name != wanted) problem("[" + name.substr(0, 60) + "] comes twice; the second is " + section->label());
      }
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string::npos) {
      problem("not a key = value line");
      continue;
    }
    const std::string key = trim(line.substr(0, equals));
    const std::string value = trim(line.substr(equals + 1));
    if (value.size() > maxValueBytes) {
      problem(key + " is longer than " + std::to_string(maxValueBytes) + " bytes");
      continue;
    }
    if (skipping) continue;
    if (!section) {
      if (key == "url") file.targets.url = value;
      if (key == "command") file.targets.command = value;
      if (key == "heartbeat") file.heartbeatUrl = value;
      if (key == "digest") {
        if (isDigestTime(value)) file.digestTime = value;
        else problem("digest is not a time HH:MM");
      }
      if (key == "audit") {
        if (isDigestTime(value)) file.auditTime = value;
        else problem("audit is not a time HH:MM");
      }
      if (key == "keepalive") {
        const bool digits = !value.empty() && value.size() <= 4 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        if (digits && std::stoi(value) <= maxKeepAliveMinutes) file.keepAliveMinutes = std::stoi(value);
        else problem("keepalive is not a number of minutes from 0 to " + std::to_string(maxKeepAliveMinutes));
      }
      if (key == "watch") {
        const bool digits = !value.empty() && value.size() <= 5 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        if (digits && std::stoi(value) <= maxWatchMinutes) file.watchMinutes = std::stoi(value);
        else problem("watch is not a number of minutes from 0 to " + std::to_string(maxWatchMinutes));
      }
      continue;
    }
    std::string wrong;
    if (!setKey(*section, key, value, wrong)) problem("[" + section->label() + "] has no key " + key.substr(0, 40));
    else if (!wrong.empty()) problem("[" + section->label() + "] " + wrong);
  }
  return file;
}

bool isChannelSectionLine(const std::string& line) {
  const std::string trimmed = trim(line);
  if (!trimmed.starts_with("[")) return false;
  const std::string name = sectionName(trimmed);
  return kindNamed(name.substr(0, name.find('.'))).has_value();
}

NotifyFile readNotifyFile(const std::string& settingsDirectory) {
  std::string text;
  readWholeFile(settingsDirectory + "/notify.ini", text);  // none: no channels
  return parseNotifyFile(text);
}

std::string notifySectionsText(const std::vector<NoticeChannel>& channels) {
  std::string text;
  for (const NoticeChannel& channel : channels) {
    text += "\n[" + channel.label() + "]\n";
    const auto put = [&text](const char* key, const std::string& value) {
      if (const std::string line = oneLine(value); !line.empty()) text += std::string(key) + " = " + line + "\n";
    };
    switch (channel.kind) {
      case ChannelKind::url:
      case ChannelKind::wecom:
      case ChannelKind::bark: put("url", channel.url); break;
      case ChannelKind::command: put("command", channel.command); break;
      case ChannelKind::dingtalk:
      case ChannelKind::feishu:
        put("url", channel.url);
        put("secret", storedSecret(channel, oneLine(channel.secret)));
        break;
      case ChannelKind::telegram:
        put("token", storedSecret(channel, oneLine(channel.secret)));
        put("chat", channel.chat);
        put("api", channel.api);
        break;
      case ChannelKind::mail: {
        put("server", channel.server);
        if (channel.port > 0) put("port", std::to_string(channel.port));
        put("security", channel.security == MailSecurity::tls        ? "tls"
                        : channel.security == MailSecurity::starttls ? "starttls"
                                                                     : "none");
        put("account", channel.account);
        put("password", storedPassword(channel));
        put("from", channel.from);
        std::string to;
        for (const std::string& address : channel.to) to += (to.empty() ? "" : ", ") + address;
        put("to", to);
        break;
      }
    }
    if (!(channel.onFailure && channel.onRecovery && channel.onDigest)) {
      const std::string events = eventsValue(channel);
      text += "events = " + (events.empty() ? std::string("none") : events) + "\n";
    }
  }
  return text;
}

// Pass the full list of section channels, since any left out disappears from the file. The result
// of everyChannel does not fit here: its top-level targets would become sections while their
// top-level lines also stay.
bool saveNotifyChannels(const std::string& settingsDirectory, const std::vector<NoticeChannel>& channels,
                        std::string& reason) {
  const std::string path = settingsDirectory + "/notify.ini";
  std::string before;
  readWholeFile(path, before);  // none yet: a new file
  // The top-level lines stay, and other sections; every channel is written anew.
  std::string topLevel;
  std::istringstream lines(before);
  bool inChannel = false;
  for (std::string line; std::getline(lines, line);) {
    // The state changes only at section lines. A "[notify]" after "[wecom]" starts keeping lines
    // again, while comments inside a channel section go with it.
    if (trim(line).starts_with("[")) inChannel = isChannelSectionLine(line);
    if (!inChannel) topLevel += line + "\n";
  }
  while (topLevel.ends_with("\n\n")) topLevel.pop_back();
  std::string sections = notifySectionsText(channels);
  // Each section begins with a blank line as separator; with nothing above it, the first one is
  // dropped.
  if (topLevel.empty() && !sections.empty()) sections.erase(0, 1);
  return replaceFile(path, path + ".tmp", topLevel + sections, reason);
}

}  // namespace vexor
