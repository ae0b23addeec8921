#include "emailmime/charset.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "emailmime/cpu.h"
#include "emailmime/header_block.h"
#include "emailmime/header_text.h"
#include "emailmime/quoted_printable.h"
#include "platform/base/ascii.h"
#include "platform/base/base64.h"

namespace emailmime {
namespace {

using platform::AsciiEqualsNoCase;
using platform::HexDigitValue;

// Longer labels are no charset names; they are refused before ICU sees them.
constexpr size_t kMaxCharsetLabel = 64;
constexpr size_t kBase64Line = 76;

std::string_view CleanLabel(std::string_view label) {
  auto strip = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\0'; };
  while (!label.empty() && strip(label.front())) label.remove_prefix(1);
  while (!label.empty() && strip(label.back())) label.remove_suffix(1);
  return label;
}

bool IsUtf8Label(std::string_view label) {
  return AsciiEqualsNoCase(label, "utf-8") || AsciiEqualsNoCase(label, "utf8");
}

// The length of the leading run of ASCII bytes. Bodies are read and written whole and are
// mostly ASCII: 32 bytes are tested at a time, then eight.
size_t AsciiPrefixLength(std::string_view bytes) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 32 <= bytes.size(); i += 32) {
    uint64_t w[4];
    std::memcpy(w, bytes.data() + i, sizeof w);
    if (((w[0] | w[1] | w[2] | w[3]) & kHigh) != 0) break;
  }
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes.data() + i, sizeof w);
    if ((w & kHigh) != 0) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

bool HasEightBit(std::string_view bytes) {
  return AsciiPrefixLength(bytes) != bytes.size();
}

// Whether an LF in the bytes follows no CR.
bool HasBareLf(std::string_view bytes) {
  for (size_t i = bytes.find('\n'); i != std::string_view::npos; i = bytes.find('\n', i + 1)) {
    if (i == 0 || bytes[i - 1] != '\r') return true;
  }
  return false;
}

// ASCII bytes as UTF-16, each byte one unit: what ICU's UTF-8 and US-ASCII converters give for
// them, without a converter. `prefix` leading bytes are ASCII; the rest (valid UTF-8 when
// `prefix` is short of the whole) is converted by ICU behind them. False when the buffer cannot
// be had.
bool Utf8ToUnicode(std::string_view bytes, size_t prefix, icu::UnicodeString* out) {
  icu::UnicodeString text;
  const auto n = static_cast<int32_t>(bytes.size());
  char16_t* d = text.getBuffer(std::max(n, 1));
  if (d == nullptr) return false;
  for (size_t i = 0; i < prefix; ++i) d[i] = static_cast<unsigned char>(bytes[i]);
  int32_t length = static_cast<int32_t>(prefix);
  if (prefix < bytes.size()) {
    // UTF-8 never takes more UTF-16 units than bytes. The same call, with the same substitution
    // character, as UnicodeString::fromUTF8.
    UErrorCode ec = U_ZERO_ERROR;
    int32_t rest = 0;
    u_strFromUTF8WithSub(d + prefix, n - length, &rest, bytes.data() + prefix, n - length, 0xFFFD,
                         nullptr, &ec);
    if (U_FAILURE(ec)) {
      text.releaseBuffer(0);
      return false;
    }
    length += rest;
  }
  text.releaseBuffer(length);
  *out = std::move(text);
  return true;
}

// What one pass over a text body learns besides its units.
struct PassState {
  bool bare = false;  // a decoded LF follows no CR
  // Quoted-printable: the encoded bytes as the line walk of a splice wants them (QpLocateLine):
  // every LF after a CR and no line of more than kQpMaxLine characters before its line end.
  bool linesOk = true;
  const char* line = nullptr;  // where the current encoded line starts
};

// The encoded line that ends with the LF at `lf` (its CR before it, if any) is checked, and the
// next one starts.
void EndEncodedLine(const char* lf, const char* body, PassState* st) {
  st->linesOk &=
      lf > body && lf[-1] == '\r' && static_cast<size_t>(lf - st->line) <= kQpMaxLine + 1;
  st->line = lf + 1;
}

#if defined(__SSE2__)
// The run of plain bytes (ASCII and, under quoted-printable, no "=") that opens s[0, n), widened
// to UTF-16 units into d sixteen bytes a step: returns how many were taken, which falls short of
// the run only by its last step's worth. Every step widens all of its bytes; d must have room for
// n units. `cr_before`: the unit before d[0] is a CR; `body`: where the encoded body starts.
size_t PlainRun16(const char* body, const char* s, size_t n, bool qp, bool cr_before, char16_t* d,
                  PassState* st) {
  const __m128i zero = _mm_setzero_si128(), eq = _mm_set1_epi8('='), lf = _mm_set1_epi8('\n'),
                cr = _mm_set1_epi8('\r');
  unsigned carry = cr_before ? 1 : 0;
  size_t i = 0;
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    auto stop = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (qp) stop |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, eq)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 8), _mm_unpackhi_epi8(v, zero));
    const unsigned k = stop == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(stop));
    auto l = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    const auto c = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
    if (k < 16) l &= (1u << k) - 1;
    st->bare |= (l & ~((c << 1) | carry)) != 0;
    if (qp && l != 0) {
      // Lines within the step are short; the first LF ends a line begun before it, whose CR may
      // be the byte before the step.
      EndEncodedLine(s + i + __builtin_ctz(l), body, st);
      st->linesOk &= (l & ~(c << 1) & ~1u) == 0;
      st->line = s + i + (32 - __builtin_clz(l));
    }
    carry = (c >> 15) & 1;
    i += k;
    if (k < 16) break;
  }
  return i;
}

