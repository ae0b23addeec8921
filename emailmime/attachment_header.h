// The header block of a file attachment part: what a file attached to a signed message (or to a
// rich-text message written out for the Internet) carries so that every mail client shows it as
// an attachment under its own name.
//
//   Content-Type: <type from the name's extension>; name="<name>"
//   Content-Disposition: attachment; filename="<name>"
//   Content-Transfer-Encoding: base64
//
// A name that is not plain printable ASCII, or holds a quote or a backslash, is written as an
// RFC 2231 extended parameter (name*=UTF-8''..., split into numbered sections when long) in both
// fields, so that no byte of it can end a field or a quoted string: file names are data.
//
// Thread-safety: plain functions. Lifetimes: results own their bytes.
#pragma once

#include <string>
#include <string_view>

namespace emailmime {

// The media type of a file by the extension of its name (ASCII case ignored), for the common
// kinds of document, picture, archive and text; "application/octet-stream" for any other.
std::string AttachmentContentType(std::string_view file_name);

// The header block (through its empty line, CR LF line ends) of a base64 attachment part for a
// file named `utf8_name` (the bytes of a name that is not valid UTF-8 are percent-encoded as they
// are). An empty name gives "attachment".
std::string AttachmentPartHeaders(std::string_view utf8_name);

}  // namespace emailmime
