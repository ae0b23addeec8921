// The reply and forward header search on a 50 KB HTML reply with a 20-message quoted history:
// where the header is found (the new text is short, the usual case), and a text of the same size
// without any header (the whole text is read); beside them, the same built-in and administrator's
// markers looked for one find per marker over the visible-text separators alone, the cost that a
// search marker by marker would start from.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/reply_history.h"
#include "emailmime/reply_search.h"
#include "emailmime/reply_tables.h"

namespace {

std::u16string Utf16(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

const emailmime::ReplyMarkers& Markers() {
  static const emailmime::ReplyMarkers markers({u"=== Antwort ===", u"[Reply above this line]"},
                                               {{u"Op", u"om", u"schreef"}});
  return markers;
}

void Search(benchmark::State& state, const std::u16string& text,
            emailmime::BodyKind kind = emailmime::BodyKind::kHtml) {
  int32_t at = 0;
  for (auto _ : state) {
    at = emailmime::FindReplyHeader(text, kind, Markers());
    benchmark::DoNotOptimize(at);
  }
  state.counters["found_at"] = at;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * 2));
}

void BM_FindReplyHeader_50KB_20Quoted(benchmark::State& state) {
  Search(state, Utf16(bench::HistoryHtml(50 * 1024, 20)));
}
BENCHMARK(BM_FindReplyHeader_50KB_20Quoted)->Unit(benchmark::kMicrosecond);

// The new text fills most of the message: the header comes late.
void BM_FindReplyHeader_50KB_LateHeader(benchmark::State& state) {
  Search(state, Utf16(bench::HistoryHtml(50 * 1024, 1)));
}
BENCHMARK(BM_FindReplyHeader_50KB_LateHeader)->Unit(benchmark::kMicrosecond);

void BM_FindReplyHeader_50KB_NoHeader(benchmark::State& state) {
  Search(state, Utf16(bench::HistoryHtml(50 * 1024, 0)));
}
BENCHMARK(BM_FindReplyHeader_50KB_NoHeader)->Unit(benchmark::kMicrosecond);

// The plain-text alternative of such a message: lines of prose wrapped at 72 columns, no header.
void BM_FindReplyHeader_50KB_NoHeader_Plain(benchmark::State& state) {
  const std::u16string lines =
      u"Thanks for the figures; the quarterly plan looks fine to us, and we can\r\n"
      u"ship the second batch on Monday if the customs papers are ready.\r\n\r\n";
  std::u16string text;
  while (text.size() < 50 * 1024) text += lines;
  Search(state, text, emailmime::BodyKind::kPlain);
}
BENCHMARK(BM_FindReplyHeader_50KB_NoHeader_Plain)->Unit(benchmark::kMicrosecond);

// A short answer, then a blockquote of about 25 KB of lines `open` line `close` without any
// header, so the search reads to the end.
std::u16string QuotedHtml(const std::string& open, const std::string& line,
                          const std::string& close) {
  std::string html = "<html><body><p>Thank you, the offer is fine.</p><blockquote>\r\n";
  while (html.size() < 25 * 1024) html += open + line + close;
  return Utf16(html + "</blockquote></body></html>\r\n");
}

// The HTML part of the hook benchmark's reply (mime_bench): one-line divisions.
void BM_FindReplyHeader_25KB_QuotedDivs(benchmark::State& state) {
  Search(state,
         QuotedHtml("<div>", "The quoted history of the conversation, line after line, as sent.",
                    "</div>\r\n"));
}
BENCHMARK(BM_FindReplyHeader_25KB_QuotedDivs)->Unit(benchmark::kMicrosecond);

// The same history as paragraphs with attributes and a non-breaking space, as Outlook writes it.
void BM_FindReplyHeader_25KB_QuotedParagraphs(benchmark::State& state) {
  Search(state, QuotedHtml("<p class=\"MsoNormal\">",
                           "The quoted history of the conversation,&nbsp;line after line, as sent.",
                           "</p>\r\n"));
}
BENCHMARK(BM_FindReplyHeader_25KB_QuotedParagraphs)->Unit(benchmark::kMicrosecond);

// The plain part of the same reply: quoted lines ("> ") without a colon, which no header opens.
void BM_FindReplyHeader_25KB_QuotedPlain(benchmark::State& state) {
  const std::string line = "> The quoted history of the conversation, line after line, as sent.";
  std::string plain = "Thank you, the offer is fine.\r\n\r\nOn Friday, Customer wrote:\r\n";
  while (plain.size() < 25 * 1024) plain += line + "\r\n";
  Search(state, Utf16(plain), emailmime::BodyKind::kPlain);
}
BENCHMARK(BM_FindReplyHeader_25KB_QuotedPlain)->Unit(benchmark::kMicrosecond);

// For contrast: one find per marker over the same text without a header.
void BM_OneFindPerMarker_50KB_NoHeader(benchmark::State& state) {
  const std::u16string text = Utf16(bench::HistoryHtml(50 * 1024, 0));
  std::vector<std::u16string> markers;
  for (const auto& m : emailmime::BuiltInSourceMarkers()) markers.push_back(m.text);
  for (const auto& m : emailmime::BuiltInTextMarkers()) markers.push_back(m.text);
  for (auto _ : state) {
    size_t best = std::u16string::npos;
    for (const std::u16string& m : markers) best = std::min(best, text.find(m));
    benchmark::DoNotOptimize(best);
  }
  state.counters["markers"] = static_cast<double>(markers.size());
}
BENCHMARK(BM_OneFindPerMarker_50KB_NoHeader)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
