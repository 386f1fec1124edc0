/*
 * Collects the addresses that a page or a script loads, frames or redirects to. readPage turns the
 * page into UTF-8, cuts it where it nests too deep, parses it with Gumbo and lets Walk take the
 * elements in document order, each resolved against the base address known by then. Inline scripts
 * and on… attributes go to readScript, which callers also use for fetched script files. It does
 * not parse the language: it skips comments, joins neighbouring string literals and hands each to
 * readLiteral, which judges the kind from the literal and the words before it. Everything found
 * ends in add, under one limit per reading.
 */
#include "frontend/page_reader.h"

#include <gumbo.h>

#include <algorithm>
#include <set>

#include "frontend/web_origin.h"
#include "http/meta_charset.h"
#include "text/text_convert.h"

namespace vexor::frontend {
namespace {

// The meta tag that names a page's charset stands in its first kilobytes.
constexpr std::size_t charsetHeadBytes = 4096;
// A location assignment's words stand just before the string it assigns.
constexpr std::size_t contextBytes = 48;
// A literal longer than this is data (an embedded picture), not an address.
constexpr std::size_t maxLiteralBytes = 64 * 1024;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Callers pass on what resolveReference returned without a check, so an empty address is dropped
// here. Beyond maxReferences the rest is counted but not kept.
void add(PageReading& reading, ReferenceKind kind, Text url, bool inlineScript) {
  if (url.empty()) return;
  if (reading.references.size() >= maxReferences) {
    ++reading.dropped;
    return;
  }
  reading.references.push_back({kind, std::move(url), inlineScript});
}

// The words before a literal, without blanks and in lower case: "location.href=".
std::string contextBefore(std::string_view script, std::size_t literalStart) {
  // The test keeps the unsigned difference from wrapping for a literal near the script's start.
  // The blanks removed below still count towards the window.
  const std::size_t from = literalStart > contextBytes ? literalStart - contextBytes : 0;
  std::string context;
  for (char c : script.substr(from, literalStart - from))
    if (!isSpace(c)) context += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return context;
}

bool endsWithAny(std::string_view text, std::initializer_list<std::string_view> endings) {
  return std::any_of(endings.begin(), endings.end(), [text](std::string_view end) { return text.ends_with(end); });
}

bool isRedirectContext(std::string_view context) {
  // Comparing just the end lets "window.location=" and "top.location.href=" match as well, while a
  // comparison such as "location==" does not.
  return endsWithAny(context, {"location=", "location.href=", "location.replace(", "location.assign(",
                               "window.open(", "location.href+=", "window.navigate("});
}

bool endsInScript(const Text& url) {
  const std::string_view path(url.data(), std::min(url.size(), url.find_first_of("?#")));
  return path.size() > 3 && asciiLower(path.substr(path.size() - 3)) == ".js";
}

// The characters that end an address written inside a literal.
bool endsAddress(char c) {
  return isSpace(c) || c == '"' || c == '\'' || c == '`' || c == '<' || c == '>' || c == '(' || c == ')' ||
         c == '\\' || c == ',' || c == ';';
}

// Reads the addresses in one literal. Offsets found in `lower` are used on `content`, so both must
// have the same length. The kind is settled by the first match of redirect, frame, script: an
// address ending in .js inside an iframe tag is a frame.
void readLiteral(std::string_view content, std::string_view context, const Text& base, PageReading& into,
                 bool inlineScript) {
  const bool redirect = isRedirectContext(context);
  const Text lower = asciiLower(content);
  const bool frameTag = lower.find("<iframe") != Text::npos || lower.find("<frame") != Text::npos;
  // An address assigned to some object's src counts as a script even when it does not end in .js.
  const bool scriptTag = lower.find("<script") != Text::npos || context.ends_with(".src=");
  const auto kindOf = [&](const Text& url) {
    if (redirect) return ReferenceKind::redirect;
    if (frameTag) return ReferenceKind::frame;
    if (scriptTag || endsInScript(url)) return ReferenceKind::script;
    return ReferenceKind::address;
  };
  // A redirect may name a path of the site itself, or a scheme-relative address.
  if (redirect || content.starts_with("//")) {
    const std::size_t end = std::find_if(content.begin(), content.end(), endsAddress) - content.begin();
    if (Text url = resolveReference(base, Text(content.substr(0, end))); !url.empty()) {
      const ReferenceKind kind = kindOf(url);
      add(into, kind, std::move(url), inlineScript);
    }
    // The whole literal was the redirect's target; a literal that merely starts with // may hold
    // more addresses, which the loop below finds.
    if (redirect) return;
  }
  for (std::size_t at = 0; (at = lower.find("http", at)) != Text::npos;) {
    const bool address = lower.compare(at, 7, "http://") == 0 || lower.compare(at, 8, "https://") == 0;
    if (!address) {
      at += 4;
      continue;
    }
    std::size_t end = at;
    while (end < content.size() && !endsAddress(content[end])) ++end;
    if (Text url = resolveReference(base, Text(content.substr(at, end - at))); !url.empty()) {
      const ReferenceKind kind = kindOf(url);
      add(into, kind, std::move(url), inlineScript);
    }
    // Goes on behind the address, so one carried inside another's query is not listed separately.
    at = end;
  }
}

// One string literal from its opening quote at `at`, escapes undone as far as
// addresses need; `at` ends past the closing quote.
Text takeLiteral(std::string_view script, std::size_t& at) {
  // `at` must stand on a quote; the same character closes the literal, and the other two kinds of
  // quote inside it are plain text.
  const char quote = script[at++];
  Text content;
  while (at < script.size()) {
    const char c = script[at];
    if (c == quote) {
      ++at;
      break;
    }
    if ((c == '\n' || c == '\r') && quote != '`') break;  // an unclosed literal ends with its line
    if (c == '\\' && at + 1 < script.size()) {
      const char next = script[at + 1];
      at += 2;
      const auto hex = [&](std::size_t digits) {
        if (at + digits > script.size()) return;
        unsigned value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
          const char d = script[at + i];
          const int v = d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
          if (v < 0) return;
          value = value * 16 + static_cast<unsigned>(v);
        }
        at += digits;
        if (value >= 0x20 && value < 0x7f) content += static_cast<char>(value);
      };
      if (next == 'x') hex(2);
      else if (next == 'u') hex(4);
      else if (next == 'n' || next == 'r' || next == 't') content += ' ';
      else content += next;
    } else {
      content += c;
      ++at;
    }
    if (content.size() > maxLiteralBytes) {
      while (at < script.size() && script[at] != quote) ++at;
      // At an unclosed literal this leaves `at` one past the script's end, so callers must test
      // with < or >=, not with equality.
      ++at;
      return {};
    }
  }
  return content;
}

bool isQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

}  // namespace

