/*
 * Resolves an @function name to its table entry across every group and provides argument helpers
 * the implementations share. FindFunction indexes all groups once, on its first call; FirstNumber,
 * HasKeyword and AsTexts only read the values they are given.
 */
#include "platform/formula/formula_functions.h"

#include <cmath>
#include <unordered_map>

#include "platform/formula/formula_text.h"

namespace platform::formula {

const FunctionDef* FindFunction(std::string_view name) {
  // The index is built once as a function-local static, so its initialisation is thread-safe, and
  // is never freed; its keys view the constant table names. For a repeated name emplace keeps the
  // entry from the earlier group.
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, const FunctionDef*>();
    for (auto group : {ControlFunctions(), TextFunctions(), TextPositionFunctions(),
                       ListFunctions(), TimeFunctions(), FormatFunctions(), MatchFunctions(),
                       NameFunctions(), DocumentFunctions(), LookupFunctions()}) {
      for (const FunctionDef& def : group) t->emplace(def.name, &def);
    }
    return t;
  }();
  auto it = table->find(name);
  return it == table->end() ? nullptr : it->second;
}

bool FirstNumber(const FormulaValue& v, double* out) {
  if (!v.is_number()) return false;
  *out = v.number[0];
  // NaN or infinity is still written to out but reported as false.
  return std::isfinite(*out);
}

bool HasKeyword(const std::vector<FormulaValue>& args, std::string_view kw) {
  for (const FormulaValue& a : args) {
    if (!a.keyword) continue;
    for (const std::string& k : a.text) {
      if (k == kw) return true;
    }
  }
  return false;
}

std::vector<std::string> AsTexts(const FormulaValue& v) {
  if (v.is_text()) return v.text;
  std::vector<std::string> out;
  for (double d : v.number) out.push_back(NumberToText(d));
  return out;
}

}  // namespace platform::formula
