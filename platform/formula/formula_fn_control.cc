// Control and type functions: @If, @Do, @Return, @Select, @True/@False, @Error/@IsError,
// @IsAvailable/@IsUnavailable, @DeleteField, the type tests and @Environment.
#include <cmath>

#include "platform/base/settings.h"
#include "platform/formula/formula_functions.h"
#include "platform/text/translate.h"

namespace platform::formula {
namespace {

// @If(c1; a1; ...; cN; aN; else): only the chosen branch is evaluated.
FormulaValue If(Evaluator& ev, const Node& call) {
  const auto& k = call.kids;
  // The last argument is the else branch, so the count must be odd. With 5 arguments, conditions
  // sit at 0 and 2, answers at 1 and 3, and the else at 4. The loop test i + 1 < k.size() stops
  // before index 4.
  if (k.size() % 2 == 0) return FormulaValue::Error("@If requires an odd number of arguments");
  for (size_t i = 0; i + 1 < k.size(); i += 2) {
    FormulaValue c = ev.Eval(*k[i]);
    // When evaluating a condition stops the evaluator, that condition's value is passed up without
    // being tested for truth.
    if (ev.stopped()) return c;
    FormulaValue err;
    // Truth reports a condition it cannot interpret through err. That error becomes the result
    // instead of a branch being chosen.
    bool t = Truth(c, &err);
    if (err.is_error()) return err;
    if (t) return ev.Eval(*k[i + 1]);
  }
  // No condition was true, so only the final argument is evaluated.
  return ev.Eval(*k.back());
}

// Arguments are evaluated in order and the last value is returned. Once the evaluator reports
// stopped, the loop breaks, so later arguments are never evaluated and the value from the stopping
// argument is the result.
FormulaValue Do(Evaluator& ev, const Node& call) {
  FormulaValue last;
  for (const auto& kid : call.kids) {
    last = ev.Eval(*kid);
    if (ev.stopped()) break;
  }
  return last;
}

// The single argument is evaluated once. The same value goes to ev.Return and back to the call
// site.
FormulaValue Return(Evaluator& ev, const Node& call) {
  FormulaValue v = ev.Eval(*call.kids[0]);
  ev.Return(v);
  return v;
}

// The entry below carries kLazy and kBareNameArg, so the argument arrives as an unevaluated node
// and goes straight to ev.IsAvailable.
FormulaValue IsAvailable(Evaluator& ev, const Node& call) {
  return FormulaValue::Bool(ev.IsAvailable(*call.kids[0]));
}

FormulaValue IsUnavailable(Evaluator& ev, const Node& call) {
  return FormulaValue::Bool(!ev.IsAvailable(*call.kids[0]));
}

FormulaValue True(Evaluator&, std::vector<FormulaValue>&) {
  return FormulaValue::Bool(true);
}
FormulaValue False(Evaluator&, std::vector<FormulaValue>&) {
  return FormulaValue::Bool(false);
}
FormulaValue Error(Evaluator&, std::vector<FormulaValue>&) {
  return FormulaValue::Error("@Error");
}

// Of the type tests, only this one carries kAcceptsErrors in the table below.
FormulaValue IsError(Evaluator&, std::vector<FormulaValue>& a) {
  return FormulaValue::Bool(a[0].is_error());
}
FormulaValue IsNumber(Evaluator&, std::vector<FormulaValue>& a) {
  return FormulaValue::Bool(a[0].is_number());
}
FormulaValue IsText(Evaluator&, std::vector<FormulaValue>& a) {
  return FormulaValue::Bool(a[0].is_text());
}
FormulaValue IsTime(Evaluator&, std::vector<FormulaValue>& a) {
  return FormulaValue::Bool(a[0].is_time());
}

// Outside "FIELD x := @DeleteField" (which the assignment handles) it is just "".
FormulaValue DeleteField(Evaluator&, std::vector<FormulaValue>&) {
  return FormulaValue::Text("");
}

// @Select(n; v1; ...; vN): the n-th value; past the end, the last.
FormulaValue Select(Evaluator&, std::vector<FormulaValue>& a) {
  // a[0] holds the position, so value v_i sits at a[i] and no offset is needed. For @Select(5;
  // "a"; "b"), a.size() is 3 and idx = min(5, 2) = 2, which gives "b".
  double n;
  if (!FirstNumber(a[0], &n)) return TypeError();
  long i = ToLong(n);
  if (i < 1) return FormulaValue::Error("@Select: the position must be 1 or more");
  size_t idx = std::min<size_t>(static_cast<size_t>(i), a.size() - 1);
  // The chosen value is moved out of the argument vector rather than copied.
  return std::move(a[idx]);
}

// @Environment(name): the notes.ini variable "$name" ("" when absent).
FormulaValue Environment(Evaluator& ev, std::vector<FormulaValue>& a) {
  // MapText applies the lookup to each element of the name. The "$" is prepended after conversion
  // to LMBCS, and the result is converted back to UTF-8.
  return MapText(ev, a[0], [](const std::string& name) {
    return LmbcsToUtf8(
        GetEnvironmentValue(std::string("$").append(Utf8ToLmbcs(name))).value_or(""));
  });
}

// Eager entries give the function in the fifth slot. Lazy entries put nullptr there and the
// node-based function in the sixth. The trailing flag marks side effects such as
// FORMULA_MODIFIES_NOTE. ALL, YES and SUCCESS are aliases of True, and NO is an alias of False.
constexpr FunctionDef kDefs[] = {
    {"IF", 3, 255, kLazy, nullptr, If},
    {"DO", 1, 255, kLazy, nullptr, Do},
    {"RETURN", 1, 1, kLazy, nullptr, Return},
    {"ISAVAILABLE", 1, 1, kLazy | kBareNameArg, nullptr, IsAvailable},
    {"ISUNAVAILABLE", 1, 1, kLazy | kBareNameArg, nullptr, IsUnavailable},
    {"TRUE", 0, 0, 0, True},
    {"ALL", 0, 0, 0, True},  // "SELECT @All"
    {"YES", 0, 0, 0, True},
    {"SUCCESS", 0, 0, 0, True},
    {"FALSE", 0, 0, 0, False},
    {"NO", 0, 0, 0, False},
    {"ERROR", 0, 0, 0, Error},
    {"ISERROR", 1, 1, kAcceptsErrors, IsError},
    {"ISNUMBER", 1, 1, 0, IsNumber},
    {"ISTEXT", 1, 1, 0, IsText},
    {"ISTIME", 1, 1, 0, IsTime},
    {"DELETEFIELD", 0, 0, 0, DeleteField, nullptr, {}, FORMULA_MODIFIES_NOTE},
    {"SELECT", 2, 255, 0, Select},
    {"ENVIRONMENT", 1, 1, 0, Environment, nullptr, {}, FORMULA_READS_ENVIRONMENT},
};

}  // namespace

std::span<const FunctionDef> ControlFunctions() {
  return kDefs;
}

}  // namespace platform::formula