// The 32 bytes of v as UTF-16 units at d.
__attribute__((target("avx2"))) inline void Widen32(__m256i v, char16_t* d) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                      _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 16),
                      _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
}

// The pass itself, sixty-four or thirty-two bytes a step (AVX2), from s[0] (the body's start, or
// the byte after the last one the caller read) as far as it goes: plain bytes, and under
// quoted-printable (kQp) the escapes of ASCII bytes and the soft line breaks in CR LF, which most
// quoted-printable lines end with. It stops short of the body's last 32 bytes, at an 8-bit byte, at
// an escape of one and at any other "=" sequence, and leaves those to the caller. *taken and *made:
// the bytes read and the units written (each step widens its bytes into d, which must have room for
// n units). `cr_before`: the unit before d[0] is a CR. The state is kept in locals meanwhile: the
// stores of the units would make the compiler write it back every step.
template <bool kQp>
__attribute__((target("avx2"))) void PassAvx2(const char* body, const char* s, size_t n,
                                              bool cr_before, char16_t* d, size_t* taken,
                                              size_t* made, PassState* st) {
  const __m256i eq = _mm256_set1_epi8('='), lf = _mm256_set1_epi8('\n'),
                cr = _mm256_set1_epi8('\r');
  unsigned bare = 0, enc_bare = 0;  // bare LFs: decoded, and (kQp) in the encoded bytes
  bool long_line = false;
  const char* line = st->line;
  size_t i = 0, o = 0;
  // Whether the unit written last is a CR.
  auto after_cr = [&] { return o > 0 ? d[o - 1] == u'\r' : cr_before; };
  // After each "=" sequence the wide steps are tried again: escapes are sparse in most text.
  for (bool more = true; more;) {
    more = false;
    // Sixty-four bytes a step while no 8-bit byte (and, under quoted-printable, no "=") comes: the
    // text of most mail; the steps below find where one does. Within such a step the bytes read
    // are the units written.
    while (n - i >= 64) {
      const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
      __m256i stop = _mm256_or_si256(v0, v1);
      if constexpr (kQp) {
        // An "=" byte sets every bit of its comparison, and so the high bit the test reads.
        stop = _mm256_or_si256(
            stop, _mm256_or_si256(_mm256_cmpeq_epi8(v0, eq), _mm256_cmpeq_epi8(v1, eq)));
      }
      if (_mm256_movemask_epi8(stop) != 0) break;
      // (A lambda would not be compiled for AVX2.)
      const uint64_t l =
          static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, lf))) |
          uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, lf)))} << 32;
      if (l != 0) {
        const uint64_t c =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, cr))) |
            uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, cr)))} << 32;
        uint64_t x = l & ~(c << 1);
        if ((x & 1) != 0) {
          bare |= after_cr() ? 0 : 1;
          if constexpr (kQp) enc_bare |= s + i > body && s[i - 1] == '\r' ? 0 : 1;
          x &= ~uint64_t{1};
        }
        bare |= x != 0 ? 1 : 0;
        if constexpr (kQp) {
          enc_bare |= x != 0 ? 1 : 0;
          // Only the first LF of a step can end a line longer than kQpMaxLine: the lines between
          // two LFs of one step are shorter than the step.
          long_line |=
              s + i + __builtin_ctzll(l) - line > static_cast<std::ptrdiff_t>(kQpMaxLine + 1);
          line = s + i + (64 - __builtin_clzll(l));
        }
      }
      Widen32(v0, d + o);
      Widen32(v1, d + o + 32);
      i += 64;
      o += 64;
    }
    while (n - i >= 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
      auto stop = static_cast<unsigned>(_mm256_movemask_epi8(v));
      if constexpr (kQp)
        stop |= static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, eq)));
      auto l = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
      const unsigned k = stop == 0 ? 32 : static_cast<unsigned>(__builtin_ctz(stop));
      if (k < 32) l &= (1u << k) - 1;
      if (l != 0) {
        // An LF is bare unless the byte before it is a CR. Within the step the bytes read are the
        // units written; for an LF that opens the step they may differ (after an "=" sequence).
        const auto c = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)));
        unsigned x = l & ~(c << 1);
        if ((x & 1) != 0) {
          bare |= after_cr() ? 0 : 1;
          enc_bare |= s + i > body && s[i - 1] == '\r' ? 0 : 1;
          x &= ~1u;
        }
        bare |= x;
        enc_bare |= x;
        if constexpr (kQp) {
          // Lines are measured LF to LF: only the first LF of a step can end a line longer than a
          // step.
          long_line |=
              s + i + __builtin_ctz(l) - line > static_cast<std::ptrdiff_t>(kQpMaxLine + 1);
          line = s + i + (32 - __builtin_clz(l));
        }
      }
      Widen32(v, d + o);
      i += k;
      o += k;
      if (k == 32) continue;
      // An "=" at s[i] (an 8-bit byte ends the pass). Its sequence lies within the body: the step
      // read 32 bytes from before it.
      if (!kQp || s[i] != '=' || n - i < 3) break;
      if (s[i + 1] == '\r' && s[i + 2] == '\n') {
        long_line |= s + i + 2 - line > static_cast<std::ptrdiff_t>(kQpMaxLine + 1);
        line = s + i + 3;
        i += 3;
        more = true;
        break;
      }
      const int hi = HexDigitValue(s[i + 1]), lo = HexDigitValue(s[i + 2]);
      if (hi < 0 || lo < 0 || hi >= 8) break;
      const auto byte = static_cast<char16_t>(hi * 16 + lo);
      if (byte == u'\n' && !after_cr()) bare = 1;
      d[o++] = byte;
      i += 3;
      more = true;
      break;
    }
  }
  st->bare |= bare != 0;
  if constexpr (kQp) {
    st->linesOk &= enc_bare == 0 && !long_line;
    st->line = line;
  }
  *taken = i;
  *made = o;
}

