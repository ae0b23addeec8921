// libFuzzer target for the template command syntax: any text (UTF-8, and the same bytes as UTF-16
// code units), with or without a data span, gives commands that lie inside it with their tags
// outside data and no template start tag after theirs, parameters that are pieces of their
// command, the same answers in both code unit types, and a scan loop that ends with its data
// spans sorted, apart and inside the text.
//
// Input: byte 0 says whether results are data; bytes 1 and 2 mark a data span (in per cent of the
// text); the rest is the template.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "fuzz/fuzz_support.h"
#include "parser/template_scan.h"

namespace {

using namespace parser;
using zfuzz::Check;

constexpr std::string_view kKeys[] = {
    "NoCache=", "name=", "key=", "view=", "db=", "field=", "list=", "text=", "file=", "fromfield="};

// What the finder and the reader answer, comparable across code unit types.
struct Answers {
  bool found = false;
  size_t start = 0, end = 0;
  int code = 0;
  std::u16string params;  // each parameter's value or problem, one per line
  bool operator==(const Answers&) const = default;
};

template <class C>
Answers Probe(const std::basic_string<C>& text, const LiteralSpans& spans) {
  const TemplateText<C> t(text, &spans);
  Answers a;
  a.found = GETTAGS(t, &a.start, &a.end);
  if (!a.found) return a;
  Check(a.start + 3 <= a.end && a.end <= text.size(), "a command lies inside the text");
  Check(text[a.start] == C('(') && text[a.end - 1] == C(')'), "a command has its tags");
  Check(!t.IsData(a.start, 2) && !t.IsData(a.end - 2, 2), "tags are never data");
  for (size_t i = a.start + 1; i + 1 < text.size(); ++i) {
    Check(text[i] != C('(') || text[i + 1] != C('!') || t.IsData(i, 2),
          "the command starts at the last template start tag");
  }
  const TemplateText<C> command = t.Sub(a.start, a.end - a.start);
  a.code = GETCOMMAND(command);
  Check(a.code >= kCmdUserDefined && a.code <= kCmdTime, "a command code");
  for (std::string_view key : kKeys) {
    std::basic_string<C> value;
    ParamProblem why = ParamProblem::kNone;
    size_t at = 0;
    if (GETNAMEDPARAM(key, command, &value, &why, &at)) {
      Check(command.text.substr(at, value.size()) == value, "a value is a piece of its command");
      // Bytes as the code units they were widened to (a char may be signed).
      for (C c : value) a.params.push_back(static_cast<std::make_unsigned_t<C>>(c));
    } else {
      Check(why != ParamProblem::kNone, "a refused value says why");
      a.params.push_back(static_cast<char16_t>(u'0' + static_cast<int>(why)));
    }
    a.params.push_back(u'\n');
  }
  return a;
}

template <class C>
void Scan(std::basic_string<C> text, LiteralSpans spans, bool results_are_data) {
  int runs = 0;
  const ScanResult result =
      ExpandCommands(&text, &spans, [&](const TemplateText<C>& cmd, std::basic_string<C>* out) {
        ++runs;
        // A piece of the command itself: results may hold tags again.
        *out = std::basic_string<C>(cmd.text.substr(1, cmd.text.size() / 2));
        return results_are_data;
      });
  Check(runs <= kMaxScanPasses, "the pass limit holds");
  Check(result != ScanResult::kNoCommand || runs == 0, "no command, no run");
  size_t last = 0;
  for (auto [b, e] : spans.spans()) {
    Check(b >= last && b < e && e <= text.size(), "spans stay sorted, apart and inside");
    last = e + 1;  // touching spans merge
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
  size_t a = text.size() * (data[1] % 101) / 100, b = text.size() * (data[2] % 101) / 100;
  if (a > b) std::swap(a, b);
  LiteralSpans spans;
  spans.Add(a, b);
  // Each byte widened to one code unit keeps every offset, so both forms answer alike.
  std::u16string wide;
  for (unsigned char c : text) wide.push_back(c);
  Check(Probe(text, spans) == Probe(wide, spans), "UTF-8 and UTF-16 answer alike");
  const bool data_results = (data[0] & 2) != 0;
  Scan(text, spans, data_results);
  Scan(wide, spans, data_results);
  return 0;
}
