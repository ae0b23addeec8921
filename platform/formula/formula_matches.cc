// @Matches and @Like. Patterns compile to a list of single-character items matched by dynamic
// programming over the reachable positions, so a pattern costs O(items x length) and never
// backtracks exponentially.
//
// @Matches: C (literal, case-insensitive), ? (any character), * (any text), {ABC} {A-Z} {!A}
//   (a character of / not of a set, exact case), +C (any number of C), \C (C literally),
//   !p (not p), p&q (both), p|q (either). The whole text must match.
// @Like: _ (any character), % (any text), other characters exactly, with an optional escape
//   character.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/formula/formula_functions.h"

namespace platform::formula {
namespace {

// An ill-formed UTF-8 sequence (U8_NEXT yields a negative value) becomes U+FFFD. Invalid input
// therefore still counts as one character for ? and * instead of failing.
std::u32string CodePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    out.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
  }
  return out;
}

// Default Unicode case folding, applied to both pattern and text for kChar items so literals match
// case-insensitively; kExact and set items skip it.
char32_t Fold(char32_t c) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// One pattern position. kChar matches one folded character, kExact one exact character, kAny any
// one character, kStar any run of characters, and kSet one character inside the inclusive ranges
// (outside them when negated).
struct Item {
  enum Kind { kChar, kExact, kAny, kStar, kSet } kind = kChar;
  char32_t c = 0;  // kChar: folded; kExact: as written
  std::vector<std::pair<char32_t, char32_t>> ranges;
  bool negate = false;
  bool repeat = false;  // +C: zero or more
};

bool ItemMatches(const Item& it, char32_t ch) {
  switch (it.kind) {
    case Item::kChar:
      return Fold(ch) == it.c;
    case Item::kExact:
      return ch == it.c;
    case Item::kAny:
      return true;
    case Item::kSet: {
      bool in = false;
      for (auto [lo, hi] : it.ranges) in = in || (ch >= lo && ch <= hi);
      return in != it.negate;
    }
    case Item::kStar:
      return true;
  }
  return false;
}

// cur[i] is 1 when the first i characters can be consumed by the items seen so far. Each item maps
// cur to next, and the text matches when position n is reachable after the last item. E.g. items
// a,* on "ab": {1,0,0} -> {0,1,0} -> {0,1,1}, so cur[2] is 1.
bool MatchSequence(Evaluator& ev, const std::vector<Item>& items, const std::u32string& s) {
  size_t n = s.size();
  // Charges about one step per eight cells of the items-by-positions table before allocating it; a
  // false result here is not a real mismatch, and callers check ev.stopped().
  if (!ev.Charge((items.size() + 1) * (n + 1) / 8)) return false;
  std::vector<char> cur(n + 1, 0), next(n + 1, 0);
  cur[0] = 1;
  for (const Item& it : items) {
    std::fill(next.begin(), next.end(), 0);
    if (it.kind == Item::kStar) {
      char any = 0;
      // A star reaches every position at or after the first reachable one, computed as a running
      // OR.
      for (size_t i = 0; i <= n; ++i) next[i] = any = static_cast<char>(any | cur[i]);
    } else if (it.repeat) {
      // Starting from cur keeps the zero-repeat case. Scanning left to right over next lets each
      // newly reached position extend again, so one pass covers any number of repeats.
      next = cur;
      for (size_t i = 0; i < n; ++i) {
        if (next[i] && ItemMatches(it, s[i])) next[i + 1] = 1;
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        if (cur[i] && ItemMatches(it, s[i])) next[i + 1] = 1;
      }
    }
    cur.swap(next);
  }
  return cur[n] != 0;
}

// Finds `sep` at the top level of a pattern (not escaped, not inside braces).
std::vector<std::u32string> SplitTop(const std::u32string& p, char32_t sep) {
  std::vector<std::u32string> parts(1);
  bool in_set = false;
  for (size_t i = 0; i < p.size(); ++i) {
    char32_t c = p[i];
    // An escape pair is copied whole, so an escaped separator or brace neither splits the pattern
    // nor opens a set.
    if (c == '\\' && i + 1 < p.size()) {
      parts.back() += c;
      parts.back() += p[++i];
      continue;
    }
    // Sets do not nest: the first '}' closes one.
    if (c == '{') in_set = true;
    if (c == '}') in_set = false;
    if (c == sep && !in_set) {
      parts.emplace_back();
      continue;
    }
    parts.back() += c;
  }
  return parts;
}

