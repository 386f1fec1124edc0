#include "watch/notice_channels.h"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <optional>

#include "http/http_request.h"
#include "text/json_document.h"
#include "text/text_convert.h"
#include "watch/json_text.h"
#include "watch/log_file.h"
#include "watch/mail_channel.h"
#include "watch/site_notices.h"

namespace vexor {
namespace {

using Clock = std::chrono::steady_clock;

// What each service takes in one message, in bytes of UTF-8 (Telegram counts
// characters); a longer text is cut here, since the service would refuse it.
constexpr std::size_t wecomLimit = 2048;
// digestLimit holds the same figures for the digest. Lower one only here and a digest already cut
// at a line boundary is cut again, anywhere in a line.
constexpr std::size_t dingtalkLimit = 20000;
constexpr std::size_t feishuLimit = 18000;  // the whole request may be 20 KB
constexpr std::size_t telegramCharacters = 4096;
constexpr std::size_t barkLimit = 3500;     // the push payload's room, title included
// An answer of a service shown to the operator is cut to this.
constexpr std::size_t answerLimit = 300;

const std::string ellipsis = "\xE2\x80\xA6";  // …

// The longest head of `text` within `limit` bytes that ends between
// characters, marked with an ellipsis when anything was cut.
std::string cutUtf8(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Room for the three bytes of the ellipsis comes off first: a limit of 300 leaves 297. If byte
  // 297 is a continuation byte (10xxxxxx), the cut would split a character, so the loop steps back
  // to that character's first byte.
  std::size_t end = limit >= ellipsis.size() ? limit - ellipsis.size() : 0;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + ellipsis;
}

// Cut to `limit` characters as Telegram counts them (UTF-16 units).
std::string cutCharacters(const std::string& text, std::size_t limit) {
  // The length in bytes of the character starting at `at`, told by its first byte; the text is
  // taken to be valid UTF-8.
  const auto step = [&text](std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    return lead < 0x80 ? 1u : lead < 0xE0 ? 2u : lead < 0xF0 ? 3u : 4u;
  };
  std::size_t units = 0;
  // A character of four bytes lies beyond U+FFFF and takes two UTF-16 units: an emoji such as
  // U+1F600 counts 2, a Chinese character of three bytes counts 1.
  for (std::size_t at = 0; at < text.size(); at += step(at)) units += step(at) == 4 ? 2 : 1;
  if (units <= limit) return text;
  units = 0;
  std::size_t at = 0;
  // One unit is kept for the ellipsis, so with a limit of 4096 at most 4095 units of text stay. A
  // pair that would cross that line is left out whole.
  while (at < text.size() && units + (step(at) == 4 ? 2 : 1) <= limit - 1) {
    units += step(at) == 4 ? 2 : 1;
    at += step(at);
  }
  return text.substr(0, at) + ellipsis;
}

// The encoded length counts a closing NUL, which is cut off at the end: a digest of 32 bytes gives
// 44 characters.
std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string encoded(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.find('\0'));
  return encoded;
}

std::string hmacSha256Base64(const std::string& key, const std::string& message) {
  crypto_auth_hmacsha256_state state;
  unsigned char digest[crypto_auth_hmacsha256_BYTES];
  // The key is a secret of any length, which this form accepts; libsodium's one-call form wants
  // exactly 32 bytes.
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  crypto_auth_hmacsha256_final(&state, digest);
  return base64(digest, sizeof digest);
}

// Needed for a base64 signature in a query: '+', '/' and '=' become %2B, %2F and %3D. A bare '+'
// is often read as a blank there, and the signature would no longer match.
std::string urlEncoded(const std::string& text) {
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += c;
    } else {
      static const char hex[] = "0123456789ABCDEF";
      encoded += '%';
      encoded += hex[byte >> 4];
      encoded += hex[byte & 15];
    }
  }
  return encoded;
}

struct UrlParts {
  std::string scheme, host, path, query;
};

