// Text translation between LMBCS (the character set of every stored item text), UTF-16 and the
// native character set (UTF-8 on our systems).
//
// OSTranslate keeps the mail server's calling convention: 16-bit lengths, an output capacity in
// bytes, output cut at the capacity on a character boundary, and the number of bytes written as
// the result (no NUL is appended). Callers with longer texts translate in slices or use the
// unbounded helpers below. All functions are thread-safe (each thread keeps its own converters).
#pragma once

#include <string>
#include <string_view>

#include <unicode/unistr.h>

#include "platform/base/types.h"

namespace platform {

enum : WORD {
  OS_TRANSLATE_NATIVE_TO_LMBCS = 0,
  OS_TRANSLATE_LMBCS_TO_NATIVE = 1,
  OS_TRANSLATE_LMBCS_TO_UNICODE = 2,  // UTF-16, little-endian bytes
  OS_TRANSLATE_UNICODE_TO_LMBCS = 3,
  OS_TRANSLATE_UTF8_TO_LMBCS = 4,
  OS_TRANSLATE_LMBCS_TO_UTF8 = 5,
};

// Translates in[0..in_len) by `mode` into out (capacity out_size bytes). Returns the number of
// bytes written. Unknown modes write nothing. Unmappable input becomes the substitution character.
WORD OSTranslate(WORD mode, const char* in, WORD in_len, char* out, WORD out_size);

// Unbounded conversions for the platform's and the extension's own use.
std::string LmbcsToUtf8(std::string_view lmbcs);
std::string Utf8ToLmbcs(std::string_view utf8);
icu::UnicodeString LmbcsToUnicode(std::string_view lmbcs);
std::string UnicodeToLmbcs(const icu::UnicodeString& text);

// The largest length <= cap at which the LMBCS text can be cut without splitting a character.
size_t LmbcsCutLength(std::string_view lmbcs, size_t cap);

// True when the bytes are the same in LMBCS and in UTF-8 (printable ASCII, TAB, CR, LF, NUL):
// most item texts are, and need no converter at all.
bool IsPlainAscii(std::string_view bytes);

}  // namespace platform
