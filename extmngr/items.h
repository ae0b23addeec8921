// Reading the items of configuration documents and messages the way every part of the extension
// reads them: bounded text reads (the bounds are part of what administrators see: a longer value
// is cut there), switch items compared whole, and text lists as Unicode.
//
// Thread-safety: pure functions of the note; a note belongs to one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "platform/base/types.h"

namespace zodi {

// The item's text (first entry of a list) as stored (LMBCS), at most max_bytes bytes.
std::string ReadItemText(platform::NOTEHANDLE note, std::string_view item, size_t max_bytes);
// The same, converted to Unicode.
icu::UnicodeString ReadItemUnicode(platform::NOTEHANDLE note, std::string_view item,
                                   size_t max_bytes);
// A switch: at most 9 bytes, translated to native text, equal to `on` as a whole and in case
// ("Y": a lower-case y or the word Yes is off).
bool ReadSwitch(platform::NOTEHANDLE note, std::string_view item, std::string_view on = "Y");

// Every entry of a text list item, converted to Unicode with backslash escapes resolved; empty for
// a missing item or a list holding one empty entry.
std::vector<icu::UnicodeString> AddTextItemToListArray(platform::NOTEHANDLE note,
                                                       std::string_view item);

// UTF-8 of a Unicode string (for log lines).
std::string Utf8(const icu::UnicodeString& text);

}  // namespace zodi
