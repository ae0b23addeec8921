// libFuzzer target for the template command syntax: any text (UTF-8, or the same bytes as UTF-16
// code units), with or without a data span, gives commands that lie inside it with their tags
// outside data, parameters that are pieces of their command, and a scan loop that ends.
//
// Input: byte 0 picks the code unit type and whether results are data; bytes 1 and 2 mark a data
// span (in per cent of the text); the rest is the template.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "parser/template_scan.h"

namespace {

using namespace parser;
using zfuzz::Check;

constexpr std::string_view kKeys[] = {
    "NoCache=", "name=", "key=", "view=", "db=", "field=", "list=", "text=", "file=", "fromfield="};

template <class C>
void Run(const std::basic_string<C>& original, size_t span_begin, size_t span_end,
         bool results_are_data) {
  LiteralSpans spans;
  spans.Add(span_begin, span_end);
  TemplateText<C> t(original, &spans);
  size_t start = 0, end = 0;
  if (GETTAGS(t, &start, &end)) {
    Check(start + 3 <= end && end <= original.size(), "a command lies inside the text");
    Check(original[start] == C('(') && original[end - 1] == C(')'), "a command has its tags");
    Check(!t.IsData(start, 2) && !t.IsData(end - 2, 2), "tags are never data");
    const TemplateText<C> command = t.Sub(start, end - start);
    const int code = GETCOMMAND(command);
    Check(code >= kCmdUserDefined && code <= kCmdTime, "a command code");
    for (std::string_view key : kKeys) {
      std::basic_string<C> value;
      if (GETNAMEDPARAM(key, command, &value)) {
        Check(value.size() <= command.text.size(), "a value is part of its command");
      }
    }
  }
  std::basic_string<C> text = original;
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
  for (auto [b, e] : spans.spans()) Check(b < e && e <= text.size(), "spans stay inside");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
  size_t a = text.size() * (data[1] % 101) / 100, b = text.size() * (data[2] % 101) / 100;
  if (a > b) std::swap(a, b);
  const bool data_results = (data[0] & 2) != 0;
  if (data[0] & 1) {
    Run(std::u16string(text.begin(), text.end()), a, b, data_results);
  } else {
    Run(text, a, b, data_results);
  }
  return 0;
}
