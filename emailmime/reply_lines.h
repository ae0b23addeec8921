// The line tests of the reply and forward header search (reply_search.h), on the visible text of
// one line: quote marks and blanks at its start removed, blanks collapsed, none at its end.
//
// Thread-safety: plain functions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The line without the quote marks ("> ", "&gt; ") before it. Inline, as IsBlank: the search
// asks it of every line.
inline std::u16string_view StripQuote(std::u16string_view line) {
  while (!line.empty() && (line.front() == u'>' || IsBlank(line.front()))) line.remove_prefix(1);
  return line;
}

// Field names are short: a line without a colon near its start is no field. Nearly every line is
// none, so this is what FieldKind costs; inline, so that the search pays no call for it.
inline bool MayOpenField(std::u16string_view line) {
  const size_t limit = std::min<size_t>(line.size(), 24);
  unsigned any = 0;
  size_t k = 0;
#if defined(__SSE2__)
  // Eight characters a comparison.
  const __m128i colons = _mm_set1_epi16(u':'),
                wide_colons = _mm_set1_epi16(static_cast<short>(0xFF1A));
  for (; k + 8 <= limit; k += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + k));
    any |= static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi16(units, colons), _mm_cmpeq_epi16(units, wide_colons))));
  }
#endif
  for (; k < limit; ++k)  // no branch per character: the compiler can compare several at once
    any |= static_cast<unsigned>(line[k] == u':') | static_cast<unsigned>(line[k] == u'\uFF1A');
  return any != 0;
}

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
