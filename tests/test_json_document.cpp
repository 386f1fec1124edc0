/*
 * These tests pin down how JsonDocument turns text, well formed or not, into a flat list of nodes
 * and how paths are resolved on that list. parse fills the list in document order and returns 0,
 * or 1 when more follows the closed root; getText, getCount and getDecodedText then look up a path
 * in it. Fixed tables cover stored values, damaged input, repeated names and string decoding. The
 * last test feeds random documents to the class and compares its lookups with a simple scan
 * written here.
 */
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "text/json_document.h"

using namespace vexor;

namespace {

// A reply with eight root members that mixes numbers with a number in quotes, and holds an empty
// list and three classes of three members each.
const Text& stationReply() {
  return GBK(
      "{\"code\":1,\"msg\":\"数据列表\",\"page\":1,\"pagecount\":1,\"limit\":\"20\",\"total\":3,"
      "\"list\":[],\"class\":[{\"type_id\":6,\"type_pid\":0,\"type_name\":\"电影\"},"
      "{\"type_id\":7,\"type_pid\":0,\"type_name\":\"连续剧\"},"
      "{\"type_id\":8,\"type_pid\":0,\"type_name\":\"综艺\"}]}");
}

// A container's text is its number of direct children in its own brackets, and the empty path
// names the root, so the root reads "{ 8 }".
TEST(JsonDocument, ReadsTheClassListOfAStationReply) {
  JsonDocument doc;
  ASSERT_EQ(doc.parse(stationReply()), 0);
  EXPECT_EQ(doc.getCount("class"), 3);
  EXPECT_EQ(doc.getText("class[0].type_id"), "6");
  EXPECT_EQ(doc.getText("class[1].type_name"), GBK("连续剧"));
  EXPECT_EQ(doc.getText("class[2].type_id"), "8");
  // An index past the end gives an empty text, which getText alone cannot tell from an empty
  // string value.
  EXPECT_EQ(doc.getText("class[3].type_id"), "");
  EXPECT_EQ(doc.getText("msg"), GBK("数据列表"));
  EXPECT_EQ(doc.getText("list"), "[ 0 ]");
  EXPECT_EQ(doc.getCount("list"), 0);
  EXPECT_EQ(doc.getText("class"), "[ 3 ]");
  EXPECT_EQ(doc.getCount("class[1]"), 3);
  EXPECT_EQ(doc.getText(""), "{ 8 }");
  EXPECT_EQ(doc.getCount(""), 8);
}

// Fixes the layout other code may rely on: a parent comes directly before its contents, the root
// has level 1 and an empty name, and array elements are named by their index in brackets.
// container repeats the type of the parent and is 0 for the root.
TEST(JsonDocument, KeepsTheNodeListInDocumentOrder) {
  JsonDocument doc;
  ASSERT_EQ(doc.parse("[{\"b\":1},[true]]"), 0);
  struct Expected {
    const char* name;
    const char* value;
    int level, type, container;
  } expected[] = {
      {"", "[ 2 ]", 1, 5, 0},  {"[0]", "{ 1 }", 2, 4, 5}, {"b", "1", 3, 1, 4},
      {"[1]", "[ 1 ]", 2, 5, 5}, {"[0]", "true", 3, 3, 5},
  };
  // Stops the test on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(doc.nodes().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const JsonNode& node = doc.nodes()[i];
    EXPECT_EQ(node.name, expected[i].name);
    EXPECT_EQ(node.value, expected[i].value);
    EXPECT_EQ(node.level, expected[i].level);
    EXPECT_EQ(node.type, expected[i].type);
    EXPECT_EQ(node.container, expected[i].container);
  }
}

