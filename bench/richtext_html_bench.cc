// HTML <-> rich text: what authoring (HTML -> records) and viewing or mail export (records ->
// HTML and text) cost by document size. The documents are signature-like HTML repeated: styled
// paragraphs, a link, a two-by-two table and a face of the font table.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_check.h"
#include "tools/richtext/richtext.h"

namespace {

std::string BuildHtml(size_t size) {
  const std::string block =
      "<p>Jane <b>Doe</b> &middot; <i>Sales</i> &middot; <font face=\"Verdana\" color=\"#0000ff\">"
      "Acme GmbH</font><br>Phone +49 30 1234567 &middot; <a href=\"https://acme.example/\">"
      "acme.example</a></p><table border=\"1\"><tr><td>Grüße</td><td>aus Berlin</td></tr>"
      "<tr><td colspan=\"2\">Registered office: Berlin, HRB 12345</td></tr></table>\n";
  std::string html;
  while (html.size() < size) html += block;
  return html;
}

void BM_HtmlToRichText(benchmark::State& state) {
  const std::string html = BuildHtml(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    rtconv::Document doc;
    bench::Check(rtconv::HtmlToRichText(html, {}, &doc));
    benchmark::DoNotOptimize(doc.records.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlToRichText)
    ->Arg(50 << 10)
    ->Arg(500 << 10)
    ->Arg(5 << 20)
    ->Unit(benchmark::kMillisecond);

void BM_RichTextToHtml(benchmark::State& state) {
  const std::string html = BuildHtml(static_cast<size_t>(state.range(0)));
  rtconv::Document doc;
  bench::Check(rtconv::HtmlToRichText(html, {}, &doc));
  for (auto _ : state) {
    rtconv::HtmlResult shown;
    bench::Check(rtconv::RichTextToHtml(doc, rtconv::ImageLinks::kContentId, &shown));
    benchmark::DoNotOptimize(shown.html.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.records.size()));
}
BENCHMARK(BM_RichTextToHtml)
    ->Arg(50 << 10)
    ->Arg(500 << 10)
    ->Arg(5 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
