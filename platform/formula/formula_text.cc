/*
 * Implements the UTF-8 text helpers. Positions are counted in code points read with ICU's U8_NEXT.
 * Case mapping takes an ASCII shortcut and otherwise uses ICU with the root locale. Text
 * comparison collates one code point at a time, so the first differing character decides the
 * order, not a whole-string collation. TheCollation builds the collator once on first use and
 * precomputes a rank for each ASCII character, so most character pairs compare by table lookup.
 */
#include "platform/formula/formula_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/base/ascii.h"
#include "platform/text/collation.h"

namespace platform::formula {
namespace {

bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Reads the code point at s[*i] and advances *i; malformed bytes read as U+FFFD.
UChar32 NextChar(std::string_view s, size_t* i) {
  int32_t pos = static_cast<int32_t>(*i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  *i = static_cast<size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

// ascii_rank[c] is the position of ASCII character c when all 128 are sorted by the collator.
struct Collation {
  std::unique_ptr<Collator> collator;
  std::array<int, 128> ascii_rank{};
};

const Collation& TheCollation() {
  // The function-local static is initialized once, even with concurrent first calls, and is never
  // freed, so the reference stays valid for the whole program.
  static const Collation* c = [] {
    auto* col = new Collation();
    col->collator = Collator::Open(Collator::Strength::kTertiary, /*lower_first=*/true);
    // Rank every ASCII character once, so that most comparisons never reach ICU.
    std::array<int, 128> order;
    for (int i = 0; i < 128; ++i) order[i] = i;
    // If the collator cannot be opened, the ranks stay in code point order and CompareChars falls
    // back to code point comparison.
    if (col->collator != nullptr) {
      std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        icu::UnicodeString sa(static_cast<UChar32>(a)), sb(static_cast<UChar32>(b));
        return col->collator->Compare(sa, sb) < 0;
      });
    }
    // Characters the collator treats as equal (controls) keep code point order among themselves.
    for (int r = 0; r < 128; ++r) col->ascii_rank[order[r]] = r;
    return col;
  }();
  return *c;
}

// Distinct characters never compare equal: ASCII ranks are all distinct, and other ties fall back
// to code point order. So CollateCompare returns 0 only for identical code point sequences. With
// the lower-first tertiary collator, "a" < "A" < "b".
int CompareChars(UChar32 a, UChar32 b) {
  if (a == b) return 0;
  const Collation& col = TheCollation();
  if (a < 128 && b < 128) return col.ascii_rank[a] < col.ascii_rank[b] ? -1 : 1;
  if (col.collator != nullptr) {
    icu::UnicodeString sa(a), sb(b);
    if (int r = col.collator->Compare(sa, sb); r != 0) return r;
  }
  return a < b ? -1 : 1;
}

// Mode 0 uppercases, 1 lowercases and any other value case-folds. The root locale keeps the
// mappings independent of the process locale.
std::string IcuMap(std::string_view s, int mode) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if (mode == 0) {
    u.toUpper(icu::Locale::getRoot());
  } else if (mode == 1) {
    u.toLower(icu::Locale::getRoot());
  } else {
    u.foldCase();
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

size_t CharCount(std::string_view s) {
  if (IsAscii(s)) return s.size();
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    NextChar(s, &i);
    ++n;
  }
  return n;
}

// Stops at the end of the text, so a count past the end returns s.size(). For "éa" (é is two
// bytes), ByteOffset(s, 1) is 2.
size_t ByteOffset(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) NextChar(s, &i);
  return i;
}

// The second offset is counted from the start of the slice. For example, CharSlice("héllo", 1, 3)
// is "éll", and a `from` past the end gives an empty view.
std::string_view CharSlice(std::string_view s, size_t from, size_t count) {
  size_t b = ByteOffset(s, from);
  std::string_view rest = s.substr(b);
  return rest.substr(0, ByteOffset(rest, count));
}

std::string ToUpper(std::string_view s) {
  if (IsAscii(s)) return AsciiUpper(s);
  return IcuMap(s, 0);
}

std::string ToLower(std::string_view s) {
  if (IsAscii(s)) return AsciiLower(s);
  return IcuMap(s, 1);
}

std::string FoldCase(std::string_view s) {
  // For ASCII, case folding equals lowercasing.
  if (IsAscii(s)) return ToLower(s);
  return IcuMap(s, 2);
}

// Digits and apostrophes continue a word, so "o'neil 2nd" becomes "O'neil 2nd". The 'n' after '2'
// is lowercased, and the letter after the apostrophe is not capitalized.
std::string ToProper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool word_start = true;
  for (size_t i = 0; i < s.size();) {
    UChar32 c = NextChar(s, &i);
    UChar32 mapped = c;
    if (u_isalpha(c)) {
      mapped = word_start ? u_totitle(c) : u_tolower(c);
      word_start = false;
    } else if (u_isdigit(c) || c == '\'') {
      word_start = false;
    } else {
      word_start = true;
    }
    char buf[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, mapped, error);
    if (!error) out.append(buf, static_cast<size_t>(len));
  }
  return out;
}

// When one text is a prefix of the other, the shorter sorts first: "ab" < "abc".
int CollateCompare(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    UChar32 ca = NextChar(a, &i);
    UChar32 cb = NextChar(b, &j);
    int r = CompareChars(ca, cb);
    if (r != 0) return r;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// %.15G drops trailing zeros and writes an uppercase exponent. For example, 0.1 + 0.2 prints "0.3"
// and 1e20 prints "1E+20". The zero case also turns -0 into "0".
std::string NumberToText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  if (d == 0) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", d);
  return buf;
}

}  // namespace platform::formula