std::vector<Item> CompileMatches(const std::u32string& p) {
  std::vector<Item> items;
  for (size_t i = 0; i < p.size(); ++i) {
    Item it;
    bool repeat = false;
    // A leading '+' marks the next item as repeating. Because of the !repeat check below, "+*" is
    // a repeated literal '*', not a star.
    if (p[i] == '+' && i + 1 < p.size()) {
      repeat = true;
      ++i;
    }
    char32_t c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      it.kind = Item::kChar;
      it.c = Fold(p[++i]);
    } else if (c == '?') {
      it.kind = Item::kAny;
    } else if (c == '*' && !repeat) {
      it.kind = Item::kStar;
    } else if (c == '{') {
      it.kind = Item::kSet;
      size_t j = i + 1;
      if (j < p.size() && p[j] == '!') {
        it.negate = true;
        ++j;
      }
      while (j < p.size() && p[j] != '}') {
        char32_t lo = p[j];
        if (lo == '\\' && j + 1 < p.size()) lo = p[++j];
        char32_t hi = lo;
        // '-' forms a range only when something other than '}' follows. In "{A-}" the '-' becomes
        // its own single-character range. Only the low end of a range honours a backslash.
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != '}') {
          hi = p[j + 2];
          j += 2;
        }
        it.ranges.emplace_back(lo, hi);
        ++j;
      }
      i = j;  // at '}' (or the end of an unclosed set)
    } else {
      it.kind = Item::kChar;
      it.c = Fold(c);
    }
    it.repeat = repeat;
    items.push_back(std::move(it));
  }
  return items;
}

bool Matches(Evaluator& ev, const std::u32string& s, const std::u32string& pattern) {
  // '|' splits alternatives and '&' splits each into conjuncts, so & binds tighter. A conjunct
  // starting with '!' must not match. E.g. "a*&!*z" matches "abc" but not "abz". Patterns are
  // recompiled on every call.
  for (const std::u32string& alt : SplitTop(pattern, '|')) {
    bool all = true;
    for (const std::u32string& conj : SplitTop(alt, '&')) {
      bool negate = !conj.empty() && conj[0] == '!';
      bool m = MatchSequence(ev, CompileMatches(negate ? conj.substr(1) : conj), s);
      if (m == negate) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

FormulaValue MatchesFn(Evaluator& ev, std::vector<FormulaValue>& a) {
  // Both arguments may be lists: the result is true as soon as any text matches any pattern. If a
  // limit stopped the evaluator, an empty value is returned instead of false.
  if (!a[0].is_text() || !a[1].is_text()) return TypeError();
  for (const std::string& s : a[0].text) {
    std::u32string cs = CodePoints(s);
    for (const std::string& p : a[1].text) {
      if (Matches(ev, cs, CodePoints(p))) return FormulaValue::Bool(true);
      if (ev.stopped()) return FormulaValue();
    }
  }
  return FormulaValue::Bool(false);
}

std::vector<Item> CompileLike(const std::u32string& p, char32_t escape) {
  std::vector<Item> items;
  for (size_t i = 0; i < p.size(); ++i) {
    Item it;
    char32_t c = p[i];
    // escape is 0 when none was given. An escape character in the last position falls through to
    // the checks below, so it is treated like any other character.
    if (escape != 0 && c == escape && i + 1 < p.size()) {
      it.kind = Item::kExact;
      it.c = p[++i];
    } else if (c == '_') {
      it.kind = Item::kAny;
    } else if (c == '%') {
      it.kind = Item::kStar;
    } else {
      it.kind = Item::kExact;
      it.c = c;
    }
    items.push_back(std::move(it));
  }
  return items;
}

FormulaValue Like(Evaluator& ev, std::vector<FormulaValue>& a) {
  if (!a[0].is_text() || !a[1].is_text() || (a.size() > 2 && !a[2].is_text())) return TypeError();
  char32_t escape = 0;
  if (a.size() > 2) {
    std::u32string e = CodePoints(a[2].text[0]);
    // An empty escape text means no escape.
    if (e.size() > 1) return FormulaValue::Error("@Like: the escape must be one character");
    if (!e.empty()) escape = e[0];
  }
  for (const std::string& s : a[0].text) {
    std::u32string cs = CodePoints(s);
    for (const std::string& p : a[1].text) {
      if (MatchSequence(ev, CompileLike(CodePoints(p), escape), cs))
        return FormulaValue::Bool(true);
      if (ev.stopped()) return FormulaValue();
    }
  }
  return FormulaValue::Bool(false);
}

// Each entry gives the function name, the minimum and maximum argument count, and the handler;
// @Like's third argument is the optional escape.
constexpr FunctionDef kDefs[] = {
    {"MATCHES", 2, 2, 0, MatchesFn},
    {"LIKE", 2, 3, 0, Like},
};

}  // namespace

std::span<const FunctionDef> MatchFunctions() {
  return kDefs;
}

}  // namespace platform::formula
