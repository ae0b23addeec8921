#include "tools/admin/formula_check.h"

#include "parser/template_scan.h"
#include "platform/formula/formula.h"

namespace zoza::admin {

bool CheckFormula(std::string_view utf8_formula, std::string* problem) {
  if (utf8_formula.empty()) return true;  // no formula: every message passes
  std::string text(utf8_formula);
  // Each command becomes a field name of its own length, so that the compiler's offsets still
  // point into the formula as written.
  parser::ExpandCommands(&text, nullptr,
                         [](const parser::TemplateText<char>& cmd, std::string* result) {
                           *result = "Z" + std::string(cmd.text.size() - 1, 'z');
                           return false;
                         });
  platform::UniqueFormula formula;
  platform::CompileError err;
  if (platform::NSFFormulaCompileUtf8(text, formula.out(), &err) == platform::NOERROR) return true;
  size_t line = 1, column = 1;
  for (size_t i = 0; i < err.offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  *problem = "the formula does not compile: " +
             (err.text.empty() ? std::string(platform::StatusText(err.status)) : err.text) +
             " (line " + std::to_string(line) + ", column " + std::to_string(column) +
             " of the formula)";
  return false;
}

}  // namespace zoza::admin
