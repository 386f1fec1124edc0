/*
 * Checks the built-in presets, the operator files that can replace some of them, and the rules of
 * the Base64 decoder. Preset texts are GBK while the expected tables here are UTF-8, so one side
 * is converted before names are compared. Category scripts are not compared as text: they run in
 * an in-memory SQLite database, and the rows that come out are checked as a tree. The same rows
 * then show whether the binding rules name real categories. The tests share no state and can run
 * in any order.
 */
#include "sites/presets.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include <map>
#include <set>

#include "text/text_convert.h"
#include "sites/preset_data.h"
#include "temp_directory.h"

namespace vexor {
namespace {

using testing::readFileBytes;
using testing::TempDirectory;
using testing::writeFileBytes;

// SQLite and the tables here need UTF-8, while scripts and rules arrive in GBK.
Text utf8(std::string_view gbk) { return textToUtf8(gbk); }

TEST(Presets, TablesHoldTheBuiltInEntriesInOrder) {
  const Presets presets = loadPresets();
  // The size is asserted before indexing, since a shorter list would be read past its end. The
  // order matters too: the binding test pairs script i with binding i.
  ASSERT_EQ(presets.categorySqlPresets.size(), 2u);
  EXPECT_EQ(presets.categorySqlPresets[0].name, GBK("影视配置分类"));
  EXPECT_EQ(presets.categorySqlPresets[1].name, GBK("x站配置分类"));
  ASSERT_EQ(presets.bindingPresets.size(), 2u);
  EXPECT_EQ(presets.bindingPresets[0].name, GBK("影视通用绑定"));
  EXPECT_EQ(presets.bindingPresets[1].name, GBK("X站通用绑定"));
  EXPECT_EQ(presets.playerPresets.size(), 10u);
  EXPECT_EQ(presets.resourceStations.size(), 10u);
}

TEST(Presets, EmbeddedDataIsTheFileInTheSourceTree) {
  for (const char* name : {"category_sql_1.sql", "category_sql_2.sql", "binding_1.txt",
                           "binding_2.txt", "players.txt", "stations.txt"}) {
    // A comparison byte for byte, so a changed line end or encoding counts as a difference. The
    // path is fixed at compile time, and the source tree must still be there when the test runs.
    EXPECT_EQ(presetDataFile(name), readFileBytes(std::string(VEXOR_SOURCE_DIR "/sites/data/") + name)) << name;
  }
  // An unknown name gives empty data and not an error.
  EXPECT_TRUE(presetDataFile("absent.txt").empty());
}

std::string playerScript(const std::string& parser) {
  return "MacPlayer.Html = '<iframe width=\"100%\" height=\"100%\" src=\"" + parser +
         "?url='+MacPlayer.PlayUrl+'\" frameborder=\"0\" border=\"0\" marginwidth=\"0\" "
         "marginheight=\"0\" scrolling=\"no\" allowfullscreen=\"allowfullscreen\" "
         "mozallowfullscreen=\"mozallowfullscreen\" msallowfullscreen=\"msallowfullscreen\" "
         "oallowfullscreen=\"oallowfullscreen\" webkitallowfullscreen=\"webkitallowfullscreen\" "
         "security=\"restricted\" sandbox=\"allow-same-origin allow-forms allow-scripts\"></iframe>';"
         "MacPlayer.Show();";
}

TEST(Presets, PlayersCarryTheirCodeNameAndParserScript) {
  const struct { const char* code; const char* name; const char* host; const char* path; } expected[] = {
      {"wjm3u8", "无尽资源", "wujin", "/dplayer/"},     {"snm3u8", "索尼资源", "suoni", "/"},
      {"sdm3u8", "闪电资源", "shandian", "/m3u8/"},     {"okm3u8", "ok资源", "ok", "/m3u8/"},
      {"zuidam3u8", "最大资源", "zuida", "/m3u8Player/"}, {"kcm3u8", "快车资源", "kuaiche", "/m3u8/"},
      {"vexorm3u8", "Vexor资源", "vexor", "/m3u8/"},    {"yym3u8", "丫丫资源", "yaya", "/m3u8/"},
      {"wsym3u8", "无水印资源", "wushuiyin", "/m3u8/"}, {"souav", "搜av资源", "souav", "/m3u8/"},
  };
  const Presets presets = loadPresets();
  ASSERT_EQ(presets.playerPresets.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    // An entry is code, name and script joined by "|". A bar inside the script would give more
    // than three fields and fail the next check.
    const std::vector<Text> fields = splitText(presets.playerPresets[i], "|");
    ASSERT_EQ(fields.size(), 3u) << presets.playerPresets[i];
    EXPECT_EQ(fields[0], expected[i].code);
    EXPECT_EQ(fields[1], gbkFromUtf8Literal(expected[i].name));
    EXPECT_EQ(fields[2], playerScript(std::string("https://jx.") + expected[i].host + ".example.com" + expected[i].path));
  }
  // The seventh entry is the one the product's own stations deliver.
  EXPECT_EQ(presets.playerPresets[6].substr(0, presets.playerPresets[6].find("|MacPlayer")),
            GBK("vexorm3u8|Vexor资源"));
}

TEST(Presets, StationsKeepTheirPositionsAndPaths) {
  // The order is the one the player table uses, but these hosts have no "jx." in front. Two
  // stations, at positions 1 and 5, use a path that names their player code; the rest ask for a
  // plain list.
  const struct { const char* name; const char* host; const char* path; } expected[] = {
      {"无尽资源", "wujin", "/api.php/provide/vod/from/wjm3u8/"},
      {"索尼资源", "suoni", "/api.php/provide/vod/?ac=list"},
      {"闪电资源", "shandian", "/api.php/provide/vod/?ac=list"},
      {"ok资源", "ok", "/api.php/provide/vod/?ac=list"},
      {"最大资源", "zuida", "/api.php/provide/vod/from/zuidam3u8/"},
      {"快车资源", "kuaiche", "/api.php/provide/vod/?ac=list"},
      {"Vexor资源", "vexor", "/api.php/provide/vod/?ac=list"},
      {"丫丫资源", "yaya", "/api.php/provide/vod/?ac=list"},
      {"无水印资源", "wushuiyin", "/api.php/provide/vod/?ac=list"},
      {"搜av资源", "souav", "/api.php/provide/vod/?ac=list"},
  };
  const Presets presets = loadPresets();
  ASSERT_EQ(presets.resourceStations.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(presets.resourceStations[i].name, gbkFromUtf8Literal(expected[i].name));
    EXPECT_EQ(presets.resourceStations[i].url,
              std::string("https://") + expected[i].host + ".example.com" + expected[i].path);
  }
}

TEST(Presets, OperatorFilesReplaceStationsAndPlayers) {
  TempDirectory directory;
  // UTF-8 with LF line ends, one line without a URL (kept as a blank entry).
  writeFileBytes(directory.file("stations.txt"),
                 "本地站|https://vod.local.test/api.php/provide/vod/?ac=list\nbroken\n第三站|https://c.test/\n");
  // GBK with CR LF line ends.
  writeFileBytes(directory.file("players.txt"), GBK("abc|自建播放|MacPlayer.Show();") + "\r\n");
  const Presets presets = loadPresets(directory.path());
  // The final line feed adds no fourth entry.
  ASSERT_EQ(presets.resourceStations.size(), 3u);
  EXPECT_EQ(presets.resourceStations[0].name, GBK("本地站"));
  EXPECT_EQ(presets.resourceStations[0].url, "https://vod.local.test/api.php/provide/vod/?ac=list");
  // The line "broken" has no "|", so both its fields are empty, yet it keeps its place: the third
  // station stays at index 2 and does not move up.
  EXPECT_EQ(presets.resourceStations[1].name, "");
  EXPECT_EQ(presets.resourceStations[1].url, "");
  EXPECT_EQ(presets.resourceStations[2].name, GBK("第三站"));
  // The file is taken over as it stands in GBK. Its CR LF must neither stay on the script nor
  // produce a second, empty player.
  EXPECT_EQ(presets.playerPresets, std::vector<Text>{GBK("abc|自建播放|MacPlayer.Show();")});
  // Category scripts and bindings are not replaceable.
  EXPECT_EQ(presets.categorySqlPresets.size(), 2u);

  // A directory that does not exist is no error: the built-in lists of ten are used.
  const Presets builtIn = loadPresets(directory.file("no-such-directory"));
  EXPECT_EQ(builtIn.resourceStations.size(), 10u);
  EXPECT_EQ(builtIn.playerPresets.size(), 10u);
}

TEST(DecodeBase64, FollowsItsRulesOnWellAndBadlyFormedInput) {
  using namespace std::string_literals;
  // Both sides are std::string, and the "s" suffix keeps the zero bytes that a C string would end
  // at. Take "YW=j": the values 24, 22, 0 and 35 make the bytes "a", "`" and "#", and the single
  // "=" drops the last. "YQ==YWJj" makes six bytes, "a", two zeros and "abc", and loses two from
  // the end, which leaves "a", two zeros and "a".
  const struct { std::string in; std::string out; } cases[] = {
      {"", ""},
      {"  \r\n \r\n", ""},
      {"YWJj", "abc"},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"Y W\r\nJj ", "abc"},                 // spaces and CR LF pairs vanish
      {"YWJjZA", "abc\0\0\0"s},              // an incomplete last group gives zero bytes
      {"YWJj\n", "abc\0\0\0"s},              // a lone LF is not removed: it counts as 0
      {"YQ==YWJj", "a\0\0a"s},               // "=" counts as 0 and "==" anywhere drops two bytes
      {"YW=j", "a`"},                        // one "=" anywhere drops one byte
      {"=", "\0\0"s},
      {"*%!?", "\0\0\0"s},                   // unknown characters count as 0
  };
  for (const auto& c : cases) EXPECT_EQ(decodeBase64(c.in), c.out) << '"' << c.in << '"';
}

TEST(DecodeBase64, DecodesStandardBase64OfAnyBytes) {
  std::string bytes;
  // Round n checks n bytes, from 0 to 39, because the new byte is added after the check. That
  // takes in the three possible endings: no "=", one and two.
  for (int length = 0; length < 40; ++length) {
    std::string encoded(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The length includes the terminating zero, which must go: the decoder would take it for one
    // more character and add an incomplete group.
    encoded.resize(encoded.size() - 1);
    EXPECT_EQ(decodeBase64(encoded), bytes) << encoded;
    // The values run through the byte range and wrap: 200, 237, then 274, which is stored as 18.
    // Bytes above 127 are met from the first one on.
    bytes += static_cast<char>(length * 37 + 200);
  }
}

// One row of the category table. A top-level category has parent 0, and sort counts from 1 among
// the categories under the same parent.
struct Category {
  int id;
  std::string name;  // UTF-8
  std::string en;
  int parent;
  int sort;
};

// Runs a category script the way the CMS would, with the table prefix "mac_",
// and returns the rows it created in id order.
std::vector<Category> runCategoryScript(const Text& sql) {
  // An in-memory database lives as long as its connection, so a call starts with an empty table
  // and cannot see rows from another script.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // The constraints do part of the checking: a repeated id or name, or a required column left out,
  // breaks a plain INSERT and so the expectation on the script.
  const char* schema =
      "CREATE TABLE mac_type (type_id INTEGER PRIMARY KEY, type_name TEXT NOT NULL UNIQUE,"
      " type_en TEXT NOT NULL, type_sort INTEGER NOT NULL, type_mid INTEGER NOT NULL,"
      " type_pid INTEGER NOT NULL, type_status INTEGER NOT NULL, type_tpl TEXT, type_tpl_list TEXT,"
      " type_tpl_detail TEXT, type_tpl_play TEXT, type_tpl_down TEXT, type_key TEXT DEFAULT '',"
      " type_des TEXT DEFAULT '', type_title TEXT DEFAULT '', type_extend TEXT)";
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  // "{pre}type" becomes "mac_type", the table made above. The script is converted as a whole
  // afterwards, since SQLite reads UTF-8.
  const std::string script = utf8(replaceAll(sql, "{pre}", "mac_"));
  EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  // The error text belongs to the caller. It is null after success, which sqlite3_free accepts.
  sqlite3_free(error);

  // Every row carries the same constant columns.
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
      "SELECT count(*) FROM mac_type WHERE type_mid = 1 AND type_status = 1 AND type_tpl = 'type.html'"
      " AND type_tpl_list = 'show.html' AND type_tpl_detail = 'detail.html' AND type_tpl_play = 'play.html'"
      " AND type_tpl_down = 'down.html' AND type_extend = '{\"class\":\"\",\"area\":\"\",\"lang\":\"\","
      "\"year\":\"\",\"star\":\"\",\"director\":\"\",\"state\":\"\",\"version\":\"\"}'",
      -1, &statement, nullptr);
  sqlite3_step(statement);
  // Counts the rows in which all these columns hold the constant values. The count is compared
  // with the full number of rows at the end, so a single odd template among 60 rows would give 59
  // and fail.
  const int constantRows = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);