#endif

// The widest step AsciiTextToUnicode may take (32, 16 or 1 bytes), lowered by tests only.
std::atomic<int> g_widest_step{32};

// Text under no transfer encoding (qp false) or under quoted-printable, decoded straight to UTF-16
// when every decoded byte is ASCII, as the text of most mail is: in UTF-8 and US-ASCII each such
// byte is one unit, so one pass replaces decoding to bytes, testing them for 8-bit values and
// widening them. The result and *bare_lf are what QpDecode, ConvertUnencodedDataToUnicode and
// HasBareLf give. False, with *out unchanged, at the first decoded 8-bit byte and at a
// quoted-printable "=" sequence that is neither an escape nor a soft line break ending in LF,
// CR LF or the body's end: the general path reads those (at the cost of this pass up to there).
// *qp_lines (quoted-printable) tells whether QpLocateLine accepts the body: the pass sees every
// "=" and every LF anyway. *one_to_one: each byte read became one unit (TextFacts::unitsOf).
bool AsciiTextToUnicode(std::string_view in, bool qp, icu::UnicodeString* out, bool* bare_lf,
                        bool* qp_lines, bool* one_to_one) {
  const size_t n = in.size();
  if (n > static_cast<size_t>(INT32_MAX)) return false;
  icu::UnicodeString text;
  char16_t* d = text.getBuffer(std::max(static_cast<int32_t>(n), 1));
  if (d == nullptr) return false;
  const char* s = in.data();
  size_t i = 0, o = 0;  // bytes read, units written; o <= i, so n units of room are enough
  PassState st;
  st.line = s;
  auto after_cr = [&] { return o > 0 && d[o - 1] == u'\r'; };
  auto put = [&](char c) {
    st.bare |= c == '\n' && !after_cr();
    d[o++] = static_cast<unsigned char>(c);
  };
  const int widest = g_widest_step.load(std::memory_order_relaxed);
  while (i < n) {
#if defined(__SSE2__)
    if (widest >= 16) {
      if (HaveAvx2() && widest >= 32) {
        size_t taken = 0, made = 0;
        (qp ? PassAvx2<true> : PassAvx2<false>)(s, s + i, n - i, after_cr(), d + o, &taken, &made,
                                                &st);
        i += taken;
        o += made;
      }
      const size_t k = PlainRun16(s, s + i, n - i, qp, after_cr(), d + o, &st);
      i += k;
      o += k;
      if (i == n) break;
    }
#endif
    const char c = s[i];
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (!qp || c != '=') {
      if (qp && c == '\n') EndEncodedLine(s + i, s, &st);
      put(c);
      ++i;
    } else if (i + 2 < n && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
      const int byte = HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]);
      if (byte >= 0x80) return false;
      put(static_cast<char>(byte));
      i += 3;
    } else if (i + 1 == n) {
      i += 1;  // a soft line break without its line end: the body's last line
    } else if (s[i + 1] == '\n') {
      EndEncodedLine(s + i + 1, s, &st);  // an LF without its CR: the line walk refuses it
      i += 2;
    } else if (s[i + 1] == '\r' && i + 2 < n && s[i + 2] == '\n') {
      EndEncodedLine(s + i + 2, s, &st);
      i += 3;
    } else {
      return false;
    }
  }
  text.releaseBuffer(static_cast<int32_t>(o));
  *out = std::move(text);
  *bare_lf = st.bare;
  *qp_lines = qp && st.linesOk && static_cast<size_t>(s + n - st.line) <= kQpMaxLine;
  // Every "=" sequence reads more bytes than it writes units.
  *one_to_one = o == n;
  return true;
}

