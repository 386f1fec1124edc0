// Throughput of the JSON reader and the pattern matcher on replies and pages
// shaped like the ones a site run reads.
#include <ctime>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "text/json_document.h"
#include "text/regex_matcher.h"

using namespace vexor;

namespace {

// A station's collection reply in UTF-8, as it comes off the wire: a "list"
// of videos padded out to about `targetBytes`, then a "class" list.
std::string stationReply(int classCount, std::size_t targetBytes) {
  std::string json = "{\"code\":1,\"msg\":\"数据列表\",\"page\":1,\"pagecount\":50,\"limit\":\"20\","
                     "\"total\":1000,\"list\":[";
  for (int i = 0; json.size() < targetBytes; ++i) {
    if (i) json += ',';
    json += "{\"vod_id\":" + std::to_string(i) + ",\"vod_name\":\"第" + std::to_string(i) +
            "集 测试影片\",\"type_id\":" + std::to_string(i % 30) +
            ",\"type_name\":\"国产剧\",\"vod_en\":\"ceshi" + std::to_string(i) +
            "\",\"vod_time\":\"2026-12-16 08:00:00\",\"vod_remarks\":\"更新至" +
            std::to_string(i % 40) + "集\",\"vod_play_from\":\"m3u8\",\"vod_score\":8.50,"
            "\"vod_pic\":\"https:\\/\\/img.example\\/upload\\/vod\\/" + std::to_string(i) +
            ".jpg\",\"vod_blurb\":\"一部\\u6d4b\\u8bd5影片，\\\"引号\\\"与换行\\n。\"}";
  }
  json += "],\"class\":[";
  for (int i = 0; i < classCount; ++i) {
    if (i) json += ',';
    json += "{\"type_id\":" + std::to_string(i + 1) + ",\"type_pid\":" + std::to_string(i % 7) +
            ",\"type_name\":\"分类" + std::to_string(i + 1) + "\"}";
  }
  json += "]}";
  return json;
}

const std::string& megabyteReply() {
  static const std::string reply = stationReply(300, 1 << 20);
  return reply;
}

void BM_JsonDocumentParse(benchmark::State& state) {
  const std::string& reply = megabyteReply();
  JsonDocument doc;
  for (auto _ : state) benchmark::DoNotOptimize(doc.parse(reply));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_JsonDocumentParse)->Unit(benchmark::kMillisecond);

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// nlohmann::json on the same bytes; "x_JsonDocument" is its CPU time per parse
// divided by ours.
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& reply = megabyteReply();
  JsonDocument doc;
  constexpr int oursRuns = 10;
  double start = threadCpuSeconds();
  for (int i = 0; i < oursRuns; ++i) benchmark::DoNotOptimize(doc.parse(reply));
  double ours = (threadCpuSeconds() - start) / oursRuns;

  start = threadCpuSeconds();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(reply));
  double theirs = (threadCpuSeconds() - start) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
  state.counters["x_JsonDocument"] = theirs / ours;
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// What the category binding does: count "class", then read every type_id and
// type_name by path. Must grow linearly with the list.
void BM_ReadClassList(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string reply = stationReply(count, 0);
  JsonDocument doc;
  for (auto _ : state) {
    state.PauseTiming();
    doc.parse(reply);  // a fresh document, so the path index is rebuilt inside the timing
    state.ResumeTiming();
    int classes = doc.getCount("class");
    for (int i = 0; i < classes; ++i) {
      const std::string prefix = "class[" + std::to_string(i);
      benchmark::DoNotOptimize(doc.getText(prefix + "].type_id"));
      benchmark::DoNotOptimize(doc.getText(prefix + "].type_name"));
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetComplexityN(count);
}
BENCHMARK(BM_ReadClassList)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity()
    ->Unit(benchmark::kMicrosecond);

// The admin page of collection sources, about 12 KB of GBK HTML.
Text sourceListPage() {
  Text page = GBK("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>采集管理</title></head><body>"
                  "<table class=\"layui-table\"><thead><tr><th>名称</th><th>地址</th></tr></thead><tbody>\r\n");
  for (int i = 0; page.size() < 12 * 1024 - 400; ++i) {
    const std::string n = std::to_string(i);
    page += "<tr><td><input type=\"checkbox\" name=\"ids[]\" value=\"" + n +
            "\" lay-skin=\"primary\"></td>\r\n<td><a href=\"/admin.php/admin/collect/api.html?ac=list"
            "&cjflag=5e" + n + "a9c&cjurl=https%3A%2F%2Fapi" + n + ".example%2Fapi.php%2Fprovide%2Fvod%2F\" "
            "class=\"j-iframe\" data-href=\"\"" + GBK(" title=\"进入资源库\">【资源站") + n +
            GBK("】") + "https://api" + n + ".example/api.php/provide/vod/</a></td></tr>\r\n";
  }
  page += "</tbody></table></body></html>\r\n";
  return page;
}

void BM_RegexSourcePattern(benchmark::State& state) {
  const Text page = sourceListPage();
  const Text& pattern = GBK(
      "ac=list&cjflag=([0-9a-f]+)&cjurl=[^\"]*\"[^>]*title=\"进入资源库\">【([^】]+)】(https?://[^<\\s]+)");
  for (auto _ : state) {
    RegexMatcher matcher;
    matcher.execute(pattern, page);
    for (int i = 1; i <= matcher.matchCount(); ++i)
      for (int g = 1; g <= 3; ++g) benchmark::DoNotOptimize(matcher.subMatch(i, g));
  }
  RegexMatcher check;
  check.execute(pattern, page);
  state.counters["rows"] = check.matchCount();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_RegexSourcePattern)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