void readScript(std::string_view script, const Text& scriptUrl, PageReading& into, bool inlineScript) {
  for (std::size_t at = 0; at < script.size();) {
    const char c = script[at];
    if (c == '/' && at + 1 < script.size() && script[at + 1] == '/') {
      at = script.find('\n', at);
      if (at == std::string_view::npos) break;
      continue;
    }
    if (c == '/' && at + 1 < script.size() && script[at + 1] == '*') {
      at = script.find("*/", at + 2);
      if (at == std::string_view::npos) break;
      at += 2;
      continue;
    }
    if (!isQuote(c)) {
      ++at;
      continue;
    }
    // The first piece's start is kept, since the words before it, such as "location.href=", apply
    // to the joined text.
    const std::size_t start = at;
    Text content = takeLiteral(script, at);
    // "https://x" + ".example/a.js": pieces joined with + read as one.
    for (;;) {
      std::size_t next = at;
      while (next < script.size() && isSpace(script[next])) ++next;
      if (next >= script.size() || script[next] != '+') break;
      ++next;
      while (next < script.size() && isSpace(script[next])) ++next;
      if (next >= script.size() || !isQuote(script[next])) break;
      at = next;
      content += takeLiteral(script, at);
      if (content.size() > maxLiteralBytes) break;
    }
    if (content.size() <= maxLiteralBytes)
      readLiteral(content, contextBefore(script, start), scriptUrl, into, inlineScript);
  }
}

