// Escaping of the message data that a template expansion leaves in its text, once, where the data
// lands (see parser/parser.h for why there and nowhere else).
//
// Both functions take the expanded text and its data spans and rewrite only the characters inside
// the spans; template text around them is never touched. The spans no longer fit the text
// afterwards. Pure functions; thread-safe.
#pragma once

#include <string>

#include "parser/template_scan.h"

namespace parser {

// & < > " ' in data become &amp; &lt; &gt; &quot; &#39;: data reads as text in an element and in
// an attribute value quoted either way, never as markup.
void EscapeDataForHtml(std::u16string* text, const LiteralSpans& spans);

// Data in formula text stays a text value. The template's own characters decide where each span
// stands, as the formula compiler reads them:
//   - inside a "..." constant: \ and " in the data get a backslash;
//   - inside a {...} constant: \ and } in the data get a backslash;
//   - anywhere else: the data becomes a "..." constant of its own, escaped as above.
// A template backslash right before a span already quotes its first character, which is then
// left as it is.
void EscapeDataForFormula(std::u16string* text, const LiteralSpans& spans);

}  // namespace parser