// Whether the text has a GB2312 form (EUC-CN, which ICU knows as ibm-1383): only then may
// GB18030 bytes carry the label "gb2312".
bool FitsGb2312(const icu::UnicodeString& text) {
  UErrorCode ec = U_ZERO_ERROR;
  UniqueConverter conv(ucnv_open("ibm-1383", &ec));
  if (U_FAILURE(ec)) return false;
  ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &ec);
  ucnv_fromUChars(conv.get(), nullptr, 0, text.getBuffer(), text.length(), &ec);
  return ec == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(ec);
}

// ICU's own stop callback lets an unmappable default-ignorable character (a soft hyphen, a
// zero-width joiner, a byte order mark) vanish without an error; under the check every character
// must be written or the conversion fails, or a message's own text would lose characters.
void StopOnAnyUnmappable(const void*, UConverterFromUnicodeArgs*, const UChar*, int32_t, UChar32,
                         UConverterCallbackReason, UErrorCode*) {}

// Whether the charset writes CR and LF as bytes of their own, as every ASCII-based charset does
// (its smallest character is one byte); false for UTF-16 and UTF-32 in any byte order.
bool LineEndsAreBytes(std::string_view charset) {
  const std::string_view label = CleanLabel(charset);
  // The common labels are answered without opening a converter: this runs for every part written.
  if (IsUtf8Label(label) || IsAsciiCharset(label)) return true;
  UniqueConverter conv = OpenConverter(label);
  return conv == nullptr || ucnv_getMinCharSize(conv.get()) == 1;
}

// A non-empty body ends with CR LF, so that the boundary line that follows starts on a line of
// its own. A bare CR or LF at the end is a line end already; it is completed rather than doubled.
void EndWithLineBreak(std::string* out) {
  if (out->empty() || out->ends_with("\r\n")) return;
  if (out->back() == '\r') {
    *out += '\n';
  } else if (out->back() != '\n') {
    *out += "\r\n";
  }
}

// ---------------------------------------------------------------- splicing

// The bytes of a part's text in its charset, as much as a splice needs of them.
struct TextBytes {
  size_t seam = 0;          // bytes before the insertion point
  size_t size = 0;          // bytes of the whole text
  bool bareLf = false;      // an LF that follows no CR
  bool endsWithLf = false;  // the last byte is an LF
  std::string bytes;        // the bytes themselves, when they had to be made (MapConvertedText)
};

// What MapUnicodeText counts over UTF-16 text.
struct Utf16Scan {
  size_t utf8 = 0;         // UTF-8 bytes, each half of a surrogate pair counted as 2
  char16_t all = 0;        // every unit or-ed together: below 0x80 when all are ASCII
  bool surrogate = false;  // a surrogate unit, paired or not
  bool bareLf = false;     // an LF that follows no CR
};

// Adds s[from, to) to *r. Most mail text is ASCII: four units at a time are taken whole when none
// is an LF or above 0x7F.
void ScanUtf16(const char16_t* s, int32_t from, int32_t to, Utf16Scan* r) {
  auto unit = [&](int32_t k) {
    const char16_t c = s[k];
    const bool half = (c & 0xF800) == 0xD800;
    r->utf8 += 1 + (c >= 0x80) + (c >= 0x800) - (half ? 1 : 0);
    r->all |= c;
    r->surrogate |= half;
    if (c == u'\n' && (k == 0 || s[k - 1] != u'\r')) r->bareLf = true;
  };
  constexpr uint64_t kLf = 0x000A000A000A000Aull, kOnes = 0x0001000100010001ull,
                     kHigh = 0x8000800080008000ull, kNonAscii = 0xFF80FF80FF80FF80ull;
  int32_t i = from;
  for (; i + 4 <= to; i += 4) {
    uint64_t w;
    std::memcpy(&w, s + i, sizeof w);
    const uint64_t lf = w ^ kLf;  // a zero unit where there is an LF
    if ((w & kNonAscii) == 0 && ((lf - kOnes) & ~lf & kHigh) == 0) {
      r->utf8 += 4;
      continue;
    }
    for (int32_t k = i; k < i + 4; ++k) unit(k);
  }
  for (; i < to; ++i) unit(i);
}

// UTF-8 and ASCII: sizes and positions from the UTF-16 text alone, with no conversion. A text
// read from valid UTF-8 gives the same bytes back; an unpaired surrogate has no UTF-8 form and an
// insertion point between the two halves of a pair is no character boundary. `ascii`: every
// character must be ASCII (a part labelled ASCII whose 8-bit bytes were read as UTF-8 or
// Windows-1252 cannot be written back under its label).
bool MapUnicodeText(const icu::UnicodeString& text, int32_t at, bool ascii, const TextFacts* facts,
                    TextBytes* out) {
  const char16_t* s = text.getBuffer();
  const int32_t n = text.length();
  if (facts != nullptr && facts->known && facts->ascii) {
    // An ASCII text is its own UTF-8, a byte per unit: nothing to count.
    out->seam = static_cast<size_t>(at);
    out->size = static_cast<size_t>(n);
    out->bareLf = facts->bareLf;
    out->endsWithLf = n > 0 && s[n - 1] == u'\n';
    return true;
  }
  Utf16Scan scan;
  ScanUtf16(s, 0, at, &scan);
  const size_t seam = scan.utf8;
  ScanUtf16(s, at, n, &scan);
  if (ascii && scan.all >= 0x80) return false;
  if (scan.surrogate) {
    for (int32_t i = 0; i < n; ++i) {
      if (!U16_IS_SURROGATE(s[i])) continue;
      if (!U16_IS_LEAD(s[i]) || i + 1 == n || !U16_IS_TRAIL(s[i + 1]) || i + 1 == at) return false;
      ++i;
    }
  }
  out->seam = seam;
  out->size = scan.utf8;
  out->bareLf = scan.bareLf;
  out->endsWithLf = n > 0 && s[n - 1] == u'\n';
  return true;
}