  std::vector<Category> rows;
  sqlite3_prepare_v2(db, "SELECT type_id, type_name, type_en, type_pid, type_sort FROM mac_type ORDER BY type_id",
                     -1, &statement, nullptr);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // SQLite's text pointers last only until the next step, so the strings are copied here. The
    // three text and number pairs are declared NOT NULL or are the key, so no null pointer reaches
    // std::string.
    rows.push_back({sqlite3_column_int(statement, 0),
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)),
                    sqlite3_column_int(statement, 3), sqlite3_column_int(statement, 4)});
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  EXPECT_EQ(constantRows, static_cast<int>(rows.size()));
  return rows;
}

TEST(CategoryScripts, FilmCatalogueCreatesTheExpectedTree) {
  // The fields are id, name, name in Latin letters, parent and sort, grouped by parent: {6, "动作片",
  // "dongzuopian", 1, 1} is the first child of category 1. The ids have gaps, with 5 and 17 to 19
  // unused, so 60 rows reach up to id 64.
  const std::vector<Category> expected = {
      {1, "电影", "dianying", 0, 1}, {2, "连续剧", "lianxuju", 0, 2}, {3, "综艺", "zongyi", 0, 3},
      {4, "动漫", "dongman", 0, 4}, {20, "伦理片", "lunlipian", 0, 5}, {38, "体育赛事", "tiyusaishi", 0, 6},
      {40, "影视解说", "yingshijieshuo", 0, 7}, {41, "短剧", "duanju", 0, 8}, {46, "预告片", "yugaopian", 0, 9},
      {6, "动作片", "dongzuopian", 1, 1}, {7, "喜剧片", "xijupian", 1, 2}, {8, "爱情片", "aiqingpian", 1, 3},
      {9, "科幻片", "kehuanpian", 1, 4}, {10, "恐怖片", "kongbupian", 1, 5}, {11, "剧情片", "juqingpian", 1, 6},
      {12, "战争片", "zhanzhengpian", 1, 7}, {21, "纪录片", "jilupian", 1, 8}, {32, "悬疑片", "xuanyipian", 1, 9},
      {33, "动画片", "donghuapian", 1, 10}, {34, "犯罪片", "fanzuipian", 1, 11}, {35, "奇幻片", "qihuanpian", 1, 12},
      {36, "邵氏电影", "shaoshidianying", 1, 13}, {60, "Netflix电影", "netflixdianying", 1, 14},
      {13, "国产剧", "guochanju", 2, 1}, {14, "香港剧", "xianggangju", 2, 2}, {15, "台湾剧", "taiwanju", 2, 3},
      {16, "美国剧", "meiguoju", 2, 4}, {22, "韩国剧", "hanguoju", 2, 5}, {23, "日本剧", "ribenju", 2, 6},
      {24, "海外剧", "haiwaiju", 2, 7}, {37, "泰剧", "taiju", 2, 8}, {61, "Netflix自制剧", "netflixzizhiju", 2, 9},
      {25, "大陆综艺", "daluzongyi", 3, 1}, {26, "日韩综艺", "rihanzongyi", 3, 2}, {27, "港台综艺", "gangtaizongyi", 3, 3},
      {28, "欧美综艺", "oumeizongyi", 3, 4}, {44, "演唱会", "yanchanghui", 3, 5}, {64, "儿童儿歌", "ertongerge", 3, 6},
      {29, "国产动漫", "guochandongman", 4, 1}, {30, "日韩动漫", "rihandongman", 4, 2},
      {31, "欧美动漫", "oumeidongman", 4, 3}, {42, "港台动漫", "gangtaidongman", 4, 4},
      {43, "海外动漫", "haiwaidongman", 4, 5},
      {47, "港台三级", "gangtaisanji", 20, 1}, {48, "韩国伦理", "hanguolunli", 20, 2},
      {49, "西方伦理", "xifanglunli", 20, 3}, {50, "日本伦理", "ribenlunli", 20, 4},
      {51, "两性课堂", "liangxingketang", 20, 5}, {52, "写真热舞", "xiezhenrewu", 20, 6},
      {39, "篮球", "lanqiu", 38, 1}, {45, "足球", "zuqiu", 38, 2},
      {53, "有声动漫", "youshengdongman", 41, 1}, {54, "女频恋爱", "nvpinlianai", 41, 2},
      {55, "反转爽剧", "fanzhuanshuangju", 41, 3}, {56, "脑洞悬疑", "naodongxuanyi", 41, 4},
      {57, "年代穿越", "niandaichuanyue", 41, 5}, {58, "古装仙侠", "guzhuangxianxia", 41, 6},
      {59, "现代都市", "xiandaidushi", 41, 7}, {62, "擦边短剧", "cabianduanju", 41, 8}, {63, "漫剧", "manju", 41, 9},
  };
  const Presets presets = loadPresets();
  const Text& sql = presets.categorySqlPresets[0].sql;
  const std::vector<Category> rows = runCategoryScript(sql);
  // The table above has 60 different ids. With exactly 60 rows, finding each of them below also
  // proves that there is no extra row.
  ASSERT_EQ(rows.size(), 60u);
  // The rows come in id order and the expected ones by parent, so they are matched through the id
  // and not by position.
  std::map<int, Category> byId;
  for (const Category& row : rows) byId[row.id] = row;
  for (const Category& want : expected) {
    // Checked before the lookup, because operator[] would add a blank category for a missing id
    // and hide the real cause behind four failed comparisons.
    ASSERT_TRUE(byId.count(want.id)) << want.id;
    const Category& got = byId[want.id];
    EXPECT_EQ(got.name, want.name) << want.id;
    EXPECT_EQ(got.en, want.en) << want.id;
    EXPECT_EQ(got.parent, want.parent) << want.id;
    EXPECT_EQ(got.sort, want.sort) << want.id;
  }
  // Each group is named by an SQL comment.
  for (const char* group : {"电影", "连续剧", "综艺", "动漫", "伦理片", "体育赛事", "短剧"})
    EXPECT_NE(sql.find("-- " + gbkFromUtf8Literal(group) + "\r\n"), Text::npos) << group;
}

