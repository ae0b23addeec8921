// CopyAttachments: the files attached to a chosen configuration document (its `$FILE` items),
// copied into a message after the configuration's signature went in: a terms-and-conditions PDF,
// a business card.
//
// A rich-text message gets each file as the platform's mail client stores one: the bytes as a
// new object of the message's database and a `$FILE` item naming it. A MIME message gets each
// file as an attachment part (emailmime/attachment_parts.h), because the server sends a MIME
// message's parts out as they are and a `$FILE` item that no part names never reaches the
// recipient; the driver adds those parts once, after every configuration was applied.
//
// Pictures that `!image` commands show inline are attachments of a configuration too (the command
// reads them from there); they are left out, so that a logo never arrives a second time as a file:
// those marked as shown in the document (FILE_FLAG_INDOC: config import marks every file its
// `!image` commands name, so a plain-text message that shows no picture gets no logo file
// either), and those that the message's `!image` commands showed. File names are data: they name
// the attachment and nothing else.
//
// Each failure is logged on its own line and leaves that file out, and nothing of it behind (an
// object written for it is freed again); the message goes on with its signature.
//
// Thread-safety: runs on the message's thread with the message's notes.
#pragma once

#include <string>
#include <vector>

#include "emailmime/attachment_parts.h"
#include "extmngr/image_cache.h"
#include "platform/base/types.h"
#include "platform/ods/fileobject.h"

namespace zodi {

// A file is read into memory to be copied; a larger one is left out (logged).
inline constexpr platform::DWORD kMaxCopiedAttachmentBytes = 64u << 20;

// One file of a configuration document, read.
struct ConfigAttachment {
  std::string name;  // LMBCS, as the descriptor holds it
  platform::FILEOBJECT file;
  platform::WORD objectFlags = 0;
  std::string bytes;  // the object's bytes: compressed when the descriptor says so
};

// The files of the configuration document in item order, without the pictures of `shown` (may be
// null). A file that cannot be read is logged and left out.
std::vector<ConfigAttachment> ReadConfigAttachments(platform::NOTEHANDLE config,
                                                    const ShownPictures* shown);

// Rich text: copies every file of the configuration document (but the pictures of `shown`) into
// the message, under a name the message's files do not use yet. Returns how many were copied.
int CopyAttachments(platform::NOTEHANDLE config, platform::NOTEHANDLE note,
                    const ShownPictures* shown);

// MIME: the files as they go into attachment parts, names in UTF-8. A compressed file (which
// would need the platform's decompression) is left out, logged.
std::vector<emailmime::FileAttachment> MimeAttachmentFiles(
    const std::vector<ConfigAttachment>& files);

}  // namespace zodi