// Splits an address with curl's own parser, without contacting anything. Gives nullopt when curl
// refuses the address, for instance one without a scheme; a part that is absent comes back empty.
std::optional<UrlParts> urlParts(const std::string& url) {
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<UrlParts> parts;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    const auto part = [handle](CURLUPart which) {
      char* value = nullptr;
      std::string text;
      // curl allocates the value and the caller frees it, so it is copied first; freeing null is
      // harmless.
      if (curl_url_get(handle, which, &value, 0) == CURLUE_OK && value) text = value;
      curl_free(value);
      return text;
    };
    parts = UrlParts{part(CURLUPART_SCHEME), part(CURLUPART_HOST), part(CURLUPART_PATH),
                     part(CURLUPART_QUERY)};
  }
  curl_url_cleanup(handle);
  return parts;
}

bool isHttpUrl(const std::optional<UrlParts>& parts) {
  return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

// A "name=value" of the query with a value.
bool hasQueryValue(const std::string& query, const std::string& name) {
  const std::string wanted = name + "=";
  std::size_t at = 0;
  // Walks the pairs between '&' signs. In "a=1&key=abc" the first pair ends at 3 and the next
  // starts at 4, where "key=" matches with a value behind it. The last pair ends at the query's
  // end, which puts `at` past it and stops the loop.
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, end - at);
    if (pair.size() > wanted.size() && pair.starts_with(wanted)) return true;
    at = end + 1;
  }
  return false;
}

// Used in postJson's failure text in place of the whole address, whose path or query can hold a
// key or token.
std::string hostOf(const std::string& url) { return addressHost(url); }

// One exchange with a service. While `replied` is false, `failure` says why and judgeReply looks
// at nothing else.
struct Posted {
  bool replied = false;
  std::string status;  // "200 OK"
  std::string body;
  std::string failure;  // when not replied
};

Posted postJson(const std::string& url, const std::string& json, std::chrono::milliseconds limit) {
  HttpRequest request;
  request.url = url;
  request.method = HttpMethod::post;
  request.addDefaultHeaders = false;
  request.headers = "Content-Type: application/json; charset=utf-8\r\nUser-Agent: vexor-run";
  request.bodyBytes = json;
  // The request counts in whole seconds, so the limit is rounded up and is at least 1: 1500 ms
  // becomes 2, and 0 becomes 1.
  const int seconds = static_cast<int>(std::max<long long>(1, (limit.count() + 999) / 1000));
  request.timeoutSeconds = request.totalSeconds = seconds;
  request.noRedirect = true;
  request.mergeReplyCookies = false;
  HttpReply reply;
  const auto startedAt = Clock::now();
  httpRequest(request, &reply);
  Posted posted;
  posted.status = textToUtf8(reply.status);
  posted.body = reply.rawBody;
  // An HTTP reply is known by its form: a digit first, a blank after three characters as in "200
  // OK", and headers present. Without these the status is used as the text of a failure. The test
  // below also counts a status starting with 7 as no reply.
  posted.replied = !reply.status.empty() && std::isdigit(static_cast<unsigned char>(reply.status[0])) &&
                   reply.status.size() > 3 && reply.status[3] == ' ' && !reply.responseHeaders.empty();
  if (!posted.replied || posted.status.starts_with("7")) {
    posted.replied = false;
    // A failure within the last 300 ms of the limit, or later, is told as a timeout: with a limit
    // of 10 s, from 9.7 s on. An earlier one is told as an unreachable host.
    if (Clock::now() - startedAt >= limit - std::chrono::milliseconds(300))
      posted.failure = "no reply within " + std::to_string(seconds) + " s";
    else
      posted.failure = "cannot reach " + hostOf(url) + (posted.status.empty() ? "" : ": " + posted.status);
  }
  return posted;
}

// Line breaks become blanks, so that an answer fits on one line of a log.
std::string cutAnswer(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return cutUtf8(text, answerLimit);
}

