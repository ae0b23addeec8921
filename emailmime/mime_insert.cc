// Merging a signature into the user's text parts, and writing each merged part: spliced into its
// encoded bytes when it keeps its charset and encoding, else encoded again in full.
//
// Log texts are the system's own, misspellings included ("confi", "Uncode"): keep them as they
// are.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "emailmime/charset.h"
#include "emailmime/cpu.h"
#include "emailmime/mime_insert.h"
#include "emailmime/part_header.h"
#include "extmngr/log.h"
#include "platform/base/ascii.h"

namespace emailmime {

using zodi::LogLine;

namespace {

// The index of the first '/' in s[i, n), or n. The end tag is near the end of a whole part's
// text, after one "/" of every closing tag: memchr finds the byte of the character fast, and a
// hit that is half of another unit (the byte order decides which half) is passed over.
int32_t FindSlash(const char16_t* s, int32_t i, int32_t n) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s);
  const size_t end = static_cast<size_t>(n) * 2;
  for (size_t b = static_cast<size_t>(i) * 2; b < end;) {
    const void* hit = std::memchr(bytes + b, '/', end - b);
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(hit) - bytes);
    if (s[at / 2] == u'/') return static_cast<int32_t>(at / 2);
    b = at + 1;
  }
  return n;
}

#if defined(__SSE2__)
// Where "</b" or "</B" starts among the positions of one step from s[i] (bit k: at s[i + k]); the
// search reads whole HTML parts, and the three characters together are rare where "/" alone is not
// (every closing tag has one). Over bytes (a text whose body bytes are its characters, see
// TextFacts::unitsOf): 32 positions, reading s[i, i + 34).
__attribute__((target("avx2"))) inline uint32_t CloseBStarts(const char* s, size_t i) {
  const __m256i at0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
  const __m256i at1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
  const __m256i at2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 2));
  const __m256i hit = _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpeq_epi8(at0, _mm256_set1_epi8('<')),
                       _mm256_cmpeq_epi8(at1, _mm256_set1_epi8('/'))),
      _mm256_cmpeq_epi8(_mm256_or_si256(at2, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('b')));
  return static_cast<uint32_t>(_mm256_movemask_epi8(hit));
}
// Over UTF-16 units: 30 positions, reading s[i, i + 32) packed to bytes (a unit above 0xFF packs
// to 0xFF, from 0x8000 on to 0x00: neither is one of the three).
__attribute__((target("avx2"))) inline uint32_t CloseBStarts(const char16_t* s, size_t i) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 16));
  // The pack works within 128-bit lanes; the permutation puts the 32 bytes back in order.
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
  const auto m_lt =
      static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('<'))));
  const auto m_slash =
      static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('/'))));
  const auto m_b = static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_or_si256(bytes, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('b'))));
  // Starts at 0..29 only: the last two have their "/" or "b" in the next step.
  return m_lt & (m_slash >> 1) & (m_b >> 2) & 0x3FFFFFFFu;
}

// The first i in [from, n - 2) where s[i, i + 3) is "</b" or "</B", or n (AVX2).
template <class C>
__attribute__((target("avx2"))) size_t FindCloseB(const C* s, size_t from, size_t n) {
  constexpr size_t kStep = sizeof(C) == 1 ? 32 : 30, kRead = sizeof(C) == 1 ? 34 : 32;
  size_t i = from;
  for (; n - i >= kRead; i += kStep) {
    const uint32_t m = CloseBStarts(s, i);
    if (m != 0) return i + static_cast<size_t>(__builtin_ctz(m));
  }
  for (; i + 2 < n; ++i) {
    if (s[i] == C('<') && s[i + 1] == C('/') && (s[i + 2] | 0x20) == C('b')) return i;
  }
  return n;
}

#endif

// Whether s[i, n) opens with "</body" (ASCII case folded), optional blanks and ">"; i + 6 < n.
template <class C>
bool IsBodyEndTagAt(const C* s, size_t i, size_t n) {
  static constexpr char kTag[] = "</body";
  for (size_t k = 0; k < 6; ++k) {
    if (platform::AsciiToLower(s[i + k]) != static_cast<C>(kTag[k])) return false;
  }
  size_t e = i + 6;
  while (e < n && platform::IsAsciiWhitespace(s[e])) ++e;
  return e < n && s[e] == static_cast<C>('>');
}

