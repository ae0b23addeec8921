/*
 * Implements the template scan primitives for UTF-8 and UTF-16 texts. LiteralSpans keeps the data
 * offsets as sorted, merged ranges. GETTAGS, GETCOMMAND and GETNAMEDPARAM search through
 * FindOutsideData and FindCharOutsideData, which pass over any hit that touches a span. Replace
 * moves the spans after each edit, so ExpandCommands can call GETTAGS again on the changed text
 * with correct offsets.
 */
#include "parser/template_scan.h"

#include <algorithm>

#include "platform/base/ascii.h"

namespace parser {
namespace {

// An ASCII literal as a text of the code unit type C.
template <class C>
std::basic_string<C> Widen(std::string_view s) {
  return std::basic_string<C>(s.begin(), s.end());
}

// The first occurrence of `needle` at or after `from` that has no character in a data span, or
// npos. Case-sensitive unless `fold`.
template <class C>
size_t FindOutsideData(const TemplateText<C>& t, std::basic_string_view<C> needle, size_t from,
                       bool fold) {
  while (true) {
    // A rejected hit restarts the search one past its start rather than past its end, so a later
    // occurrence overlapping the rejected one is still found.
    size_t at = fold ? platform::AsciiFindNoCase(t.text, needle, from) : t.text.find(needle, from);
    if (at == std::basic_string_view<C>::npos || !t.IsData(at, needle.size())) return at;
    from = at + 1;
  }
}

// The first position at or after `from` whose character satisfies `stop` and is not data.
template <class C, class Stop>
size_t FindCharOutsideData(const TemplateText<C>& t, size_t from, Stop stop) {
  for (size_t i = from; i < t.text.size(); ++i) {
    if (stop(i) && !t.IsData(i)) return i;
  }
  return std::basic_string_view<C>::npos;
}

}  // namespace

// ---------------------------------------------------------------- LiteralSpans

void LiteralSpans::Add(size_t begin, size_t end) {
  // An empty or reversed range adds nothing.
  if (begin >= end) return;
  // Every span that meets or touches [begin, end) merges into it.
  auto first = std::lower_bound(spans_.begin(), spans_.end(), begin,
                                [](const auto& s, size_t b) { return s.second < b; });
  // lower_bound stops at the first span ending at or after begin, and the loop takes spans
  // starting at or before end, so touching spans on either side merge too. For example, adding
  // [25, 30) to {10,25},{30,40} gives {10,40}.
  auto last = first;
  while (last != spans_.end() && last->first <= end) {
    begin = std::min(begin, last->first);
    end = std::max(end, last->second);
    ++last;
  }
  // erase returns where the merged span belongs, which keeps the vector sorted.
  first = spans_.erase(first, last);
  spans_.insert(first, {begin, end});
}

bool LiteralSpans::Overlaps(size_t begin, size_t end) const {
  // Spans are sorted and disjoint, so only the first span ending after begin can overlap. For
  // example, with {10,25},{30,40}, Overlaps(25,30) finds {30,40}, and 30 < 30 fails.
  auto it = std::upper_bound(spans_.begin(), spans_.end(), begin,
                             [](size_t b, const auto& s) { return b < s.second; });
  return it != spans_.end() && it->first < end && begin < end;
}

// Spans before the replaced text stay, later ones shift by length minus (end - begin), and
// straddling ones are cut. Re-adding through Add merges pieces that now touch. For example,
// {10,25},{30,40} with Replace(22,32,4,true) gives {10,22},{26,34}, plus [22,26), which makes
// {10,34}.
void LiteralSpans::Replace(size_t begin, size_t end, size_t length, bool literal) {
  std::vector<std::pair<size_t, size_t>> kept;
  kept.reserve(spans_.size() + 1);
  for (auto [b, e] : spans_) {
    if (e <= begin) {
      kept.push_back({b, e});
    } else if (b >= end) {
      kept.push_back({b - (end - begin) + length, e - (end - begin) + length});
    } else {
      // Partly inside the replaced text: what lies outside it stays.
      if (b < begin) kept.push_back({b, begin});
      if (e > end) kept.push_back({begin + length, e - (end - begin) + length});
    }
  }
  spans_.clear();
  for (auto [b, e] : kept) Add(b, e);
  if (literal) Add(begin, begin + length);
}

void LiteralSpans::Replace(size_t begin, size_t end, size_t length, const LiteralSpans& inserted) {
  Replace(begin, end, length, false);
  // Inserted spans are clamped to length so they never reach past the new text.
  for (auto [b, e] : inserted.spans_) Add(begin + std::min(b, length), begin + std::min(e, length));
}

std::vector<std::pair<size_t, size_t>> LiteralSpans::Within(size_t begin, size_t end) const {
  std::vector<std::pair<size_t, size_t>> out;
  for (auto [b, e] : spans_) {
    if (e <= begin || b >= end) continue;
    // Results count from begin and are clipped to [begin, end).
    out.push_back({std::max(b, begin) - begin, std::min(e, end) - begin});
  }
  return out;
}

// ---------------------------------------------------------------- GETTAGS, GETCOMMAND

template <class C>
bool GETTAGS(const TemplateText<C>& t, size_t* start, size_t* end) {
  static const std::basic_string<C> open = Widen<C>(kStartTag), close = Widen<C>(kEndTag);
  size_t s = std::basic_string_view<C>::npos;
  // Walks backwards from the end. Setting from = at makes the next rfind start one before a start
  // tag that is data, so only a start tag outside data is taken.
  for (size_t from = t.text.size(); from > 0;) {
    size_t at = t.text.rfind(open, from - 1);
    if (at == std::basic_string_view<C>::npos) break;
    if (!t.IsData(at, open.size())) {
      s = at;
      break;
    }
    from = at;
  }
  if (s == std::basic_string_view<C>::npos) return false;
  // The "!" of the start tag may be the "!" of the end tag: "(!)" is a command.
  size_t e = FindOutsideData<C>(t, close, s + 1, /*fold=*/false);
  if (e == std::basic_string_view<C>::npos) return false;
  *start = s;
  *end = e + close.size();
  return true;
}

template <class C>
int GETCOMMAND(const TemplateText<C>& command) {
  static const std::array<std::basic_string<C>, kCommandNames.size()> names = [] {
    std::array<std::basic_string<C>, kCommandNames.size()> out;
    for (size_t i = 0; i < out.size(); ++i) out[i] = Widen<C>(kCommandNames[i]);
    return out;
  }();
  // The lowest code whose name occurs outside data wins, whatever its position in the text.
  for (size_t code = 0; code < names.size(); ++code) {
    if (FindOutsideData<C>(command, names[code], 0, /*fold=*/false) !=
        std::basic_string_view<C>::npos) {
      return static_cast<int>(code);
    }
  }
  return kCmdUserDefined;
}

// ---------------------------------------------------------------- GETNAMEDPARAM

template <class C>
bool GETNAMEDPARAM(std::string_view key, const TemplateText<C>& command,
                   std::basic_string<C>* value, ParamProblem* problem, size_t* at) {
  ParamProblem ignored;
  // problem is optional; a local sink takes the reason when it is null.
  ParamProblem* why = problem != nullptr ? problem : &ignored;
  *why = ParamProblem::kNone;
  const std::basic_string_view<C> text = command.text;
  constexpr size_t npos = std::basic_string_view<C>::npos;
  const std::basic_string<C> wide_key = Widen<C>(key);
  size_t p = FindOutsideData<C>(command, wide_key, 0, /*fold=*/true);
  // An empty key is reported as not found even when the empty search matched at 0.
  if (p == npos || key.empty()) {
    *why = ParamProblem::kNotFound;
    return false;
  }
  p += key.size();
  size_t begin = p, end = npos;
  // A quote that is data does not open a quoted value.
  if (p < text.size() && text[p] == C('"') && !command.IsData(p)) {
    begin = p + 1;
    end = FindCharOutsideData(command, begin, [&](size_t i) {
      // text[i - 1] is always in range because i >= begin = p + 1.
      return text[i] == C('"') && (text[i - 1] != C('\\') || command.IsData(i - 1));
    });
    if (end == npos) {
      *why = ParamProblem::kNoEndQuote;
      return false;
    }
    if (end == begin) {
      *why = ParamProblem::kEmpty;
      return false;
    }
  } else {
    // The first character belongs to the value whatever it is; the end tag ends nothing.
    if (p < text.size()) {
      // The search starts at p + 1, so "name= a !)" reads " a". If no separator follows, as in
      // "name=Subject!)", or p is at the end of the text, end stays npos.
      end = FindCharOutsideData(command, p + 1, [&](size_t i) {
        const C c = text[i];
        return c == C(' ') || c == C(';') || c == C('\r') || c == C('\n');
      });
    }
    if (end == npos) {
      *why = ParamProblem::kUnterminated;
      return false;
    }
  }
  std::basic_string_view<C> v = text.substr(begin, end - begin);
  while (!v.empty() && v.back() == C('\0')) v.remove_suffix(1);
  value->assign(v);
  // at is the value's first character, past an opening quote.
  if (at != nullptr) *at = begin;
  return true;
}

// Only these char and char16_t forms exist, since the templates are defined in this file.
template bool GETTAGS<char>(const TemplateText<char>&, size_t*, size_t*);
template bool GETTAGS<char16_t>(const TemplateText<char16_t>&, size_t*, size_t*);
template int GETCOMMAND<char>(const TemplateText<char>&);
template int GETCOMMAND<char16_t>(const TemplateText<char16_t>&);
template bool GETNAMEDPARAM<char>(std::string_view, const TemplateText<char>&, std::string*,
                                  ParamProblem*, size_t*);
template bool GETNAMEDPARAM<char16_t>(std::string_view, const TemplateText<char16_t>&,
                                      std::u16string*, ParamProblem*, size_t*);

}  // namespace parser
