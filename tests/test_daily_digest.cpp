// The daily digest: its text from known memory rows and a site list, cutting
// it to a channel's limit, and when it is due with a clock the test sets,
// claims shared by two programs on one folder included.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>

#include "child_process.h"
#include "memory/collection_history.h"
#include "notice_receiver.h"
#include "smtp_receiver.h"
#include "temp_directory.h"
#include "test_platform.h"
#include "text/text_convert.h"
#include "watch/daily_digest.h"
#include "watch/digest_schedule.h"
#include "watch/digest_sending.h"
#include "watch/notify_file.h"

namespace vexor {
namespace {

using namespace std::chrono_literals;

// A local time, so the days below are the calendar's whatever the zone.
Clock::time_point local(int year, int month, int day, int hour, int minute = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

SiteRecord site(const char* remark, const char* address, int timerMinutes = 0) {
  SiteRecord record;
  record.remark = utf8ToText(remark);
  record.address = address;
  record.timerEnabled = timerMinutes > 0 ? 1 : 0;
  record.timerMinutes = timerMinutes;
  return record;
}

CollectionRecord row(const std::string& address, Clock::time_point started, int added, int updated,
                     CollectionOutcome outcome = CollectionOutcome::complete, const char* error = "",
                     const char* station = "http://station.example/api.php") {
  CollectionRecord r;
  r.site = address;
  r.station = station;
  r.error = utf8ToText(error);
  r.startedAt = started;
  r.endedAt = started + 5min;
  r.outcome = outcome;
  r.counts.added = added;
  r.counts.updated = updated;
  r.counts.unchanged = 40;
  return r;
}

// Five listed sites and one gone from the list, over three days around 2026-03-01.
struct Fixture {
  SiteTable sites = {
      site("主站", "http://a.example/admin.php"),
      site("备站", "http://b.example/admin.php"),
      site("空站", "http://c.example/admin.php", 30),  // its timer is on, and no collection that day
      site("门站", "http://gate:s3cret@d.example/admin.php"),  // rows under the masked address
      site("零站", "http://e.example/admin.php"),      // collected, added nothing
  };
  std::vector<CollectionRecord> rows = {
      row("http://a.example/admin.php", local(2026, 2, 28, 23, 59), 100, 100),  // the day before
      row("http://a.example/admin.php", local(2026, 3, 1, 0, 0), 5, 1),
      row("http://a.example/admin.php", local(2026, 3, 1, 12), 7, 2),
      row("http://b.example/admin.php", local(2026, 3, 1, 9), 0, 0, CollectionOutcome::failed,
          "连接失败：Connection refused"),
      row("http://b.example/admin.php", local(2026, 3, 1, 10), 3, 0),
      row("http://****@d.example/admin.php", local(2026, 3, 1, 8), 2, 9, CollectionOutcome::stopped),
      row("http://e.example/admin.php", local(2026, 3, 1, 8), 0, 4),
      row("http://gone.example/admin.php", local(2026, 3, 1, 23, 59), 6, 0),
      row("http://e.example/admin.php", local(2026, 3, 2, 0, 1), 50, 0),  // the day after
  };
};

TEST(DailyDigest, WhatNeedsALookFirstEachGroupWithItsCountThenTheTotals) {
  const Fixture f;
  EXPECT_EQ(dailyDigest(f.rows, f.sites, "2026-03-01"),
            "Vexor采集日报 2026-03-01\n"
            "失败：1个站点\n"
            "【备站】采集2次，新增3条，更新0条，失败1次，最后原因：连接失败：Connection refused\n"
            "无新增：1个站点\n"
            "【零站】采集1次，新增0条，更新4条\n"
            "停止运行：1个站点\n"
            "【空站】没有采集\n"
            "正常：3个站点\n"
            "【主站】采集2次，新增12条，更新3条\n"
            "【http://gone.example/admin.php】采集1次，新增6条，更新0条\n"
            "【门站】采集1次，新增2条，更新9条\n"
            "合计：6个站点，新增23条，更新16条，2个站点无新增，1个站点失败\n");
}

// A site whose front end had a problem that day comes before the failures,
// whatever its collections did; a problem of another day, or a day whose
// last check was fine again, puts it in no such group.
TEST(DailyDigest, AProblemOfTheFrontEndComesFirst) {
  const Fixture f;
  const std::vector<FrontDay> front = {
      {GBK("http://a.example/admin.php"), "2026-03-01", 24, 3, 1, 0, 0, 0, 0, 0, GBK("被篡改")},
      {GBK("http://c.example/admin.php"), "2026-03-01", 24, 2, 0, 2, 0, 0, 0, 0, GBK("无法访问")},
      {GBK("http://e.example/admin.php"), "2026-02-28", 24, 2, 0, 2, 0, 0, 0, 0, GBK("无法访问")},
      {GBK("http://b.example/admin.php"), "2026-03-01", 24, 1, 0, 1, 0, 0, 0, 0, ""},
  };
  const std::string text = digestText(stationDaysOf(f.rows, "2026-03-01"), f.sites, "2026-03-01", {}, front).whole();
  EXPECT_EQ(text.substr(0, text.find("无新增：")),
            "Vexor采集日报 2026-03-01\n"
            "前台异常：2个站点\n"
            "【主站】采集2次，新增12条，更新3条，前台被篡改\n"
            "【空站】没有采集，前台无法访问\n"
            "失败：1个站点\n"
            "【备站】采集2次，新增3条，更新0条，失败1次，最后原因：连接失败：Connection refused\n");
}

// An audit's missing videos join the site's line; those left unrepaired put
// the site among the failures, also on a day it audited without collecting.
TEST(DailyDigest, MissingVideosJoinTheLineAndUnrepairedOnesFailTheSite) {
  const Fixture f;
  std::vector<StationDay> days = stationDaysOf(f.rows, "2026-03-01");
  const auto dayOf = [&](const char* address) -> StationDay& {
    return *std::find_if(days.begin(), days.end(), [&](const StationDay& d) { return d.site == address; });
  };
  dayOf("http://a.example/admin.php").totals.audit = {.audits = 2, .missing = 3, .repaired = 3};
  dayOf("http://e.example/admin.php").totals.audit = {.audits = 1, .missing = 2, .repaired = 1};
  StationDay auditOnly;
  auditOnly.site = "http://c.example/admin.php";
  auditOnly.totals.date = "2026-03-01";
  auditOnly.totals.audit = {.audits = 1, .missing = 1, .repaired = 0};
  days.push_back(auditOnly);
  // A second station of 主站 only audited that day: not a station that added nothing.
  StationDay auditedStation = auditOnly;
  auditedStation.site = "http://a.example/admin.php";
  auditedStation.station = "http://other.example/api.php";
  auditedStation.stationName = utf8ToText("乙资源");
  auditedStation.totals.audit = {.audits = 1};
  days.push_back(auditedStation);

  const std::string digest = digestText(days, f.sites, "2026-03-01").whole();

  EXPECT_NE(digest.find("失败：3个站点\n"), std::string::npos) << digest;
  EXPECT_NE(digest.find("【零站】采集1次，新增0条，更新4条，漏采2条（已补采1条）\n"), std::string::npos) << digest;
  EXPECT_NE(digest.find("【空站】没有采集，漏采1条（已补采0条）\n"), std::string::npos) << digest;
  EXPECT_NE(digest.find("正常：3个站点\n【主站】采集2次，新增12条，更新3条，漏采3条（已补采3条）\n"), std::string::npos)
      << digest;
  EXPECT_NE(digest.find("3个站点失败\n"), std::string::npos) << digest;
}

// A site without a timer is not expected to run: a day without it is no fault.
TEST(DailyDigest, ADayWithoutRowsSaysSoAndNamesTheSitesThatShouldHaveRun) {
  const Fixture f;
  EXPECT_EQ(dailyDigest(f.rows, {f.sites[0], f.sites[2]}, "2026-02-27"),
            "Vexor采集日报 2026-02-27\n"
            "这一天没有任何采集\n"
            "停止运行：1个站点\n"
            "【空站】没有采集\n"
            "正常：1个站点\n"
            "【主站】没有采集\n"
            "合计：2个站点，新增0条，更新0条，2个站点无新增，0个站点失败\n");
}

// The worst station decides a site's group; failures by how many, the fine
// sites by what they brought in; a long reason is its first line, cut short.
TEST(DailyDigest, TheWorstStationDecidesAndEachGroupHasItsOrder) {
  const Clock::time_point at = local(2026, 3, 1, 10);
  const std::string longReason = "登录失败：" + std::string(80, 'x') + "\n<html>the CMS's page</html>";
  const SiteTable sites = {
      site("一站", "http://1.example/"), site("二站", "http://2.example/"), site("三站", "http://3.example/"),
      site("四站", "http://4.example/"), site("五站", "http://5.example/"), site("六站", "http://6.example/", 30),
  };
  std::vector<CollectionRecord> rows = {
      row("http://1.example/", at, 5, 0),
      row("http://2.example/", at, 10, 0, CollectionOutcome::complete, "", "http://x.example/api.php"),
      row("http://2.example/", at, 0, 0, CollectionOutcome::complete, "", "http://y.example/api.php"),
      row("http://3.example/", at, 0, 0, CollectionOutcome::failed, "超时"),
      row("http://4.example/", at, 0, 0, CollectionOutcome::failed, "第一次"),
      row("http://4.example/", at + 1h, 0, 0, CollectionOutcome::failed, longReason.c_str()),
      row("http://5.example/", at, 50, 0),
  };
  rows[1].stationName = utf8ToText("甲资源");
  rows[2].stationName = utf8ToText("乙资源");
  EXPECT_EQ(dailyDigest(rows, sites, "2026-03-01"),
            "Vexor采集日报 2026-03-01\n"
            "失败：2个站点\n"
            "【四站】采集2次，新增0条，更新0条，失败2次，最后原因：登录失败：" + std::string(55, 'x') + "…\n"
            "【三站】采集1次，新增0条，更新0条，失败1次，最后原因：超时\n"
            "无新增：1个站点\n"
            "【二站】采集2次，新增10条，更新0条，乙资源无新增\n"
            "停止运行：1个站点\n"
            "【六站】没有采集\n"
            "正常：2个站点\n"
            "【五站】采集1次，新增50条，更新0条\n"
            "【一站】采集1次，新增5条，更新0条\n"
            "合计：6个站点，新增65条，更新0条，3个站点无新增，2个站点失败\n");
}

// Runs that failed before collecting (a refused sign-in, an unreachable admin)
// are failed collections of their site, and their reason is the one shown.
TEST(DailyDigest, RunsThatFailedBeforeCollectingAreFailuresOfTheirSite) {
  const Fixture f;
  const std::vector<SiteFailedRuns> failedRuns = {
      {"http://a.example/admin.php", "2026-03-01", 2, utf8ToText("登录失败：账号或密码错误")},
      {"http://c.example/admin.php", "2026-03-01", 1, utf8ToText("登录失败：后台无法访问（连接被拒绝）")},
      {"http://e.example/admin.php", "2026-02-28", 4, utf8ToText("另一天")},
  };
  EXPECT_EQ(digestText(stationDaysOf(f.rows, "2026-03-01"), f.sites, "2026-03-01", failedRuns).whole(),
            "Vexor采集日报 2026-03-01\n"
            "失败：3个站点\n"
            "【主站】采集4次，新增12条，更新3条，失败2次，最后原因：登录失败：账号或密码错误\n"
            "【备站】采集2次，新增3条，更新0条，失败1次，最后原因：连接失败：Connection refused\n"
            "【空站】采集1次，新增0条，更新0条，失败1次，最后原因：登录失败：后台无法访问（连接被拒绝）\n"
            "无新增：1个站点\n"
            "【零站】采集1次，新增0条，更新4条\n"
            "正常：2个站点\n"
            "【http://gone.example/admin.php】采集1次，新增6条，更新0条\n"
            "【门站】采集1次，新增2条，更新9条\n"
            "合计：6个站点，新增23条，更新16条，2个站点无新增，3个站点失败\n");
}

// The memory cannot tell two entries of one address apart: one line, not twice the videos.
TEST(DailyDigest, EntriesSharingAnAddressShareOneLine) {
  const Fixture f;
  const SiteTable sites = {f.sites[0], site("主站二", "http://a.example/admin.php"), f.sites[0]};
  const std::string digest = dailyDigest(f.rows, sites, "2026-03-01");
  EXPECT_NE(digest.find("【主站、主站二】采集2次，新增12条"), std::string::npos) << digest;
  EXPECT_EQ(digest.find("主站", digest.find("主站二") + 1), std::string::npos) << digest;
  EXPECT_NE(digest.find("合计：5个站点，新增23条"), std::string::npos) << digest;
}

DigestText digestOf(int siteCount) {
  SiteTable sites;
  for (int i = 0; i < siteCount; ++i)
    sites.push_back(site(("站" + std::to_string(i + 1)).c_str(),
                         ("http://s" + std::to_string(i + 1) + ".example/").c_str()));
  return digestText(std::vector<StationDay>{}, sites, "2026-03-01");
}

std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

TEST(CutDigest, KeepsTitleAndTotalAndSaysWhatWasLeftOut) {
  const DigestText digest = digestOf(5);
  const std::string whole = digest.whole();
  const std::string head = "Vexor采集日报 2026-03-01\n这一天没有任何采集\n";
  const std::string total = "合计：5个站点，新增0条，更新0条，5个站点无新增，0个站点失败\n";
  const std::string twoSites = head + "正常：5个站点\n【站1】没有采集\n【站2】没有采集\n" +
                               "……另有3个站点正常，未列出\n" + total;
  const std::string oneSite = head + "正常：5个站点\n【站1】没有采集\n" + "……另有4个站点正常，未列出\n" + total;
  const std::string none = head + "……另有5个站点正常，未列出\n" + total;
  struct Case {
    std::size_t limit;
    DigestLimitUnit unit;
    std::string expected;
  } cases[] = {
      {whole.size(), DigestLimitUnit::bytes, whole},
      {whole.size() - 1, DigestLimitUnit::bytes,
       head + "正常：5个站点\n【站1】没有采集\n【站2】没有采集\n【站3】没有采集\n……另有2个站点正常，未列出\n" + total},
      {twoSites.size(), DigestLimitUnit::bytes, twoSites},
      {twoSites.size() - 1, DigestLimitUnit::bytes, oneSite},
      // A group with no line left loses its heading too.
      {oneSite.size() - 1, DigestLimitUnit::bytes, none},
      // Chinese characters count once each by characters, three times by bytes.
      {characters(twoSites), DigestLimitUnit::characters, twoSites},
      {characters(twoSites) - 1, DigestLimitUnit::characters, oneSite},
  };
  for (const Case& c : cases) {
    const std::string cut = digest.cut(c.limit, c.unit);
    EXPECT_EQ(cut, c.expected) << c.limit;
    EXPECT_LE(c.unit == DigestLimitUnit::bytes ? cut.size() : characters(cut), c.limit);
  }
}

TEST(CutDigest, ALimitBelowTitleAndTotalCutsAtACharacterBoundary) {
  const std::string digest = digestOf(3).whole();
  for (std::size_t limit : {0u, 1u, 10u, 11u, 12u, 40u}) {
    const std::string cut = digestOf(3).cut(limit);
    EXPECT_LE(cut.size(), limit);
    EXPECT_GT(cut.size() + 3, limit);
    EXPECT_EQ(digest.compare(0, cut.size(), cut), 0);
    EXPECT_EQ(textToUtf8(utf8ToText(cut)), cut) << "a split character at " << limit;
  }
}

// 500 sites collected every half hour; some stopped bringing anything in,
// and the 500th, at the bottom of the list, failed all day.
struct FiveHundredSites {
  SiteTable sites;
  std::vector<CollectionRecord> rows;
  explicit FiveHundredSites(int failing = 1, int idle = 60) {
    for (int i = 1; i <= 500; ++i) {
      const std::string address = "http://site" + std::to_string(i) + ".example/admin.php";
      sites.push_back(site(("站点" + std::to_string(i)).c_str(), address.c_str(), 30));
      const bool fails = i > 500 - failing, brings = i > idle;
      for (int run = 0; run < 48; ++run) {
        rows.push_back(row(address, local(2026, 3, 1, 0, 0) + run * 30min, fails || !brings ? 0 : i % 7 + 1, 0,
                           fails ? CollectionOutcome::failed : CollectionOutcome::complete,
                           "后台登录失败，请检查账号和密码"));
      }
    }
  }
};

TEST(CutDigest, AFailureAtTheBottomOfFiveHundredSitesIsInTheGroupBotsMessage) {
  const FiveHundredSites f;
  const DigestText digest = digestText(f.rows, f.sites, "2026-03-01");
  const std::string cut = digest.cut(2048);
  EXPECT_LE(cut.size(), 2048u);
  EXPECT_GT(cut.size(), 1900u) << "the message is filled";
  EXPECT_TRUE(cut.starts_with("Vexor采集日报 2026-03-01\n失败：1个站点\n【站点500】采集48次，新增0条，更新0条，失败48次，"
                              "最后原因：后台登录失败，请检查账号和密码\n无新增：60个站点\n【站点1】"))
      << cut;
  EXPECT_TRUE(cut.ends_with("合计：500个站点，新增" + std::to_string([&] {
                              int added = 0;
                              for (const auto& r : f.rows) added += r.counts.added;
                              return added;
                            }()) + "条，更新0条，61个站点无新增，1个站点失败\n"))
      << cut;
  // The idle sites come before the fine ones, and every line left out is named by what it was.
  const std::size_t shownIdle = static_cast<std::size_t>(std::count(cut.begin(), cut.end(), '\n')) - 6;
  EXPECT_NE(cut.find("……另有" + std::to_string(60 - shownIdle) + "个站点无新增、439个站点正常，未列出\n"),
            std::string::npos)
      << cut;
}

TEST(CutDigest, FailuresThatDoNotFitAreCountedAndTheRestNamed) {
  const FiveHundredSites f(120, 0);
  const std::string cut = digestText(f.rows, f.sites, "2026-03-01").cut(2048);
  EXPECT_LE(cut.size(), 2048u);
  const auto shown = static_cast<int>(std::count(cut.begin(), cut.end(), '\n')) - 4;
  EXPECT_GT(shown, 10);
  EXPECT_NE(cut.find("失败：120个站点\n【站点381】采集48次"), std::string::npos) << cut;
  EXPECT_NE(cut.find("……另有" + std::to_string(120 - shown) + "个站点失败、380个站点正常，未列出\n合计：500个站点"),
            std::string::npos)
      << cut;
}

TEST(DigestClock, TimesTheOperatorMayWrite) {
  struct Case {
    const char* text;
    bool valid;
    int hour, minute;
  } cases[] = {
      {"09:00", true, 9, 0},   {"9:00", true, 9, 0},     {" 23:59\r", true, 23, 59},
      {"00:00", true, 0, 0},   {"25:00", false, 0, 0},   {"24:00", false, 0, 0},
      {"09:60", false, 0, 0},  {"9", false, 0, 0},       {"09:5", false, 0, 0},
      {"ab:cd", false, 0, 0},  {"-1:00", false, 0, 0},   {"", false, 0, 0},
      {"9:00 am", false, 0, 0}, {"123:00", false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto clock = parseDigestClock(c.text);
    ASSERT_EQ(clock.has_value(), c.valid) << c.text;
    if (!clock) continue;
    EXPECT_EQ(clock->hour, c.hour) << c.text;
    EXPECT_EQ(clock->minute, c.minute) << c.text;
  }
}

TEST(NextDigestTime, YesterdaysAtTodaysTimeUntilSentThenTodaysTomorrow) {
  struct Case {
    Clock::time_point now;
    const char* time;
    const char* lastSent;
    Clock::time_point at;
    const char* day;
  } cases[] = {
      // Before the time: yesterday's is waiting for it.
      {local(2026, 3, 2, 8), "09:00", "2026-02-28", local(2026, 3, 2, 9), "2026-03-01"},
      // After it, unsent: due at once.
      {local(2026, 3, 2, 15), "09:00", "2026-02-28", local(2026, 3, 2, 9), "2026-03-01"},
      // Sent: the next is today's, tomorrow.
      {local(2026, 3, 2, 15), "09:00", "2026-03-01", local(2026, 3, 3, 9), "2026-03-02"},
      {local(2026, 3, 2, 8), "09:00", "2026-03-01", local(2026, 3, 3, 9), "2026-03-02"},
      // Days missed long ago or never sent: yesterday's only, once.
      {local(2026, 3, 2, 15), "09:00", "2026-01-10", local(2026, 3, 2, 9), "2026-03-01"},
      {local(2026, 3, 2, 15), "09:00", "", local(2026, 3, 2, 9), "2026-03-01"},
      {local(2026, 3, 2, 15), "", "", local(2026, 3, 2, 9), "2026-03-01"},
      // The operator's time, across a month's and a year's end.
      {local(2026, 3, 1, 6), "7:30", "2026-02-27", local(2026, 3, 1, 7, 30), "2026-02-28"},
      {local(2026, 12, 31, 23, 59), "23:59", "2026-12-30", local(2027, 1, 1, 23, 59), "2026-12-31"},
      {local(2027, 1, 1, 0, 0), "00:00", "2026-12-30", local(2027, 1, 1, 0, 0), "2026-12-31"},
      {local(2028, 3, 1, 10), "09:00", "2028-02-28", local(2028, 3, 1, 9), "2028-02-29"},
  };
  for (const Case& c : cases) {
    const DigestDue due = nextDigestTime(c.now, c.time, c.lastSent);
    EXPECT_EQ(due.at, c.at) << localDate(c.now) << " " << c.time << " " << c.lastSent;
    EXPECT_EQ(due.day, c.day) << localDate(c.now) << " " << c.time << " " << c.lastSent;
    EXPECT_EQ(due.problem, "");
  }
}

TEST(NextDigestTime, ABadTimeIsSaidAndNineOClockStandsIn) {
  for (const char* bad : {"25:00", "9h", "09:00:00"}) {
    const DigestDue due = nextDigestTime(local(2026, 3, 2, 8), bad, "2026-02-28");
    EXPECT_EQ(due.at, local(2026, 3, 2, 9)) << bad;
    EXPECT_NE(due.problem.find(bad), std::string::npos) << due.problem;
    EXPECT_NE(due.problem.find("09:00 is used"), std::string::npos) << due.problem;
  }
}

TEST(DigestDays, CalendarArithmetic) {
  EXPECT_EQ(dayBefore("2026-03-01"), "2026-02-28");
  EXPECT_EQ(dayBefore("2028-03-01"), "2028-02-29");
  EXPECT_EQ(dayBefore("2027-01-01"), "2026-12-31");
  EXPECT_EQ(localDayStart("2026-03-01"), local(2026, 3, 1, 0));
  for (const char* day : {"2026-02-29", "2026-13-01", "2026-3-01", "2026-03-01x", "", "abcd-ef-gh"})
    EXPECT_FALSE(isDigestDay(day)) << day;
  EXPECT_TRUE(isDigestDay("2028-02-29"));
}

TEST(DigestClaims, OneClaimPerDayAcrossProgramsAndTheLatestDayKnown) {
  testing::TempDirectory folder;
  DigestClaims desktop(folder.path()), runner(folder.path());
  std::string problem;
  EXPECT_EQ(desktop.lastSentDay("2026-03-02"), "");
  EXPECT_TRUE(desktop.claim("2026-03-01", problem));
  EXPECT_FALSE(runner.claim("2026-03-01", problem));
  EXPECT_FALSE(desktop.claim("2026-03-01", problem));
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(runner.claim("2026-02-20", problem));  // a late claim does not move the latest back
  EXPECT_EQ(desktop.lastSentDay("2026-03-02"), "2026-03-01");
  // Old claims go as new ones come; the recent ones stay claimed.
  EXPECT_TRUE(runner.claim("2026-04-05", problem));
  EXPECT_FALSE(std::filesystem::exists(testing::pathFromUtf8(folder.path() + "/digests/2026-02-20")));
  EXPECT_FALSE(desktop.claim("2026-03-01", problem));
}

TEST(DigestClaims, RacingClaimsOfOneDayHaveOneWinner) {
  testing::TempDirectory folder;
  for (const char* day : {"2026-03-01", "2026-03-02", "2026-03-03"}) {
    std::atomic<int> winners{0};
    std::vector<std::thread> programs;
    for (int i = 0; i < 8; ++i) {
      programs.emplace_back([&] {
        std::string problem;
        if (DigestClaims(folder.path()).claim(day, problem)) ++winners;
      });
    }
    for (std::thread& program : programs) program.join();
    EXPECT_EQ(winners, 1) << day;
  }
}

TEST(DigestClaims, AFolderThatCannotBeWrittenIsAProblemNotAClaim) {
  testing::TempDirectory folder;
  testing::writeFileBytes(folder.file("digests"), "a file where the folder goes");
  std::string problem;
  EXPECT_FALSE(DigestClaims(folder.path()).claim("2026-03-01", problem));
  EXPECT_NE(problem, "");
}

// A clock set forward, then back, left claims of days still to come: they
// say nothing of what was sent, and go so those days' digests go in time.
TEST(DigestClaims, AClaimOfADayStillToComeIsNoSignOfADigestSent) {
  testing::TempDirectory folder;
  DigestClaims claims(folder.path());
  std::string problem;
  for (const char* day : {"2026-03-01", "2026-03-20", "2026-03-21"}) ASSERT_TRUE(claims.claim(day, problem));
  claims.release("2026-03-21", local(2026, 3, 22, 9));
  EXPECT_EQ(claims.lastSentDay("2026-03-10"), "2026-03-01");
  EXPECT_EQ(claims.lastSentDay("2026-03-21"), "2026-03-20");
  claims.forgetClaimsFrom("2026-03-10");
  EXPECT_EQ(claims.lastSentDay("2026-03-30"), "2026-03-01");
  EXPECT_FALSE(claims.retryAt("2026-03-21", local(2026, 3, 22, 9)));
  EXPECT_TRUE(claims.claim("2026-03-20", problem));
  EXPECT_FALSE(claims.claim("2026-03-01", problem));
}

// Each refusal doubles the wait, up to an hour; a refusal noted ahead of the
// clock (set back since) holds nothing up.
TEST(DigestClaims, ARefusedDayIsGivenBackAndWaitsLongerAfterEachRefusal) {
  testing::TempDirectory folder;
  DigestClaims claims(folder.path());
  std::string problem;
  Clock::time_point now = local(2026, 3, 2, 9);
  EXPECT_FALSE(claims.retryAt("2026-03-01", now));
  const std::chrono::minutes waits[] = {5min, 10min, 20min, 40min, 60min, 60min, 60min};
  for (const auto wait : waits) {
    ASSERT_TRUE(claims.claim("2026-03-01", problem)) << problem;
    claims.release("2026-03-01", now);
    EXPECT_EQ(claims.lastSentDay("2026-03-02"), "");
    EXPECT_EQ(claims.retryAt("2026-03-01", now), now + wait);
    now += wait;
  }
  EXPECT_FALSE(claims.retryAt("2026-03-01", local(2026, 3, 2, 8)));
  EXPECT_FALSE(claims.retryAt("2026-02-28", now));
}

// Another program reads the note while one writes it: every read finds the
// whole note, never an empty or half-written one that would let it try at once.
TEST(DigestClaims, AReaderNeverSeesARefusalNoteHalfWritten) {
  testing::TempDirectory folder;
  DigestClaims writer(folder.path());
  std::string problem;
  ASSERT_TRUE(writer.claim("2026-03-01", problem)) << problem;
  const Clock::time_point at = local(2026, 3, 2, 9);
  writer.release("2026-03-01", at);
  std::atomic<bool> writing{true};
  std::atomic<int> reads{0}, missed{0};
  std::thread reader([&] {
    const DigestClaims claims(folder.path());
    while (writing) {
      if (!claims.retryAt("2026-03-01", at)) ++missed;
      ++reads;
    }
  });
  // Wine refuses to rename over a file another handle holds, so there each
  // write that meets a read waits, then keeps the old note.
  const bool renamesOverReaders = !testing::runningUnderWine();
  for (int i = 0; i < (renamesOverReaders ? 2000 : 20); ++i) writer.release("2026-03-01", at);
  writing = false;
  reader.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(missed, 0) << "of " << reads << " reads";
  if (renamesOverReaders) {
    EXPECT_EQ(writer.retryAt("2026-03-01", at), at + DigestClaims::longestRetryWait);
  }
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testing::pathFromUtf8(folder.file("digests"))))
    entries += entry.is_regular_file();
  EXPECT_EQ(entries, 1u) << "a temporary was left behind";
}

// A settings folder with its memory, as both programs find it; the clock is the test's.
struct SettingsFolder {
  testing::TempDirectory folder;
  Clock::time_point now = local(2026, 3, 1, 8);
  RunMemory memory{folder.file("vexor.db"), [this] { return now; }};
  SiteTable sites = {site("主站", "http://a.example/admin.php"), site("空站", "http://c.example/admin.php")};

