// The collection page's own report: page position and one outcome per video
// line, read from pages as the CMS writes them and from pages it never should.
#include <gtest/gtest.h>

#include "cms/collection_report.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

const char* const header =
    "当前采集任务<strong class=\"green\">3</strong>/<span class=\"green\">15</span>页 "
    "采集地址&nbsp;https://a.example/api.php/provide/vod/?ac=list<br>";

std::string line(int k, const std::string& name, const std::string& outcome,
                 const std::string& color = "green") {
  return std::to_string(k) + "、" + name + " <font color='" + color + "'>" + outcome + "</font><br>";
}

struct PageCase {
  const char* what;
  std::string page;  // UTF-8; read as GBK
  int page_;
  int pageCount;
  CollectionCounts counts;  // added, updated, unchanged, skipped, unbound
};

TEST(CollectionReport, ReadsPagePositionAndEveryOutcome) {
  const PageCase cases[] = {
      {"every outcome the CMS writes",
       header + line(1, "甲", "新加入库，成功ok。") + line(2, "乙", "播放组(wjm3u8)，更新ok。") +
           line(3, "丙", "播放组(a)，新增ok。下载组(b)，更新ok。") + line(4, "丁", "下载组(xz)，新增ok。") +
           line(5, "戊", "无需更新。") + line(6, "己", "播放组(a)，无需更新。") +
           line(7, "庚", "下载组(b)，无需更新。") + line(8, "辛", "分类未绑定，跳过err", "red") +
           line(9, "壬", "数据在过滤单中，跳过err", "red") + line(10, "癸", "数据不完整，跳过err", "red") +
           line(11, "子", "数据操作没有勾选新增，跳过。", "red") +
           line(12, "丑", "数据操作没有勾选更新，跳过。", "red") + line(13, "寅", "数据已经锁定，跳过。", "red") +
           line(14, "卯", "播放地址相同，跳过。", "red") + "数据采集完成。<br>",
       3, 15, {1, 3, 3, 7, 1}},
      // One of the outcomes changed something: the video was updated.
      {"unchanged play group beside an updated one",
       line(1, "甲", "播放组(a)，无需更新。播放组(b)，更新ok。"), 0, 0, {0, 1, 0, 0, 0}},
      {"extra text after the outcome, upper-case tags",
       "1、甲 <FONT color='green'>新加入库，成功ok。</FONT> 图片下载跳过<BR>2、乙 <font>无需更新。</font>\n",
       0, 0, {1, 0, 1, 0, 0}},
      {"lines without a font part, and a font outside a video line",
       std::string(header) + "1、甲 新加入库，成功ok。<br><font color='red'>跳过</font><br>共3条数据",
       3, 15, {}},
      {"an outcome the reader does not know", line(1, "甲", "入库失败"), 0, 0, {}},
      {"another layout", "<html><body><p>采集中，请稍候</p><script>location.href='x'</script>", 0, 0, {}},
      {"truncated in the header", "当前采集任务<strong class=\"green\">7</str", 7, 0, {}},
      {"truncated inside an outcome",
       std::string(header) + line(1, "甲", "分类未绑定，跳过err") + "2、乙 <font color='green'>新加入库，成功",
       3, 15, {1, 0, 0, 1, 1}},
      {"truncated inside the font tag", "1、甲 <font color='gr", 0, 0, {}},
      {"page numbers that overflow",
       "当前采集任务<strong>99999999999999999999</strong>/<span>1234567890</span>页<br>" +
           line(1, "甲", "无需更新。"),
       0, 0, {0, 0, 1, 0, 0}},
      {"the fake CMS's older markup", "<div>当前采集任务<strong>2</strong>/<span>4</span>页</div>\n", 2, 4, {}},
      {"empty page", "", 0, 0, {}},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.what);
    const CollectionPage read = readCollectionPage(utf8ToText(c.page));
    EXPECT_EQ(read.page, c.page_);
    EXPECT_EQ(read.pageCount, c.pageCount);
    EXPECT_EQ(read.counts, c.counts) << read.counts.added << " " << read.counts.updated << " "
                                     << read.counts.unchanged << " " << read.counts.skipped << " "
                                     << read.counts.unbound;
  }
}

// A name made of two-byte characters whose second byte looks like ASCII must
// not be cut into a false line start or tag.
TEST(CollectionReport, NamesWithAsciiLookingTrailBytes) {
  const Text name = utf8ToText("丂乗");  // GBK 81 40, 81 5C
  const Text page = "1" + utf8ToText("、") + name + utf8ToText(" <font color='green'>新加入库，成功ok。</font><br>");
  EXPECT_EQ(readCollectionPage(page).counts.added, 1);
}

TEST(CollectionReport, CountsSaturateInsteadOfWrapping) {
  CollectionCounts total;
  total.added = 2147483000;
  CollectionCounts more;
  more.added = 1000;
  more.skipped = 1;
  total += more;
  EXPECT_EQ(total.added, 2147483647);
  EXPECT_EQ(total.skipped, 1);
}

}  // namespace
}  // namespace vexor