// Other stateless charsets: the text converted once (every character must have a form), with the
// position of the insertion point taken from ICU's offsets.
bool MapConvertedText(UConverter* conv, const icu::UnicodeString& text, int32_t at,
                      TextBytes* out) {
  switch (ucnv_getType(conv)) {
    case UCNV_SBCS:
    case UCNV_DBCS:
    case UCNV_MBCS:
    case UCNV_LATIN_1:
      break;
    default:
      return false;  // a shift state, a byte order mark, or a converter not worth the doubt
  }
  // A charset whose CR and LF are no bytes of their own is written in binary form
  // (ConvertToCharset).
  if (ucnv_getMinCharSize(conv) != 1) return false;
  UErrorCode ec = U_ZERO_ERROR;
  ucnv_setFromUCallBack(conv, StopOnAnyUnmappable, nullptr, nullptr, nullptr, &ec);
  if (U_FAILURE(ec)) return false;
  const int32_t n = text.length();
  if (at > 0 && at < n && U16_IS_TRAIL(text.charAt(at)) && U16_IS_LEAD(text.charAt(at - 1)))
    return false;
  const size_t room =
      static_cast<size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(n, ucnv_getMaxCharSize(conv)));
  std::string bytes(room, '\0');
  std::vector<int32_t> offsets(room);
  char* target = bytes.data();
  const UChar* source = text.getBuffer();
  ucnv_fromUnicode(conv, &target, bytes.data() + room, &source, source + n, offsets.data(),
                   /*flush=*/true, &ec);
  if (U_FAILURE(ec)) return false;
  bytes.resize(static_cast<size_t>(target - bytes.data()));
  size_t seam = 0;
  while (seam < bytes.size() && offsets[seam] < at) ++seam;
  out->seam = seam;
  out->size = bytes.size();
  out->bareLf = false;
  for (size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1)) {
    if (i == 0 || bytes[i - 1] != '\r') out->bareLf = true;
  }
  out->endsWithLf = !bytes.empty() && bytes.back() == '\n';
  out->bytes = std::move(bytes);
  return true;
}