bool isHexAt(const std::string& raw, std::size_t at) {
  // The length is tested first, so the iterators never go past the end.
  return at + 4 <= raw.size() &&
         std::all_of(raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at) + 4,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// A JSON value of the reply: strings with their quotes and escapes gone
// (UTF-8 passes as it is).
std::string replyValue(const JsonDocument& document, std::string_view path) {
  std::string raw = document.getText(path);
  std::string value;
  for (std::size_t at = 0; at < raw.size(); ++at) {
    if (raw[at] == '\\' && at + 1 < raw.size()) {
      const char next = raw[++at];
      // A line break becomes a blank to keep the answer on one line. An escaped quote, backslash
      // or slash stands for itself once its backslash is dropped.
      if (next == 'n') value += ' ';
      else if (next == 'u' && isHexAt(raw, at + 1)) {
        const unsigned code = static_cast<unsigned>(std::stoul(raw.substr(at + 1, 4), nullptr, 16));
        // `at` is on the 'u'; four more put it on the last digit, and the loop's own step moves
        // past it.
        at += 4;
        if (code < 0x80) value += static_cast<char>(code);
        else if (code < 0x800) {
          value += static_cast<char>(0xC0 | (code >> 6));
          value += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          value += static_cast<char>(0xE0 | (code >> 12));
          value += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          value += static_cast<char>(0x80 | (code & 0x3F));
        }
      } else value += next;
    } else {
      value += raw[at];
    }
  }
  return value;
}

// How one service says yes: `codeField` holds `okValue`; otherwise the
// refusal is told as "<codeField> <code>: <reason>".
ChannelResult judgeReply(const std::string& label, const Posted& posted, const std::string& codeField,
                         const std::string& okValue, const std::string& reasonField) {
  ChannelResult result{label, false, {}};
  if (!posted.replied) {
    result.answer = posted.failure;
    return result;
  }
  JsonDocument document;
  document.parse(posted.body);
  const std::string code = replyValue(document, codeField);
  const std::string reason = replyValue(document, reasonField);
  const bool httpOk = posted.status.starts_with("2");
  // Both have to agree, since a service may answer HTTP 200 and put its refusal in the body.
  if (httpOk && code == okValue) {
    result.delivered = true;
    result.answer = "ok";
    return result;
  }
  if (!code.empty())
    result.answer = codeField + " " + code + (reason.empty() ? "" : ": " + reason);
  else if (!httpOk)
    result.answer = "HTTP " + posted.status;
  else
    result.answer = "unexpected reply: " + (posted.body.empty() ? std::string("(empty)") : posted.body);
  // With status "401 Unauthorized" and code 9 the answer starts "HTTP 401 Unauthorized, errcode
  // 9". When the code is empty, the status is already in the answer.
  if (!httpOk && !code.empty()) result.answer = "HTTP " + posted.status + ", " + result.answer;
  result.answer = cutAnswer(result.answer);
  return result;
}

std::string textBody(const std::string& content) {
  return "{\"msgtype\":\"text\",\"text\":{\"content\":" + jsonString(content) + "}}";
}

// The title and the text as one: the bots show no title of their own.
std::string titled(const ChannelMessage& message) {
  // A missing title or text must not leave a stray line break at the start or end.
  if (message.title.empty()) return message.text;
  if (message.text.empty()) return message.title;
  return message.title + "\n" + message.text;
}

std::string unixSeconds() { return std::to_string(static_cast<long long>(std::time(nullptr))); }
std::string unixMillis() {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

ChannelResult sendWecom(const NoticeChannel& channel, const ChannelMessage& message,
                        std::chrono::milliseconds limit) {
  // The cut is made before the JSON is built, so quotes and escapes do not count toward the limit.
  const Posted posted = postJson(channel.url, textBody(cutUtf8(titled(message), wecomLimit)), limit);
  return judgeReply(channel.label(), posted, "errcode", "0", "errmsg");
}

ChannelResult sendDingtalk(const NoticeChannel& channel, const ChannelMessage& message,
                           std::chrono::milliseconds limit) {
  std::string url = channel.url;
  if (!channel.secret.empty()) {
    const std::string timestamp = unixMillis();
    // DingTalk wants the timestamp and the secret signed with the secret as key. The timestamp is
    // read once, because the address has to carry the very value that was signed.
    const std::string sign = hmacSha256Base64(channel.secret, timestamp + "\n" + channel.secret);
    // An address that passed channelProblem has a query with access_token, so the joint is '&'
    // there.
    url += (url.find('?') == std::string::npos ? "?" : "&") + std::string("timestamp=") + timestamp +
           "&sign=" + urlEncoded(sign);
  }
  const Posted posted = postJson(url, textBody(cutUtf8(titled(message), dingtalkLimit)), limit);
  return judgeReply(channel.label(), posted, "errcode", "0", "errmsg");
}

ChannelResult sendFeishu(const NoticeChannel& channel, const ChannelMessage& message,
                         std::chrono::milliseconds limit) {
  std::string json = "{";
  if (!channel.secret.empty()) {
    const std::string timestamp = unixSeconds();
    // Feishu turns the roles round: the timestamp and the secret together are the key, and the
    // signed message is empty. Its timestamp is in seconds, DingTalk's in milliseconds.
    json += "\"timestamp\":" + jsonString(timestamp) +
            ",\"sign\":" + jsonString(hmacSha256Base64(timestamp + "\n" + channel.secret, "")) + ",";
  }
  json += "\"msg_type\":\"text\",\"content\":{\"text\":" + jsonString(cutUtf8(titled(message), feishuLimit)) + "}}";
  const Posted posted = postJson(channel.url, json, limit);
  // A success in the older form has no "code" and comes out undelivered here; the second look
  // below corrects that.
  ChannelResult result = judgeReply(channel.label(), posted, "code", "0", "msg");
  // Older hooks answer success as {"StatusCode":0,…}.
  if (!result.delivered && posted.replied && posted.status.starts_with("2")) {
    JsonDocument document;
    document.parse(posted.body);
    if (document.getText("StatusCode") == "0") result = {channel.label(), true, "ok"};
  }
  return result;
}

std::string telegramApi(const NoticeChannel& channel) {
  std::string api = channel.api.empty() ? "https://api.telegram.org" : channel.api;
  while (!api.empty() && api.back() == '/') api.pop_back();
  // Trailing slashes are gone, so adding "/bot" does not make a double slash.
  return api;
}

ChannelResult sendTelegram(const NoticeChannel& channel, const ChannelMessage& message,
                           std::chrono::milliseconds limit) {
  // No parse mode is sent, so Telegram shows the text as written and needs no markup escaped.
  const std::string json = "{\"chat_id\":" + jsonString(channel.chat) +
                           ",\"text\":" + jsonString(cutCharacters(titled(message), telegramCharacters)) + "}";
  const Posted posted = postJson(telegramApi(channel) + "/bot" + channel.secret + "/sendMessage", json, limit);
  // "ok" is a JSON boolean here, so its text is compared with "true".
  ChannelResult result = judgeReply(channel.label(), posted, "ok", "true", "description");
  // Telegram's refusal says {"ok":false,"error_code":401,"description":…}.
  if (!result.delivered && posted.replied) {
    JsonDocument document;
    document.parse(posted.body);
    const std::string code = document.getText("error_code");
    if (!code.empty()) {
      const std::string description = replyValue(document, "description");
      // Replaces judgeReply's wording, which would start with "ok false", by the code and the
      // reason: "error_code 401: Unauthorized".
      result.answer = cutAnswer("error_code " + code + (description.empty() ? "" : ": " + description));
    }
  }
  return result;
}

ChannelResult sendBark(const NoticeChannel& channel, const ChannelMessage& message,
                       std::chrono::milliseconds limit) {
  // The title is cut first and the body gets what is left: a title of 50 bytes leaves 3450. As the
  // title has at most 200 bytes, the subtraction cannot go below 3300.
  const std::string title = cutUtf8(message.title, 200);
  const std::string json = "{\"title\":" + jsonString(title) +
                           ",\"body\":" + jsonString(cutUtf8(message.text, barkLimit - title.size())) + "}";
  const Posted posted = postJson(channel.url, json, limit);
  return judgeReply(channel.label(), posted, "code", "200", "message");
}

ChannelResult sendUrl(const NoticeChannel& channel, const ChannelMessage& message,
                      std::chrono::milliseconds limit) {
  // A document brought by the caller goes out unchanged, as the digest and the test notice do. One
  // is built only when there is none.
  std::string json = message.json;
  if (json.empty()) {
    json = "{\"event\":\"message\",\"title\":" + jsonString(message.title) +
           ",\"text\":" + jsonString(message.text) + ",\"time\":" + jsonString(fullDate(std::time(nullptr))) + "}";
  }
  // Serves both kinds: only the target that matches this channel is filled in, and deliverNotice
  // gets the same document either way.
  NoticeTargets targets;
  (channel.kind == ChannelKind::url ? targets.url : targets.command) =
      channel.kind == ChannelKind::url ? channel.url : channel.command;
  // An empty list means delivered; otherwise the first problem becomes the answer.
  const auto problems = deliverNotice(targets, json, limit);
  if (problems.empty()) return {channel.label(), true, "ok"};
  return {channel.label(), false, problems.front()};
}

}  // namespace

// The switch has no default, so a compiler can warn about a kind added later; the last return
// covers a value outside the enum.
const char* channelKindName(ChannelKind kind) {
  switch (kind) {
    case ChannelKind::url: return "url";
    case ChannelKind::command: return "command";
    case ChannelKind::wecom: return "wecom";
    case ChannelKind::dingtalk: return "dingtalk";
    case ChannelKind::feishu: return "feishu";
    case ChannelKind::telegram: return "telegram";
    case ChannelKind::bark: return "bark";
    case ChannelKind::mail: return "mail";
  }
  return "url";
}

// These words go into the "event" field of the JSON, where the receiving URL or command may depend
// on them.
const char* noticeEventName(NoticeEvent event) {
  switch (event) {
    case NoticeEvent::failure: return "failure";
    case NoticeEvent::recovery: return "recovery";
    case NoticeEvent::digest: return "digest";
    case NoticeEvent::test: return "test";
  }
  return "test";
}

// A WeCom channel named "ops" is shown as "wecom.ops", one without a name as "wecom".
std::string NoticeChannel::label() const {
  return name.empty() ? channelKindName(kind) : std::string(channelKindName(kind)) + "." + name;
}

std::string freeChannelName(const std::vector<NoticeChannel>& channels, ChannelKind kind, const std::string& wanted,
                            std::size_t self) {
  const auto taken = [&](const std::string& name) {
    for (std::size_t i = 0; i < channels.size(); ++i)
      if (i != self && channels[i].kind == kind && channels[i].name == name) return true;
    return false;
  };
  if (!taken(wanted)) return wanted;
  // At most one number per channel can be taken, so one is free by then.
  for (std::size_t number = 2;; ++number)
    if (const std::string name = wanted + std::to_string(number); !taken(name)) return name;
}

bool NoticeChannel::takes(NoticeEvent event) const {
  switch (event) {
    case NoticeEvent::failure: return onFailure;
    case NoticeEvent::recovery: return onRecovery;
    case NoticeEvent::digest: return onDigest;
    // A test goes to the channel whatever events it is set up for.
    case NoticeEvent::test: return true;
  }
  return false;
}

std::string channelProblem(const NoticeChannel& channel) {
  if (!channel.unopenedSecret.empty() && (channel.kind == ChannelKind::mail ? channel.password : channel.secret).empty())
    return "the saved secret was sealed by another user or on another machine and cannot be opened here: type it again";
  const auto parts = urlParts(channel.url);
  switch (channel.kind) {
    case ChannelKind::url:
      return isHttpUrl(parts) ? "" : "the URL is not an http(s) address";
    case ChannelKind::command:
      return channel.command.empty() ? "no command" : "";
    case ChannelKind::wecom:
      // The host is not checked: a proxy or a test server may stand in.
      if (isHttpUrl(parts) && parts->path == "/cgi-bin/webhook/send" && hasQueryValue(parts->query, "key"))
        return "";
      return "the URL is not a WeCom group bot webhook (…/cgi-bin/webhook/send?key=…)";
    case ChannelKind::dingtalk:
      if (isHttpUrl(parts) && parts->path == "/robot/send" && hasQueryValue(parts->query, "access_token"))
        return "";
      return "the URL is not a DingTalk robot webhook (…/robot/send?access_token=…)";
    case ChannelKind::feishu: {
      const std::string hook = "/open-apis/bot/v2/hook/";
      if (isHttpUrl(parts) && parts->path.starts_with(hook) && parts->path.size() > hook.size()) return "";
      return "the URL is not a Feishu bot webhook (…/open-apis/bot/v2/hook/…)";
    }
    case ChannelKind::telegram: {
      if (channel.secret.find(':') == std::string::npos ||
          channel.secret.find_first_of("/?# \t") != std::string::npos)
        return "the bot token is missing or not of the form 123456:ABC…";
      if (channel.chat.empty()) return "no chat id";
      if (!channel.api.empty() && !isHttpUrl(urlParts(channel.api))) return "the API base is not an http(s) address";
      return "";
    }
    case ChannelKind::bark:
      if (isHttpUrl(parts) && parts->path.size() > 1) return "";
      return "the URL is not a Bark device URL (https://…/KEY)";
    case ChannelKind::mail:
      if (channel.server.empty()) return "no mail server";
      if (channel.from.empty()) return "no sender (from)";
      if (channel.to.empty()) return "no recipient (to)";
      return "";
  }
  return "";
}

ChannelResult deliverToChannel(const NoticeChannel& channel, const ChannelMessage& message,
                               std::chrono::milliseconds limit) {
  // Bad settings come back as a result like a refusal does, so a caller has one kind of failure to
  // handle.
  if (const std::string problem = channelProblem(channel); !problem.empty())
    return {channel.label(), false, problem};
  switch (channel.kind) {
    case ChannelKind::url:
    case ChannelKind::command: return sendUrl(channel, message, limit);
    case ChannelKind::wecom: return sendWecom(channel, message, limit);
    case ChannelKind::dingtalk: return sendDingtalk(channel, message, limit);
    case ChannelKind::feishu: return sendFeishu(channel, message, limit);
    case ChannelKind::telegram: return sendTelegram(channel, message, limit);
    case ChannelKind::bark: return sendBark(channel, message, limit);
    case ChannelKind::mail: return sendMail(channel, message, limit);
  }
  return {channel.label(), false, "unknown channel"};
}

// Channels are served one after another, and each gets the full limit: three silent ones at 10 s
// can take about 30 s.
std::vector<ChannelResult> deliverToChannels(const std::vector<NoticeChannel>& channels,
                                             const ChannelMessage& message, NoticeEvent event,
                                             std::chrono::milliseconds limit) {
  ChannelMessage withJson = message;
  // Built once, so the channels of one call carry the same time. A test without a document is left
  // as it is, and sendUrl then builds one with the event "message".
  if (withJson.json.empty() && event != NoticeEvent::test) {
    withJson.json = "{\"event\":" + jsonString(noticeEventName(event)) + ",\"title\":" + jsonString(message.title) +
                    ",\"text\":" + jsonString(message.text) +
                    ",\"time\":" + jsonString(fullDate(std::time(nullptr))) + "}";
  }
  std::vector<ChannelResult> results;
  for (const NoticeChannel& channel : channels) {
    if (channel.takes(event)) results.push_back(deliverToChannel(channel, withJson, limit));
  }
  return results;
}

// The title and the text serve the chat, push and mail channels; the document is what a URL or
// command channel receives.
ChannelMessage testChannelMessage() {
  ChannelMessage message;
  message.title = "Vexor采集助手 测试通知";
  message.text = "这是一条测试通知，收到即表示通知渠道可用。\n时间：" + fullDate(std::time(nullptr));
  message.json = testNoticeJson();
  return message;
}

}  // namespace vexor
