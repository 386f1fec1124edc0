// The page reader: what a page loads or sends its visitor to, read from its
// HTML by an HTML5 parser (gumbo) the way a browser builds the document, and
// from the text of its scripts without running them. Only what stands written
// is found: a script that builds an address at run time shows the parts it
// writes out whole, nothing more.
//
// Bounds: the caller hands in at most the bytes it read (the watch reads 2 MB
// of a page); at most maxReferences references are kept per text and the
// rest counted as dropped. The parser's time grows with the square of the
// nesting depth, so a page is read only up to where its elements nest deeper
// than maxNesting (real pages stay under a hundred); the tree is walked
// without recursion.
#pragma once

#include <string_view>
#include <vector>

#include "text/gbk_text.h"

namespace vexor::frontend {

enum class ReferenceKind {
  script,    // <script src>, or a script address written in a script
  frame,     // <iframe src>, <frame src>
  redirect,  // <meta http-equiv="refresh">, a location assignment
  address,   // any other absolute address a script writes out
};

struct PageReference {
  ReferenceKind kind = ReferenceKind::address;
  Text url;  // absolute http(s), resolved against the page or script
  bool inlineScript = false;  // found in a script inside the page (or an on… attribute)
};

struct PageReading {
  std::vector<PageReference> references;
  std::vector<Text> scriptFiles;  // every <script src>, absolute, in page order, once each
  int dropped = 0;                // references beyond the bound
  bool nestingCut = false;        // the page nested deeper than maxNesting and was read up to there
};

inline constexpr std::size_t maxReferences = 2000;
inline constexpr int maxNesting = 1000;

// `html` in the charset its meta tag names (GBK pages too); a page that is
// not UTF-8 and names none is read as GBK. `pageUrl` resolves relative addresses.
PageReading readPage(std::string_view html, const Text& pageUrl);
// The references a script's text writes out; relative ones resolve against
// `scriptUrl`. Appended to `into`.
void readScript(std::string_view script, const Text& scriptUrl, PageReading& into, bool inlineScript);

}  // namespace vexor::frontend
