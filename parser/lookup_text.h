// What the lookup handlers share: a required parameter read as LMBCS, the separator between the
// entries of a looked-up list, and stored text whose line breaks are NUL bytes.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include <unicode/unistr.h>

#include "parser/parser.h"

namespace parser {

// The value of `key` (GETNAMEDPARAM) in LMBCS. False when it cannot be read; `missing_line` is
// then logged at debug level (it is the handler's own log text). `data` (when not null) receives
// where message data lies in the value.
bool RequiredParam(std::string_view key, const TemplateText<char16_t>& command,
                   const char* missing_line, std::string* lmbcs, LiteralSpans* data = nullptr);

// The separator between the entries of a list: CR LF without "list=", whatever the format (so an
// HTML signature gets CR LF there too, as templates have always had it); otherwise
// GetListSeperator of the value.
icu::UnicodeString LookupSeparator(const TemplateText<char16_t>& command, TextFormat format);

// LMBCS text with every NUL byte (a stored line break) turned into CR LF, in Unicode.
icu::UnicodeString NulLinesToUnicode(std::string_view lmbcs);

}  // namespace parser
