// Operators. Lists combine pair-wise (the shorter list repeats its last element) or, for the
// permuted operators (*+, *=, ...), in every combination: l1[1] with each of l2, then l1[2], ...
// A comparison yields one 1 or 0: 1 when any pair satisfies it.
#include <cmath>

#include "platform/formula/formula_eval.h"
#include "platform/formula/formula_limits.h"
#include "platform/formula/formula_text.h"
#include "platform/formula/formula_time.h"

namespace platform::formula {
namespace {

FormulaValue TypeError() {
  return FormulaValue::Error(std::string(kErrIncorrectType));
}

bool IsPermuted(Op op) {
  switch (op) {
    case Op::kPermAdd:
    case Op::kPermSub:
    case Op::kPermMul:
    case Op::kPermDiv:
    case Op::kPermEq:
    case Op::kPermNe:
    case Op::kPermLt:
    case Op::kPermGt:
    case Op::kPermLe:
    case Op::kPermGe:
      return true;
    default:
      return false;
  }
}

// The plain operator behind a permuted one.
Op Base(Op op) {
  switch (op) {
    case Op::kPermAdd:
      return Op::kAdd;
    case Op::kPermSub:
      return Op::kSub;
    case Op::kPermMul:
      return Op::kMul;
    case Op::kPermDiv:
      return Op::kDiv;
    case Op::kPermEq:
      return Op::kEq;
    case Op::kPermNe:
      return Op::kNe;
    case Op::kPermLt:
      return Op::kLt;
    case Op::kPermGt:
      return Op::kGt;
    case Op::kPermLe:
      return Op::kLe;
    case Op::kPermGe:
      return Op::kGe;
    default:
      return op;
  }
}

// Only the six plain comparisons qualify; callers pass the Base of a permuted operator.
bool IsComparison(Op op) {
  return op == Op::kEq || op == Op::kNe || op == Op::kLt || op == Op::kGt || op == Op::kLe ||
         op == Op::kGe;
}

// The index pairs an operator visits, in order. False (after raising a limit error) when there
// would be too many.
bool Pairs(Evaluator& ev, bool permuted, size_t na, size_t nb,
           std::vector<std::pair<size_t, size_t>>* out) {
  // Pair-wise visits max(na, nb) pairs, with the shorter list repeating its last index; permuted
  // visits na*nb. The division check catches size_t overflow of the product. E.g. na=3, nb=2
  // pair-wise gives (0,0),(1,1),(2,1).
  size_t n = permuted ? na * nb : std::max(na, nb);
  if ((permuted && nb != 0 && n / nb != na) || n > kMaxListElements) {
    ev.LimitError("Formula list exceeds the element limit");
    return false;
  }
  // One step is charged per pair before the pair list is built.
  if (!ev.Charge(n)) return false;
  out->reserve(n);
  if (permuted) {
    for (size_t i = 0; i < na; ++i) {
      for (size_t j = 0; j < nb; ++j) out->emplace_back(i, j);
    }
  } else {
    // The min clamps make the shorter list repeat its last element, which needs both sizes to be
    // at least 1.
    for (size_t k = 0; k < n; ++k) out->emplace_back(std::min(k, na - 1), std::min(k, nb - 1));
  }
  return true;
}

// Turns a three-way result into the truth of one comparison; a cmp of 2 (unordered numbers)
// satisfies only !=.
bool Holds(Op op, int cmp) {
  switch (op) {
    case Op::kEq:
      return cmp == 0;
    case Op::kNe:
      return cmp != 0;
    case Op::kLt:
      return cmp < 0;
    case Op::kGt:
      return cmp > 0;
    case Op::kLe:
      return cmp <= 0;
    case Op::kGe:
      return cmp >= 0;
    default:
      return false;
  }
}

int Sign(double d) {
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// Visits pairs in order and returns 1 at the first pair that satisfies op, or 0 when none does.
// E.g. (1:5) = (2:5) compares 1 with 2, then 5 with 5, and yields 1.
FormulaValue Compare(Evaluator& ev, Op op, bool permuted, const FormulaValue& a,
                     const FormulaValue& b) {
  if (a.type != b.type) {
    // A field the note does not have compares false with anything rather than failing.
    if (a.unavailable || b.unavailable) return FormulaValue::Bool(false);
    return TypeError();
  }
  std::vector<std::pair<size_t, size_t>> pairs;
  if (!Pairs(ev, permuted, a.size(), b.size(), &pairs)) return FormulaValue();
  for (auto [i, j] : pairs) {
    int cmp = 0;
    switch (a.type) {
      case FormulaType::kText:
        if (op == Op::kEq || op == Op::kNe) {
          cmp = a.text[i] == b.text[j] ? 0 : 1;  // equality is exact and case-sensitive
        } else {
          // Ordering uses collation, charged at one step per 64 bytes of the left text.
          if (!ev.Charge(a.text[i].size() / 64)) return FormulaValue();
          cmp = CollateCompare(a.text[i], b.text[j]);
        }
        break;
      case FormulaType::kNumber:
        if (std::isnan(a.number[i]) || std::isnan(b.number[j])) {
          cmp = 2;  // unordered: only != holds
          // For any operator but !=, a NaN pair is skipped, so it can never make the result true.
          if (op != Op::kNe) continue;
        } else {
          cmp = Sign(a.number[i] - b.number[j]);
          if (a.number[i] == b.number[j]) cmp = 0;
        }
        break;
      case FormulaType::kTime:
        cmp = formula::Compare(a.time[i], b.time[j]);
        break;
      case FormulaType::kError:
        return a;
    }
    if (Holds(op, cmp)) return FormulaValue::Bool(true);
  }
  return FormulaValue::Bool(false);
}

// Allowed combinations are number with number for + - * /, text + text (per-pair concatenation),
// time + or - number of seconds, number + time, and time - time. Any other combination is a type
// error.
FormulaValue Arithmetic(Evaluator& ev, Op op, bool permuted, const FormulaValue& a,
                        const FormulaValue& b) {
  FormulaType ta = a.type, tb = b.type;
  bool numbers = ta == FormulaType::kNumber && tb == FormulaType::kNumber;
  bool texts = ta == FormulaType::kText && tb == FormulaType::kText && op == Op::kAdd;
  bool time_num =
      ta == FormulaType::kTime && tb == FormulaType::kNumber && (op == Op::kAdd || op == Op::kSub);
  bool num_time = ta == FormulaType::kNumber && tb == FormulaType::kTime && op == Op::kAdd;
  bool time_time = ta == FormulaType::kTime && tb == FormulaType::kTime && op == Op::kSub;
  if (!numbers && !texts && !time_num && !num_time && !time_time) return TypeError();

  std::vector<std::pair<size_t, size_t>> pairs;
  if (!Pairs(ev, permuted, a.size(), b.size(), &pairs)) return FormulaValue();
  if (texts) {
    std::vector<std::string> out;
    out.reserve(pairs.size());
    size_t bytes = 0;
    for (auto [i, j] : pairs) {
      // The running byte total is checked against kMaxValueBytes before each joined string is
      // built. The work is charged at one step per 64 bytes afterwards.
      bytes += a.text[i].size() + b.text[j].size();
      if (bytes > kMaxValueBytes) return ev.LimitError("Formula value exceeds the size limit");
      out.push_back(a.text[i] + b.text[j]);
    }
    if (!ev.Charge(bytes / 64)) return FormulaValue();
    return FormulaValue::TextList(std::move(out));
  }
  if (numbers || time_time) {
    std::vector<double> out;
    out.reserve(pairs.size());
    for (auto [i, j] : pairs) {
      if (time_time) {
        // Time minus time yields a number of seconds for each pair.
        out.push_back(DifferenceSeconds(a.time[i], b.time[j]));
        continue;
      }
      double x = a.number[i], y = b.number[j];
      switch (op) {
        case Op::kAdd:
          out.push_back(x + y);
          break;
        case Op::kSub:
          out.push_back(x - y);
          break;
        case Op::kMul:
          out.push_back(x * y);
          break;
        // Only division reaches the default case. A zero divisor ends the whole operation with an
        // error value instead of producing an infinity.
        default:
          if (y == 0) return FormulaValue::Error("Division by zero");
          out.push_back(x / y);
          break;
      }
    }
    return FormulaValue::NumberList(std::move(out));
  }
  std::vector<TIMEDATE> out;
  out.reserve(pairs.size());
  for (auto [i, j] : pairs) {
    TIMEDATE t = time_num ? a.time[i] : b.time[j];
    double secs = time_num ? b.number[j] : a.number[i];
    // NaN, infinities and magnitudes above 1e12 seconds are rejected before rounding to long.
    if (!std::isfinite(secs) || std::fabs(secs) > 1e12) {
      return FormulaValue::Error("Time or date is out of range");
    }
    if (op == Op::kSub) secs = -secs;
    // E.g. adding 90061.4 seconds moves a date-only value by 1 day (90061 / 86400 truncates toward
    // zero, so -90000 moves it back 1 day). The same number moves a date-time by 90061 seconds.
    long whole = std::lround(secs);
    // A date has no time of day: it moves by the whole days in the seconds.
    bool ok =
        IsDateOnly(t) ? Adjust(&t, 0, 0, whole / 86400, 0, 0, 0) : Adjust(&t, 0, 0, 0, 0, 0, whole);
    if (!ok) return FormulaValue::Error("Time or date is out of range");
    out.push_back(t);
  }
  return FormulaValue::TimeList(std::move(out));
}

// ':' joins two values of the same type and the same keyword setting. The result keeps a's other
// attributes, and unavailable is cleared because the joined value exists.
FormulaValue Concatenate(Evaluator& ev, const FormulaValue& a, const FormulaValue& b) {
  if (a.type != b.type) return TypeError();
  if (a.keyword != b.keyword) return TypeError();
  if (a.size() + b.size() > kMaxListElements)
    return ev.LimitError("Formula list exceeds the element limit");
  if (!ev.Charge(a.size() + b.size())) return FormulaValue();
  FormulaValue out = a;
  out.unavailable = false;
  // All three element vectors are appended, which covers whichever one the value's type uses.
  out.text.insert(out.text.end(), b.text.begin(), b.text.end());
  out.number.insert(out.number.end(), b.number.begin(), b.number.end());
  out.time.insert(out.time.end(), b.time.begin(), b.time.end());
  return out;
}

}  // namespace

// Errors pass through. ! yields the negated truth of the value, or the error Truth reports. Unary
// operators otherwise need numbers: - negates every element and any other operator returns the
// numbers unchanged.
FormulaValue ApplyUnary(Evaluator& ev, Op op, FormulaValue v) {
  if (v.is_error()) return v;
  if (op == Op::kNot) {
    FormulaValue err;
    bool t = Truth(v, &err);
    if (err.is_error()) return err;
    return FormulaValue::Bool(!t);
  }
  if (!v.is_number()) return TypeError();
  if (!ev.Charge(v.size())) return FormulaValue();
  if (op == Op::kSub) {
    for (double& d : v.number) d = -d;
  }
  return v;
}

// A left error wins over a right one. & and | take the truth of both operands, which are already
// computed, so nothing is short-circuited here. All remaining operators map to their base and go
// to comparison or arithmetic.
FormulaValue ApplyBinary(Evaluator& ev, Op op, const FormulaValue& a, const FormulaValue& b) {
  if (a.is_error()) return a;
  if (b.is_error()) return b;
  if (op == Op::kColon) return Concatenate(ev, a, b);
  if (op == Op::kAnd || op == Op::kOr) {
    FormulaValue err;
    bool x = Truth(a, &err);
    if (err.is_error()) return err;
    bool y = Truth(b, &err);
    if (err.is_error()) return err;
    return FormulaValue::Bool(op == Op::kAnd ? (x && y) : (x || y));
  }
  bool permuted = IsPermuted(op);
  Op base = Base(op);
  if (IsComparison(base)) return Compare(ev, base, permuted, a, b);
  return Arithmetic(ev, base, permuted, a, b);
}

}  // namespace platform::formula