// Quoted-printable: the encoded line that holds the seam is decoded, the inserted bytes put in,
// and that line encoded again; the lines before and after it stay. A full encoding turns bare LF
// line ends into CR LF, so a text with one is left to it: the lines kept would differ.
bool SpliceQuotedPrintable(std::string_view body, const TextBytes& tb, std::string_view ins,
                           const TextFacts* facts, BodyEdit* out) {
  if (tb.bareLf) return false;
  QpLine line;
  if (facts != nullptr && !body.empty() && facts->qpLinesOf.data() == body.data() &&
      facts->qpLinesOf.size() == body.size()) {
    // Read from these bytes: every line passed the walk, and they decode to the text's bytes.
    if (tb.seam > tb.size || !QpLocateCheckedLine(body, tb.seam, tb.size, &line)) return false;
  } else {
    size_t decoded_size = 0;
    if (!QpLocateLine(body, tb.seam, &line, &decoded_size) || decoded_size != tb.size) return false;
  }
  const bool last = line.end == body.size();
  // The lines kept after the seam end the body: they must end it as a full encoding would, with
  // the text's own last line end.
  if (!last && !(tb.endsWithLf && body.ends_with("\r\n"))) return false;
  const std::string decoded = QpDecode(body.substr(line.begin, line.end - line.begin));
  if (decoded.size() != line.decoded_end - line.decoded_begin) return false;
  const size_t cut = tb.seam - line.decoded_begin;
  std::string in;
  in.reserve(decoded.size() + ins.size());
  in.append(decoded, 0, cut).append(ins).append(decoded, cut);
  // An LF that opens the line follows the previous line's CR: encoded alone it would read as a
  // line end of its own.
  if (!in.empty() && in.front() == '\n' && line.decoded_begin > 0) return false;
  out->begin = line.begin;
  out->end = line.end;
  out->middle = QpEncode(in);
  // The line kept next starts a line: the new text's last line ends in a soft line break when it
  // did not end with a line end of its own.
  if (!last && !out->middle.empty() && !out->middle.ends_with("\r\n")) out->middle.append("=\r\n");
  return true;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Base64: the groups from the start of the line that holds the seam's group are decoded, the
// inserted bytes put in, and encoded again in lines of 76. When the inserted bytes are a whole
// number of groups, the groups after that line keep their place and their bytes; otherwise every
// group after the seam moves and is encoded again.
bool SpliceBase64(std::string_view body, const TextBytes& tb, std::string_view ins, BodyEdit* out) {
  struct LineStart {
    size_t pos, chars;  // encoded position; alphabet characters before it
  };
  std::vector<LineStart> lines;
  size_t chars = 0, padding = 0;
  for (size_t pos = 0; pos < body.size();) {
    lines.push_back({pos, chars});
    const size_t lf = body.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? body.size() : lf + 1;
    // A longer line is encoded again in full, in lines of 76.
    if (end - pos > kBase64Line + 2) return false;
    for (size_t i = pos; i < end; ++i) {
      const char c = body[i];
      if (IsBase64Char(c)) {
        if (padding != 0) return false;  // data after padding: joined encodings
        ++chars;
      } else if (c == '=') {
        ++padding;
      } else if (c != '\r' && c != '\n' && c != ' ' && c != '\t') {
        return false;
      }
    }
    pos = end;
  }
  if (padding > 2 || (chars + padding) % 4 != 0) return false;
  if ((chars + padding) / 4 * 3 - padding != tb.size) return false;
  const size_t group = tb.seam / 3;
  // The last line start at a group boundary at or before the seam's group.
  size_t first = 0;
  for (size_t k = 0; k < lines.size() && lines[k].chars <= 4 * group; ++k) {
    if (lines[k].chars % 4 == 0) first = k;
  }
  const size_t begin = lines.empty() ? 0 : lines[first].pos;
  const size_t begin_chars = lines.empty() ? 0 : lines[first].chars;
  size_t end = body.size();
  size_t end_chars = chars + padding;
  if (ins.size() % 3 == 0) {
    const size_t need = 4 * group + (tb.seam % 3 != 0 ? 4 : 0);
    for (size_t k = first; k < lines.size(); ++k) {
      if (lines[k].chars >= need && lines[k].chars % 4 == 0) {
        end = lines[k].pos;
        end_chars = lines[k].chars;
        break;
      }
    }
  }
  std::string decoded;
  platform::Base64Decode(body.substr(begin, end - begin), &decoded);
  const size_t decoded_begin = begin_chars / 4 * 3;
  const size_t expected =
      end == body.size() ? tb.size - decoded_begin : (end_chars - begin_chars) / 4 * 3;
  if (decoded.size() != expected || tb.seam < decoded_begin) return false;
  const size_t cut = tb.seam - decoded_begin;
  std::string in;
  in.reserve(decoded.size() + ins.size());
  in.append(decoded, 0, cut).append(ins).append(decoded, cut);
  out->begin = begin;
  out->end = end;
  out->middle = platform::Base64Encode(in, kBase64Line);
  EndWithLineBreak(&out->middle);
  return true;
}

}  // namespace

void SetWidestTextStepForTesting(int bytes) {
  g_widest_step.store(bytes, std::memory_order_relaxed);
}

UniqueConverter OpenConverter(std::string_view charset) {
  std::string_view label = CleanLabel(charset);
  if (label.size() > kMaxCharsetLabel) return nullptr;
  std::string name = label.empty() ? std::string("US-ASCII") : std::string(label);
  if (AsciiEqualsNoCase(name, "gb2312")) name = "GB18030";
  UErrorCode ec = U_ZERO_ERROR;
  UniqueConverter conv(ucnv_open(name.c_str(), &ec));
  // Warnings (U_AMBIGUOUS_ALIAS_WARNING and the like) leave a working converter.
  if (U_FAILURE(ec)) return nullptr;
  return conv;
}

bool IsAsciiCharset(std::string_view charset) {
  std::string_view label = CleanLabel(charset);
  return label.empty() || AsciiEqualsNoCase(label, "us-ascii") ||
         AsciiEqualsNoCase(label, "ascii") || AsciiEqualsNoCase(label, "ansi_x3.4-1968") ||
         AsciiEqualsNoCase(label, "us");
}

TransferEncoding ParseTransferEncoding(std::string_view value, bool* known) {
  const std::string token = FieldValueToken(value);
  bool is_known = true;
  TransferEncoding e = TransferEncoding::kIdentity;
  if (token == "quoted-printable") {
    e = TransferEncoding::kQuotedPrintable;
  } else if (token == "base64") {
    e = TransferEncoding::kBase64;
  } else {
    is_known = token.empty() || token == "7bit" || token == "8bit" || token == "binary";
  }
  if (known != nullptr) *known = is_known;
  return e;
}

std::string DecodeTransferEncoding(std::string_view body, TransferEncoding encoding) {
  switch (encoding) {
    case TransferEncoding::kQuotedPrintable:
      return QpDecode(body);
    case TransferEncoding::kBase64: {
      std::string out;
      platform::Base64Decode(body, &out);
      return out;
    }
    case TransferEncoding::kIdentity:
      break;
  }
  return std::string(body);
}

