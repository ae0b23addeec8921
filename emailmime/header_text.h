// Header field texts: charsets, RFC 2047 encoded words (both ways) and address lists.
//
// Thread-safety: plain functions; ICU converters are opened per call. Lifetimes: results own
// their bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace emailmime {

// Bytes in `charset` to UTF-8. False (with *out unchanged) for a charset ICU does not know.
// "GB2312" is read as GB18030, its superset, as mail clients mislabel one as the other.
bool CharsetToUtf8(std::string_view bytes, std::string_view charset, std::string* out);

bool IsValidUtf8(std::string_view s);

// An unfolded header value to UTF-8: encoded words decoded (blanks between adjacent encoded
// words dropped), other bytes kept when they are UTF-8 and otherwise read in `fallback_charset`
// (the message's charset, if any) or Windows-1252. NUL bytes are dropped. An encoded word in a
// charset that cannot be read is kept as written.
std::string DecodeHeaderText(std::string_view value, std::string_view fallback_charset);

// A UTF-8 text as a header value ready to follow "Name: " (`used` bytes already on the line):
// ASCII words as they are, runs of non-ASCII words as UTF-8 "B" encoded words of at most 75
// bytes, folded with `line_end` + " " so that lines stay within 78 bytes where words allow.
// A text that is ASCII but holds control bytes or "=?" is encoded too, so it reads back as is.
std::string EncodeHeaderText(std::string_view utf8, size_t used, std::string_view line_end);

// Splits an address list (unfolded, not yet decoded) into its mailboxes at the commas outside
// quotes, angle brackets and comments. Group syntax ("team: a@x, b@y;") gives the members.
// Blank entries are dropped.
std::vector<std::string> SplitAddressList(std::string_view value);

// The addr-spec of a mailbox: the text inside "<>" when present, else the mailbox without
// comments; blanks trimmed.
std::string AddrSpecOf(std::string_view mailbox);

// One mailbox (UTF-8, as stored in an address item) for a header: a non-ASCII display name is
// encoded, the address in "<>" kept.
std::string EncodeMailbox(std::string_view utf8_mailbox);

}  // namespace emailmime
