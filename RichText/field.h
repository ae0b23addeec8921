// Reading a rich-text field (every item of one name, such as a message's Body or a signature's
// EmailSigMime) into checked records, and keeping a note's items of one name so that they can be
// put back as they were.
//
// A field is read whole and checked before anything is written: every item must be of type
// TYPE_COMPOSITE and every record must lie inside its item (platform::CdNextRecord). A field that
// fails the check is never rewritten, so a broken stream leaves the message as it was received.
//
// Thread-safety: called on the message's thread; a note belongs to one thread at a time.
// Lifetimes: an RtItem owns a copy of its item's value and its records point into that copy, so
// an RtItem may be moved (a vector's storage moves with it) but not copied.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/ods/cd.h"
#include "platform/storage/nsf.h"

namespace richtext {

using platform::BYTE;
using platform::DWORD;
using platform::STATUS;
using platform::WORD;

// One item of a rich-text field: its value as stored (type word included) and its records.
struct RtItem {
  RtItem() = default;
  RtItem(RtItem&&) = default;
  RtItem& operator=(RtItem&&) = default;
  RtItem(const RtItem&) = delete;
  RtItem& operator=(const RtItem&) = delete;

  platform::ITEMREF ref;
  WORD flags = 0;
  std::vector<BYTE> value;
  std::vector<platform::CdRecord> records;  // views into `value`
};

// Whether a record is of the kind `signature` names (signature and header form: a long-form
// record whose WORD is 0x0083 is no paragraph style reference).
inline bool IsRecord(const platform::CdRecord& record, WORD signature) {
  return record.header.signature == signature &&
         record.header.form == platform::CdSignatureForm(signature);
}

// Why a field could not be read.
enum class FieldProblem {
  kNone,
  kMissing,       // the note has no item of the name (or `first` is no item)
  kNotComposite,  // an item of the name is not TYPE_COMPOSITE (`type` says what it is)
  kBroken,        // a record runs past its item, or a length contradicts its header
};

struct FieldReadResult {
  FieldProblem problem = FieldProblem::kNone;
  WORD type = 0;          // with kNotComposite: the item's type
  size_t item_index = 0;  // with kNotComposite and kBroken: which item (0 is the first)
  STATUS status = platform::NOERROR;
};

// Reads the items `name` of the note in order: from `first` on when it is set (it must be an item
// of that name), else from the first. Stops at the first item that fails; *out then holds the
// items before it.
FieldReadResult ReadRichTextField(platform::NOTEHANDLE note, std::string_view name,
                                  platform::ITEMREF first, std::vector<RtItem>* out);

// The items of one name of a note, kept to be put back.
class SavedItems {
 public:
  SavedItems() = default;
  // Copies the note's items `name` (none is fine: restoring then removes what was added).
  SavedItems(platform::NOTEHANDLE note, std::string_view name);

  // Replaces every item `name` of the note with the kept ones, in their order. False (logged by
  // the caller) when the note refused a change.
  bool Restore(platform::NOTEHANDLE note) const;

 private:
  std::string name_;
  std::vector<std::pair<WORD, std::vector<BYTE>>> items_;  // flags, value with its type word
};

}  // namespace richtext
