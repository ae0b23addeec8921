// The @function tables, one per group (control, text, text positions, lists and numbers, time,
// names, documents, lookups), and the helpers their implementations share. Tables are constant
// data; the functions are called by the evaluator on its own thread.
#pragma once

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "platform/formula/formula_eval.h"

namespace platform::formula {

std::span<const FunctionDef> ControlFunctions();
std::span<const FunctionDef> TextFunctions();
std::span<const FunctionDef> TextPositionFunctions();
std::span<const FunctionDef> ListFunctions();
std::span<const FunctionDef> TimeFunctions();
std::span<const FunctionDef> FormatFunctions();
std::span<const FunctionDef> MatchFunctions();
std::span<const FunctionDef> NameFunctions();
std::span<const FunctionDef> DocumentFunctions();
std::span<const FunctionDef> LookupFunctions();

inline FormulaValue TypeError() {
  return FormulaValue::Error(std::string(kErrIncorrectType));
}

// Applies f to every element of a text value (charging its size); a non-text value is a type
// error.
template <typename F>
FormulaValue MapText(Evaluator& ev, const FormulaValue& v, F f) {
  if (!v.is_text()) return TypeError();
  std::vector<std::string> out;
  out.reserve(v.text.size());
  size_t bytes = 0;
  for (const std::string& s : v.text) {
    bytes += s.size();
    if (!ev.Charge(1 + s.size() / 64)) return FormulaValue();
    out.push_back(f(s));
  }
  return FormulaValue::TextList(std::move(out));
}

// The first element of a number value as an integer-valued double; false for other types.
bool FirstNumber(const FormulaValue& v, double* out);

// A count or position argument as an integer: rounded, NaN as 0, and clamped far beyond any list
// or text length so that negating it or adding to it cannot overflow.
inline long ToLong(double d) {
  if (!(d == d)) return 0;
  if (d > 1e15) return 1000000000000000L;
  if (d < -1e15) return -1000000000000000L;
  return std::lround(d);
}

// True when one of the arguments is the keyword `kw`.
bool HasKeyword(const std::vector<FormulaValue>& args, std::string_view kw);

// Elements of a value as texts, for functions that accept any type (numbers in general form).
std::vector<std::string> AsTexts(const FormulaValue& v);

}  // namespace platform::formula
