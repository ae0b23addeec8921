// Text functions: searching (@Contains, @Begins, @Ends), case, @Trim, @Length, replacing,
// joining and splitting, @Char/@NewLine and @TextToNumber. Text comparisons here are exact and
// case-sensitive.
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <array>
#include <charconv>
#include <cmath>

#include "platform/formula/formula_functions.h"
#include "platform/formula/formula_limits.h"
#include "platform/formula/formula_text.h"

namespace platform::formula {
namespace {

// Any element of a against any element of b.
template <typename P>
FormulaValue AnyPair(Evaluator& ev, const FormulaValue& a, const FormulaValue& b, P pred) {
  // Each element of a is tested against each element of b, and the first match returns true. Each
  // pair costs 1 + x.size() / 32, so a 100-byte x charges 4.
  if (!a.is_text() || !b.is_text()) return TypeError();
  for (const std::string& x : a.text) {
    for (const std::string& y : b.text) {
      if (!ev.Charge(1 + x.size() / 32)) return FormulaValue();
      if (pred(x, y)) return FormulaValue::Bool(true);
    }
  }
  return FormulaValue::Bool(false);
}

FormulaValue Contains(Evaluator& ev, std::vector<FormulaValue>& a) {
  return AnyPair(ev, a[0], a[1], [](const std::string& s, const std::string& sub) {
    // An empty search string is found in every string.
    return s.find(sub) != std::string::npos;
  });
}
FormulaValue Begins(Evaluator& ev, std::vector<FormulaValue>& a) {
  return AnyPair(ev, a[0], a[1], [](const std::string& s, const std::string& sub) {
    // compare clamps the length to s, so a prefix longer than s never matches.
    return s.compare(0, sub.size(), sub) == 0;
  });
}
FormulaValue Ends(Evaluator& ev, std::vector<FormulaValue>& a) {
  return AnyPair(ev, a[0], a[1], [](const std::string& s, const std::string& sub) {
    // The size test comes first because s.size() - sub.size() would wrap when sub is longer.
    return s.size() >= sub.size() && s.compare(s.size() - sub.size(), sub.size(), sub) == 0;
  });
}

FormulaValue UpperCase(Evaluator& ev, std::vector<FormulaValue>& a) {
  return MapText(ev, a[0], [](const std::string& s) { return ToUpper(s); });
}
FormulaValue LowerCase(Evaluator& ev, std::vector<FormulaValue>& a) {
  return MapText(ev, a[0], [](const std::string& s) { return ToLower(s); });
}
FormulaValue ProperCase(Evaluator& ev, std::vector<FormulaValue>& a) {
  return MapText(ev, a[0], [](const std::string& s) { return ToProper(s); });
}

// Leading, trailing and repeated blanks go; elements left empty are dropped.
FormulaValue Trim(Evaluator& ev, std::vector<FormulaValue>& a) {
  if (!a[0].is_text()) return TypeError();
  std::vector<std::string> out;
  for (const std::string& s : a[0].text) {
    if (!ev.Charge(1 + s.size() / 64)) return FormulaValue();
    std::string t;
    for (char c : s) {
      // Only ' ' counts as a blank, so tabs stay. A space is skipped when nothing has been kept
      // yet or the last kept character is a space, which turns "  a   b " into "a b" before the
      // trailing space is popped.
      if (c == ' ' && (t.empty() || t.back() == ' ')) continue;
      t.push_back(c);
    }
    if (!t.empty() && t.back() == ' ') t.pop_back();
    // A list of blank elements can become an empty list.
    if (!t.empty()) out.push_back(std::move(t));
  }
  return FormulaValue::TextList(std::move(out));
}

FormulaValue Length(Evaluator& ev, std::vector<FormulaValue>& a) {
  if (!a[0].is_text()) return TypeError();
  std::vector<double> out;
  for (const std::string& s : a[0].text) {
    if (!ev.Charge(1 + s.size() / 64)) return FormulaValue();
    // CharCount counts characters rather than bytes.
    out.push_back(static_cast<double>(CharCount(s)));
  }
  return FormulaValue::NumberList(std::move(out));
}

// Each from/to pair runs on the result of the previous one; from items past the end of `to`
// use its last element.
FormulaValue ReplaceSubstring(Evaluator& ev, std::vector<FormulaValue>& a) {
  if (!a[0].is_text() || !a[1].is_text() || !a[2].is_text()) return TypeError();
  const auto& from = a[1].text;
  const auto& to = a[2].text;
  std::vector<std::string> out;
  for (std::string s : a[0].text) {
    for (size_t k = 0; k < from.size(); ++k) {
      const std::string& f = from[k];
      // Empty from items are skipped. Searching for "" would match at the same position forever.
      if (f.empty()) continue;
      // Each pair rewrites the result of the previous one. "abc" with from "a":"b" and to "b":"c"
      // becomes "bbc" and then "ccc".
      const std::string& r = to[std::min(k, to.size() - 1)];
      if (!ev.Charge(1 + s.size() / 32)) return FormulaValue();
      std::string next;
      size_t pos = 0;
      while (true) {
        size_t hit = s.find(f, pos);
        if (hit == std::string::npos) break;
        next.append(s, pos, hit - pos);
        next += r;
        // The search resumes after the match, so replacement text is not rescanned. Replacing "a"
        // with "aa" in "aa" gives "aaaa".
        pos = hit + f.size();
        if (next.size() > kMaxValueBytes)
          return ev.LimitError("Formula value exceeds the size limit");
      }
      next.append(s, pos, std::string::npos);
      s = std::move(next);
    }
    out.push_back(std::move(s));
  }
  return FormulaValue::TextList(std::move(out));
}

// Whole elements equal to from[k] become to[k], or "" when `to` is shorter.
FormulaValue Replace(Evaluator& ev, std::vector<FormulaValue>& a) {
  if (!a[0].is_text() || !a[1].is_text() || !a[2].is_text()) return TypeError();
  if (!ev.Charge(a[0].text.size() * a[1].text.size())) return FormulaValue();
  std::vector<std::string> out;
  for (const std::string& s : a[0].text) {
    std::string v = s;
    for (size_t k = 0; k < a[1].text.size(); ++k) {
      // Each element is matched against the original s, not against a replacement, and the first
      // matching from item wins.
      if (s == a[1].text[k]) {
        v = k < a[2].text.size() ? a[2].text[k] : std::string();
        break;
      }
    }
    out.push_back(std::move(v));
  }
  return FormulaValue::TextList(std::move(out));
}

FormulaValue NewLine(Evaluator&, std::vector<FormulaValue>&) {
  return FormulaValue::Text("\n");
}

// The characters of code page 850, as UTF-8.
const std::array<std::string, 256>& Cp850() {
  // The table is built once on first use. Byte 0 stays an empty string and bytes 1 to 127 map to
  // themselves. Bytes 128 to 255 go through the ibm-850 converter, are kept as raw bytes when it
  // cannot be opened, and are left empty when conversion fails.
  static const auto* table = [] {
    auto* t = new std::array<std::string, 256>();
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("ibm-850", &err);
    for (int b = 1; b < 256; ++b) {
      if (b < 128 || conv == nullptr) {
        (*t)[b] = std::string(1, static_cast<char>(b));
        continue;
      }
      char in = static_cast<char>(b);
      UChar u[4];
      UErrorCode e = U_ZERO_ERROR;
      // Resetting clears converter state, so each byte converts on its own.
      ucnv_reset(conv);
      int32_t n = ucnv_toUChars(conv, u, 4, &in, 1, &e);
      char out[16];
      int32_t len = 0;
      UErrorCode e2 = U_ZERO_ERROR;
      u_strToUTF8(out, sizeof out, &len, u, n, &e2);
      if (U_SUCCESS(e) && U_SUCCESS(e2)) (*t)[b] = std::string(out, static_cast<size_t>(len));
    }
    if (conv != nullptr) ucnv_close(conv);
    return t;
  }();
  return *table;
}

FormulaValue Char(Evaluator&, std::vector<FormulaValue>& a) {
  if (!a[0].is_number()) return TypeError();
  std::vector<std::string> out;
  for (double d : a[0].number) {
    // NaN and infinities become -1 so they fail the range check. Any element outside 0 to 255
    // fails the whole list.
    long n = std::isfinite(d) ? ToLong(d) : -1;
    if (n < 0 || n > 255) return FormulaValue::Error("@Char: the code must be between 0 and 255");
    out.push_back(Cp850()[static_cast<size_t>(n)]);
  }
  return FormulaValue::TextList(std::move(out));
}

FormulaValue Implode(Evaluator& ev, std::vector<FormulaValue>& a) {
  if (!a[0].is_text() || (a.size() > 1 && !a[1].is_text())) return TypeError();
  // The separator is the first element of a[1], or a single space by default. The size limit is
  // checked as the string grows, and the charge is applied only at the end.
  std::string sep = a.size() > 1 ? a[1].text[0] : " ";
  std::string out;
  for (size_t i = 0; i < a[0].text.size(); ++i) {
    if (i > 0) out += sep;
    out += a[0].text[i];
    if (out.size() > kMaxValueBytes) return ev.LimitError("Formula value exceeds the size limit");
  }
  if (!ev.Charge(1 + out.size() / 64)) return FormulaValue();
  return FormulaValue::Text(std::move(out));
}

// @Explode(text; separators; include empties; newline separates): every separator character
// splits (separators are single characters, possibly multi-byte).
FormulaValue Explode(Evaluator& ev, std::vector<FormulaValue>& a) {
  if (!a[0].is_text() || (a.size() > 1 && !a[1].is_text())) return TypeError();
  double empties = 0, newline = 1;
  if (a.size() > 2 && !FirstNumber(a[2], &empties)) return TypeError();
  if (a.size() > 3 && !FirstNumber(a[3], &newline)) return TypeError();
  // The defaults are the separators " ,;", no empty elements, and newline splitting on.
  std::string seps = a.size() > 1 ? a[1].text[0] : " ,;";
  std::vector<std::string> sep_chars;
  for (size_t i = 0; i < seps.size();) {
    // ByteOffset with a count of 1 gives the byte length of one character, so multi-byte
    // separators stay whole.
    size_t n = ByteOffset(std::string_view(seps).substr(i), 1);
    sep_chars.push_back(seps.substr(i, n));
    i += n;
  }
  if (newline != 0) {
    // \n and \r are separate separators, so "\r\n" produces an empty element between them only
    // when empties are kept.
    sep_chars.push_back("\n");
    sep_chars.push_back("\r");
  }
  std::vector<std::string> out;
  for (const std::string& s : a[0].text) {
    if (!ev.Charge(1 + s.size() / 16)) return FormulaValue();
    std::string cur;
    for (size_t i = 0; i < s.size();) {
      bool hit = false;
      for (const std::string& sep : sep_chars) {
        if (s.compare(i, sep.size(), sep) == 0) {
          // With empties on, adjacent separators yield "", so "a,,b" gives "a", "", "b". Without
          // empties it gives "a", "b".
          if (!cur.empty() || empties != 0) out.push_back(std::move(cur));
          cur.clear();
          i += sep.size();
          hit = true;
          break;
        }
      }
      if (!hit) cur.push_back(s[i++]);
      // The element limit is checked after every byte or separator.
      if (out.size() > kMaxListElements)
        return ev.LimitError("Formula list exceeds the element limit");
    }
    // A trailing piece is kept when it is non-empty, or when empties are on and s is not empty. So
    // "a," with empties gives "a", "", while "" gives nothing.
    if (!cur.empty() || (empties != 0 && !s.empty())) out.push_back(std::move(cur));
  }
  return FormulaValue::TextList(std::move(out));
}

// "12ABC" gives 12; text that does not start with a number is an error.
FormulaValue TextToNumber(Evaluator&, std::vector<FormulaValue>& a) {
  if (!a[0].is_text()) return TypeError();
  std::vector<double> out;
  for (const std::string& s : a[0].text) {
    std::string_view t = s;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
      negative = t.front() == '-';
      t.remove_prefix(1);
    }
    double d = 0;
    // from_chars parses the longest numeric prefix, so "12ABC" gives 12.
    auto r = std::from_chars(t.data(), t.data() + t.size(), d);
    // A sign still at the front means a second sign, as in "+-5", which is rejected. One bad
    // element makes the whole result an error.
    if (r.ec != std::errc() || t.empty() || t.front() == '-' || t.front() == '+') {
      return FormulaValue::Error("The value cannot be converted to a Number");
    }
    out.push_back(negative ? -d : d);
  }
  return FormulaValue::NumberList(std::move(out));
}

// Every entry here is eager, with no flags and no keywords.
constexpr FunctionDef kDefs[] = {
    {"CONTAINS", 2, 2, 0, Contains},
    {"BEGINS", 2, 2, 0, Begins},
    {"ENDS", 2, 2, 0, Ends},
    {"UPPERCASE", 1, 1, 0, UpperCase},
    {"LOWERCASE", 1, 1, 0, LowerCase},
    {"PROPERCASE", 1, 1, 0, ProperCase},
    {"TRIM", 1, 1, 0, Trim},
    {"LENGTH", 1, 1, 0, Length},
    {"REPLACESUBSTRING", 3, 3, 0, ReplaceSubstring},
    {"REPLACE", 3, 3, 0, Replace},
    {"NEWLINE", 0, 0, 0, NewLine},
    {"CHAR", 1, 1, 0, Char},
    {"IMPLODE", 1, 2, 0, Implode},
    {"EXPLODE", 1, 4, 0, Explode},
    {"TEXTTONUMBER", 1, 1, 0, TextToNumber},
};

}  // namespace

std::span<const FunctionDef> TextFunctions() {
  return kDefs;
}

}  // namespace platform::formula
