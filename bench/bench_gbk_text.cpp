// Searching and converting page-sized GBK texts: the collection and sign-in
// replies are tens of kilobytes and are searched many times each.
#include <benchmark/benchmark.h>

#include "text/text_convert.h"

using namespace vexor;

namespace {

// A page of mixed ASCII markup and CJK text, with the needle only at the end.
Text makePage(std::size_t bytes) {
  Text page;
  while (page.size() < bytes) page += GBK("<td class=\"name\">数据采集助手</td>|<a href=\"/vod/1\">中文</a>\r\n");
  return page + GBK("数据采集完成。");
}

void findTextInPage(benchmark::State& state) {
  const Text page = makePage(static_cast<std::size_t>(state.range(0)));
  const Text& needle = GBK("数据采集完成。");
  for (auto _ : state) benchmark::DoNotOptimize(findText(page, needle));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(findTextInPage)->Arg(16 << 10)->Arg(64 << 10);

void splitPageIntoLines(benchmark::State& state) {
  const Text page = makePage(64 << 10);
  for (auto _ : state) benchmark::DoNotOptimize(splitText(page, "|"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(splitPageIntoLines);

void utf8PageToText(benchmark::State& state) {
  const Bytes utf8 = textToUtf8(makePage(64 << 10));
  for (auto _ : state) benchmark::DoNotOptimize(utf8ToText(utf8));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(utf8.size()));
}
BENCHMARK(utf8PageToText);

void shortValueUrlEncode(benchmark::State& state) {
  const Text value = GBK("管理员 admin");
  for (auto _ : state) benchmark::DoNotOptimize(urlEncode(value));
}
BENCHMARK(shortValueUrlEncode);

}  // namespace

BENCHMARK_MAIN();
