// Copying a stored message into another database together with the attachment objects its
// $FILE items name (items alone would leave the copy pointing at objects of the source).
//
// Thread-safety: the caller's handles are used by one thread at a time.
#pragma once

#include "platform/base/types.h"

namespace zoza::server {

// Stores a copy of `note` as a new note of `target`: every item, and a copy of every database
// object its $FILE descriptors name (the descriptors of the copy name the new objects). The copy
// keeps the universal ID of `note`, and the objects and the note are written in one transaction of
// `target`, so a copy is either wholly there or not at all, and copying the same stored message
// into one database twice finds the first copy instead of making a second one (*already is then
// true). `target` must have no transaction open. *copy_id (may be null) gets the copy's note ID.
// On failure nothing is left in `target`.
platform::STATUS CopyNoteWithObjects(platform::NOTEHANDLE note, platform::DBHANDLE target,
                                     platform::NOTEID* copy_id, bool* already = nullptr);

}  // namespace zoza::server
