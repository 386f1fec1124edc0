// The HTML5 parser and the Public Suffix List as this build links them: the
// Windows build compiles both from source, and a libpsl built without its
// list (or a gumbo that drops what a broken page holds) would pass the
// compiler and fail every lookup at run time.
#include <gtest/gtest.h>
#include <gumbo.h>
#include <libpsl.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct ParsedPage {
  explicit ParsedPage(const std::string& html) : output(gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size())) {}
  ~ParsedPage() { gumbo_destroy_output(&kGumboDefaultOptions, output); }
  ParsedPage(const ParsedPage&) = delete;
  ParsedPage& operator=(const ParsedPage&) = delete;
  GumboOutput* output;
};

// "tag attribute=value" for every element of `wanted` that carries `attribute`, in document order.
void collect(const GumboNode* node, GumboTag wanted, const char* attribute, std::vector<std::string>& found) {
  if (node->type != GUMBO_NODE_ELEMENT) return;
  if (node->v.element.tag == wanted) {
    if (const GumboAttribute* value = gumbo_get_attribute(&node->v.element.attributes, attribute))
      found.push_back(value->value);
  }
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i)
    collect(static_cast<const GumboNode*>(children.data[i]), wanted, attribute, found);
}

std::vector<std::string> attributes(const std::string& html, GumboTag tag, const char* attribute) {
  const ParsedPage page(html);
  std::vector<std::string> found;
  collect(page.output->root, tag, attribute, found);
  return found;
}

TEST(HtmlParser, FindsScriptsAndFramesInPagesAsBrowsersReadThem) {
  struct Case {
    const char* html;
    GumboTag tag;
    const char* attribute;
    std::vector<std::string> expected;
  } cases[] = {
      {"<html><head><script src=\"/js/home.js\"></script></head>"
       "<body><script src='https://x.example/a.js'></script></body></html>",
       GUMBO_TAG_SCRIPT, "src", {"/js/home.js", "https://x.example/a.js"}},
      // Unclosed elements and a stray end tag: the parser recovers as a browser does.
      {"<div><p>text<script src=//cdn.example.net/b.js></div></p><iframe src=https://ads.example.org/f>",
       GUMBO_TAG_SCRIPT, "src", {"//cdn.example.net/b.js"}},
      {"<div><p>text</div></p><iframe src=https://ads.example.org/f>", GUMBO_TAG_IFRAME, "src",
       {"https://ads.example.org/f"}},
      // Character references in attribute values are decoded.
      {"<iframe src=\"/play?a=1&amp;b=2\"></iframe>", GUMBO_TAG_IFRAME, "src", {"/play?a=1&b=2"}},
      {"<meta http-equiv=refresh content=\"0;url=https://go.example/\">", GUMBO_TAG_META, "content",
       {"0;url=https://go.example/"}},
      // A script's text is not markup: a tag written inside it is no element.
      {"<script>document.write('<script src=\"https://hidden.example/c.js\"></scr' + 'ipt>')</script>",
       GUMBO_TAG_SCRIPT, "src", {}},
      {"", GUMBO_TAG_SCRIPT, "src", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(attributes(c.html, c.tag, c.attribute), c.expected) << c.html;
}

TEST(HtmlParser, KeepsTheTextOfInlineScripts) {
  const ParsedPage page("<body><script>location.href='https://bad.example/'</script></body>");
  std::vector<const GumboNode*> pending{page.output->root};
  std::string script;
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboVector& children = node->v.element.children;
    if (node->v.element.tag == GUMBO_TAG_SCRIPT && children.length == 1)
      script = static_cast<const GumboNode*>(children.data[0])->v.text.text;
    for (unsigned i = 0; i < children.length; ++i) pending.push_back(static_cast<const GumboNode*>(children.data[i]));
  }
  EXPECT_EQ(script, "location.href='https://bad.example/'");
}

TEST(PublicSuffixList, IsBuiltIn) {
  const psl_ctx_t* list = psl_builtin();
  ASSERT_NE(list, nullptr) << "libpsl was built without its list";
  // The list has about ten thousand rules; a stub or an empty file has none.
  EXPECT_GT(psl_suffix_count(list), 5000);
}

TEST(PublicSuffixList, RegistrableDomains) {
  const psl_ctx_t* list = psl_builtin();
  ASSERT_NE(list, nullptr);
  struct Case {
    const char* host;
    const char* registrable;  // null: the host is a public suffix itself
  } cases[] = {
      {"a.b.example.co.uk", "example.co.uk"},
      {"www.example.com", "example.com"},
      {"example.com", "example.com"},
      {"cdn1.img.example.com.cn", "example.com.cn"},
      // The list's private part: each user's own name under a shared host.
      {"static.alice.github.io", "alice.github.io"},
      {"img.example.s3.amazonaws.com", "example.s3.amazonaws.com"},
      // A wildcard rule (*.ck) and its exception (!www.ck).
      {"a.b.foo.ck", "b.foo.ck"},
      {"www.ck", "www.ck"},
      // An internationalised name, in UTF-8 and in punycode alike.
      {"www.\xE4\xBE\x8B\xE5\xAD\x90.\xE4\xB8\xAD\xE5\x9B\xBD", "\xE4\xBE\x8B\xE5\xAD\x90.\xE4\xB8\xAD\xE5\x9B\xBD"},
      {"www.xn--fsqu00a.xn--fiqs8s", "xn--fsqu00a.xn--fiqs8s"},
      {"co.uk", nullptr},
      {"com", nullptr},
  };
  for (const Case& c : cases) {
    const char* found = psl_registrable_domain(list, c.host);
    if (c.registrable)
      EXPECT_STREQ(found, c.registrable) << c.host;
    else
      EXPECT_EQ(found, nullptr) << c.host;
  }
}

}  // namespace