#if defined(__SSE2__)
// FindBodyEndTag over s[0, n) with AVX2.
template <class C>
int32_t FirstBodyEndTag(const C* s, size_t n) {
  for (size_t i = FindCloseB(s, 0, n); i + 6 < n; i = FindCloseB(s, i + 1, n)) {
    if (IsBodyEndTagAt(s, i, n)) return static_cast<int32_t>(i);
  }
  return -1;
}
#endif

// The position of the first "</body" followed by optional blanks and ">", ASCII case folded (so
// no position moves), or -1. `units_of`: the text's bytes when each is one of its characters
// (TextFacts::unitsOf), searched instead of the text when given: half the bytes to read.
int32_t FindBodyEndTag(const icu::UnicodeString& text, std::string_view units_of) {
  const char16_t* s = text.getBuffer();
  const int32_t n = text.length();
#if defined(__SSE2__)
  if (HaveAvx2()) {
    if (!units_of.empty() && units_of.size() == static_cast<size_t>(n))
      return FirstBodyEndTag(units_of.data(), units_of.size());
    return FirstBodyEndTag(s, static_cast<size_t>(n));
  }
#endif
  // The tag's "/" is rarer than its "<" (every opening tag has one): candidates are found by it.
  for (int32_t j = FindSlash(s, 1, n); j + 5 < n; j = FindSlash(s, j + 1, n)) {
    if (IsBodyEndTagAt(s, static_cast<size_t>(j - 1), static_cast<size_t>(n))) return j - 1;
  }
  return -1;
}

bool EndsWithLineBreak(const icu::UnicodeString& text) {
  if (text.isEmpty()) return true;
  const char16_t last = text.charAt(text.length() - 1);
  return last == u'\n' || last == u'\r';
}

// Where the quoted history of a part's text starts, or -1. Only lengths and positions go to the
// log: a body is the user's mail.
int32_t FindReplyPosition(const icu::UnicodeString& text, const InsertSettings& settings,
                          bool is_html) {
  if (settings.replyMarkers == nullptr) return -1;
  const std::u16string_view view(text.getBuffer(), static_cast<size_t>(text.length()));
  const int32_t at = FindReplyHeader(view, is_html ? BodyKind::kHtml : BodyKind::kPlain,
                                     *settings.replyMarkers, settings.memoForm);
  LogLine(0, "MimeParts::MergeData:reply search in %d characters found %d", 0, 0, text.length(),
          at);
  return at;
}

// The merge into one part: the signature (and the line ends around it) to put into the part's
// text at one place. The merged text itself is made only when something reads it: a part written
// by splicing needs the inserted text alone.
struct Merged {
  int32_t at = 0;               // a UTF-16 index of the part's text
  icu::UnicodeString inserted;  // what goes in at `at`
};

icu::UnicodeString MergedText(const icu::UnicodeString& text, const Merged& m) {
  icu::UnicodeString out;
  out.append(text, 0, m.at).append(m.inserted).append(text, m.at, text.length() - m.at);
  return out;
}

// The signature before "</body>" (HTML) or at the end (plain, on a line of its own).
Merged MergeBeforeBodyEnd(const icu::UnicodeString& text, const icu::UnicodeString& signature,
                          bool is_html, std::string_view units_of = {}) {
  Merged m;
  if (is_html) {
    const int32_t pos = FindBodyEndTag(text, units_of);
    m.at = pos < 0 ? text.length() : pos;
    m.inserted = signature;
    return m;
  }
  m.at = text.length();
  if (!EndsWithLineBreak(text)) m.inserted = u"\r\n";
  m.inserted += signature;
  return m;
}

