// Fuzz target for the command finder, the command table, the parameter reader and the scan loop,
// over any text with any data span. What must hold:
//   - a command found lies inside the text, starts with "(!" and ends with "!)" that are not data,
//     and no template "(!" follows its start;
//   - a parameter value is a piece of the command;
//   - the UTF-8 and the UTF-16 forms of the same text give the same answers;
//   - the scan loop ends, and its data spans stay sorted, apart and inside the text.
// Input: two bytes that place the data span (as fractions of the text), then the text.
//
// CTest replays the seeds in fuzz/template_scan (each also cut at every length). To fuzz, build
// with clang and -DZ_FUZZ=ON and run build/.../bin/template_scan_fuzz parser/fuzz/template_scan.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parser/template_scan.h"

namespace parser {
namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kKeys[] = {
    "name=", "key=", "db=", "field=", "list=", "NoCache=", "text=", "fromfield=", "x="};

struct Answers {
  bool found = false;
  size_t start = 0, end = 0;
  int code = 0;
  std::string params;  // each parameter's answer, widened back to bytes
};

template <class C>
Answers Probe(std::basic_string_view<C> text, const LiteralSpans& spans) {
  const TemplateText<C> t(text, &spans);
  Answers a;
  a.found = GETTAGS(t, &a.start, &a.end);
  if (!a.found) return a;
  Check(a.start + 3 <= a.end && a.end <= text.size());
  Check(text[a.start] == C('(') && text[a.start + 1] == C('!') && !t.IsData(a.start, 2));
  Check(text[a.end - 2] == C('!') && text[a.end - 1] == C(')') && !t.IsData(a.end - 2, 2));
  for (size_t i = a.start + 1; i + 1 < text.size(); ++i) {
    Check(!(text[i] == C('(') && text[i + 1] == C('!') && !t.IsData(i, 2)));
  }
  const TemplateText<C> command = t.Sub(a.start, a.end - a.start);
  a.code = GETCOMMAND(command);
  Check(a.code >= kCmdUserDefined && a.code < static_cast<int>(kCommandNames.size()));
  for (std::string_view key : kKeys) {
    std::basic_string<C> value;
    ParamProblem why = ParamProblem::kNone;
    if (GETNAMEDPARAM(key, command, &value, &why)) {
      Check(why == ParamProblem::kNone && command.text.find(value) != command.text.npos);
      for (C c : value) a.params.push_back(static_cast<char>(c));
    } else {
      Check(why != ParamProblem::kNone);
      a.params.push_back(static_cast<char>('0' + static_cast<int>(why)));
    }
    a.params.push_back('\n');
  }
  return a;
}

void CheckSpans(const LiteralSpans& spans, size_t size) {
  size_t last = 0;
  for (auto [b, e] : spans.spans()) {
    Check(b >= last && b < e && e <= size);
    last = e + 1;  // touching spans are merged
  }
}

}  // namespace
}  // namespace parser

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace parser;
  if (size < 2) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t a = data[0] * text.size() / 255, b = data[1] * text.size() / 255;
  if (a > b) std::swap(a, b);
  LiteralSpans spans;
  spans.Add(a, b);

  // Each byte widened to one UTF-16 unit: the same offsets, so the same answers.
  std::u16string wide;
  for (unsigned char c : text) wide.push_back(c);
  const Answers narrow_answers = Probe<char>(text, spans);
  const Answers wide_answers = Probe<char16_t>(wide, spans);
  Check(narrow_answers.found == wide_answers.found && narrow_answers.start == wide_answers.start &&
        narrow_answers.end == wide_answers.end && narrow_answers.code == wide_answers.code &&
        narrow_answers.params == wide_answers.params);

  // The scan loop, with results that sometimes are data and sometimes hold commands again.
  std::string scanned = text;
  LiteralSpans scan_spans = spans;
  int runs = 0;
  ExpandCommands(&scanned, &scan_spans, [&](const TemplateText<char>& cmd, std::string* out) {
    ++runs;
    std::string value;
    if (GETNAMEDPARAM("name=", cmd, &value)) *out = value;
    if (cmd.text.size() % 3 == 0) *out += "(!x!)";
    CheckSpans(*cmd.literals, scanned.size());
    return cmd.text.size() % 2 == 0;
  });
  Check(runs <= kMaxScanPasses);
  CheckSpans(scan_spans, scanned.size());
  return 0;
}
