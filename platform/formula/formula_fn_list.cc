// List and number functions: counting, @Subset, membership, @Unique, @Sort, @Compare, and the
// arithmetic ones (@Sum, @Max, @Min, @Abs, @Round, @Integer). Membership and uniqueness compare
// exactly (case-sensitive text).
#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_set>

#include "platform/formula/formula_functions.h"
#include "platform/formula/formula_text.h"
#include "platform/formula/formula_time.h"

namespace platform::formula {
namespace {

// Only a's type drives the switch, so callers must first confirm both values share a type, as
// Member and Membership do. Text compares byte for byte, numbers with ==, and times through
// formula::Compare. Error elements never match.
bool SameElement(const FormulaValue& a, size_t i, const FormulaValue& b, size_t j) {
  switch (a.type) {
    case FormulaType::kText:
      return a.text[i] == b.text[j];
    case FormulaType::kNumber:
      return a.number[i] == b.number[j];
    case FormulaType::kTime:
      return formula::Compare(a.time[i], b.time[j]) == 0;
    case FormulaType::kError:
      return false;
  }
  return false;
}

// For each element of `a`: is it in `b`?
std::vector<bool> Membership(Evaluator& ev, const FormulaValue& a, const FormulaValue& b) {
  // Every element starts as not found. A type mismatch, or a Charge that is refused, returns the
  // vector still all false.
  std::vector<bool> in(a.size(), false);
  if (a.type != b.type) return in;
  // Large text lists on the right go into a hash set, charged a + b instead of a × b. With 3
  // elements against 20, that is a charge of 23 rather than 60.
  if (a.is_text() && b.size() > 16) {
    // The set holds views into b's strings, which stay alive for the whole call.
    std::unordered_set<std::string_view> set(b.text.begin(), b.text.end());
    if (!ev.Charge(a.size() + b.size())) return in;
    for (size_t i = 0; i < a.size(); ++i) in[i] = set.count(a.text[i]) != 0;
    return in;
  }
  if (!ev.Charge(a.size() * b.size())) return in;
  for (size_t i = 0; i < a.size(); ++i) {
    // The !in[i] test stops the inner scan at the first match.
    for (size_t j = 0; j < b.size() && !in[i]; ++j) in[i] = SameElement(a, i, b, j);
  }
  return in;
}

bool IsNull(const FormulaValue& v) {
  // A single empty text element counts as no elements for @Elements, which gives 0 where @Count
  // gives 1.
  return v.is_text() && v.text.size() == 1 && v.text[0].empty();
}

FormulaValue Elements(Evaluator&, std::vector<FormulaValue>& a) {
  return FormulaValue::Number(IsNull(a[0]) ? 0 : static_cast<double>(a[0].size()));
}
FormulaValue Count(Evaluator&, std::vector<FormulaValue>& a) {
  return FormulaValue::Number(static_cast<double>(a[0].size()));
}

// Elements [from, from + n) of v.
FormulaValue Slice(const FormulaValue& v, size_t from, size_t n) {
  // Slice copies the whole value and then cuts each list. The caller must keep from + n within the
  // size.
  FormulaValue out = v;
  out.unavailable = false;
  auto cut = [&](auto& list) { list = std::vector(list.begin() + from, list.begin() + from + n); };
  if (v.is_text()) cut(out.text);
  if (v.is_number()) cut(out.number);
  if (v.is_time()) cut(out.time);
  return out;
}

FormulaValue Subset(Evaluator&, std::vector<FormulaValue>& a) {
  double d;
  if (!FirstNumber(a[1], &d)) return TypeError();
  long n = ToLong(d);
  if (n == 0) return FormulaValue::Error("@Subset: the count must not be 0");
  size_t size = a[0].size();
  // A positive count takes elements from the front and a negative one from the back, clamped to
  // the list size. With 5 elements and n = -2, k = 2 and from = 3, giving elements 4 and 5. With n
  // = 7, all 5 are kept.
  size_t k = std::min<size_t>(static_cast<size_t>(n < 0 ? -n : n), size);
  return Slice(a[0], n > 0 ? 0 : size - k, k);
}

FormulaValue Member(Evaluator& ev, std::vector<FormulaValue>& a) {
  // The result is the 1-based position of a[0]'s first element in a[1]. It is 0 when the element
  // is absent or the types differ.
  if (a[0].type != a[1].type) return FormulaValue::Number(0);
  if (!ev.Charge(a[1].size())) return FormulaValue();
  for (size_t j = 0; j < a[1].size(); ++j) {
    if (SameElement(a[0], 0, a[1], j)) return FormulaValue::Number(static_cast<double>(j + 1));
  }
  return FormulaValue::Number(0);
}

FormulaValue IsMember(Evaluator& ev, std::vector<FormulaValue>& a) {
  std::vector<bool> in = Membership(ev, a[0], a[1]);
  // IsMember needs every element of a[0] found in a[1], while IsNotMember needs none found.
  return FormulaValue::Bool(std::all_of(in.begin(), in.end(), [](bool b) { return b; }));
}
FormulaValue IsNotMember(Evaluator& ev, std::vector<FormulaValue>& a) {
  std::vector<bool> in = Membership(ev, a[0], a[1]);
  return FormulaValue::Bool(std::none_of(in.begin(), in.end(), [](bool b) { return b; }));
}

// A random identifier such as "KXQB-7H2M0P".
std::string RandomId() {
  // Each thread gets its own generator, seeded once from std::random_device.
  thread_local std::mt19937_64 rng(std::random_device{}());
  static const char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string id;
  // Offsets 10 to 35 make the first four characters letters only. The last six draw from all 36
  // characters.
  for (int i = 0; i < 4; ++i) id.push_back(kAlnum[10 + rng() % 26]);
  id.push_back('-');
  for (int i = 0; i < 6; ++i) id.push_back(kAlnum[rng() % 36]);
  return id;
}

FormulaValue Unique(Evaluator& ev, std::vector<FormulaValue>& a) {
  // With no argument, the result is a random identifier. With one argument, duplicates are removed
  // and the order of first occurrences is kept.
  if (a.empty()) return FormulaValue::Text(RandomId());
  const FormulaValue& v = a[0];
  if (!ev.Charge(v.size())) return FormulaValue();
  FormulaValue out = v;
  out.unavailable = false;
  if (v.is_text()) {
    // seen stores views into v's strings, which a[0] keeps alive while the loop runs.
    std::unordered_set<std::string_view> seen;
    out.text.clear();
    for (const std::string& s : v.text) {
      if (seen.insert(s).second) out.text.push_back(s);
    }
  } else if (v.is_number()) {
    out.number.clear();
    for (double d : v.number) {
      // Numbers and times are checked by a linear search of the output, although the charge is
      // only v.size().
      if (std::find(out.number.begin(), out.number.end(), d) == out.number.end())
        out.number.push_back(d);
    }
  } else if (v.is_time()) {
    out.time.clear();
    for (const TIMEDATE& t : v.time) {
      if (std::find(out.time.begin(), out.time.end(), t) == out.time.end()) out.time.push_back(t);
    }
  }
  return out;
}

int TextOrder(const std::string& x, const std::string& y, bool fold) {
  // With fold, both sides are case-folded before collation.
  return fold ? CollateCompare(FoldCase(x), FoldCase(y)) : CollateCompare(x, y);
}

// Sort and Compare accept all these keywords, but only DESCENDING and CASEINSENSITIVE are read.
constexpr std::string_view kSortKeywords[] = {
    "ASCENDING",       "DESCENDING",        "CASESENSITIVE",  "CASEINSENSITIVE",
    "ACCENTSENSITIVE", "ACCENTINSENSITIVE", "PITCHSENSITIVE", "PITCHINSENSITIVE",
};

FormulaValue Sort(Evaluator& ev, std::vector<FormulaValue>& a) {
  bool descending = HasKeyword(a, "DESCENDING");
  bool fold = HasKeyword(a, "CASEINSENSITIVE");
  FormulaValue v = a[0];
  v.unavailable = false;
  size_t n = v.size();
  // The charge approximates n log n. For n = 7, log2(8) = 3, giving 7 × 4 = 28.
  if (!ev.Charge(n * (1 + static_cast<uint64_t>(std::log2(n + 1))))) return FormulaValue();
  // order flips the comparison for descending. stable_sort keeps equal elements in their input
  // order.
  auto order = [&](int c) { return descending ? c > 0 : c < 0; };
  if (v.is_text()) {
    std::stable_sort(v.text.begin(), v.text.end(), [&](const std::string& x, const std::string& y) {
      return order(TextOrder(x, y, fold));
    });
  } else if (v.is_number()) {
    std::stable_sort(v.number.begin(), v.number.end(),
                     [&](double x, double y) { return order(x < y ? -1 : (x > y ? 1 : 0)); });
  } else if (v.is_time()) {
    std::stable_sort(v.time.begin(), v.time.end(), [&](const TIMEDATE& x, const TIMEDATE& y) {
      return order(formula::Compare(x, y));
    });
  }
  return v;
}

// Pair-wise -1, 0 or 1.
FormulaValue CompareFn(Evaluator& ev, std::vector<FormulaValue>& a) {
  if (!a[0].is_text() || !a[1].is_text()) return TypeError();
  bool fold = HasKeyword(a, "CASEINSENSITIVE");
  // The shorter list repeats its last element. Comparing "a":"b" with "b" gives -1 and then 0.
  size_t n = std::max(a[0].size(), a[1].size());
  if (!ev.Charge(n)) return FormulaValue();
  std::vector<double> out;
  for (size_t k = 0; k < n; ++k) {
    const std::string& x = a[0].text[std::min(k, a[0].size() - 1)];
    const std::string& y = a[1].text[std::min(k, a[1].size() - 1)];
    out.push_back(TextOrder(x, y, fold));
  }
  return FormulaValue::NumberList(std::move(out));
}

FormulaValue Sum(Evaluator& ev, std::vector<FormulaValue>& a) {
  double total = 0;
  for (const FormulaValue& v : a) {
    // Every argument must be a number. All elements of all lists are added into one total.
    if (!v.is_number()) return TypeError();
    if (!ev.Charge(v.size())) return FormulaValue();
    for (double d : v.number) total += d;
  }
  return FormulaValue::Number(total);
}

FormulaValue Extreme(Evaluator& ev, std::vector<FormulaValue>& a, bool max) {
  for (const FormulaValue& v : a) {
    if (!v.is_number()) return TypeError();
  }
  auto pick = [max](double x, double y) { return max ? std::max(x, y) : std::min(x, y); };
  // A single argument gives the extreme of its list. Two arguments pair elements, with the shorter
  // list repeating its last element, so @Max(1:5; 3) gives 3:5.
  if (a.size() == 1) {
    const auto& l = a[0].number;
    double r = l[0];
    for (double d : l) r = pick(r, d);
    return FormulaValue::Number(r);
  }
  size_t n = std::max(a[0].size(), a[1].size());
  if (!ev.Charge(n)) return FormulaValue();
  std::vector<double> out;
  for (size_t k = 0; k < n; ++k) {
    out.push_back(
        pick(a[0].number[std::min(k, a[0].size() - 1)], a[1].number[std::min(k, a[1].size() - 1)]));
  }
  return FormulaValue::NumberList(std::move(out));
}
FormulaValue Max(Evaluator& ev, std::vector<FormulaValue>& a) {
  return Extreme(ev, a, true);
}
FormulaValue Min(Evaluator& ev, std::vector<FormulaValue>& a) {
  return Extreme(ev, a, false);
}

template <typename F>
FormulaValue MapNumber(const FormulaValue& v, F f) {
  if (!v.is_number()) return TypeError();
  FormulaValue out = v;
  // The function is applied to each element of a copy. Unlike Slice, the unavailable flag is not
  // cleared.
  for (double& d : out.number) d = f(d);
  return out;
}

FormulaValue Abs(Evaluator&, std::vector<FormulaValue>& a) {
  return MapNumber(a[0], [](double d) { return std::fabs(d); });
}
FormulaValue Integer(Evaluator&, std::vector<FormulaValue>& a) {
  // std::trunc cuts toward zero, so -2.7 becomes -2.
  return MapNumber(a[0], [](double d) { return std::trunc(d); });
}

// @Round(n; f): to the nearest multiple of f (default 1), halves away from zero.
FormulaValue Round(Evaluator&, std::vector<FormulaValue>& a) {
  double f = 1;
  if (a.size() > 1 && !FirstNumber(a[1], &f)) return TypeError();
  if (f == 0) return FormulaValue::Error("@Round: the rounding factor must not be 0");
  // std::round rounds halves away from zero. @Round(2.5) gives 3, and @Round(17; 5) gives
  // round(3.4) × 5 = 15.
  return MapNumber(a[0], [f](double d) { return std::round(d / f) * f; });
}

// Keyword tables let Sort and Compare take their options as keywords.
constexpr FunctionDef kDefs[] = {
    {"ELEMENTS", 1, 1, 0, Elements},
    {"COUNT", 1, 1, 0, Count},
    {"SUBSET", 2, 2, 0, Subset},
    {"MEMBER", 2, 2, 0, Member},
    {"ISMEMBER", 2, 2, 0, IsMember},
    {"ISNOTMEMBER", 2, 2, 0, IsNotMember},
    {"UNIQUE", 0, 1, 0, Unique},
    {"SORT", 1, 3, 0, Sort, nullptr, kSortKeywords},
    {"COMPARE", 2, 3, 0, CompareFn, nullptr, kSortKeywords},
    {"SUM", 1, 255, 0, Sum},
    {"MAX", 1, 2, 0, Max},
    {"MIN", 1, 2, 0, Min},
    {"ABS", 1, 1, 0, Abs},
    {"INTEGER", 1, 1, 0, Integer},
    {"ROUND", 1, 2, 0, Round},
};

}  // namespace

std::span<const FunctionDef> ListFunctions() {
  return kDefs;
}

}  // namespace platform::formula
