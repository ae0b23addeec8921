// `!formula`: a formula evaluated against the message.
//
// Where the formula comes from decides what it may do:
//   - "text=" is the administrator's formula. Message data inside it (a `!field` written in the
//     formula) is escaped into text constants, so the message adds values, never code; the
//     formula itself may do whatever formulas do.
//   - "fromfield=" takes the whole formula from an item of the message: code written by whoever
//     sent the mail. It runs only when its compiled form cannot change the note or notes.ini,
//     open a database or a view, or read the directory or notes.ini; otherwise it is refused and
//     logged. One longer than its read limit is refused too: a formula cut short may mean
//     something else than the one written.
//
// The log texts are the system's own, kept letter for letter ("computeevalute",
// "invalidunknown").
#include <string>

#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "parser/commands.h"
#include "parser/data_escape.h"
#include "parser/lookup_text.h"
#include "platform/formula/formula.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace parser {
namespace {
using namespace platform;

// What a formula taken from the message must not be able to do.
constexpr DWORD kRefusedInMessageFormulas = FORMULA_MODIFIES_NOTE | FORMULA_USES_VIEWS |
                                            FORMULA_USES_DIRECTORY | FORMULA_READS_ENVIRONMENT |
                                            FORMULA_MODIFIES_ENVIRONMENT;

// Resolves the backslash escapes of the template's own text, leaving the data in it as it is
// (a backslash in a Subject escapes nothing), and moves the data spans along. False when an
// escape is invalid, as a whole-text unescape would fail; an escape never reaches into data.
bool UnescapeOutsideData(icu::UnicodeString* text, LiteralSpans* data) {
  if (data->empty()) {
    *text = text->unescape();
    return !text->isEmpty();
  }
  icu::UnicodeString out;
  LiteralSpans moved;
  const auto& spans = data->spans();
  size_t next = 0;  // the first span at or after i
  int32_t i = 0;
  while (i < text->length()) {
    if (next < spans.size() && static_cast<size_t>(i) == spans[next].first) {
      const int32_t end = static_cast<int32_t>(spans[next].second);
      const size_t begin = static_cast<size_t>(out.length());
      out.append(*text, i, end - i);
      moved.Add(begin, static_cast<size_t>(out.length()));
      i = end;
      ++next;
      continue;
    }
    const int32_t limit =
        next < spans.size() ? static_cast<int32_t>(spans[next].first) : text->length();
    if ((*text)[i] != u'\\') {
      out.append((*text)[i]);
      ++i;
      continue;
    }
    const icu::UnicodeString segment = text->tempSubString(i, limit - i);
    int32_t offset = 1;  // just after the backslash
    const UChar32 c = segment.unescapeAt(offset);
    if (c < 0) return false;
    out.append(c);
    i += offset;
  }
  *text = out;
  *data = moved;
  return true;
}

// The first entry of a text-list result, with stored line breaks (NUL) as CR LF. Every other
// result type fails: formulas end in @Text to give text.
bool WriteResult(const FormulaResult& result, icu::UnicodeString* text) {
  switch (result.type) {
    case TYPE_TEXT_LIST:
      if (result.value.text.empty()) return false;
      *text = NulLinesToUnicode(Utf8ToLmbcs(result.value.text.front()));
      return true;
    case TYPE_TEXT:
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME:
    case TYPE_TIME_RANGE:
      return false;
    case TYPE_INVALID_OR_UNKNOWN:
      zodi::LogLine(1, "WriteResult-Formula returned invalidunknown %d", 0, 0, result.type);
      return false;
    default:
      zodi::LogLine(1, "WriteResult-Formula returned unknown %d", 0, 0, result.type);
      return false;
  }
}

// Compiles `lmbcs` and evaluates it against the note; false (logged) when it does not compile,
// does something of `refused`, cannot be evaluated or gives no text.
bool RunLookupFormula(NOTEHANDLE note, const std::string& lmbcs, DWORD refused,
                      icu::UnicodeString* text) {
  const std::string shown = LmbcsToUtf8(lmbcs);
  UniqueFormula formula;
  CompileError error;
  if (STATUS st = NSFFormulaCompile(lmbcs, formula.out(), &error)) {
    zodi::LogLine(1, "RunLookupFormula-Failed to compile formula:%s", 0, st, shown.c_str());
    return false;
  }
  if ((NSFFormulaGetFlags(formula.get()) & refused) != 0) {
    zodi::LogLine(1,
                  "RunLookupFormula-Formula from the message may change the note or read "
                  "databases, the directory or notes.ini: not run - %s",
                  0, 0, shown.c_str());
    return false;
  }
  UniqueCompute compute;
  if (STATUS st = NSFComputeStart(formula.get(), compute.out())) {
    zodi::LogLine(1, "RunLookupFormula-Failed to computestart formula", 0, st);
    return false;
  }
  FormulaResult result;
  if (STATUS st = NSFComputeEvaluate(compute.get(), note, &result, nullptr, nullptr)) {
    zodi::LogLine(1, "RunLookupFormula-Failed to computeevalute formula - %s", 0, st,
                  shown.c_str());
    return false;
  }
  if (result.type == TYPE_INVALID_OR_UNKNOWN) {
    zodi::LogLine(1, "RunLookupFormula-Invalid Result Handle - %s", 0, 0, shown.c_str());
    return false;
  }
  return WriteResult(result, text);
}

}  // namespace

bool Parser::DoFormula(const ScanContext& scan, const TemplateText<char16_t>& command,
                       CommandResult* result) {
  icu::UnicodeString formula;
  LiteralSpans data;
  DWORD refused = 0;
  if (!GETNAMEDPARAM("text=", command, &formula, &data)) {
    icu::UnicodeString field;
    if (GETNAMEDPARAM("fromfield=", command, &field)) {
      const std::string item = UnicodeToLmbcs(field);
      const std::string stored = NSFItemGetTextString(scan.note, item).value_or(std::string());
      if (stored.size() >= zodi::kFormulaBuffer) {
        zodi::LogLine(1, "DOFORMULA-Formula in field %s is longer than %d bytes: not run", 0, 0,
                      LmbcsToUtf8(item).c_str(), static_cast<int>(zodi::kFormulaBuffer - 1));
        return false;
      }
      formula = LmbcsToUnicode(stored);
      refused = kRefusedInMessageFormulas;
    }
  }
  if (formula.isEmpty()) {
    zodi::LogLine(0, "DOFORMULA-Param-text-FAILED", 0, 0);
    return false;
  }
  icu::UnicodeString esc;
  if (GETNAMEDPARAM("esc=", command, &esc) && esc.startsWith(u"1", 1) &&
      !UnescapeOutsideData(&formula, &data)) {
    formula.remove();
  }
  std::u16string code(formula.getBuffer(), static_cast<size_t>(formula.length()));
  EscapeDataForFormula(&code, data);
  icu::UnicodeString text;
  if (!RunLookupFormula(
          scan.note,
          UnicodeToLmbcs(icu::UnicodeString(code.data(), static_cast<int32_t>(code.size()))),
          refused, &text)) {
    return false;
  }
  result->text = text;
  result->data = true;
  return true;
}

}  // namespace parser