std::string EncodeTransferEncoding(std::string_view bytes, TransferEncoding encoding) {
  std::string out;
  switch (encoding) {
    case TransferEncoding::kQuotedPrintable:
      out = QpEncode(bytes);
      break;
    case TransferEncoding::kBase64:
      out = platform::Base64Encode(bytes, kBase64Line);
      break;
    case TransferEncoding::kIdentity:
      out.assign(bytes);
      break;
  }
  EndWithLineBreak(&out);
  return out;
}

bool ConvertUnencodedDataToUnicode(std::string_view charset, std::string_view bytes,
                                   icu::UnicodeString* out, bool* invalid, TextFacts* facts) {
  if (invalid != nullptr) *invalid = false;
  if (facts != nullptr) *facts = TextFacts{};
  std::string_view label = CleanLabel(charset);
  if (IsUtf8Label(label) || IsAsciiCharset(label)) {
    // Bytes up to the first 8-bit one are ASCII in either charset, and whether the rest is UTF-8
    // does not depend on them. Every body is read this way, most of them all ASCII.
    const size_t prefix = AsciiPrefixLength(bytes);
    if (prefix == bytes.size()) {
      if (!Utf8ToUnicode(bytes, prefix, out)) return false;
      if (facts != nullptr) *facts = TextFacts{true, true, HasBareLf(bytes)};
      return true;
    }
    const bool valid = IsValidUtf8(bytes.substr(prefix));
    if (valid || IsUtf8Label(label)) {
      if (!valid && invalid != nullptr) {
        *invalid = true;
        return false;
      }
      if (valid) return Utf8ToUnicode(bytes, prefix, out);
      *out = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), bytes.size()));
      return true;
    }
    label = "windows-1252";
  }
  UniqueConverter conv = OpenConverter(label);
  if (conv == nullptr) return false;
  UErrorCode ec = U_ZERO_ERROR;
  if (invalid != nullptr) {
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &ec);
    if (U_FAILURE(ec)) return false;
  }
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), conv.get(), ec);
  if (U_FAILURE(ec)) {
    if (invalid != nullptr) *invalid = true;
    return false;
  }
  *out = std::move(text);
  return true;
}

bool UnicodeToCharset(const icu::UnicodeString& text, std::string_view charset, bool with_check,
                      std::string* out) {
  std::string_view label = CleanLabel(charset);
  if (IsUtf8Label(label)) {
    // Every code point has a UTF-8 form; an unpaired surrogate is the one thing that has none.
    std::string utf8;
    text.toUTF8String(utf8);
    if (with_check && utf8.find("\xEF\xBF\xBD") != std::string::npos &&
        text.indexOf(char16_t(0xFFFD)) < 0) {
      return false;
    }
    *out = std::move(utf8);
    return true;
  }
  UniqueConverter conv = OpenConverter(label);
  if (conv == nullptr) return false;
  UErrorCode ec = U_ZERO_ERROR;
  if (with_check) {
    ucnv_setFromUCallBack(conv.get(), StopOnAnyUnmappable, nullptr, nullptr, nullptr, &ec);
    if (U_FAILURE(ec)) return false;
  }
  const int32_t need =
      ucnv_fromUChars(conv.get(), nullptr, 0, text.getBuffer(), text.length(), &ec);
  if (ec != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(ec)) return false;
  std::string bytes(static_cast<size_t>(need), '\0');
  ec = U_ZERO_ERROR;
  ucnv_resetFromUnicode(conv.get());
  ucnv_fromUChars(conv.get(), bytes.data(), need, text.getBuffer(), text.length(), &ec);
  // U_STRING_NOT_TERMINATED_WARNING is expected: the length is carried, not a NUL.
  if (U_FAILURE(ec)) return false;
  *out = std::move(bytes);
  return true;
}

bool ConvertToUnicode(std::string_view body, std::string_view charset, TransferEncoding encoding,
                      icu::UnicodeString* out, bool* invalid, TextFacts* facts) {
  const std::string_view label = CleanLabel(charset);
  bool bare_lf = false, qp_lines = false, one_to_one = false;
  if (encoding != TransferEncoding::kBase64 && (IsUtf8Label(label) || IsAsciiCharset(label)) &&
      AsciiTextToUnicode(body, encoding == TransferEncoding::kQuotedPrintable, out, &bare_lf,
                         &qp_lines, &one_to_one)) {
    if (invalid != nullptr) *invalid = false;
    if (facts != nullptr) {
      *facts = TextFacts{true, true, bare_lf};
      if (qp_lines) facts->qpLinesOf = body;
      if (one_to_one) facts->unitsOf = body;
    }
    return true;
  }
  if (encoding == TransferEncoding::kIdentity)
    return ConvertUnencodedDataToUnicode(charset, body, out, invalid, facts);
  return ConvertUnencodedDataToUnicode(charset, DecodeTransferEncoding(body, encoding), out,
                                       invalid, facts);
}

