/*
 * Reads every item of one name from a note into RtItems and keeps snapshots of such items so they
 * can be put back. ReadRichTextField copies each item's value and lists its records as views into
 * that copy. It stops at the first item that cannot be queried, is not TYPE_COMPOSITE, or whose
 * records cannot be enumerated, and it reports that item through item_index. SavedItems copies the
 * flags and values when it is built; Restore deletes the name from the note and appends the kept
 * values again, in the same order.
 */
#include "RichText/field.h"

namespace richtext {
using namespace platform;

FieldReadResult ReadRichTextField(NOTEHANDLE note, std::string_view name, ITEMREF first,
                                  std::vector<RtItem>* out) {
  // Cleared first so that *out never mixes items from an earlier read with this one.
  out->clear();
  FieldReadResult result;
  ITEMREF ref = first;
  // With no starting ref, the read begins at the note's first item of the name.
  if (!ref) {
    result.status = NSFItemInfo(note, name, &ref, nullptr, nullptr);
    if (result.status != NOERROR) {
      result.problem = FieldProblem::kMissing;
      return result;
    }
  }
  while (true) {
    ItemInfo info;
    result.status = NSFItemQuery(note, ref, &info);
    if (result.status != NOERROR) {
      result.problem = FieldProblem::kMissing;
      return result;
    }
    // Set before the checks, so a failure reports the failing item's index, which equals the count
    // of items already read.
    result.item_index = out->size();
    if (info.type != TYPE_COMPOSITE) {
      result.problem = FieldProblem::kNotComposite;
      result.type = info.type;
      return result;
    }
    RtItem item;
    item.ref = ref;
    item.flags = info.flags;
    // The value is copied before enumeration, and the records are enumerated over that copy, so
    // each record's bytes point into item.value.
    item.value.assign(info.value.begin(), info.value.end());
    result.status = EnumCompositeBuffer(item.value, [&item](const CdRecord& record) -> STATUS {
      item.records.push_back(record);
      return NOERROR;
    });
    if (result.status != NOERROR) {
      result.problem = FieldProblem::kBroken;
      return result;
    }
    // Moving keeps the vector's heap storage, so the record views still point into the moved
    // value.
    out->push_back(std::move(item));
    // Running out of items of the name ends the loop normally.
    if (NSFItemInfoNext(note, ref, name, &ref, nullptr, nullptr) != NOERROR) break;
  }
  result.status = NOERROR;
  return result;
}

SavedItems::SavedItems(NOTEHANDLE note, std::string_view name) : name_(name) {
  ITEMREF ref;
  // With no item of the name, items_ stays empty while name_ is set, so Restore then only deletes.
  if (NSFItemInfo(note, name, &ref, nullptr, nullptr) != NOERROR) return;
  do {
    ItemInfo info;
    if (NSFItemQuery(note, ref, &info) != NOERROR) break;
    items_.emplace_back(info.flags, std::vector<BYTE>(info.value.begin(), info.value.end()));
  } while (NSFItemInfoNext(note, ref, name, &ref, nullptr, nullptr) == NOERROR);
}

bool SavedItems::Restore(NOTEHANDLE note) const {
  // A default-constructed SavedItems has no name, and restoring it changes nothing.
  if (name_.empty()) return true;
  const STATUS deleted = NSFItemDelete(note, name_);
  // Not-found is accepted because the note may hold no item of the name at this point.
  if (deleted != NOERROR && deleted != ERR_ITEM_NOT_FOUND) return false;
  for (const auto& [flags, value] : items_) {
    if (NSFItemAppendValue(note, flags, name_, value) != NOERROR) return false;
  }
  return true;
}

}  // namespace richtext
