// The command syntax of the signature template language: the one command finder and parameter
// reader of the tree. The extension's scanner (FINDCOMMAND and its dispatcher) and the
// administration tools' checks both read templates through it, so a command the tools accept is
// read the same way when a message is signed.
//
// A template is text in which commands stand between the start tag "(!" and the end tag "!)".
//   - GETTAGS finds the next command to run: the LAST "(!" of the text and the first "!)" at or
//     after it ("(!)" is already a complete command). Commands therefore run from the end of the
//     text towards its start, and a command written inside another command's parameters runs
//     first; its result becomes part of the outer command's text. A last "(!" without an "!)"
//     after it means there is no command, even when complete commands stand before it.
//   - GETCOMMAND names the command: the first entry of the command table whose name occurs
//     anywhere in the command text, case-sensitively (so a `!formula` that mentions `!field`
//     counts as `!field`, and `!Field` is no table command at all).
//   - GETNAMEDPARAM reads a parameter such as `name=`: the key is the first occurrence anywhere
//     in the command (ASCII case folded only, so offsets never move), even inside another key
//     ("field=" inside "fromfield="). A quoted value runs to the next quote not preceded by a
//     backslash (backslashes stay); an unquoted one up to the first blank, ";", CR or LF after its
//     first character, which must come before the end of the command: the end tag does not end
//     a value. A backslash that is data escapes no quote of the template.
//   - ExpandCommands is the scan loop: it runs commands one after another (GETTAGS again over the
//     whole text after each one, so results are scanned like any other text) and stops after
//     kMaxScanPasses commands.
//
// Data spans. Text that comes from a message, the directory or LDAP is data: the dispatcher
// records where such results were inserted (LiteralSpans), and inside those spans no tag, command
// name or parameter key is found and no quote, blank or separator ends a value. So a Subject
// holding "(!dblookup ...!)" or '" db="' runs nothing and changes no parameter. Text from the
// administrator's own configuration has no spans and expands as written.
//
// Texts are UTF-8 (char) or UTF-16 (char16_t, the code units of an ICU UnicodeString); offsets
// count code units. Thread-safety: plain functions and values; no shared state.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parser {

inline constexpr std::string_view kStartTag = "(!";
inline constexpr std::string_view kEndTag = "!)";
// The scan loop stops after this many commands of one text: a result that keeps producing
// commands would otherwise never end.
inline constexpr int kMaxScanPasses = 1000;

// The command table: the position is the command code. Names are matched case-sensitively.
enum CommandCode : int {
  kCmdUserDefined = -1,  // not in the table: a user-defined command
  kCmdDbLookup = 0,
  kCmdNameLookup = 1,
  kCmdField = 2,
  kCmdFormula = 3,
  kCmdCrlf = 4,
  kCmdFormat = 5,
  kCmdSpace = 6,
  kCmdLdap = 7,
  kCmdInText = 8,
  kCmdUserName = 9,
  kCmdImage = 10,
  kCmdRule = 11,
  kCmdGroupMember = 12,
  kCmdTime = 13,
};
inline constexpr std::array<std::string_view, 14> kCommandNames = {
    "!dblookup", "!namelookup", "!field",    "!formula", "!crlf", "!format",      "!space",
    "!ldap",     "!intext",     "!username", "!image",   "!rule", "!groupmember", "!time",
};

// Spans [begin, end) of a text that hold data. Offsets are into the text being expanded.
class LiteralSpans {
 public:
  bool empty() const { return spans_.empty(); }
  // Marks [begin, end) as data (empty spans are ignored; touching spans merge).
  void Add(size_t begin, size_t end);
  // True when [begin, end) has a character in a span.
  bool Overlaps(size_t begin, size_t end) const;
  // The text [begin, end) was replaced by `length` characters, which are data when `literal`:
  // what the spans held of [begin, end) goes, spans after it move.
  void Replace(size_t begin, size_t end, size_t length, bool literal);
  // The same, where the parts of the new text that are data are `inserted` (counted from
  // `begin`): a result that mixes data with text of its own (list entries and separators).
  void Replace(size_t begin, size_t end, size_t length, const LiteralSpans& inserted);
  // The parts of the spans inside [begin, end), counted from `begin`.
  std::vector<std::pair<size_t, size_t>> Within(size_t begin, size_t end) const;
  const std::vector<std::pair<size_t, size_t>>& spans() const { return spans_; }

