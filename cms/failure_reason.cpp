#include "cms/failure_reason.h"

#include <algorithm>

#include "text/text_convert.h"
#include "text/json_document.h"

namespace vexor {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool isLeadByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Everything from each `open` to the end of its `close` removed (any letter
// case): scripts and styles are not visible text. Both marks start with a
// byte below 0x40, which is never the second byte of a character, so a plain
// byte search over one lower-cased copy finds them, in one pass.
Text withoutElements(std::string_view page, std::string_view open, std::string_view close) {
  const Text lowered = asciiLower(page);
  const std::string_view search(lowered);
  Text out;
  std::size_t from = 0;
  for (std::size_t at; (at = search.find(open, from)) != std::string_view::npos;) {
    out.append(page.substr(from, at - from));
    const std::size_t end = search.find(close, at + open.size());
    if (end == std::string_view::npos) return out;
    from = end + close.size();
  }
  out.append(page.substr(from));
  return out;
}

// Each tag becomes a blank, so words on either side stay apart.
Text withoutTags(std::string_view page) {
  Text out;
  for (std::size_t i = 0; i < page.size();) {
    const char c = page[i];
    if (isLeadByte(c)) {
      out.append(page.substr(i, 2));
      i += 2;
    } else if (c == '<' && i + 1 < page.size() &&
               (isAsciiLetter(page[i + 1]) || page[i + 1] == '/' || page[i + 1] == '!')) {
      const std::size_t end = page.find('>', i);
      if (end == std::string_view::npos) break;
      out += ' ';
      i = end + 1;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

Text withEntitiesDecoded(std::string_view text) {
  Text out(text);
  for (const auto& [entity, character] : {std::pair{"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"},
                                          {"&quot;", "\""}, {"&#39;", "'"}, {"&#039;", "'"}})
    out = replaceAll(out, entity, character);
  return replaceAll(out, "&amp;", "&");
}

Text collapsedBlanks(std::string_view text) {
  Text out;
  for (const char c : text) {
    if (!isBlank(c))
      out += c;
    else if (!out.empty() && out.back() != ' ')
      out += ' ';
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Longest first, so a secret that holds a shorter one is masked whole.
Text masked(Text text, const std::vector<Text>& secrets) {
  std::vector<Text> forms;
  for (const Text& secret : secrets) {
    if (secret.empty()) continue;
    for (Text form : {secret, urlEncode(secret), urlEncode(secret, true, false)}) forms.push_back(form);
  }
  std::sort(forms.begin(), forms.end(), [](const Text& a, const Text& b) { return a.size() > b.size(); });
  for (const Text& form : forms) text = replaceAll(text, form, "***");
  return text;
}

Text visibleText(std::string_view html, const std::vector<Text>& secrets) {
  Text text = withoutElements(html, "<script", "</script>");
  text = withoutElements(text, "<style", "</style>");
  text = withoutElements(text, "<!--", "-->");
  // Masked before and after collapsing, so a secret holding blanks is caught too.
  text = masked(withEntitiesDecoded(withoutTags(text)), secrets);
  return masked(collapsedBlanks(text), secrets);
}

// At most `count` characters; a two-byte character is one.
Text firstChars(std::string_view text, int count) {
  std::size_t end = 0;
  for (int n = 0; n < count && end < text.size(); ++n) {
    const std::size_t width = isLeadByte(text[end]) ? 2 : 1;
    if (end + width > text.size()) break;
    end += width;
  }
  return Text(text.substr(0, end));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A JSON string's raw text with its escapes read; \u sequences (PHP writes
// Chinese that way by default) become GBK.
Text unescapedJson(std::string_view raw) {
  Text out;
  Bytes wide;  // UTF-16LE code units of the \u run in hand
  const auto flush = [&] {
    if (!wide.empty()) out += wideToText(wide);
    wide.clear();
  };
  for (std::size_t i = 0; i < raw.size();) {
    if (isLeadByte(raw[i])) {
      flush();
      out.append(raw.substr(i, 2));
      i += 2;
      continue;
    }
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      flush();
      out += raw[i++];
      continue;
    }
    const char escaped = raw[i + 1];
    if (escaped == 'u' && i + 6 <= raw.size()) {
      int unit = 0;
      for (std::size_t k = i + 2; k < i + 6 && unit >= 0; ++k)
        unit = hexDigit(raw[k]) < 0 ? -1 : unit * 16 + hexDigit(raw[k]);
      if (unit > 0) {
        wide += static_cast<char>(unit & 0xFF);
        wide += static_cast<char>(unit >> 8);
      }
      if (unit >= 0) {
        i += 6;
        continue;
      }
    }
    flush();
    out += std::string_view("nrtbf").find(escaped) == std::string_view::npos ? escaped : ' ';
    i += 2;
  }
  flush();
  return out;
}

bool jsonMessage(std::string_view reply, Text& message) {
  const std::size_t first = reply.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || reply[first] != '{') return false;
  JsonDocument document;
  document.parse(reply);
  message = unescapedJson(document.getText("msg"));
  return !message.empty();
}

}  // namespace

bool errorParagraph(std::string_view page, Text& message) {
  const std::string_view open = R"(<p class="error">)";
  const int at = findText(page, open, 1, true);
  if (at < 0) return false;
  const std::size_t from = static_cast<std::size_t>(at - 1) + open.size();
  const int end = findText(page, "</p>", static_cast<int>(from) + 1, true);
  const std::string_view inner =
      page.substr(from, end < 0 ? std::string_view::npos : static_cast<std::size_t>(end - 1) - from);
  message = collapsedBlanks(withEntitiesDecoded(withoutTags(inner)));
  return true;
}

std::vector<Text> cookieValues(std::string_view cookies) {
  std::vector<Text> values;
  for (const Text& item : splitText(cookies, ";")) {
    const std::size_t equals = item.find('=');
    if (equals != Text::npos) values.push_back(trimText(item.substr(equals + 1)));
  }
  return values;
}

Text failureReason(std::string_view reply, const std::vector<Text>& secrets) {
  if (reply.size() > maxReasonReplyBytes) {
    std::size_t end = 0;  // the last character boundary within the bound
    while (end < maxReasonReplyBytes) end += isLeadByte(reply[end]) ? 2 : 1;
    reply = reply.substr(0, end > maxReasonReplyBytes ? end - 2 : end);
  }
  Text message;
  if (jsonMessage(reply, message) || errorParagraph(reply, message)) {
    message = visibleText(message, secrets);
    if (!message.empty()) return firstChars(message, maxMessageChars);
  }
  const Text visible = visibleText(reply, secrets);
  if (visible.empty()) return GBK("后台未返回内容");
  return firstChars(visible, maxVisibleChars);
}

}  // namespace vexor
