#include "parser/data_escape.h"

#include <string_view>

namespace parser {
namespace {

// Appends `data` with a backslash before every character of `special`.
void AppendEscaped(std::u16string* out, std::u16string_view data, std::u16string_view special) {
  for (char16_t c : data) {
    if (special.find(c) != std::u16string_view::npos) out->push_back(u'\\');
    out->push_back(c);
  }
}

}  // namespace

void EscapeDataForHtml(std::u16string* text, const LiteralSpans& spans) {
  if (spans.empty()) return;
  std::u16string out;
  out.reserve(text->size() + text->size() / 8);
  size_t at = 0;
  for (auto [begin, end] : spans.spans()) {
    out.append(*text, at, begin - at);
    for (size_t i = begin; i < end; ++i) {
      switch (char16_t c = (*text)[i]) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        case u'\'': out += u"&#39;"; break;
        default: out.push_back(c);
      }
    }
    at = end;
  }
  out.append(*text, at);
  text->swap(out);
}

void EscapeDataForFormula(std::u16string* text, const LiteralSpans& spans) {
  if (spans.empty()) return;
  enum class Where { kCode, kQuoted, kBraced } where = Where::kCode;
  // A template backslash inside a constant that has not yet quoted the character after it.
  bool quoting = false;
  std::u16string out;
  out.reserve(text->size() + 16);
  auto span = spans.spans().begin();
  for (size_t i = 0; i < text->size();) {
    if (span != spans.spans().end() && i == span->first) {
      std::u16string_view data(text->data() + span->first, span->second - span->first);
      if (where == Where::kCode) {
        out.push_back(u'"');
        AppendEscaped(&out, data, u"\\\"");
        out.push_back(u'"');
      } else {
        if (quoting) {
          out.push_back(data.front());
          data.remove_prefix(1);
          quoting = false;
        }
        AppendEscaped(&out, data, where == Where::kQuoted ? u"\\\"" : u"\\}");
      }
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
      quoting = true;
    } else if (c == (where == Where::kQuoted ? u'"' : u'}')) {
      where = Where::kCode;
    }
  }
  text->swap(out);
}

}  // namespace parser