// The signature right before the reply or forward header at `at`; in plain text on lines of its
// own.
Merged MergeAtReplyHeader(const icu::UnicodeString& text, int32_t at,
                          const icu::UnicodeString& signature, bool is_html) {
  Merged m;
  m.at = std::clamp(at, 0, text.length());
  if (!is_html && m.at > 0) {
    const char16_t last = text.charAt(m.at - 1);
    if (last != u'\n' && last != u'\r') m.inserted = u"\r\n";
  }
  m.inserted += signature;
  if (!is_html && !EndsWithLineBreak(signature)) m.inserted += u"\r\n";
  return m;
}

// The merge into one part (MergeData), or false when this part keeps its text. *text is the
// part's text.
bool MergeData(MimeParts* parts, size_t index, const icu::UnicodeString& signature,
               const InsertSettings& settings, bool is_html, icu::UnicodeString* text,
               Merged* merged) {
  if (!parts->GetData(index, text)) return false;
  // The body bytes when they are the text's characters one for one: the end tag search reads them.
  const MIMESTRUCT& p = *parts->GetMimeStruct(index);
  const std::string_view units_of =
      p.body.Is(p.textFacts.unitsOf) ? p.textFacts.unitsOf : std::string_view();
  if (settings.noSearch) {
    *merged = MergeBeforeBodyEnd(*text, signature, is_html, units_of);
    LogLine(0, "MimeParts::MergeData:Inserted as footer - returning", 0, 0);
    return true;
  }
  if (settings.top) {
    merged->at = 0;
    merged->inserted = signature;
    if (!is_html && !EndsWithLineBreak(signature)) merged->inserted += u"\r\n";
    LogLine(0, "MimeParts::MergeData:Inserted as header - returning", 0, 0);
    return true;
  }
  const int32_t at = FindReplyPosition(*text, settings, is_html);
  if (at < 0) {
    if (settings.audience == 2) {
      LogLine(0, "MimeParts::MergeData:Not a reply but reply only sub signature", 0, 0);
      parts->m_bReplyNoCopy = true;
      return false;
    }
    *merged = MergeBeforeBodyEnd(*text, signature, is_html, units_of);
    return true;
  }
  if (settings.audience == 1) {
    LogLine(0, "MimeParts::MergeData:Found a reply but New Only signature", 0, 0);
    parts->m_bReplyNoCopy = true;
    return false;
  }
  *merged = MergeAtReplyHeader(*text, at, signature, is_html);
  return true;
}

// One attempt at encoding: a charset and encoding that are safe to write, and text they hold.
bool TryEncode(const icu::UnicodeString& text, const std::string& charset,
               const std::string& encoding, std::string* body, std::string* applied,
               std::string* label) {
  if (!IsHeaderToken(charset) || (!encoding.empty() && !IsHeaderToken(encoding))) return false;
  return ConvertToCharset(text, charset, encoding, /*with_check=*/true, body, applied, label);
}

// The merged part in its own charset and encoding, written by splicing the inserted text into the
// encoded bytes: the same checks as TryEncode, and false (the caller encodes the whole text) when
// the splice does not apply. `text` is the part's text before the merge.
bool TrySplice(const MIMESTRUCT& p, const icu::UnicodeString& text, const Merged& merged,
               const std::string& charset, const std::string& encoding, BodyEdit* edit,
               std::string* applied, std::string* label) {
  if (!p.textValid || !IsHeaderToken(charset) || (!encoding.empty() && !IsHeaderToken(encoding)))
    return false;
  if (merged.inserted.isEmpty()) return false;
  return SpliceEncodedText(p.body, charset, encoding, text, merged.at, merged.inserted, edit,
                           applied, label, &p.textFacts);
}

