// Files attached to a MIME message held as MimeParts: each file becomes a base64 part with the
// headers of emailmime/attachment_header.h at the end of the message's top-level multipart/mixed.
// A message whose root is no multipart/mixed is wrapped in one first (the root's subtree becomes
// its first child), as mail clients build a message with attachments. The message's own parts
// keep their bytes.
//
// Thread-safety: works on one message's parts on the message's thread.
#pragma once

#include <string>
#include <vector>

#include "emailmime/mime_parts.h"

namespace emailmime {

struct FileAttachment {
  std::string name;   // UTF-8
  std::string bytes;  // the file as it is
};

// Adds the files in order. False when the message must not change (its root is signed or
// encrypted) or a part could not go in; the parts may then be half-changed and the caller goes on
// with the parts it held before.
bool AddAttachmentParts(MimeParts* parts, const std::vector<FileAttachment>& files);

}  // namespace emailmime