// The value of member "a" is stored close to how it was written.
TEST(JsonDocument, StoresRawValueTexts) {
  // Types in this table: 1 number, 2 string, 3 boolean, 4 object, 5 array, 6 null or missing, 0
  // any other literal. Strings keep their escapes, but a raw tab becomes "\t" and line breaks
  // vanish. Numbers lose inner blanks, and an exponent counts only with a sign, so "1e-5" is a
  // number and "1e5" is not. Other literals are lower-cased by character: the trail byte of the
  // GBK case is the letter A and must survive.
  struct Case {
    Text json, value;
    int type;
  } cases[] = {
      {"{\"a\":\"\\u4e2d\\u6587\"}", "\\u4e2d\\u6587", 2},
      {"{\"a\":\"x\\\"y\\\\\"}", "x\\\"y\\\\", 2},
      {"{\"a\":\"t\tb\"}", "t\\tb", 2},
      {"{\"a\":\"l1\r\nl2\"}", "l1l2", 2},
      {"{\"a\":\"\"}", "", 2},
      {"{\"a\":1.50}", "1.50", 1},
      {"{\"a\":- 1 0\t}", "-10", 1},
      {"{\"a\":-}", "-", 1},
      {"{\"a\":-.5}", "-.5", 1},
      {"{\"a\":1E+5}", "1E+5", 1},
      {"{\"a\":1e-5}", "1e-5", 1},
      {"{\"a\":1e5}", "1e5", 0},
      {"{\"a\":1.}", "1.", 0},
      {"{\"a\":.5}", ".5", 0},
      {"{\"a\":+1}", "+1", 0},
      {"{\"a\":1.2.3}", "1.2.3", 0},
      {"{\"a\":1E+}", "1e+", 0},
      {"{\"a\":TRUE}", "true", 3},
      {"{\"a\":False}", "false", 3},
      {"{\"a\":NULL}", "null", 6},
      {"{\"a\":Abc\"D}", "abc\"d", 0},
      {"{\"a\":" + GBK("丄") + "B}", GBK("丄") + "b", 0},
      {"{\"a\":}", "", 6},
      {"{\"a\"}", "", 6},
      {"{\"a\":{\"x\":1,\"y\":[]}}", "{ 2 }", 4},
      {"{\"a\":[1,\"2\",[3],{}]}", "[ 4 ]", 5},
      {"{\"a\":{}}", "{ 0 }", 4},
      {"{\"a\":[]}", "[ 0 ]", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    JsonDocument doc;
    ASSERT_EQ(doc.parse(c.json), 0);
    // Node 0 is the root, so the member "a" is node 1; the size is checked before it is read.
    ASSERT_GE(doc.nodes().size(), 2u);
    EXPECT_EQ(doc.nodes()[1].name, "a");
    EXPECT_EQ(doc.nodes()[1].value, c.value);
    EXPECT_EQ(doc.nodes()[1].type, c.type);
    EXPECT_EQ(doc.getText("a"), c.value);
  }
}

// None of these inputs is an error: parse returns 0 for each, and the table records which reading
// the parser settles on.
TEST(JsonDocument, AbsorbsMalformedInput) {
  // A scalar has a count of 0, but a path that names nothing has a count of 1, for the root
  // itself. So for {a :1} the path "a " gives "1" and 0, while "a" gives an empty text and 1.
  struct Case {
    Text json, path, text;
    int count;  // getCount of the same path
  } cases[] = {
      // A comma with nothing after it is a null element; one right after "[" is skipped.
      {"[1,]", "", "[ 2 ]", 2},
      {"[1,]", "[1]", "", 0},
      {"[,1]", "[0]", "1", 0},
      {"[,1]", "", "[ 1 ]", 1},
      {"[[1],]", "", "[ 2 ]", 2},
      {"[1\n,\n2\n]", "[1]", "2", 0},
      {"[1 2]", "[0]", "12", 0},
      {"[\"a\" \"b\"]", "[1]", "b", 0},
      {"{\"a\":1,}", "", "{ 1 }", 1},
      // Extra commas in an object make members with an empty name.
      {"{,\"a\":1}", "", "{ 2 }", 2},
      {"{\"a\":1,,\"b\":2}", "b", "2", 0},
      {"{\"a\":1,,\"b\":2}", "", "{ 3 }", 3},
      // Unquoted names keep every byte up to the colon.
      {"{a :1}", "a ", "1", 0},
      {"{a :1}", "a", "", 1},
      {"{a,b:2}", "b", "2", 0},
      {"{a}", "", "{ 1 }", 1},
      {"{\"a\" 1}", "a", "1", 0},
      {"{\"a\"\t:\t\"x\"}", "a", "x", 0},
      {"{\"a\tb\":1}", "a\\tb", "1", 0},
      // A quoted name ends at the next quote, backslash or not.
      {"{\"a\\\"b\":1}", "a\\", "b\":1", 0},
      // A literal closed by the wrong bracket closes its own container.
      {"{\"a\":[1,2},\"b\":3}", "a", "[ 2 ]", 2},
      {"{\"a\":[1,2},\"b\":3}", "b", "3", 0},
      {"{\"a\":1]", "", "{ 1 }", 1},
      {"{\"a\":\"x\"]", "", "{ 1 }", 1},
      {"[{\"a\":1]]", "[0].a", "1", 0},
      // Bytes before the first bracket are skipped.
      {GBK("请稍候 ") + "{\"a\":1}", "a", "1", 0},
      // Cut off: what was completed stays readable.
      {"{\"a\":1,\"b\":\"xy", "a", "1", 0},
      {"{\"a\":1,\"b\":\"xy", "b", "", 0},
      {"{\"a\":[1,2", "a", "", 2},
      {"{\"a\":tru", "a", "", 0},
      // A GBK character whose trail byte is 0x5C escapes the quote after it.
      {"{\"a\":\"\x81\x5C\"x\",\"b\":1}", "a", "\x81\x5C\"x", 0},
      {"{\"a\":\"\x81\x5C\"x\",\"b\":1}", "b", "1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json + " @ " + c.path);
    JsonDocument doc;
    EXPECT_EQ(doc.parse(c.json), 0);
    // A container gets its text when it is closed, but its elements are listed as they begin. That
    // is why the cut-off [1,2 reads as empty and still counts 2.
    EXPECT_EQ(doc.getText(c.path), c.text);
    EXPECT_EQ(doc.getCount(c.path), c.count);
  }
}

// Only blanks and line ends may follow the closed root. Anything else makes parse return 1, while
// the finished root stays readable.
TEST(JsonDocument, RejectsBytesAfterTheClosedRoot) {
  const Text message =
      GBK("JSON代码已经完毕，所有对象括号已匹配完毕，若要重新解析请先初始化。\r\n"
          "调用方法:加入json字节集()");
  // The first bracket of any kind opens the root, so in the "notice" case [x] is the document and
  // the object after it is the surplus. In "[1} 2" the wrong bracket has already closed the root,
  // which makes the 2 surplus too.
  struct Case {
    Text json;
    int result;
    Text path, text;
  } cases[] = {
      {"{\"a\":1} x", 1, "a", "1"},
      {"{\"a\":1}{\"b\":2}", 1, "b", ""},
      {"[1} 2", 1, "", "[ 1 ]"},
      {"notice [x] {\"a\":1}", 1, "[0]", "x"},
      {"{\"a\":1} \t\r\n", 0, "a", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    JsonDocument doc;
    EXPECT_EQ(doc.parse(c.json), c.result);
    // The message is tied to the result: the full text for 1 and empty for 0.
    EXPECT_EQ(doc.errorMessage(), c.result ? message : Text());
    EXPECT_EQ(doc.getText(c.path), c.text);
  }
}

// Text without any bracket is no error but leaves no nodes. With no root to fall back on, every
// count is 0, unlike the 1 for an unknown path in a filled document.
TEST(JsonDocument, EmptyDocumentAnswersNothing) {
  for (const Text& json : {Text(), Text("   "), Text("closed"), GBK("站点暂时关闭")}) {
    JsonDocument doc;
    EXPECT_EQ(doc.parse(json), 0);
    EXPECT_TRUE(doc.nodes().empty());
    EXPECT_EQ(doc.getCount(""), 0);
    EXPECT_EQ(doc.getCount("class"), 0);
    EXPECT_EQ(doc.getText(""), "");
  }
}

TEST(JsonDocument, ResolvesPaths) {
  // Has three members named "a", one with an empty name and one literally named "[0]", so that
  // each lookup rule has something to get wrong.
  const Text json =
      "{\"a\":{\"x\":1},\"a\":{\"b\":2},\"a\":{\"b\":3},\"c\":[[10,11],[12]],\"d\":{\"\":5},"
      "\"E\":6,\"[0]\":7}";
  // A lookup does not stop at the first matching name: for "a.b" the first "a" holds only "x", so
  // the search goes on to the second and returns 2. A dot before a bracket is optional, and a
  // single leading dot is ignored, but "..a" asks for an empty name first.
  struct Case {
    Text path, text;
  } cases[] = {
      {"a", "{ 1 }"},           // the first "a"
      {"a.b", "2"},             // the first complete match, in the second "a"
      {"a.x", "1"},
      {"c[1][0]", "12"},
      {"c.[0].[1]", "11"},
      {"c[0][1]", "11"},
      {".c[1].[0]", "12"},
      {"[0]", "7"},             // a member may be named like an element
      {".[0]", "7"},
      {"c[2]", ""},
      {"d.", "5"},              // a trailing "." names an empty member
      {"e", ""},                // case matters
      {"E", "6"},
      {"a.b.c", ""},
      {"nope", ""},
      {"..a", ""},
  };
  JsonDocument doc;
  ASSERT_EQ(doc.parse(json), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(doc.getText(c.path), c.text);
  }
  EXPECT_EQ(doc.getCount("c"), 2);
  EXPECT_EQ(doc.getCount("c[0]"), 2);
  // With no further part the first "a" is taken, and it has one member.
  EXPECT_EQ(doc.getCount("a"), 1);
  EXPECT_EQ(doc.getCount("a.x"), 0);
  // A path that names nothing counts the root.
  EXPECT_EQ(doc.getCount("nope"), 1);
}

// Repeats the rules for first and complete matches on containers with 31 and 32 children, since
// lookups in large objects may take another path than in small ones.
TEST(JsonDocument, ResolvesMembersOfLargeObjects) {
  Text json = "{";
  for (int i = 0; i < 30; ++i) json += "\"m" + std::to_string(i) + "\":{\"v\":" + std::to_string(i) + "},";
  // A second "m5" placed after all others, with a different member inside, so finding "m5.y" means
  // going past the first one. It brings the root to 30 + 1 + 1 = 32 members together with "list".
  json += "\"m5\":{\"y\":\"late\"},\"list\":[";
  // Every value ends with a comma, so the closing 0 becomes element 30 and the valid indexes run
  // from 0 to 30. Element 29 is 29 * 2 = 58.
  for (int i = 0; i < 30; ++i) json += std::to_string(i * 2) + ",";
  json += "0]}";
  JsonDocument doc;
  ASSERT_EQ(doc.parse(json), 0);
  EXPECT_EQ(doc.getCount(""), 32);
  EXPECT_EQ(doc.getText("m29.v"), "29");
  EXPECT_EQ(doc.getText("m5.v"), "5");
  EXPECT_EQ(doc.getText("m5"), "{ 1 }");  // the first "m5"
  EXPECT_EQ(doc.getText("m5.y"), "late");  // only the second has "y"
  EXPECT_EQ(doc.getText("m30"), "");
  EXPECT_EQ(doc.getText("list[29]"), "58");
  EXPECT_EQ(doc.getText("list[30]"), "0");
  EXPECT_EQ(doc.getText("list[31]"), "");
  // An index is matched as a name, not as a number, so a leading zero finds nothing.
  EXPECT_EQ(doc.getText("list[029]"), "");
}

// Each parse drops the previous nodes and the previous error message, also after a rejected
// document and also when the new text is empty.
TEST(JsonDocument, ParsingAgainStartsFromAnEmptyDocument) {
  JsonDocument doc;
  ASSERT_EQ(doc.parse("{\"a\":1,\"b\":[1,2]} x"), 1);
  EXPECT_EQ(doc.getCount("b"), 2);
  ASSERT_EQ(doc.parse("{\"b\":[\"z\"]}"), 0);
  EXPECT_EQ(doc.errorMessage(), "");
  EXPECT_EQ(doc.getText("a"), "");
  EXPECT_EQ(doc.getCount("b"), 1);
  EXPECT_EQ(doc.getText("b[0]"), "z");
  ASSERT_EQ(doc.parse(""), 0);
  EXPECT_EQ(doc.getText("b[0]"), "");
}

TEST(JsonDocument, DecodesStringEscapesIntoGbkOrNothing) {
  const struct {
    const char* what;
    // Samples with a zero byte are built with an explicit length, because a plain literal would
    // end at that byte.
    Text raw;
    // The optional keeps an empty string, which decodes to an empty text, apart from one that
    // cannot be decoded.
    std::optional<Text> decoded;
  } cases[] = {
      {"no escape", "type 1", Text("type 1")},
      {"GBK text passes", GBK("电影"), GBK("电影")},
      {"CJK escapes", R"(\u7535\u5f71)", GBK("电影")},
      {"upper-case hex, mixed with text", R"(\u7535\u5F71 HD)", GBK("电影 HD")},
      {"short escapes", R"(\"\\\/\b\f\n\r\t)", Text("\"\\/\b\f\n\r\t")},
      {"ASCII escapes", R"(\u0041\u003f)", Text("A?")},
      {"pinyin letter GBK holds", R"(\u00e9)", Text("\xA8\xA6")},
      // A trail byte 0x5C is part of its character, not an escape.
      {"trail byte 0x5C", GBK("誠") + R"(\u7535)", GBK("誠电")},
      {"empty", "", Text()},
      {"character GBK cannot hold", R"(\u7535\u0e01)", std::nullopt},
      {"surrogate pair beyond GBK", R"(\ud840\udc00)", std::nullopt},
      {"lone high surrogate", R"(\ud840)", std::nullopt},
      {"high surrogate before a letter", R"(\ud840x)", std::nullopt},
      {"high surrogate before a non-low escape", R"(\ud840\u0041)", std::nullopt},
      {"lone low surrogate", R"(\udc00\u7535)", std::nullopt},
      {"truncated escape", R"(\u12)", std::nullopt},
      {"escape with non-hex digits", R"(\u12zz)", std::nullopt},
      {"escape of a zero byte", R"(\u7535\u0000)", std::nullopt},
      {"raw zero byte", Text("a\0b", 3), std::nullopt},
      {"zero byte after a lead byte", Text("\xB5\0", 2), std::nullopt},
      {"unknown escape", R"(\x41)", std::nullopt},
      {"backslash at the end", "\\", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeJsonString(c.raw), c.decoded);
  }
}

TEST(JsonDocument, DecodedTextDecodesStringsOnly) {
  JsonDocument doc;
  // The last piece is an ordinary literal instead of a raw one, so that its \t is a real tab
  // character in the JSON.
  ASSERT_EQ(doc.parse(R"({"class":[{"type_name":"\u7535\u5f71"},{"type_n\u0061me":"\u7535\u5f71"},)"
                      R"({"type_name":"\u12"},{"type_name":null},{"type_name":1.50},)"
                      "{\"type_name\":\"a\tb\"}]}"),
            0);
  EXPECT_EQ(doc.getText("class[0].type_name"), R"(\u7535\u5f71)");  // getText stays raw
  EXPECT_EQ(doc.getDecodedText("class[0].type_name"), GBK("电影"));
  // Member names are not decoded: the escaped one is no "type_name".
  EXPECT_EQ(doc.getDecodedText("class[1].type_name"), std::nullopt);
  // nullopt stands for a string that cannot be decoded as well as for a path that names nothing,
  // as for element 6 below.
  EXPECT_EQ(doc.getDecodedText("class[2].type_name"), std::nullopt);
  EXPECT_EQ(doc.getDecodedText("class[3].type_name"), Text("null"));  // literals as getText gives them
  EXPECT_EQ(doc.getDecodedText("class[4].type_name"), Text("1.50"));
  EXPECT_EQ(doc.getDecodedText("class[5].type_name"), Text("a\tb"));  // kept as "\t", a TAB again
  EXPECT_EQ(doc.getDecodedText("class[6].type_name"), std::nullopt);
}

// The plain scan over the node list that path lookups must agree with: the
// first node in document order whose chain of names equals the parts.
int scanForNode(const std::vector<JsonNode>& nodes, const Text& path) {
  // The result is an index into the node list: -1 for not found and 0 for the root, which the
  // empty path names.
  if (nodes.empty()) return -1;
  if (path.empty()) return 0;
  // Brings both spellings to one form. Dots before brackets are removed first, so that adding one
  // to every bracket cannot double them: "c[1].[0]" becomes "c[1][0]" and then "c.[1].[0]".
  Text normalized = replaceAll(replaceAll(path, ".[", "["), "[", ".[");
  std::vector<Text> parts;
  std::size_t from = 0;
  for (std::size_t dot; (dot = normalized.find('.', from)) != Text::npos; from = dot + 1)
    parts.push_back(normalized.substr(from, dot - from));
  // An empty rest is not added here, so a trailing dot is dealt with separately below.
  if (from < normalized.size()) parts.push_back(normalized.substr(from));
  // A path that starts with a dot or a bracket begins with an empty part after the split. Just one
  // is removed, so "..a" keeps an empty name to look for.
  if (!parts.empty() && parts.front().empty()) parts.erase(parts.begin());
  // The path "." has no part left at this point. It gets one empty part here and another below,
  // and so looks for an unnamed member inside an unnamed member.
  if (parts.empty()) parts.emplace_back();
  // Turns "d." into the parts "d" and "", which finds a member with an empty name inside "d".
  if (path.back() == '.') parts.emplace_back();
  // d is the depth being searched and also the 1-based number of the part wanted there; the parts
  // before it are matched by the current ancestors.
  std::size_t d = 1;
  for (std::size_t r = 1; r < nodes.size();) {
    // Depth below the root: children of the root have level 2 and so depth 1.
    int e = nodes[r].level - 1;
    // A node deeper than d lies inside something that did not match and is passed over.
    if (e < 1 || static_cast<std::size_t>(e) > d) {
      ++r;
    } else if (static_cast<std::size_t>(e) < d) {
      // The scan has left the matched ancestor. It falls back to this node's depth without
      // advancing r, so the same node is tried again against the earlier part. This is how a
      // second "a" gets its turn after the first lacked "b".
      d = e;
    } else {
      if (nodes[r].name == parts[d - 1]) {
        // The node completes the path only if it matches the last part; otherwise the search goes
        // one level down into it.
        if (d == parts.size()) return static_cast<int>(r);
        ++d;
      }
      ++r;
    }
  }
  return -1;
}

// The reference for getCount: direct children are the nodes one level below the found one, up to
// the first node that is no longer inside it.
int scanForCount(const std::vector<JsonNode>& nodes, const Text& path) {
  int a = scanForNode(nodes, path);
  // An unknown path counts level 1 from the start of the list, which is the root alone, so the
  // result is 1, or 0 for an empty list.
  int level = a < 0 ? 1 : nodes[a].level + 1;
  int count = 0;
  for (std::size_t r = a < 0 ? 0 : a + 1; r < nodes.size() && nodes[r].level >= level; ++r)
    count += nodes[r].level == level;
  return count;
}

// Checks that the faster lookup gives the same answers as scanForNode and scanForCount on
// documents nobody would write by hand.
TEST(JsonDocument, PathIndexAgreesWithAPlainScan) {
  // "\x81\x5B" is a GBK character whose trail byte is "[".
  const char* pieces[] = {"{", "}", "[", "]", ",", ":", "\"a\"", "\"b\"", "a", "b", "1", " ",
                          "\"", "{\"a\":", "[1,", "\"[0]\":", "null,", "\"\x81\x5B\":",
                          "\"a\":1,", "\"b\":2,", "c:3,", "\"[1]\":4,"};
  // The parts include names with a blank or colon, a lone bracket and double dots, so odd paths
  // are compared as well as useful ones.
  const char* pathParts[] = {"a", "b", "[0]", "[1]", "[2]", ".", "", "a ", "[0]:", "[", "..",
                             "\x81\x5B"};
  // The fixed seed makes a failing round come up again on the next run.
  std::mt19937 random(20261216);
  auto pick = [&](auto& table) { return table[random() % std::size(table)]; };
  JsonDocument doc;
  // Every third round may use up to 199 pieces, the others up to 39.
  for (int round = 0; round < 3000; ++round) {
    Text json;
    // Long documents too, so that some objects outgrow the small-object scan.
    for (int n = random() % (round % 3 ? 40 : 200); n > 0; --n) json += pick(pieces);
    // The result is ignored, since a rejected document still leaves nodes to compare. Using one
    // object for all rounds would also expose anything left over from an earlier parse.
    doc.parse(json);
    for (int q = 0; q < 20; ++q) {
      // Joins up to three parts, each followed by a dot about two times in three. With no part the
      // path is empty and means the root.
      Text path;
      for (int n = random() % 4; n > 0; --n) path += Text(pick(pathParts)) + (random() % 3 ? "." : "");
      SCOPED_TRACE(json + " @ " + path);
      int expected = scanForNode(doc.nodes(), path);
      // Both sides read the same node list, so a difference points to the lookup and not to the
      // parsing; the trace shows the document and path.
      ASSERT_EQ(doc.getText(path), expected < 0 ? Text() : doc.nodes()[expected].value);
      ASSERT_EQ(doc.getCount(path), scanForCount(doc.nodes(), path));
    }
  }
}

}  // namespace
