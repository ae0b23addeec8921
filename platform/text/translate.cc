/*
 * Converts text between LMBCS, UTF-16 and UTF-8 through ICU. Each thread opens its own LMBCS
 * converter on first use, and each conversion resets it first so that no state from an earlier
 * call leaks in. Plain ASCII bytes pass through unconverted, because they are the same in LMBCS
 * and UTF-8. The unbounded helpers convert whole texts: they size a buffer by a first guess and
 * retry once at the length ICU reports. OSTranslate runs those helpers and then cuts the result to
 * the caller's capacity on a character boundary; LMBCS output is cut by encoding one code point at
 * a time.
 */
#include "platform/text/translate.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace platform {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// One LMBCS converter per thread: ICU converters keep state and may not be shared.
UConverter* Lmbcs() {
  // The converter is opened when a thread first calls Lmbcs and closed by ConverterCloser when
  // that thread exits. If opening fails, the thread keeps nullptr and the callers below return
  // empty, zero or false.
  thread_local std::unique_ptr<UConverter, ConverterCloser> conv([] {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open("LMBCS-1", &err);
    return U_FAILURE(err) ? nullptr : c;
  }());
  return conv.get();
}

inline bool PlainByte(unsigned char b) {
  // 0x20..0x7F covers printable ASCII and DEL. Any other control byte, and any byte from 0x80 up,
  // sends the text through the converter.
  return (b >= 0x20 && b < 0x80) || b == '\t' || b == '\n' || b == '\r' || b == 0;
}

// Appends the LMBCS bytes of one UTF-16 code point (1 or 2 units).
bool EncodeUnits(const UChar* units, int32_t n, std::string* out) {
  UConverter* c = Lmbcs();
  if (c == nullptr) return false;
  char buf[16];
  UErrorCode err = U_ZERO_ERROR;
  // Resetting drops any state left by a prior conversion, so each code point is encoded as if it
  // began a text.
  ucnv_resetFromUnicode(c);
  int32_t len = ucnv_fromUChars(c, buf, sizeof buf, units, n, &err);
  if (U_FAILURE(err)) return false;
  out->append(buf, static_cast<size_t>(len));
  return true;
}

std::string Utf16ToLmbcsUnbounded(const UChar* s, int32_t n) {
  std::string out;
  UConverter* c = Lmbcs();
  if (c == nullptr || n == 0) return out;
  // The first guess is four bytes per UTF-16 unit plus slack. On overflow, len holds the size ICU
  // needs; the retry allocates that plus one for the terminator ICU writes when there is room, and
  // the final resize removes it.
  out.resize(static_cast<size_t>(n) * 4 + 8);
  UErrorCode err = U_ZERO_ERROR;
  ucnv_resetFromUnicode(c);
  int32_t len = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), s, n, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(len) + 1);
    err = U_ZERO_ERROR;
    ucnv_resetFromUnicode(c);
    len = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), s, n, &err);
  }
  // Any other failure yields an empty string rather than partial output.
  if (U_FAILURE(err)) len = 0;
  out.resize(static_cast<size_t>(len));
  return out;
}

// LMBCS of s[0..n), cut so that it fits `cap` bytes without splitting a character.
size_t Utf16ToLmbcsBounded(const UChar* s, int32_t n, char* out, size_t cap) {
  std::string whole = Utf16ToLmbcsUnbounded(s, n);
  if (whole.size() <= cap) {
    std::memcpy(out, whole.data(), whole.size());
    return whole.size();
  }
  // Too long: encode character by character until the next one would not fit.
  std::string part;
  int32_t i = 0;
  while (i < n) {
    int32_t start = i;
    UChar32 cp;
    // U16_NEXT advances i by one unit, or by two for a surrogate pair, so start..i always spans
    // one whole code point.
    U16_NEXT(s, i, n, cp);
    (void)cp;
    size_t before = part.size();
    if (!EncodeUnits(s + start, i - start, &part)) break;
    // A character whose bytes would pass cap is dropped and the loop stops, so the output never
    // ends mid-character. An encoding failure also stops the loop, keeping what was already
    // written.
    if (part.size() > cap) {
      part.resize(before);
      break;
    }
  }
  std::memcpy(out, part.data(), part.size());
  return part.size();
}