  void notify(const std::string& text) { testing::writeFileBytes(folder.file("notify.ini"), text); }
  void remember(CollectionRecord record) {
    Text problem;
    record.id = memory.beginCollection(record, problem);
    ASSERT_NE(record.id, 0) << textToUtf8(problem);
    ASSERT_TRUE(memory.updateCollection(record, problem)) << textToUtf8(problem);
  }
};

// Another program's connection holding the memory's write lock, as a long
// migration or write does; let go when it ends.
struct HeldMemory {
  sqlite3* db = nullptr;
  explicit HeldMemory(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~HeldMemory() {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
};

std::vector<std::string> daysOf(const std::vector<testing::NoticeReceiver::Received>& received) {
  std::vector<std::string> days;
  for (const auto& r : received) {
    const std::size_t at = r.body.find("\"day\":\"");
    days.push_back(at == std::string::npos ? r.body : r.body.substr(at + 7, 10));
  }
  return days;
}

// The desktop program and the runner on one folder, each looking every
// half hour while open: one digest a day, at nine, for the day before; a
// week away gives yesterday's once at the next start, not one per day missed.
TEST(DigestRounds, OncePerDayAcrossTwoProgramsAndAMissedDayOnceAtTheNextStart) {
  SettingsFolder s;
  testing::NoticeReceiver receiver;
  // The top-level url is for failure notices; the section takes the digest.
  s.notify("digest = 09:00\nurl = http://127.0.0.1:9/failures\n[url]\nurl = " + receiver.url() + "\n");
  s.remember(row("http://a.example/admin.php", local(2026, 3, 1, 10), 7, 2));
  s.remember(row("http://a.example/admin.php", local(2026, 3, 6, 10), 4, 0));
  std::vector<std::string> said;
  const auto report = [&said](const std::string& line) { said.push_back(line); };
  const auto sites = [&s] { return s.sites; };
  const auto open = [&](Clock::time_point from, Clock::time_point until) {
    DigestRounds desktop(s.folder.path(), &s.memory, sites, report);
    DigestRounds runner(s.folder.path(), &s.memory, sites, report);
    for (s.now = from; s.now < until; s.now += 30min) {
      for (DigestRounds* program : {&desktop, &runner}) {
        const Clock::time_point next = program->round(s.now);
        EXPECT_LE(next - s.now, DigestRounds::longestWait);
        EXPECT_GE(next, s.now);
      }
    }
  };
  open(local(2026, 3, 1, 8), local(2026, 3, 3, 8));  // 03-01 itself has nothing due before 09:00
  ASSERT_EQ(daysOf(receiver.received()), (std::vector<std::string>{"2026-02-28", "2026-03-01"}));
  EXPECT_NE(receiver.received()[1].body.find("【主站】采集1次，新增7条，更新2条"), std::string::npos)
      << receiver.received()[1].body;
  open(local(2026, 3, 7, 15), local(2026, 3, 8, 9));  // away from 03-03 to 03-07 15:00
  EXPECT_EQ(daysOf(receiver.received()),
            (std::vector<std::string>{"2026-02-28", "2026-03-01", "2026-03-06"}));
  EXPECT_NE(receiver.received()[2].body.find("新增4条"), std::string::npos);
  // Started before nine after days away: yesterday's waits for nine.
  open(local(2026, 3, 12, 7), local(2026, 3, 12, 9));
  EXPECT_EQ(receiver.received().size(), 3u);
  open(local(2026, 3, 12, 9), local(2026, 3, 12, 10));
  EXPECT_EQ(daysOf(receiver.received()).back(), "2026-03-11");
  EXPECT_EQ(receiver.received().size(), 4u);
  EXPECT_EQ(std::count(said.begin(), said.end(), "日报（2026-03-06）已发送到 url"), 1) << said.size();
}

TEST(DigestRounds, NothingIsClaimedWithoutAChannelForTheDigestAndABadTimeIsSaidOnce) {
  SettingsFolder s;
  testing::NoticeReceiver receiver;
  s.notify("digest = 25:00\n[url]\nurl = " + receiver.url() + "\nevents = failure, recovery\n");
  std::vector<std::string> said;
  DigestRounds rounds(s.folder.path(), &s.memory, [&s] { return s.sites; },
                      [&said](const std::string& line) { said.push_back(line); });
  s.now = local(2026, 3, 2, 10);
  EXPECT_EQ(rounds.round(s.now), s.now + DigestRounds::longestWait);
  EXPECT_EQ(rounds.round(s.now), s.now + DigestRounds::longestWait);
  EXPECT_EQ(DigestClaims(s.folder.path()).lastSentDay("2026-03-02"), "");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("digest"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("09:00"), std::string::npos) << said[0];
  // The channel takes the digest now: yesterday's goes at once, at 09:00 as the bad time stands for.
  s.notify("digest = 25:00\n[url]\nurl = " + receiver.url() + "\nevents = digest\n");
  rounds.round(s.now);
  EXPECT_EQ(daysOf(receiver.received()), (std::vector<std::string>{"2026-03-01"}));
  EXPECT_EQ(rounds.round(s.now), s.now + DigestRounds::longestWait);
  EXPECT_EQ(rounds.round(local(2026, 3, 3, 8, 55)), local(2026, 3, 3, 9));
}

// A bot that refuses at nine: the day is not taken as sent. Both programs
// try it again at the pace the claims keep, until the bot takes it.
TEST(DigestRounds, ADigestNoChannelTookIsTriedAgainUntilOneTakesIt) {
  SettingsFolder s;
  std::atomic<bool> refuse{true};
  testing::ServiceReceiver bot([&refuse](const httplib::Request&) {
    return refuse ? testing::ServiceReceiver::Answer{200, R"({"errcode":93000,"errmsg":"invalid webhook url"})"}
                  : testing::ServiceReceiver::Answer{200, R"({"errcode":0,"errmsg":"ok"})"};
  });
  s.notify("digest = 09:00\n[wecom]\nurl = " + bot.base() + "/cgi-bin/webhook/send?key=k\n");
  std::vector<std::string> said;
  const auto report = [&said](const std::string& line) { said.push_back(line); };
  DigestRounds desktop(s.folder.path(), &s.memory, [&s] { return s.sites; }, report);
  DigestRounds runner(s.folder.path(), &s.memory, [&s] { return s.sites; }, report);

  EXPECT_EQ(desktop.round(local(2026, 3, 2, 9)), local(2026, 3, 2, 9, 5));
  EXPECT_TRUE(desktop.lastRoundRefused());
  EXPECT_NE(std::find(said.begin(), said.end(), "日报（2026-03-01）没有渠道收下，5分钟后再试"), said.end())
      << said.back();
  EXPECT_EQ(runner.round(local(2026, 3, 2, 9, 1)), local(2026, 3, 2, 9, 5));  // not before its time
  EXPECT_EQ(bot.received().size(), 1u);
  EXPECT_EQ(runner.round(local(2026, 3, 2, 9, 5)), local(2026, 3, 2, 9, 15));
  EXPECT_EQ(bot.received().size(), 2u);
  refuse = false;
  desktop.round(local(2026, 3, 2, 9, 10));
  EXPECT_EQ(bot.received().size(), 2u);
  desktop.round(local(2026, 3, 2, 9, 15));
  EXPECT_FALSE(desktop.lastRoundRefused());
  ASSERT_EQ(bot.received().size(), 3u);
  EXPECT_NE(bot.received()[2].body.find("2026-03-01"), std::string::npos);
  EXPECT_EQ(DigestClaims(s.folder.path()).lastSentDay("2026-03-02"), "2026-03-01");
  for (DigestRounds* program : {&desktop, &runner}) program->round(local(2026, 3, 2, 9, 30));
  EXPECT_EQ(bot.received().size(), 3u);
}

// A bot down for days is asked at most hourly after the first tries, and a
// day's digest is tried only while it is the one due.
TEST(DigestRounds, ABotThatStaysDownIsAskedAtABoundedPaceUntilTheDayIsOver) {
  SettingsFolder s;
  testing::NoticeReceiver refusing(503);
  s.notify("[url]\nurl = " + refusing.url() + "\n");
  DigestRounds rounds(s.folder.path(), &s.memory, [&s] { return s.sites; }, {});
  std::vector<Clock::time_point> tries;
  for (Clock::time_point now = local(2026, 3, 2, 8); now < local(2026, 3, 3, 12);) {
    const std::size_t before = refusing.received().size();
    const Clock::time_point next = rounds.round(now);
    if (refusing.received().size() > before) tries.push_back(now);
    ASSERT_GT(next, now);
    now = next;
  }
  const std::vector<std::string> days = daysOf(refusing.received());
  const auto firstOfNextDay = std::find(days.begin(), days.end(), "2026-03-02") - days.begin();
  ASSERT_EQ(firstOfNextDay, 18) << "09:00, 09:05, 09:15, 09:35, 10:15, then hourly to 23:15";
  EXPECT_EQ(std::count(days.begin(), days.end(), "2026-03-01"), 18);
  EXPECT_EQ(tries[0], local(2026, 3, 2, 9));
  EXPECT_EQ(tries[17], local(2026, 3, 2, 23, 15));
  EXPECT_EQ(tries[18], local(2026, 3, 3, 9));
  for (std::size_t i = 1; i < 18; ++i) EXPECT_LE(tries[i] - tries[i - 1], DigestClaims::longestRetryWait) << i;
}

// The clock ran ahead for a while and a digest of a day still to come was
// claimed then: once the clock is right, yesterday's goes as usual.
TEST(DigestRounds, AClaimFromAClockSetAheadDoesNotStopDigests) {
  SettingsFolder s;
  testing::NoticeReceiver receiver;
  s.notify("[url]\nurl = " + receiver.url() + "\n");
  DigestRounds rounds(s.folder.path(), &s.memory, [&s] { return s.sites; }, {});
  rounds.round(local(2026, 9, 1, 10));   // set ahead: 08-31's is claimed and sent
  rounds.round(local(2026, 3, 10, 10));  // set back
  rounds.round(local(2026, 3, 11, 10));
  EXPECT_EQ(daysOf(receiver.received()), (std::vector<std::string>{"2026-08-31", "2026-03-09", "2026-03-10"}));
}

// A memory held by another writer past the busy timeout gives no digest: a
// digest of nothing would be taken for the day. The claim is given back and
// the day tried again at the refusal pace, and then goes with its rows.
TEST(DigestRounds, AMemoryThatCannotBeReadGivesNoDigestAndIsTriedAgain) {
  SettingsFolder s;
  s.remember(row("http://a.example/admin.php", local(2026, 3, 1, 10), 7, 2));
  testing::NoticeReceiver receiver;
  s.notify("[url]\nurl = " + receiver.url() + "\n");
  // A program that opens the memory now, as a runner or a restarted window does.
  RunMemory opened(s.folder.file("vexor.db"), [&s] { return s.now; });
  std::vector<std::string> said;
  DigestRounds rounds(s.folder.path(), &opened, [&s] { return s.sites; },
                      [&said](const std::string& line) { said.push_back(line); });
  const Clock::time_point now = local(2026, 3, 2, 10);
  {
    HeldMemory held(s.folder.file("vexor.db"));
    EXPECT_EQ(rounds.round(now), now + DigestClaims::firstRetryWait);
  }
  EXPECT_TRUE(rounds.lastRoundRefused());
  EXPECT_TRUE(receiver.received().empty());
  EXPECT_EQ(DigestClaims(s.folder.path()).lastSentDay("2026-03-02"), "");
  EXPECT_NE(std::find(said.begin(), said.end(), "运行记录被其他程序占用超过5秒，本次运行不使用记录。"), said.end());
  EXPECT_NE(std::find(said.begin(), said.end(), "日报（2026-03-01）未发送：运行记录无法读取，5分钟后再试"), said.end());

  rounds.round(now + 1min);  // not before its time
  EXPECT_TRUE(receiver.received().empty());
  rounds.round(now + DigestClaims::firstRetryWait);
  ASSERT_EQ(receiver.received().size(), 1u);
  EXPECT_NE(receiver.received()[0].body.find("【主站】采集1次，新增7条，更新2条"), std::string::npos)
      << receiver.received()[0].body;
  EXPECT_EQ(DigestClaims(s.folder.path()).lastSentDay("2026-03-02"), "2026-03-01");
}

// A damaged file is set aside and a fresh one started: a later try would not
// know more, so the digest goes now and says the memory was damaged.
TEST(SendDigest, ADamagedMemoryGivesADigestThatSaysSo) {
  testing::TempDirectory folder;
  testing::writeFileBytes(folder.file("vexor.db"), std::string(4096, 'x'));
  RunMemory damaged(folder.file("vexor.db"));
  std::string problem;
  const std::optional<DigestText> digest =
      digestOfDay(&damaged, {site("主站", "http://a.example/admin.php")}, "2026-03-01", problem);
  ASSERT_TRUE(digest);
  EXPECT_NE(problem.find("已损坏"), std::string::npos) << problem;
  const std::string whole = digest->whole();
  EXPECT_TRUE(whole.starts_with("Vexor采集日报 2026-03-01\n运行记录出错，本日报可能不全：运行记录文件vexor.db已损坏"))
      << whole;
  EXPECT_NE(digest->cut(2048).find("本日报可能不全"), std::string::npos);
}

// The memory keeps each collection's own row only a few days; a digest of
// an older day reads the day's totals, which stay.
TEST(SendDigest, ADayWhoseRowsWereRolledUpKeepsItsDigest) {
  SettingsFolder s;
  const std::string address = "http://a.example/admin.php";
  s.now = local(2026, 3, 1, 10);
  s.remember(row(address, s.now, 7, 2));
  s.remember(row(address, s.now + 1h, 0, 0, CollectionOutcome::failed, "采集源无法访问"));
  std::string problem;
  const std::string before = digestOfDay(&s.memory, s.sites, "2026-03-01", problem).value().whole();
  // Ten days on, the station's next collections drop its old rows.
  for (const int day : {11, 12}) {
    s.now = local(2026, 3, day, 10);
    s.remember(row(address, s.now, 1, 0));
  }
  Text said;
  for (const CollectionRecord& kept : s.memory.collectionsSince(local(2026, 3, 1, 0), {}, said))
    ASSERT_GE(kept.startedAt, local(2026, 3, 2, 0)) << "the old rows are still there; the test shows nothing";
  const std::string after = digestOfDay(&s.memory, s.sites, "2026-03-01", problem).value().whole();
  EXPECT_EQ(after, before);
  EXPECT_NE(after.find("新增7条"), std::string::npos) << after;
  EXPECT_NE(after.find("采集源无法访问"), std::string::npos) << after;
}

// Mail has room: every site, in the digest's order, as lines, and as a
// table beside them; the JSON URL and the command get every line too.
TEST(SendDigest, MailGetsEverySiteAsLinesAndAsATable) {
  FiveHundredSites f;
  f.sites[0].remark = utf8ToText("<b>站&点</b>");
  const std::string day = "2026-03-01";
  SettingsFolder s;
  s.sites = f.sites;
  for (const CollectionRecord& r : f.rows) {
    if (r.site.find("site1.example") != std::string::npos || r.site.find("site500.") != std::string::npos)
      s.remember(r);
  }
  Text problem;
  const std::vector<CollectionRecord> rows = s.memory.collectionsSince(local(2026, 3, 1, 0), {}, problem);
  testing::SmtpReceiver server("ops@example.com", "m@il-p4ss");
  NoticeChannel mail;
  mail.kind = ChannelKind::mail;
  mail.server = "127.0.0.1";
  mail.port = server.port();
  mail.security = MailSecurity::none;
  mail.account = mail.from = "ops@example.com";
  mail.password = "m@il-p4ss";
  mail.to = {"a@example.com"};
  const DigestSending sending = sendDigest({mail}, &s.memory, s.sites, day);
  ASSERT_TRUE(sending.delivered()) << sending.results[0].answer;
  const DigestText digest = digestText(rows, s.sites, day);
  ASSERT_EQ(sending.digest, digest.whole());
  ASSERT_EQ(server.messages().size(), 1u);
  const std::string message = server.messages()[0];
  EXPECT_NE(message.find("Content-Type: multipart/alternative; boundary=\"=_vexor_alternative\""), std::string::npos);
  std::vector<std::string> parts;
  const std::string boundary = "--=_vexor_alternative\r\n";
  for (std::size_t at = message.find(boundary); at != std::string::npos;) {
    at += boundary.size();
    const std::size_t body = message.find("\r\n\r\n", at) + 4;
    const std::size_t next = message.find("--=_vexor_alternative", body);
    parts.push_back(message.substr(at, body - at) + testing::fromBase64(message.substr(body, next - body)));
    at = message.find(boundary, next);
  }
  ASSERT_EQ(parts.size(), 2u) << message.substr(0, 2000);
  const std::string whole = digest.whole();
  const std::string lines = whole.substr(whole.find('\n') + 1, whole.size() - whole.find('\n') - 2);
  EXPECT_TRUE(parts[0].starts_with("Content-Type: text/plain; charset=UTF-8\r\n")) << parts[0].substr(0, 200);
  EXPECT_TRUE(parts[0].ends_with("\r\n\r\n" + lines)) << parts[0].substr(0, 400);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3 + 500);
  EXPECT_LT(lines.find("【站点500】采集48次"), lines.find("【站点2】没有采集"));
  const std::string& table = parts[1];
  EXPECT_TRUE(table.starts_with("Content-Type: text/html; charset=UTF-8\r\n"));
  std::size_t rowsShown = 0;
  for (std::size_t at = 0; (at = table.find("<tr><td>", at)) != std::string::npos; ++at) ++rowsShown;
  EXPECT_EQ(rowsShown, 500u);
  EXPECT_NE(table.find("<tr><td>站点500</td><td>失败</td><td>48</td><td>0</td><td>0</td><td>48</td>"
                       "<td>后台登录失败，请检查账号和密码</td></tr>"),
            std::string::npos);
  EXPECT_NE(table.find("<td>&lt;b&gt;站&amp;点&lt;/b&gt;</td>"), std::string::npos);
  EXPECT_EQ(table.find("<b>"), std::string::npos);
  EXPECT_LT(table.find("<td>站点500</td>"), table.find("<td>站点2</td>"));
  for (ChannelKind kind : {ChannelKind::url, ChannelKind::command}) EXPECT_EQ(digestAsSent(digest, kind), whole);
}

// A group bot's 2048 bytes: the digest goes cut at a line with the count of
// sites left out, and a refusal is a failed delivery.
TEST(SendDigest, EachChannelGetsTheDigestCutToItsLimit) {
  SettingsFolder s;
  s.sites.clear();
  for (int i = 1; i <= 120; ++i)
    s.sites.push_back(site(("站点" + std::to_string(i)).c_str(), ("http://s" + std::to_string(i) + ".example/").c_str()));
  std::atomic<bool> refuse{false};
  testing::ServiceReceiver wecom([&refuse](const httplib::Request&) {
    return testing::ServiceReceiver::Answer{
        200, refuse ? R"({"errcode":93000,"errmsg":"invalid webhook url"})" : R"({"errcode":0,"errmsg":"ok"})"};
  });
  testing::NoticeReceiver url;
  const NotifyFile notify = parseNotifyFile("[url]\nurl = " + url.url() + "\n[wecom]\nurl = " + wecom.base() +
                                            "/cgi-bin/webhook/send?key=k\n");
  const DigestSending sending = sendDigest(digestChannels(notify), &s.memory, s.sites, "2026-03-01");
  ASSERT_EQ(sending.results.size(), 2u);
  EXPECT_TRUE(sending.delivered()) << sending.results[1].answer;

  ASSERT_EQ(wecom.received().size(), 1u);
  const std::string body = wecom.received()[0].body;
  const std::size_t start = body.find("Vexor"), end = body.find("\"}}");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  std::string shown = body.substr(start, end - start);
  for (std::size_t at; (at = shown.find("\\n")) != std::string::npos;) shown.replace(at, 2, "\n");
  EXPECT_LE(shown.size(), 2048u);
  EXPECT_GT(shown.size(), 2000u);
  const int lines = static_cast<int>(std::count(shown.begin(), shown.end(), '\n'));
  const std::string marker = "……另有" + std::to_string(120 - (lines - 4)) + "个站点正常，未列出\n合计：120个站点";
  EXPECT_NE(shown.find(marker), std::string::npos) << shown;
  // The JSON URL gets the whole digest.
  ASSERT_TRUE(url.waitFor(1, std::chrono::seconds(5)));
  EXPECT_NE(url.received()[0].body.find("【站点120】没有采集"), std::string::npos);

  refuse = true;
  const DigestSending refused = sendDigest(digestChannels(notify), &s.memory, s.sites, "2026-03-01");
  ASSERT_EQ(refused.results.size(), 2u);
  EXPECT_FALSE(refused.delivered());
  EXPECT_NE(refused.results[1].answer.find("93000"), std::string::npos) << refused.results[1].answer;
  EXPECT_FALSE(sendDigest({}, &s.memory, s.sites, "2026-03-01").delivered());
}

#ifdef VEXOR_RUNNER_PATH
// `vexor-run digest ARGS` on the folder; its status, output and errors.
int runDigestCommand(SettingsFolder& s, std::vector<std::string> args, std::string& out, std::string& err) {
  args.insert(args.begin(), {"digest", "--settings", s.folder.file("rROPvn28M.ini")});
  testing::ChildProcess runner(VEXOR_RUNNER_PATH, args, {"XDG_CONFIG_HOME=" + s.folder.file("config")},
                               {"VEXOR_SETTINGS"});
  const int status = runner.wait();
  // Windows' console ends lines with CR LF.
  out = runner.out();
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  err = runner.err();
  return status;
}

// `vexor-run digest`: yesterday's once, as the timers claim it; --day whenever asked.
TEST(DigestCommand, SendsYesterdaysOnceAndAnAskedDayAlwaysWithItsExitStatus) {
  SettingsFolder s;
  const std::string yesterday = dayBefore(localDate(Clock::now()));
  s.remember(row("http://a.example/admin.php", localDayStart(yesterday) + 10h, 7, 2));
  const auto runDigest = [&s](std::vector<std::string> args, std::string* out = nullptr,
                              std::string* err = nullptr) {
    args.insert(args.begin(), {"digest", "--settings", s.folder.file("rROPvn28M.ini")});
    testing::ChildProcess runner(VEXOR_RUNNER_PATH, args, {"XDG_CONFIG_HOME=" + s.folder.file("config")},
                                 {"VEXOR_SETTINGS"});
    const int status = runner.wait();
    if (out) *out = runner.out();
    if (err) *err = runner.err();
    return status;
  };
  std::string out, err;
  EXPECT_EQ(runDigest({}, &out, &err), 1);  // no channel takes it
  EXPECT_NE(out.find("Vexor采集日报 " + yesterday), std::string::npos) << out;
  EXPECT_NE(out.find("【http://a.example/admin.php】采集1次，新增7条，更新2条"), std::string::npos) << out;
  EXPECT_NE(err.find("no notice channel takes the digest"), std::string::npos) << err;

  testing::NoticeReceiver receiver;
  s.notify("[url]\nurl = " + receiver.url() + "\n");
  EXPECT_EQ(runDigest({}, &out, &err), 0) << err;
  EXPECT_EQ(runDigest({}, &out, &err), 0) << err;
  EXPECT_NE(err.find("sent already"), std::string::npos) << err;
  EXPECT_NE(out.find("Vexor采集日报 " + yesterday), std::string::npos) << out;
  EXPECT_EQ(runDigest({"--day", "2026-03-01"}), 0);
  EXPECT_EQ(runDigest({"--day", "2026-03-01"}), 0);
  EXPECT_EQ(daysOf(receiver.received()), (std::vector<std::string>{yesterday, "2026-03-01", "2026-03-01"}));

  testing::NoticeReceiver refusing(500);
  s.notify("[url]\nurl = " + receiver.url() + "\n[url.second]\nurl = " + refusing.url() + "\n");
  EXPECT_EQ(runDigest({"--day", "2026-03-02"}, &out, &err), 1);
  EXPECT_NE(err.find("digest to url.second: "), std::string::npos) << err;
  EXPECT_EQ(runDigest({"--day", "2026-02-30"}), 2);
}

// What the group bot will get, printed without sending; a refusal leaves the
// day unsent for the next `vexor-run digest`, and --due (the systemd timer's
// way) keeps the retry pace and is quiet when nothing is due.
TEST(DigestCommand, PrintShowsTheCutAndARefusedDigestIsSentByALaterRun) {
  SettingsFolder s;
  const std::string yesterday = dayBefore(localDate(Clock::now()));
  for (int i = 1; i <= 100; ++i)
    s.remember(row("http://site" + std::to_string(i) + ".example/admin.php", localDayStart(yesterday) + 10h, i, 0));
  s.remember(row("http://zz.example/admin.php", localDayStart(yesterday) + 11h, 0, 0, CollectionOutcome::failed,
                 "后台登录失败"));
  std::atomic<bool> refuse{true};
  testing::ServiceReceiver bot([&refuse](const httplib::Request&) {
    return refuse ? testing::ServiceReceiver::Answer{200, R"({"errcode":93000,"errmsg":"invalid webhook url"})"}
                  : testing::ServiceReceiver::Answer{200, R"({"errcode":0,"errmsg":"ok"})"};
  });
  s.notify("digest = 00:00\n[wecom]\nurl = " + bot.base() + "/cgi-bin/webhook/send?key=k\n");
  const auto runDigest = [&s](std::vector<std::string> args, std::string& out, std::string& err) {
    return runDigestCommand(s, std::move(args), out, err);
  };
  std::string out, err;
  EXPECT_EQ(runDigest({"--print", "--channel", "wecom"}, out, err), 0) << err;
  EXPECT_LE(out.size(), 2048u);
  EXPECT_TRUE(out.starts_with("Vexor采集日报 " + yesterday +
                              "\n失败：1个站点\n【http://zz.example/admin.php】采集1次，新增0条，更新0条，失败1次，"
                              "最后原因：后台登录失败\n正常：100个站点\n【http://site100.example/admin.php】"))
      << out;
  EXPECT_NE(out.find("个站点正常，未列出\n合计：101个站点"), std::string::npos) << out;
  EXPECT_EQ(runDigest({"--print"}, out, err), 0) << err;
  EXPECT_NE(out.find("【http://site1.example/admin.php】采集1次，新增1条"), std::string::npos) << out;
  EXPECT_EQ(runDigest({"--print", "--channel", "pager"}, out, err), 2);
  EXPECT_NE(err.find("no channel pager"), std::string::npos) << err;
  EXPECT_EQ(bot.received().size(), 0u);

  EXPECT_EQ(runDigest({"--due"}, out, err), 1);
  EXPECT_NE(err.find("日报（" + yesterday + "）没有渠道收下，5分钟后再试"), std::string::npos) << err;
  EXPECT_EQ(runDigest({}, out, err), 1);  // asked by a person: tried at once
  EXPECT_NE(err.find("stays unsent"), std::string::npos) << err;
  EXPECT_EQ(bot.received().size(), 2u);
  refuse = false;
  EXPECT_EQ(runDigest({"--due"}, out, err), 0);  // its retry time has not come
  EXPECT_EQ(out + err, "");
  EXPECT_EQ(bot.received().size(), 2u);
  EXPECT_EQ(runDigest({}, out, err), 0) << err;
  EXPECT_EQ(bot.received().size(), 3u);
  EXPECT_EQ(runDigest({}, out, err), 0) << err;
  EXPECT_NE(err.find("sent already"), std::string::npos) << err;
  EXPECT_EQ(runDigest({"--due"}, out, err), 0);
  EXPECT_EQ(out + err, "");
  EXPECT_EQ(bot.received().size(), 3u);
}
// `vexor-run digest` with the memory held by another writer: nothing printed
// as the digest, nothing sent, status 1 with the reason; the day stays unsent
// and the next try, with the memory free, sends it.
TEST(DigestCommand, AMemoryThatCannotBeReadIsSaidAndNothingIsSent) {
  SettingsFolder s;
  const std::string yesterday = dayBefore(localDate(Clock::now()));
  s.remember(row("http://a.example/admin.php", localDayStart(yesterday) + 10h, 7, 2));
  testing::NoticeReceiver receiver;
  s.notify("[url]\nurl = " + receiver.url() + "\n");
  const auto runDigest = [&s](std::vector<std::string> args, std::string& out, std::string& err) {
    return runDigestCommand(s, std::move(args), out, err);
  };
  std::string out, err;
  {
    HeldMemory held(s.folder.file("vexor.db"));
    EXPECT_EQ(runDigest({}, out, err), 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("运行记录被其他程序占用超过5秒"), std::string::npos) << err;
    EXPECT_NE(err.find("there is no digest of " + yesterday), std::string::npos) << err;
    EXPECT_NE(err.find("stays unsent"), std::string::npos) << err;
    EXPECT_EQ(runDigest({"--print"}, out, err), 1);
    EXPECT_EQ(out, "");
  }
  EXPECT_TRUE(receiver.received().empty());
  EXPECT_EQ(DigestClaims(s.folder.path()).lastSentDay(localDate(Clock::now())), "");
  EXPECT_EQ(runDigest({}, out, err), 0) << err;
  ASSERT_EQ(receiver.received().size(), 1u);
  EXPECT_NE(receiver.received()[0].body.find("新增7条"), std::string::npos);
}
#endif

}  // namespace
}  // namespace vexor