bool ConvertToCharset(const icu::UnicodeString& text, std::string_view charset,
                      std::string_view encoding, bool with_check, std::string* body,
                      std::string* applied, std::string* label) {
  std::string bytes;
  if (!UnicodeToCharset(text, charset, with_check, &bytes)) return false;
  if (label != nullptr) {
    *label = std::string(CleanLabel(charset));
    if (AsciiEqualsNoCase(*label, "gb2312") && !FitsGb2312(text)) *label = "GB18030";
  }
  TransferEncoding e = ParseTransferEncoding(encoding);
  // In UTF-16 or UTF-32 a CR or LF byte is half of some character: text-mode quoted-printable
  // would turn it into a line end and corrupt the text, and unencoded such text is no line text
  // at all (NULs, no CR LF lines). Quoted-printable then encodes every byte alike, and no
  // encoding becomes base64.
  const bool wide = e != TransferEncoding::kBase64 && !LineEndsAreBytes(charset);
  if (wide && e == TransferEncoding::kIdentity) e = TransferEncoding::kBase64;
  if (wide && e == TransferEncoding::kQuotedPrintable) {
    *body = QpEncode(bytes, QpEncoder::Mode::kBinary);
    if (!body->empty()) *body += "\r\n";  // binary output never ends with a line end
  } else {
    *body = EncodeTransferEncoding(bytes, e);
  }
  switch (e) {
    case TransferEncoding::kQuotedPrintable:
      *applied = "quoted-printable";
      break;
    case TransferEncoding::kBase64:
      *applied = "base64";
      break;
    case TransferEncoding::kIdentity:
      *applied = HasEightBit(bytes) ? "8bit" : "7bit";
      break;
  }
  return true;
}

bool SpliceEncodedText(std::string_view body, std::string_view charset, std::string_view encoding,
                       const icu::UnicodeString& text, int32_t at,
                       const icu::UnicodeString& inserted, BodyEdit* edit, std::string* applied,
                       std::string* label, const TextFacts* facts) {
  if (at < 0 || at > text.length() || inserted.isEmpty()) return false;
  const std::string_view name = CleanLabel(charset);
  // Text labelled GB2312 may need the label GB18030 once merged: that is for the full encoding.
  if (AsciiEqualsNoCase(name, "gb2312")) return false;
  bool known = false;
  const TransferEncoding e = ParseTransferEncoding(encoding, &known);
  if (!known) return false;
  TextBytes tb;
  // The bytes of a text read as all ASCII are ASCII: an unencoded body need not be read again to
  // say whether it has 8-bit bytes.
  bool ascii_bytes = false;
  if (IsUtf8Label(name) || IsAsciiCharset(name)) {
    if (!MapUnicodeText(text, at, IsAsciiCharset(name), facts, &tb)) return false;
    ascii_bytes = facts != nullptr && facts->known && facts->ascii;
  } else {
    UniqueConverter conv = OpenConverter(name);
    if (conv == nullptr || !MapConvertedText(conv.get(), text, at, &tb)) return false;
    // The bytes kept stand for the text only when they are its bytes in the charset.
    if (e == TransferEncoding::kIdentity ? body != tb.bytes
                                         : DecodeTransferEncoding(body, e) != tb.bytes)
      return false;
  }
  std::string ins;
  if (!UnicodeToCharset(inserted, name, /*with_check=*/true, &ins)) return false;
  BodyEdit out;
  switch (e) {
    case TransferEncoding::kQuotedPrintable:
      if (!SpliceQuotedPrintable(body, tb, ins, facts, &out)) return false;
      *applied = "quoted-printable";
      break;
    case TransferEncoding::kBase64:
      if (!SpliceBase64(body, tb, ins, &out)) return false;
      *applied = "base64";
      break;
    case TransferEncoding::kIdentity:
      if (body.size() != tb.size) return false;
      out.begin = out.end = tb.seam;
      out.middle = std::move(ins);
      *applied = (!ascii_bytes && HasEightBit(body)) || HasEightBit(out.middle) ? "8bit" : "7bit";
      break;
  }
  // The body ends with a line end, as EndWithLineBreak ends a body encoded in full; only its last
  // byte decides which.
  const std::string_view tail = body.substr(out.end);
  const std::string_view last_piece = !tail.empty()         ? tail
                                      : !out.middle.empty() ? std::string_view(out.middle)
                                                            : body.substr(0, out.begin);
  if (!last_piece.empty() && last_piece.back() != '\n')
    out.ending = last_piece.back() == '\r' ? "\n" : "\r\n";
  *edit = std::move(out);
  if (label != nullptr) *label = std::string(name);
  return true;
}

std::string ApplyBodyEdit(std::string_view body, const BodyEdit& edit) {
  std::string out;
  out.reserve(body.size() - (edit.end - edit.begin) + edit.middle.size() + edit.ending.size());
  out.append(body.substr(0, edit.begin))
      .append(edit.middle)
      .append(body.substr(edit.end))
      .append(edit.ending);
  return out;
}

bool IsHeaderToken(std::string_view value) {
  if (value.empty() || value.size() > kMaxCharsetLabel) return false;
  constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return std::all_of(value.begin(), value.end(), [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && kSpecials.find(c) == std::string_view::npos;
  });
}

}  // namespace emailmime
