// Importing sites from the files operators keep, exporting the list, the
// address rule for duplicates and changes to many sites at once.
#include "sites/site_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "sites/password_protect.h"
#include "sites/site_address.h"
#include "sites/site_batch.h"
#include "sites/site_csv.h"
#include "sites/site_store.h"
#include "sites/source_text.h"
#include "temp_directory.h"
#include "text/text_convert.h"

namespace vexor {

bool operator==(const SiteRecord& a, const SiteRecord& b) {
  return a.remark == b.remark && a.address == b.address && a.account == b.account &&
         a.password == b.password && a.timerEnabled == b.timerEnabled &&
         a.timerMinutes == b.timerMinutes && a.sources == b.sources;
}
void PrintTo(const SiteRecord& r, std::ostream* os) {
  *os << "{" << textToUtf8(r.remark) << "|" << r.address << "|" << r.account << "|"
      << textToUtf8(r.password) << "|" << r.sources << "|" << r.timerEnabled << "|" << r.timerMinutes << "}";
}

namespace {

using ::testing::HasSubstr;
using testing::TempDirectory;

// Test texts are written in UTF-8; the system's are GBK.
Text g(std::string_view utf8) { return utf8ToText(utf8); }

const std::vector<ResourceStation> stations = {
    {g("无尽资源"), "http://a/"}, {g("索尼资源"), "http://b/"}, {g("ok资源"), "http://c/"}};

SiteRecord site(std::string_view remark, const Text& address, const Text& sources = "0#0",
                int timerEnabled = 0, int minutes = 10) {
  return SiteRecord{g(remark), address, "admin", "pw-" + address, timerEnabled, minutes, sources};
}

struct Expected {
  int lineNumber;
  ImportVerdict verdict;
  std::string text;  // verdictText, UTF-8
};

void expectVerdicts(const ImportPreview& preview, const std::vector<Expected>& expected) {
  ASSERT_EQ(preview.fileError, "") << textToUtf8(preview.fileError);
  ASSERT_EQ(preview.lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(expected[i].lineNumber));
    EXPECT_EQ(preview.lines[i].lineNumber, expected[i].lineNumber);
    EXPECT_EQ(preview.lines[i].verdict, expected[i].verdict);
    EXPECT_EQ(textToUtf8(verdictText(preview.lines[i])), expected[i].text);
  }
}

TEST(SiteImport, CsvWithGoodDuplicateAndBadLinesGivesEachItsVerdictAndStoresOnlyGoodOnes) {
  TempDirectory directory;
  setPasswordKeyPath(directory.file("password.key"));
  const SiteTable list = {site("老站", "https://old.example.com/admin.php", "1#2", 1, 30)};
  // UTF-8 with BOM and CRLF, as a spreadsheet saves it; a header in another order.
  const std::string csv =
      "\xEF\xBB\xBF"
      "备注,地址,账号,密码,采集资源,采集分钟\r\n"
      "新站一,http://one.example.com/admin.php,admin,\"p,w\"\"1\",无尽资源:当天;索尼资源:全部,30\r\n"
      "老站改,HTTPS://OLD.example.com:443/admin.php/,root,,ok资源：本周,\r\n"   // same address as site 1
      "无地址,ftp://x.example.com/,admin,pw,,\r\n"
      "无账号,http://two.example.com/admin.php, ,pw,,\r\n"
      "坏站名,http://three.example.com/admin.php,admin,pw,不存在资源:当天,\r\n"
      "坏编号,http://four.example.com/admin.php,admin,pw,9#0,\r\n"
      "坏分钟,http://five.example.com/admin.php,admin,pw,,40000\r\n"
      "坏字符😀,http://six.example.com/admin.php,admin,pw,,\r\n"
      "竖线|站,http://seven.example.com/admin.php,admin,pw,,\r\n"
      ",,,,,\r\n"  // an empty spreadsheet row is no line at all
      "\"多\r\n行\",http://eight.example.com/admin.php,admin,pw,,\r\n"
      "新站二,http://ONE.example.com/admin.php,admin,pw2,0#1,5\r\n";  // same as line 2
  const ImportPreview preview = previewImport(csv, list, stations);
  expectVerdicts(preview, {
      {2, ImportVerdict::add, "新增"},
      {3, ImportVerdict::sameAddress, "与站点1地址相同"},
      {4, ImportVerdict::error, "错误：地址必须以http://或https://开头"},
      {5, ImportVerdict::error, "错误：账号为空"},
      {6, ImportVerdict::error, "错误：没有名为“不存在资源”的资源站"},
      {7, ImportVerdict::error, "错误：没有编号为9的资源站（编号0到2）"},
      {8, ImportVerdict::error, "错误：采集分钟必须在1到35791之间"},
      {9, ImportVerdict::error, "错误：网站备注含有设置文件（GBK）无法保存的字符"},
      {10, ImportVerdict::error, "错误：网站备注不能包含“|”字符"},
      {12, ImportVerdict::error, "错误：网站备注不能包含换行"},
      {14, ImportVerdict::sameAddress, "与第2行地址相同"},
  });
  EXPECT_EQ(preview.lines[0].record,
            (SiteRecord{g("新站一"), "http://one.example.com/admin.php", "admin", "p,w\"1", 1, 30, "0#0$1#2"}));

  // Update: the duplicate of site 1 replaces its fields but keeps the password
  // its line left empty; the file's second line for one.example.com updates
  // the site its first line added. Saved once, read back from the file.
  SiteTable table = list;
  const ImportCounts counts = applyImport(preview, DuplicateChoice::update, table);
  EXPECT_EQ(textToUtf8(importSummary(counts)), "导入站点：新增1个，更新2个，跳过0个，出错8行");
  SiteStore store(directory.file(settingsFileName));
  store.setTable(table);
  ASSERT_TRUE(store.saveSites());
  const std::string stored = testing::readFileBytes(store.path());
  EXPECT_THAT(stored, ::testing::Not(HasSubstr("p,w")));
  SiteStore reread(store.path());
  reread.loadSites();
  EXPECT_EQ(reread.table(),
            (SiteTable{{g("老站改"), "HTTPS://OLD.example.com:443/admin.php/", "root",
                        "pw-https://old.example.com/admin.php", 0, 30, "2#1"},
                       {g("新站二"), "http://ONE.example.com/admin.php", "admin", "pw2", 1, 5, "0#1"}}));

  // Skip leaves duplicates out; adding again keeps both.
  table = list;
  EXPECT_EQ(textToUtf8(importSummary(applyImport(preview, DuplicateChoice::skip, table))),
            "导入站点：新增1个，更新0个，跳过2个，出错8行");
  EXPECT_EQ(table.size(), 2u);
  table = list;
  applyImport(preview, DuplicateChoice::addAgain, table);
  EXPECT_EQ(table.size(), 4u);
  setPasswordKeyPath({});
}

TEST(SiteImport, LineFormAndGbkFilesAreRead) {
  const SiteTable list = {site("老站", "http://old.example.com/admin.php", "1#2", 1, 30)};
  // The line form as operators pass it around, in GBK; a "|" byte inside a
  // GBK character (丨 is A8 7C) is no separator.
  const Text lines = g("# 我的站点\n"
                       "http://a.example.com/admin.php|admin|pw|甲站\n"
                       "\n"
                       "http://old.example.com/admin.php/|root|new-pw|丨老站\n"
                       "http://b.example.com/admin.php|admin\n"
                       "b.example.com|admin|pw|乙\n");
  ASSERT_EQ(lines.find(g("丨")), lines.find("|root|new-pw|") + 13);
  const ImportPreview preview = previewImport(lines, list, stations);
  expectVerdicts(preview, {{2, ImportVerdict::add, "新增"},
                           {4, ImportVerdict::sameAddress, "与站点1地址相同"},
                           {5, ImportVerdict::add, "新增"},
                           {6, ImportVerdict::error, "错误：地址必须以http://或https://开头"}});
  EXPECT_EQ(preview.lines[0].record,
            (SiteRecord{g("甲站"), "http://a.example.com/admin.php", "admin", "pw", 0, 10, ""}));
  // The line form has no sources and no timer: an update keeps the site's own.
  SiteTable table = list;
  applyImport(preview, DuplicateChoice::update, table);
  EXPECT_EQ(table[0], (SiteRecord{g("丨老站"), "http://old.example.com/admin.php/", "root", "new-pw", 1, 30, "1#2"}));

  // A CSV without a header, tab separated, in GBK.
  const ImportPreview tabs =
      previewImport(g("甲\thttp://t.example.com/\tadmin\tpw\t0#2\t15\n"), {}, stations);
  expectVerdicts(tabs, {{1, ImportVerdict::add, "新增"}});
  EXPECT_EQ(tabs.lines[0].record, (SiteRecord{g("甲"), "http://t.example.com/", "admin", "pw", 1, 15, "0#2"}));
}

TEST(SiteImport, ExportThenImportGivesTheSameList) {
  // Fields with the characters CSV and the stored list are touchy about.
  const SiteTable list = {
      {g("甲站, \"引号\" $ #1"), "http://a.example.com/admin.php?x=1,2", "ad,min", g("p\"w$#,\r\n中"), 1, 30,
       "0#0$2#1"},
      {g(" 空格站 "), "https://b.example.com/", g("管理员"), "", 0, 10, ""},
      {g("未知站号"), "http://c.example.com/", "admin", "pw", 0, 10, "1#2"},
  };
  const Bytes exported = exportSitesCsv(list, stations, true);
  EXPECT_TRUE(exported.starts_with("\xEF\xBB\xBF网站备注,网站地址,网站账号,网站密码,采集资源,采集分钟\r\n"));
  EXPECT_THAT(exported, HasSubstr("无尽资源:当天;ok资源:本周,30\r\n"));
  SiteTable imported;
  const ImportPreview preview = previewImport(exported, {}, stations);
  ASSERT_EQ(preview.fileError, "");
  const ImportCounts counts = applyImport(preview, DuplicateChoice::update, imported);
  EXPECT_EQ(counts.added, 3);
  EXPECT_EQ(imported, list);

  // Without passwords the column is there but empty, and an update keeps them.
  const Bytes withoutPasswords = exportSitesCsv(list, stations, false);
  EXPECT_THAT(withoutPasswords, ::testing::Not(HasSubstr("p\"\"w")));
  SiteTable again = list;
  const ImportCounts updated = applyImport(previewImport(withoutPasswords, list, stations), DuplicateChoice::update, again);
  EXPECT_EQ(updated.updated, 3);
  EXPECT_EQ(again, list);
}

TEST(SiteImport, GateCredentialsLeaveOnlyInAnExportWithPasswords) {
  const SiteTable list = {site("门", "http://gate:p%40ss@g.example.com/admin.php"),
                          site("无门", "http://n.example.com/admin.php")};
  const Bytes full = exportSitesCsv(list, stations, true);
  EXPECT_THAT(full, HasSubstr(",http://gate:p%40ss@g.example.com/admin.php,"));
  SiteTable restored;
  applyImport(previewImport(full, {}, stations), DuplicateChoice::update, restored);
  EXPECT_EQ(restored, list);

  const Bytes masked = exportSitesCsv(list, stations, false);
  EXPECT_THAT(masked, ::testing::Not(HasSubstr("p%40ss")));
  EXPECT_THAT(masked, HasSubstr(",http://****@g.example.com/admin.php,"));
  // Over the list it came from, an update keeps the gate; into another list
  // the mask is no user name.
  SiteTable again = list;
  EXPECT_EQ(applyImport(previewImport(masked, list, stations), DuplicateChoice::update, again).updated, 2);
  EXPECT_EQ(again, list);
  SiteTable elsewhere;
  applyImport(previewImport(masked, {}, stations), DuplicateChoice::update, elsewhere);
  ASSERT_EQ(elsewhere.size(), 2u);
  EXPECT_EQ(elsewhere[0].address, "http://g.example.com/admin.php");
}

TEST(SiteImport, FilesThatAreNoSiteListAreRefusedWhole) {
  TempDirectory directory;
  const std::string huge = directory.file("huge.csv");
  { std::ofstream(testing::pathFromUtf8(huge)) << "x"; }
  std::filesystem::resize_file(testing::pathFromUtf8(huge), 50u << 20);  // sparse: 50 MB read would show
  const std::string endless = directory.file("endless.csv");
  testing::writeFileBytes(endless, "remark,address\r\n" + std::string(maxImportFileBytes - 100, 'a'));
  const std::string binary = directory.file("binary.csv");
  testing::writeFileBytes(binary, std::string("PK\x03\x04\0\0", 6) + "http://a/|b|c|d");
  const std::string utf16 = directory.file("utf16.csv");
  testing::writeFileBytes(utf16, std::string("\xFF\xFE" "a\0,\0", 6));
  const std::string tooMany = directory.file("many.txt");
  std::string manyLines;
  for (std::size_t i = 0; i <= maxImportRecords; ++i) manyLines += "http://a/|b\n";
  testing::writeFileBytes(tooMany, manyLines);

  const std::pair<std::string, std::string> refused[] = {
      {huge, "MB，这不像站点列表，未导入"},
      {endless, "第2行超过8192字节，这不像站点列表，文件未导入"},
      {binary, "文件含有二进制数据，不是CSV或文本文件，未导入"},
      {utf16, "文件是UTF-16编码，请另存为UTF-8或GBK的CSV后再导入"},
      {tooMany, "文件超过20000行，未导入"},
      {directory.file("missing.csv"), "找不到文件"},
      {directory.path(), "不是普通文件，未导入"},
  };
  for (const auto& [path, reason] : refused) {
    SCOPED_TRACE(path);
    const ImportPreview preview = previewImportFile(path, {}, stations);
    EXPECT_THAT(textToUtf8(preview.fileError), HasSubstr(reason));
    EXPECT_TRUE(preview.lines.empty());
  }
  // A quote left open runs to the end of the file: that record is the bad line.
  expectVerdicts(previewImport("a,http://a/,b\n\"b,http://b/,c\n", {}, stations),
                 {{1, ImportVerdict::add, "新增"},
                  {2, ImportVerdict::error, "错误：引号没有结束（从这一行直到文件末尾）"}});
}

TEST(SiteImport, SourcesAreReadInEitherForm) {
  const struct {
    std::string text;
    std::string stored;   // formatSources of the reading, when good
    std::string problem;  // sourcesProblemText, UTF-8
  } cases[] = {
      {"0#0$2#1", "0#0$2#1", ""},
      {"无尽资源:当天;索尼资源:全部", "0#0$1#2", ""},
      {"OK资源：本周；无尽资源", "2#1$0#0", ""},  // full-width separators, no range, case
      {"", "", ""},
      {"3#0", "", "没有编号为3的资源站（编号0到2）"},
      {"0#9", "", "采集资源“0#9”的采集数据不对，可用：0 当天，1 本周，2 全部，3 增量"},
      {"0#0$0#1", "", "采集站也存在，不能重复添加！"},
      {"无尽资源:当天;无尽资源:全部", "", "采集站也存在，不能重复添加！"},
      {"无尽资源:昨天", "", "采集资源“无尽资源:昨天”的采集数据不对，可用：0 当天，1 本周，2 全部，3 增量"},
      {"0#0$$1#1", "", "采集资源“”看不懂：应为0#0$3#2或无尽资源:当天;索尼资源:全部"},
      {"a#b", "", "采集资源“a#b”看不懂：应为0#0$3#2或无尽资源:当天;索尼资源:全部"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const SourcesReading reading = readSourcesText(g(c.text), stations);
    EXPECT_EQ(textToUtf8(sourcesProblemText(reading, stations.size())), c.problem);
    EXPECT_EQ(formatSources(reading.sources), c.stored);
  }
  EXPECT_EQ(textToUtf8(sourcesAsNames("0#0$2#1", stations)), "无尽资源:当天;ok资源:本周");
  EXPECT_EQ(sourcesAsNames("0#0$7#1", stations), "0#0$7#1");  // station 7 is not in the table
}

TEST(SiteAddress, SameSiteIgnoresCaseTrailingSlashAndDefaultPort) {
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"http://Example.com/admin.php", "HTTP://example.COM/Admin.php/", true},
      {"https://example.com/admin.php", "https://example.com:443/admin.php", true},
      {"http://example.com", "http://example.com/", true},
      {"http://example.com/admin.php?s=1", "http://example.com/admin.php", true},
      {" http://example.com/a ", "http://user@example.com/a", true},
      {"http://example.com/admin.php", "https://example.com/admin.php", false},
      {"http://example.com:8080/admin.php", "http://example.com/admin.php", false},
      {"http://example.com/admin.php", "http://example.com/other.php", false},
      {"http://[::1]:8080/a", "http://[::1]/a", false},
      {"http://a.example.com/", "http://b.example.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sameSiteAddress(c.a, c.b), c.same) << c.a << " " << c.b;
  const SiteTable table = {site("a", "http://a/"), site("b", "http://b/x"), site("c", "http://B/x/")};
  EXPECT_EQ(findSameAddress(table, "http://b/X"), 2);
  EXPECT_EQ(findSameAddress(table, "http://b/X", 2), 3);
  EXPECT_EQ(findSameAddress(table, "http://c/"), 0);
}

BatchEdit batch(std::vector<SiteSource> add, std::vector<int> remove, std::vector<SiteSource> change,
                std::optional<int> timer = {}, bool clearTimer = false) {
  BatchEdit edit;
  edit.addSources = std::move(add);
  edit.removeStations = std::move(remove);
  edit.changeRanges = std::move(change);
  edit.timerMinutes = timer;
  edit.clearTimer = clearTimer;
  return edit;
}

TEST(SiteBatch, EditsReachEverySiteAndReportOnlyRealChanges) {
  const struct {
    std::string name;
    BatchEdit edit;
    SiteRecord before;
    std::string sources;
    int timerEnabled, minutes;
    bool changed;
  } cases[] = {
      {"add missing station", batch({{2, 1}}, {}, {}), site("s", "x", "0#0"), "0#0$2#1", 0, 10, true},
      {"add present station keeps its range", batch({{0, 2}}, {}, {}), site("s", "x", "0#0"), "0#0", 0, 10, false},
      {"remove", batch({}, {0}, {}), site("s", "x", "0#0$1#1"), "1#1", 0, 10, true},
      {"remove absent", batch({}, {2}, {}), site("s", "x", "0#0"), "0#0", 0, 10, false},
      {"change range", batch({}, {}, {{1, 2}}), site("s", "x", "0#0$1#1"), "0#0$1#2", 0, 10, true},
      {"change range of absent station", batch({}, {}, {{2, 2}}), site("s", "x", "0#0"), "0#0", 0, 10, false},
      {"set timer", batch({}, {}, {}, 30), site("s", "x"), "0#0", 1, 30, true},
      {"clear timer keeps minutes", batch({}, {}, {}, {}, true), site("s", "x", "0#0", 1, 25), "0#0", 0, 25, true},
      {"all at once",
       batch({{2, 0}}, {1}, {{0, 1}}, 5),
       site("s", "x", "0#0$1#1"), "0#1$2#0", 1, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SiteRecord record = c.before;
    EXPECT_EQ(applyBatchEdit(c.edit, record), c.changed);
    EXPECT_EQ(record.sources, c.sources);
    EXPECT_EQ(record.timerEnabled, c.timerEnabled);
    EXPECT_EQ(record.timerMinutes, c.minutes);
    EXPECT_EQ(record.remark, c.before.remark);
  }
}

}  // namespace
}  // namespace vexor