std::u16string LmbcsToUtf16(std::string_view in) {
  std::u16string out;
  if (in.empty()) return out;
  // Plain ASCII bytes widen one-to-one into UTF-16 units.
  if (IsPlainAscii(in)) {
    out.assign(in.begin(), in.end());
    return out;
  }
  UConverter* c = Lmbcs();
  if (c == nullptr) return out;
  // The first guess is two units per byte plus two; overflow is retried as in
  // Utf16ToLmbcsUnbounded.
  out.resize(in.size() * 2 + 2);
  UErrorCode err = U_ZERO_ERROR;
  ucnv_resetToUnicode(c);
  int32_t len =
      ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                    in.data(), static_cast<int32_t>(in.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(len) + 1);
    err = U_ZERO_ERROR;
    ucnv_resetToUnicode(c);
    len = ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                        in.data(), static_cast<int32_t>(in.size()), &err);
  }
  if (U_FAILURE(err)) len = 0;
  out.resize(static_cast<size_t>(len));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view in) {
  std::u16string out;
  if (in.empty()) return out;
  // UTF-8 never needs more UTF-16 units than it has bytes, so in.size() plus one for the
  // terminator always suffices.
  out.resize(in.size() + 1);
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  // Invalid UTF-8 becomes U+FFFD rather than failing the whole text.
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &len,
                       in.data(), static_cast<int32_t>(in.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) len = 0;
  out.resize(static_cast<size_t>(len));
  return out;
}

std::string Utf16ToUtf8(const char16_t* s, size_t n) {
  std::string out;
  if (n == 0) return out;
  // One UTF-16 unit becomes at most three UTF-8 bytes (a two-unit surrogate pair becomes four), so
  // n*3 plus a terminator always suffices.
  out.resize(n * 3 + 1);
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len,
                     reinterpret_cast<const UChar*>(s), static_cast<int32_t>(n), 0xFFFD, nullptr,
                     &err);
  if (U_FAILURE(err)) len = 0;
  out.resize(static_cast<size_t>(len));
  return out;
}

// Largest prefix length of UTF-8 text `s` that is at most cap bytes and ends on a boundary.
size_t Utf8Cut(std::string_view s, size_t cap) {
  if (s.size() <= cap) return s.size();
  size_t n = cap;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

WORD CopyOut(std::string_view bytes, char* out, WORD out_size) {
  size_t n = std::min<size_t>(bytes.size(), out_size);
  if (n > 0) std::memcpy(out, bytes.data(), n);
  return static_cast<WORD>(n);
}

}  // namespace

bool IsPlainAscii(std::string_view bytes) {
  for (unsigned char b : bytes) {
    if (!PlainByte(b)) return false;
  }
  return true;
}

size_t LmbcsCutLength(std::string_view lmbcs, size_t cap) {
  if (lmbcs.size() <= cap) return lmbcs.size();
  // When the first cap+1 bytes are all plain, each byte is a character of its own. Byte cap then
  // begins a character, so cutting there splits nothing.
  if (IsPlainAscii(lmbcs.substr(0, cap + 1))) return cap;
  UConverter* c = Lmbcs();
  if (c == nullptr) return 0;
  ucnv_resetToUnicode(c);
  const char* start = lmbcs.data();
  const char* p = start;
  const char* end = start + lmbcs.size();
  size_t good = 0;
  // Walks one character at a time, keeping the end of the last character that ends within cap. A
  // conversion error stops the walk at the last good end.
  while (p < end) {
    UErrorCode err = U_ZERO_ERROR;
    ucnv_getNextUChar(c, &p, end, &err);
    if (U_FAILURE(err) || static_cast<size_t>(p - start) > cap) break;
    good = static_cast<size_t>(p - start);
  }
  // Resets so the partial read leaves no state in the thread's converter.
  ucnv_resetToUnicode(c);
  return good;
}