// Stores a merged text in part `index` (the part writer of CopyHTMLField): in the part's own
// charset and encoding when asked for and possible, else in the configured ones, else in UTF-8
// and base64. Every attempt checks that the charset holds every character: the message's own
// text must never be lost to a substitution character.
bool StorePart(MimeParts* parts, size_t index, const icu::UnicodeString& text, Merged merged,
               const InsertSettings& settings) {
  MIMESTRUCT* p = parts->GetMimeStruct(index);
  if (p == nullptr) return false;
  const PartHeaderInfo info = p->HeaderInfo();  // a copy: the header block is rewritten below
  std::string charset, body, applied, label;
  BodyEdit edit;
  bool done = false, spliced = false;
  // The whole merged text, made for the first attempt that encodes it.
  icu::UnicodeString full;
  bool have_full = false;
  auto merged_text = [&]() -> const icu::UnicodeString& {
    if (!have_full) {
      full = MergedText(text, merged);
      have_full = true;
    }
    return full;
  };
  if (settings.useEmailCharset) {
    charset = info.charset.empty() ? std::string("us-ascii") : info.charset;
    spliced = settings.splice &&
              TrySplice(*p, text, merged, charset, info.encoding, &edit, &applied, &label);
    done = spliced || TryEncode(merged_text(), charset, info.encoding, &body, &applied, &label);
    if (!done)
      LogLine(0,
              "MimeParts::CopyHTMLField-bUseEmailCharset set-failed on email trying confi setting",
              0, 0);
  }
  if (!done) {
    charset = settings.charset;
    done = TryEncode(merged_text(), charset, settings.encoding, &body, &applied, &label);
  }
  if (!done) {
    LogLine(1,
            "Failed to convert the email for signature '%s' to the specified charset, converting "
            "to UTF-8 and base64",
            0, 0, settings.signatureName.c_str());
    charset = "UTF-8";
    done = ConvertToCharset(merged_text(), charset, "base64", false, &body, &applied, &label);
    if (!done) {
      LogLine(1, "Failed to convert the email for signature '%s' to UTF-8 and base64", 0, 0,
              settings.signatureName.c_str());
      parts->SetError();
      return false;
    }
  }
  p->headers = RewriteTextPartHeader(p->headers, info.type, false, label, applied);
  p->body = spliced ? PartBody(p->body, std::move(edit)) : PartBody(std::move(body));
  if (spliced) {
    p->SetTextWithInsertion(text, merged.at, std::move(merged.inserted));
  } else {
    p->SetText(merged_text());
  }
  p->changed = true;
  return true;
}

}  // namespace

icu::UnicodeString InsertBeforeBodyEnd(const icu::UnicodeString& text,
                                       const icu::UnicodeString& signature, bool is_html) {
  return MergedText(text, MergeBeforeBodyEnd(text, signature, is_html));
}

icu::UnicodeString InsertAtReplyHeader(const icu::UnicodeString& text, int32_t at,
                                       const icu::UnicodeString& signature, bool is_html) {
  return MergedText(text, MergeAtReplyHeader(text, at, signature, is_html));
}

icu::UnicodeString EscapePlainTextToHTML(const icu::UnicodeString& text) {
  icu::UnicodeString out;
  const int32_t n = text.length();
  for (int32_t i = 0; i < n; ++i) {
    const char16_t c = text.charAt(i);
    switch (c) {
      case u'"':
        out += u"&quot;";
        break;
      case u'&':
        out += u"&amp;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      case u'\r':
        out += u"<br>\r";
        if (i + 1 < n && text.charAt(i + 1) == u'\n') {
          out += u'\n';
          ++i;
        }
        break;
      case u'\n':
        out += u"<br>\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

int CopyHTMLField(MimeParts* parts, const InsertSettings& settings,
                  const icu::UnicodeString& signature, bool is_html) {
  int merged_parts = 0;
  const std::vector<bool> locked = parts->ProtectedParts();
  for (size_t i = 1; i <= parts->GetNumberOfParts() && !parts->error(); ++i) {
    const MIMESTRUCT* p = parts->GetMimeStruct(i);
    // IsUserText or IsUserTextPlain.
    const PartHeaderInfo& info = p->HeaderInfo();
    if (!p->isBody() || locked[i] || info.type != (is_html ? "text/html" : "text/plain") ||
        info.disposition == "attachment") {
      continue;
    }
    icu::UnicodeString text;
    Merged merged;
    if (!MergeData(parts, i, signature, settings, is_html, &text, &merged)) {
      LogLine(0, "MimeParts::CopyHTMLField-Not added Text %lu", 0, 0,
              static_cast<unsigned long>(i));
      continue;
    }
    if (StorePart(parts, i, text, std::move(merged), settings)) ++merged_parts;
  }
  return merged_parts;
}

}  // namespace emailmime
