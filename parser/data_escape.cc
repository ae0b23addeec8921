/*
 * Escapes the message-data spans of an expanded text for where it lands: HTML character
 * references, or for a formula, backslashes or quotes so data can neither end a constant nor
 * become code. Both functions walk the text and its spans together, copy the text between spans
 * unchanged, and swap the new text into place; an empty span set leaves the text untouched. Spans
 * must be ascending, non-overlapping and inside the text.
 */
#include "parser/data_escape.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace parser {
namespace {

// Appends `data` with a backslash before every character of `special`.
void AppendEscaped(std::u16string* out, std::u16string_view data, std::u16string_view special) {
  for (char16_t c : data) {
    if (special.find(c) != std::u16string_view::npos) out->push_back(u'\\');
    out->push_back(c);
  }
}

// The characters HTML could read as markup, with their references.
constexpr std::pair<char16_t, std::u16string_view> kReferences[] = {
    {u'&', u"&amp;"}, {u'<', u"&lt;"}, {u'>', u"&gt;"}, {u'"', u"&quot;"}, {u'\'', u"&#39;"},
};

}  // namespace

void EscapeDataForHtml(std::u16string* text, const LiteralSpans& spans) {
  if (spans.empty()) return;
  std::u16string out;
  out.reserve(text->size() + text->size() / 8);
  size_t at = 0;
  for (auto [begin, end] : spans.spans()) {
    // Copies the text between the previous span and this one; a span starting before `at` would
    // make this length wrap.
    out.append(*text, at, begin - at);
    for (size_t i = begin; i < end; ++i) {
      const char16_t c = (*text)[i];
      // Data `a<b` becomes `a&lt;b`; characters outside kReferences pass unchanged.
      const auto ref = std::find_if(std::begin(kReferences), std::end(kReferences),
                                    [c](const auto& r) { return r.first == c; });
      if (ref != std::end(kReferences)) {
        out += ref->second;
      } else {
        out.push_back(c);
      }
    }
    at = end;
  }
  // The text after the last span.
  out.append(*text, at);
  text->swap(out);
}

void EscapeDataForFormula(std::u16string* text, const LiteralSpans& spans) {
  if (spans.empty()) return;
  // The template's own text decides whether data lands in formula code, a quoted string or a
  // braced constant, and so how it is escaped.
  enum class Where { kCode, kQuoted, kBraced } where = Where::kCode;
  // A template backslash inside a constant that has not yet quoted the character after it.
  bool quoting = false;
  std::u16string out;
  out.reserve(text->size() + 16);
  auto span = spans.spans().begin();
  for (size_t i = 0; i < text->size();) {
    if (span != spans.spans().end() && i == span->first) {
      std::u16string_view data(text->data() + span->first, span->second - span->first);
      // In code, data becomes a string constant of its own: `O"Neil` becomes `"O\"Neil"`.
      if (where == Where::kCode) {
        out.push_back(u'"');
        AppendEscaped(&out, data, u"\\\"");
        out.push_back(u'"');
      } else {
        // The template's backslash already quotes the first data character, so that character is
        // copied as is.
        if (quoting) {
          out.push_back(data.front());
          data.remove_prefix(1);
          quoting = false;
        }
        // Inside quotes `\` and `"` are escaped, inside braces `\` and `}`: data `a}b` within
        // braces becomes `a\}b`.
        AppendEscaped(&out, data, where == Where::kQuoted ? u"\\\"" : u"\\}");
      }
      // Data is skipped when tracking `where`, so nothing in it can open or close a constant.
      i = span->second;
      ++span;
      continue;
    }
    const char16_t c = (*text)[i++];
    out.push_back(c);
    if (where == Where::kCode) {
      if (c == u'"') where = Where::kQuoted;
      if (c == u'{') where = Where::kBraced;
    } else if (quoting) {
      // In braces only \} and \\ are escapes; either way the quoted character closes nothing.
      quoting = false;
    } else if (c == u'\\') {
      // The next character is quoted and cannot close the constant.
      quoting = true;
    } else if (c == (where == Where::kQuoted ? u'"' : u'}')) {
      where = Where::kCode;
    }
  }
  text->swap(out);
}

}  // namespace parser