namespace {

// The returned text belongs to the parser's output and is valid until that is destroyed; null
// means the attribute is absent.
const char* attribute(const GumboElement& element, const char* name) {
  const GumboAttribute* found = gumbo_get_attribute(&element.attributes, name);
  return found ? found->value : nullptr;
}

// "5; url=https://x.example/" (the address may be quoted, "url=" may be missing).
Text refreshTarget(std::string_view content) {
  std::size_t at = content.find_first_of(";,");
  // A delay alone, such as "30", reloads the same page and names no address.
  if (at == std::string_view::npos) return {};
  ++at;
  while (at < content.size() && isSpace(content[at])) ++at;
  const Text lower = asciiLower(content.substr(at, 3));
  if (lower == "url") {
    std::size_t equals = at + 3;
    while (equals < content.size() && isSpace(content[equals])) ++equals;
    // Without the equals sign `at` stays put, so in "5; urls/home" the letters remain part of the
    // address.
    if (equals < content.size() && content[equals] == '=') at = equals + 1;
  }
  while (at < content.size() && isSpace(content[at])) ++at;
  std::string_view rest = content.substr(at);
  if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
    const char quote = rest[0];
    rest.remove_prefix(1);
    rest = rest.substr(0, rest.find(quote));
  }
  return Text(rest);
}

Text scriptText(const GumboElement& element) {
  Text text;
  for (unsigned i = 0; i < element.children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
    if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA) text += child->v.text.text;
  }
  return text;
}

// The page as UTF-8, which the parser reads: from its meta charset, else as
// UTF-8 when it is well formed, else as GBK.
Text pageAsUtf8(std::string_view html) {
  const Text charset = asciiLower(metaCharset(html.substr(0, std::min(html.size(), charsetHeadBytes))));
  if (charset == "utf-8" || charset == "utf8") return Text(html);
  Text gbk;
  // A charset that cannot be converted falls through to the same guess as a page that names none.
  if (!charset.empty() && charsetToText(html, charset, gbk)) return textToUtf8(gbk);
  if (isValidUtf8(html)) return Text(html);
  return textToUtf8(html);
}

bool isTagNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Where the elements of a page first nest deeper than maxNesting, by a rough
// count of its tags (elements that never hold others, or close themselves
// at the next of their kind, left out); the page's size when they never do.
std::size_t nestingLimit(std::string_view html) {
  // Counting these would make a long list of unclosed li or p look like deep nesting.
  static const std::set<std::string, std::less<>> flat = {
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track",
      "wbr", "li", "p", "a", "option", "td", "th", "tr", "dt", "dd", "!doctype"};
  static const std::set<std::string, std::less<>> raw = {"script", "style", "textarea", "title", "xmp", "noscript"};
  int depth = 0;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (html.substr(at, 4) == "<!--") {
      at = html.find("-->", at + 4);
      if (at == std::string_view::npos) break;
      continue;
    }
    const bool closing = at + 1 < html.size() && html[at + 1] == '/';
    std::size_t end = at + (closing ? 2 : 1);
    while (end < html.size() && (isTagNameChar(html[end]) || html[end] == '!')) ++end;
    const Text name = asciiLower(html.substr(at + (closing ? 2 : 1), end - at - (closing ? 2 : 1)));
    if (name.empty() || flat.count(name)) continue;
    if (closing) {
      // Held at zero, so stray closing tags cannot earn room for deeper nesting later.
      depth = std::max(0, depth - 1);
      continue;
    }
    if (raw.count(name)) {
      // A "<" in a script or style is text, not a tag. The jump lands on the closing tag and the
      // search resumes behind its "<", so the pair leaves the depth unchanged; when it is never
      // closed, no further tags are counted.
      const std::size_t close = asciiLower(html.substr(end)).find("</" + name);
      if (close == Text::npos) break;
      at = end + close;
      continue;
    }
    const std::size_t tagEnd = html.find('>', end);
    if (tagEnd != std::string_view::npos && tagEnd > 0 && html[tagEnd - 1] == '/') continue;
    // `at` is the "<" of the first element beyond the limit, so the cut falls before a whole tag.
    if (++depth > maxNesting) return at;
  }
  return html.size();
}

