// Functions that cut text by position or by a search string: @Left, @Right, @LeftBack,
// @RightBack, @Middle and @Word. Positions count characters, not bytes; searches are exact and
// case-sensitive. Each applies to every element of its first argument.
#include <cmath>

#include "platform/formula/formula_functions.h"
#include "platform/formula/formula_text.h"

namespace platform::formula {
namespace {

enum class Side { kLeft, kRight, kLeftBack, kRightBack };

// Characters of s before byte offset b.
size_t CharsBefore(const std::string& s, size_t b) {
  return CharCount(std::string_view(s).substr(0, b));
}

std::string Cut(const std::string& s, Side side, const FormulaValue& by) {
  size_t len = CharCount(s);
  if (by.is_number()) {
    double d = by.number[0];
    long n = ToLong(d);
    size_t k = n < 0 ? len : std::min<size_t>(static_cast<size_t>(n), len);
    switch (side) {
      case Side::kLeft:
        return std::string(CharSlice(s, 0, k));
      case Side::kRight:
        return std::string(CharSlice(s, len - k, k));
      case Side::kLeftBack:  // all but the last k
        return n < 0 ? s : std::string(CharSlice(s, 0, len - k));
      case Side::kRightBack:  // all but the first k
        return n < 0 ? s : std::string(CharSlice(s, k, len - k));
    }
    return {};
  }
  const std::string& sub = by.text[0];
  bool back = side == Side::kLeftBack || side == Side::kRightBack;
  size_t hit = back ? s.rfind(sub) : s.find(sub);
  if (hit == std::string::npos || sub.empty()) return {};
  if (side == Side::kLeft || side == Side::kLeftBack) return s.substr(0, hit);
  return s.substr(hit + sub.size());
}

FormulaValue CutAll(Evaluator& ev, std::vector<FormulaValue>& a, Side side) {
  if (!a[0].is_text() || (!a[1].is_text() && !a[1].is_number())) return TypeError();
  const FormulaValue& by = a[1];
  return MapText(ev, a[0], [&](const std::string& s) { return Cut(s, side, by); });
}

FormulaValue Left(Evaluator& ev, std::vector<FormulaValue>& a) {
  return CutAll(ev, a, Side::kLeft);
}
FormulaValue Right(Evaluator& ev, std::vector<FormulaValue>& a) {
  return CutAll(ev, a, Side::kRight);
}
FormulaValue LeftBack(Evaluator& ev, std::vector<FormulaValue>& a) {
  return CutAll(ev, a, Side::kLeftBack);
}
FormulaValue RightBack(Evaluator& ev, std::vector<FormulaValue>& a) {
  return CutAll(ev, a, Side::kRightBack);
}

// @Middle(s; offset | start text; count | end text). The start is after `offset` characters or
// after the first occurrence of the start text; a negative count takes characters to the left of
// that point (of the start text's beginning). An end text that does not occur takes the rest.
std::string Middle(const std::string& s, const FormulaValue& from, const FormulaValue& to) {
  size_t len = CharCount(s);
  size_t before, after;  // character positions of the start point's two sides
  if (from.is_number()) {
    double d = from.number[0];
    long off = ToLong(d);
    before = after = std::min<size_t>(off < 0 ? 0 : static_cast<size_t>(off), len);
  } else {
    const std::string& start = from.text[0];
    size_t hit = s.find(start);
    if (hit == std::string::npos) return {};
    before = CharsBefore(s, hit);
    after = CharsBefore(s, hit + start.size());
  }
  if (to.is_number()) {
    double d = to.number[0];
    long n = ToLong(d);
    if (n >= 0) return std::string(CharSlice(s, after, static_cast<size_t>(n)));
    size_t k = std::min<size_t>(static_cast<size_t>(-n), before);
    return std::string(CharSlice(s, before - k, k));
  }
  std::string rest(CharSlice(s, after, len - after));
  size_t end = to.text[0].empty() ? std::string::npos : rest.find(to.text[0]);
  return end == std::string::npos ? rest : rest.substr(0, end);
}

FormulaValue MiddleFn(Evaluator& ev, std::vector<FormulaValue>& a) {
  if (!a[0].is_text()) return TypeError();
  for (int k = 1; k <= 2; ++k) {
    if (!a[k].is_text() && !a[k].is_number()) return TypeError();
  }
  return MapText(ev, a[0], [&](const std::string& s) { return Middle(s, a[1], a[2]); });
}

// @Word(s; separator; n): the n-th word (n < 0 counts from the end, 0 is 1); "" out of range.
FormulaValue Word(Evaluator& ev, std::vector<FormulaValue>& a) {
  if (!a[0].is_text() || !a[1].is_text()) return TypeError();
  double d;
  if (!FirstNumber(a[2], &d)) return TypeError();
  long n = ToLong(d);
  if (n == 0) n = 1;
  const std::string& sep = a[1].text[0];
  return MapText(ev, a[0], [&](const std::string& s) {
    std::vector<std::string_view> words;
    std::string_view rest = s;
    while (!sep.empty()) {
      size_t hit = rest.find(sep);
      if (hit == std::string_view::npos) break;
      words.push_back(rest.substr(0, hit));
      rest = rest.substr(hit + sep.size());
    }
    words.push_back(rest);
    long count = static_cast<long>(words.size());
    long idx = n > 0 ? n - 1 : count + n;
    if (idx < 0 || idx >= count) return std::string();
    return std::string(words[static_cast<size_t>(idx)]);
  });
}

constexpr FunctionDef kDefs[] = {
    {"LEFT", 2, 2, 0, Left},         {"RIGHT", 2, 2, 0, Right},
    {"LEFTBACK", 2, 2, 0, LeftBack}, {"RIGHTBACK", 2, 2, 0, RightBack},
    {"MIDDLE", 3, 3, 0, MiddleFn},   {"WORD", 3, 3, 0, Word},
};

}  // namespace

std::span<const FunctionDef> TextPositionFunctions() {
  return kDefs;
}

}  // namespace platform::formula