TEST(CategoryScripts, SecondCatalogueIsAWellFormedTree) {
  // The rows own copies of their strings, so they stay valid after the temporary presets are gone.
  const std::vector<Category> rows = runCategoryScript(loadPresets().categorySqlPresets[1].sql);
  ASSERT_EQ(rows.size(), 96u);
  std::map<int, int> topLevelSort;  // id -> sort
  std::map<int, std::vector<int>> childSorts;
  for (const Category& row : rows) {
    if (row.parent == 0) topLevelSort[row.id] = row.sort;
    else childSorts[row.parent].push_back(row.sort);
    EXPECT_FALSE(row.en.empty());
    // A digit, space, hyphen or capital letter fails here.
    EXPECT_EQ(row.en.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << row.en;
  }
  EXPECT_EQ(topLevelSort.size(), 14u);
  std::set<int> sorts;
  for (const auto& [id, sort] : topLevelSort) sorts.insert(sort);
  // As many different sort values as top-level categories means that no two share one. Gaps
  // between them are allowed here, unlike among children below.
  EXPECT_EQ(sorts.size(), 14u);
  // Children must hang under a top-level category, so the tree is two levels deep. Once sorted,
  // their numbers must run 1, 2, 3 and on: 2, 1, 3 passes, while 1, 3 fails at the second place,
  // as does 1, 1.
  for (auto& [parent, childrenSorts] : childSorts) {
    EXPECT_TRUE(topLevelSort.count(parent)) << "parent " << parent << " is not a top-level category";
    std::sort(childrenSorts.begin(), childrenSorts.end());
    for (std::size_t i = 0; i < childrenSorts.size(); ++i) EXPECT_EQ(childrenSorts[i], static_cast<int>(i) + 1);
  }
}

// The rules of a binding preset, as "name=name" pairs split out.
std::vector<std::pair<Text, Text>> bindingRules(const Text& rules) {
  std::vector<std::pair<Text, Text>> pairs;
  for (const Text& line : splitText(rules, "\r\n")) {
    // A line without exactly one "=" is reported and left out, so the pair is never read past its
    // end.
    const std::vector<Text> sides = splitText(line, "=");
    EXPECT_EQ(sides.size(), 2u) << line;
    if (sides.size() == 2) pairs.emplace_back(sides[0], sides[1]);
  }
  return pairs;
}

TEST(BindingPresets, BindEveryCategoryByItsOwnName) {
  const Presets presets = loadPresets();
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Text& rules = presets.bindingPresets[i].rules;
    // A line end after the last rule would give bindingRules an empty line that is no pair.
    EXPECT_FALSE(rules.ends_with("\r\n"));
    // The first line feed must directly follow the first carriage return, so a text that starts
    // with plain LF lines fails. So does one without a line end, since npos + 1 wraps to 0.
    EXPECT_EQ(rules.find('\n'), rules.find("\r\n") + 1);
    const std::vector<Category> categories = runCategoryScript(presets.categorySqlPresets[i].sql);
    // Holds the ids that occur as a parent, so a category whose id is in it has children.
    std::set<std::string> parents, names;
    for (const Category& c : categories) {
      parents.insert(std::to_string(c.parent));
      names.insert(c.name);
    }
    std::set<std::string> bound;
    for (const auto& [local, remote] : bindingRules(rules)) {
      // A preset binds a category to one of the same name, and that name must be one the script
      // with the same index creates.
      EXPECT_EQ(local, remote);
      EXPECT_TRUE(names.count(utf8(local))) << utf8(local);
      bound.insert(utf8(local));
    }
    if (i == 0) {
      EXPECT_EQ(bound, names);  // all 60, top-level ones included
    } else {
      // Every category that holds records: the 82 children and the 6
      // top-level categories without children.
      EXPECT_EQ(bound.size(), 88u);
      // Of the 96 categories 8 have children, which leaves the 88. The comparison works both ways:
      // a parent that is bound fails, and so does a childless category that is not.
      for (const Category& c : categories) {
        const bool hasChildren = parents.count(std::to_string(c.id)) > 0;
        EXPECT_EQ(bound.count(c.name) > 0, !hasChildren) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace vexor