std::string LmbcsToUtf8(std::string_view lmbcs) {
  if (IsPlainAscii(lmbcs)) return std::string(lmbcs);
  std::u16string u = LmbcsToUtf16(lmbcs);
  return Utf16ToUtf8(u.data(), u.size());
}

std::string Utf8ToLmbcs(std::string_view utf8) {
  if (IsPlainAscii(utf8)) return std::string(utf8);
  std::u16string u = Utf8ToUtf16(utf8);
  return Utf16ToLmbcsUnbounded(reinterpret_cast<const UChar*>(u.data()),
                               static_cast<int32_t>(u.size()));
}

icu::UnicodeString LmbcsToUnicode(std::string_view lmbcs) {
  std::u16string u = LmbcsToUtf16(lmbcs);
  return icu::UnicodeString(u.data(), static_cast<int32_t>(u.size()));
}

std::string UnicodeToLmbcs(const icu::UnicodeString& text) {
  return Utf16ToLmbcsUnbounded(text.getBuffer(), text.length());
}

WORD OSTranslate(WORD mode, const char* in, WORD in_len, char* out, WORD out_size) {
  if (out == nullptr || out_size == 0 || (in == nullptr && in_len > 0)) return 0;
  // A null input is accepted only with length zero, and it reads as empty text.
  std::string_view src(in == nullptr ? "" : in, in_len);
  switch (mode) {
    // The native character set is treated as UTF-8, so both modes share one path.
    case OS_TRANSLATE_LMBCS_TO_NATIVE:
    case OS_TRANSLATE_LMBCS_TO_UTF8: {
      std::string u8 = LmbcsToUtf8(src);
      return CopyOut(std::string_view(u8).substr(0, Utf8Cut(u8, out_size)), out, out_size);
    }
    case OS_TRANSLATE_NATIVE_TO_LMBCS:
    case OS_TRANSLATE_UTF8_TO_LMBCS: {
      // Plain ASCII is one byte per character, so CopyOut truncating at out_size cannot split one.
      if (IsPlainAscii(src)) return CopyOut(src, out, out_size);
      std::u16string u = Utf8ToUtf16(src);
      return static_cast<WORD>(Utf16ToLmbcsBounded(reinterpret_cast<const UChar*>(u.data()),
                                                   static_cast<int32_t>(u.size()), out, out_size));
    }
    case OS_TRANSLATE_LMBCS_TO_UNICODE: {
      std::u16string u = LmbcsToUtf16(src);
      // Only whole units are written, so an odd capacity leaves its last byte unused. For a single
      // emoji (two units) with out_size 3, units is 1; that unit is a lead surrogate, so nothing
      // is written.
      size_t units = std::min<size_t>(u.size(), out_size / 2);
      // Do not leave half of a surrogate pair at the end.
      if (units > 0 && units < u.size() && U16_IS_LEAD(u[units - 1])) --units;
      for (size_t i = 0; i < units; ++i) {
        // Low byte first, the little-endian order of this mode.
        out[2 * i] = static_cast<char>(u[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(u[i] >> 8);
      }
      return static_cast<WORD>(units * 2);
    }
    case OS_TRANSLATE_UNICODE_TO_LMBCS: {
      // A trailing odd byte is ignored, and each pair of bytes is read low byte first.
      size_t units = in_len / 2;
      std::u16string u(units, u'\0');
      for (size_t i = 0; i < units; ++i) {
        u[i] = static_cast<char16_t>(static_cast<unsigned char>(src[2 * i]) |
                                     (static_cast<unsigned char>(src[2 * i + 1]) << 8));
      }
      return static_cast<WORD>(Utf16ToLmbcsBounded(reinterpret_cast<const UChar*>(u.data()),
                                                   static_cast<int32_t>(u.size()), out, out_size));
    }
    default:
      return 0;
  }
}

}  // namespace platform