// What is gathered during one walk. element() must be called in document order, because a base tag
// changes how the elements after it are resolved.
struct Walk {
  Text base;
  bool baseSeen = false;
  PageReading reading;
  std::set<Text> scriptsSeen;

  void element(const GumboElement& element) {
    const char* src = attribute(element, "src");
    switch (element.tag) {
      case GUMBO_TAG_BASE:
        if (const char* href = attribute(element, "href"); href && !baseSeen) {
          // The first base tag with an href counts, even if its address cannot be resolved; later
          // ones are ignored.
          baseSeen = true;
          if (Text resolved = resolveReference(base, href); !resolved.empty()) base = resolved;
        }
        break;
      case GUMBO_TAG_SCRIPT:
        if (src) {
          Text url = resolveReference(base, src);
          // A script named twice is listed once for fetching, yet each tag adds a reference. This
          // must come before the next line, which moves `url` away.
          if (!url.empty() && scriptsSeen.insert(url).second) reading.scriptFiles.push_back(url);
          add(reading, ReferenceKind::script, std::move(url), false);
        } else {
          // Reached without a src alone, as browsers ignore the text of a script tag that has one.
          readScript(scriptText(element), base, reading, true);
        }
        break;
      case GUMBO_TAG_IFRAME:
      case GUMBO_TAG_FRAME:
        if (src) add(reading, ReferenceKind::frame, resolveReference(base, src), false);
        break;
      case GUMBO_TAG_META:
        if (const char* equiv = attribute(element, "http-equiv"); equiv && asciiLower(equiv) == "refresh") {
          if (const char* content = attribute(element, "content"))
            add(reading, ReferenceKind::redirect, resolveReference(base, refreshTarget(content)), false);
        }
        break;
      default:
        break;
    }
    // onload="location.href='…'" and the like run as scripts of the page.
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      // The parser has already decoded entities in the value, so a quote written as &quot; opens a
      // literal here.
      if (asciiLower(std::string_view(attr->name).substr(0, 2)) == "on") readScript(attr->value, base, reading, true);
    }
  }
};

}  // namespace

PageReading readPage(std::string_view html, const Text& pageUrl) {
  const Text utf8 = pageAsUtf8(html);
  const std::size_t readable = nestingLimit(utf8);
  // The parser's nodes point into `utf8`, which therefore has to outlive `output`.
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.data(), readable);
  if (!output) return {};
  Walk walk;
  walk.base = pageUrl;
  // An explicit stack instead of recursion, so the depth of the tree does not use up the call
  // stack.
  std::vector<const GumboNode*> pending{output->root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    walk.element(element);
    // Children pushed last-first so the page is read in document order.
    for (unsigned i = element.children.length; i-- > 0;)
      pending.push_back(static_cast<const GumboNode*>(element.children.data[i]));
  }
  // Comes after the walk, which copied what it keeps; the nodes and attribute values are gone from
  // here on.
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  // Tells the caller that the end of the page was not read.
  walk.reading.nestingCut = readable < utf8.size();
  // A member of a local object is not moved on return by itself; without std::move the whole
  // reading would be copied.
  return std::move(walk.reading);
}

}  // namespace vexor::frontend
