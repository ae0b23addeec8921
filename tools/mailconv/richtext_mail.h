// Rich-text messages in mailconv: the Body that MailImport writes with ImportOptions::rich_text,
// and what MailExport writes for a note whose Body is rich text (see mailconv.h for both).
//
// Thread-safety: a note handle is used by one thread at a time. Lifetimes: nothing is kept.
#pragma once

#include <string>
#include <string_view>

#include "emailmime/mime_scan.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

namespace mailconv {

// Writes the rich-text Body (and $Fonts) of `message`: its first text/html part that is not an
// attachment, converted with its cid: pictures as image records, else (no HTML, or HTML past
// the converter's limits) its first text/plain part, else an empty paragraph.
platform::STATUS WriteRichTextBody(platform::NOTEHANDLE note, std::string_view message,
                                   const emailmime::ScannedMessage& scan);

// The message of a note whose Body is rich text: the header block (as MailExport builds it, the
// MIME fields replaced), then multipart/alternative with text/plain and text/html (UTF-8,
// quoted-printable); with pictures the HTML is the first part of a multipart/related whose
// further parts are the pictures (base64, by Content-ID).
platform::STATUS ExportRichTextMessage(platform::NOTEHANDLE note, std::string* out);

}  // namespace mailconv
