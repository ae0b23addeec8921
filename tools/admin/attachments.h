// File attachments of a note: $FILE items whose file object descriptor names a database object of
// the same database holding the bytes (platform/ods/fileobject.h).
//
// Functions work on notes of the calling thread.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace zoza::admin {

struct AttachedFile {
  std::string name;  // UTF-8 (stored in the descriptor as LMBCS)
  std::string data;
  // Shown in the document (a picture of the signature, FILE_FLAG_INDOC), not sent as a file.
  bool picture = false;
};

// Every attachment of the note, in item order.
platform::STATUS ReadAttachments(platform::NOTEHANDLE note, std::vector<AttachedFile>* out);

// Makes the note's attachments exactly `files` (by name, bytes and picture flag, in order): when
// they differ, the old $FILE items and their objects are removed and new ones written. *changed
// tells whether anything was done. The note must be stored afterwards.
platform::STATUS SyncAttachments(platform::NOTEHANDLE note, const std::vector<AttachedFile>& files,
                                 bool* changed);

}  // namespace zoza::admin
