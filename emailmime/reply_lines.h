// The line tests of the reply and forward header search (reply_search.h), on the visible text of
// one line: quote marks and blanks at its start removed, blanks collapsed, none at its end.
//
// Thread-safety: plain functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "emailmime/reply_search.h"
#include "emailmime/reply_tables.h"

namespace emailmime::reply {

// Visible lines longer than this are text, never a header.
inline constexpr size_t kMaxHeaderLine = 300;

// Blanks of visible text: space, tab, line ends, no-break space, form feed, ideographic space.
// Inline: the search asks it of every visible character.
inline bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\u00A0' ||
         c == u'\u3000';
}

inline bool IsColon(char16_t c) {
  return c == u':' || c == u'\uFF1A';  // the full-width colon of CJK clients
}
// Every attribution line ends so (IsAttribution), whole or wrapped; most lines do not.
inline bool EndsWithColon(std::u16string_view s) {
  return !s.empty() && IsColon(s.back());
}

// The line without the quote marks ("> ", "&gt; ") before it.
std::u16string_view StripQuote(std::u16string_view line);

// The kind of header field the line opens with ("From: ...", "Envoyé : ...", "发件人：..."), or
// kFieldNone.
HeaderFieldKind FieldKind(std::u16string_view line);

// An attribution line: a date or time ("6:26", "04/02/2012", "2015"), a verb of WroteWords as a
// whole word, a colon at the end, at most kMaxHeaderLine characters. Dashes before it ("--- On
// ...") belong to it.
bool IsAttribution(std::u16string_view line);
// Whether a line may be the first of an attribution wrapped onto two lines: it opens with a word
// of AttributionStart or with a digit, and holds no verb of its own.
bool MayStartAttribution(std::u16string_view line);
// The line before a quote (a blockquote) that introduces it: a date or time and an address or a
// colon at the end ("On May 10, 2023 6:35 AM, from ann@example.com").
bool IntroducesQuote(std::u16string_view line);

// The line opens with the pattern's start word and holds its middle and end after it, in order.
bool MatchesPattern(std::u16string_view line, std::u16string_view start, std::u16string_view middle,
                    std::u16string_view end);

}  // namespace emailmime::reply