 private:
  std::vector<std::pair<size_t, size_t>> spans_;  // sorted, disjoint, not touching
};

// A view of (part of) a template text with the data spans that apply to it.
template <class C>
struct TemplateText {
  std::basic_string_view<C> text;
  const LiteralSpans* literals = nullptr;
  size_t base = 0;  // offset of text[0] in the text the spans count in

  TemplateText() = default;
  TemplateText(std::basic_string_view<C> t, const LiteralSpans* l = nullptr, size_t b = 0)
      : text(t), literals(l), base(b) {}
  // Whether any of text[pos, pos + n) is data.
  bool IsData(size_t pos, size_t n = 1) const {
    return literals != nullptr && !literals->empty() &&
           literals->Overlaps(base + pos, base + pos + n);
  }
  TemplateText Sub(size_t pos, size_t n) const {
    return TemplateText(text.substr(pos, n), literals, base + pos);
  }
};

// Finds the command to run next. False when there is none; otherwise *start is the position of
// the "(" of its start tag and *end the position just past the ")" of its end tag.
template <class C>
bool GETTAGS(const TemplateText<C>& text, size_t* start, size_t* end);

// The command code of a command text (tags included): 0 to 13, or kCmdUserDefined.
template <class C>
int GETCOMMAND(const TemplateText<C>& command);

// Why a parameter could not be read.
enum class ParamProblem {
  kNone,
  kNotFound,      // the key does not occur
  kNoEndQuote,    // a quoted value without its closing quote
  kEmpty,         // "" : a quoted value with nothing in it
  kUnterminated,  // an unquoted value that runs into the end of the command
};

// Reads the parameter `key` (written with its "=", such as "name=") of a command text (tags
// included). True with *value set and *at (when not null) its offset in the command (the value
// is a copy of the command's text there); false with *problem (when not null) saying why.
template <class C>
bool GETNAMEDPARAM(std::string_view key, const TemplateText<C>& command,
                   std::basic_string<C>* value, ParamProblem* problem = nullptr,
                   size_t* at = nullptr);

enum class ScanResult {
  kNoCommand,  // the text held no complete command: nothing ran
  kExpanded,   // commands ran until none was left
  kPassLimit,  // kMaxScanPasses commands ran and the text still holds one
};

// The scan loop over `text` (changed in place). For each command, in the order GETTAGS gives,
// calls run(command, &result) with the command text (tags included; its data spans in the
// view) and an empty result; the command is replaced by the result, which is data when run
// returns true (or, when run returns LiteralSpans, where those spans of the result say). `literals`
// (may be null when the caller keeps no data spans: results are then never data) is kept up to
// date. On kPassLimit the text keeps what it holds at that moment.
template <class C, class Run>
ScanResult ExpandCommands(std::basic_string<C>* text, LiteralSpans* literals, Run run) {
  LiteralSpans none;
  LiteralSpans* spans = literals != nullptr ? literals : &none;
  size_t start = 0, end = 0;
  if (!GETTAGS(TemplateText<C>(*text, spans), &start, &end)) return ScanResult::kNoCommand;
  for (int pass = 0; pass < kMaxScanPasses; ++pass) {
    std::basic_string<C> result;
    const auto data = run(
        TemplateText<C>(std::basic_string_view<C>(*text).substr(start, end - start), spans, start),
        &result);
    text->replace(start, end - start, result);
    if (literals != nullptr) literals->Replace(start, end, result.size(), data);
    if (!GETTAGS(TemplateText<C>(*text, spans), &start, &end)) return ScanResult::kExpanded;
  }
  return ScanResult::kPassLimit;
}

}  // namespace parser
