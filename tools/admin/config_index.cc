/*
 * Builds an in-memory index of a database's configuration documents in one pass. Load opens the
 * summary of each document note and keeps only those whose Form names a known kind, recording
 * kind, note ID, parent and key text. Top-level documents also go into a map keyed by kind and
 * lowercased key, and responses into a multimap from parent ID to their position in the document
 * vector. Find, Children and OfKind read these containers, and Load clears all three first, so it
 * may be called again.
 */
#include "tools/admin/config_index.h"

#include <algorithm>

#include "platform/base/status.h"
#include "platform/storage/nsf.h"
#include "tools/admin/item_value.h"
#include "tools/admin/text_util.h"

namespace zoza::admin {

using namespace platform;

std::string KeyText(NOTEHANDLE note, const KindDef& kind) {
  std::span<const BYTE> v;
  WORD type = 0;
  // A missing item, or one that fails to decode, gives an empty key rather than an error.
  if (NSFItemInfo(note, kind.key_item, nullptr, &type, &v) != NOERROR) return {};
  Value value;
  if (DecodeValue(v, &value) != NOERROR) return {};
  // Number and time keys are turned into text, so a number key is indexed and compared as its
  // formatted text.
  if (value.type == Value::Type::kNumber) return FormatNumber(value.number);
  if (value.type == Value::Type::kTime) return FormatTime(value.time);
  return value.texts.empty() ? std::string() : value.texts[0];
}

STATUS ConfigIndex::Load(DBHANDLE db) {
  docs_.clear();
  by_key_.clear();
  by_parent_.clear();
  std::vector<NOTEID> ids;
  STATUS st = NSFDbGetNoteIds(db, NOTE_CLASS_DOCUMENT, &ids);
  if (st != NOERROR) return st;
  for (NOTEID id : ids) {
    UniqueNote note;
    st = NSFNoteOpen(db, id, OPEN_SUMMARY, note.out());
    // A note that cannot be opened ends the load with that status, leaving the index holding only
    // the documents read so far.
    if (st != NOERROR) return st;
    std::optional<std::string> form = NSFItemGetTextString(note.get(), "Form");
    const KindDef* kind = form ? KindByForm(*form) : nullptr;
    if (kind == nullptr) continue;
    IndexedDoc d;
    d.kind = kind;
    d.id = id;
    d.parent = NSFNoteGetParent(note.get());
    d.key = KeyText(note.get(), *kind);
    // emplace leaves an existing entry in place, so when two documents share a kind and key, the
    // one met first in the ID list keeps the slot.
    if (!kind->is_child) by_key_.emplace(std::make_pair(kind, AsciiLower(d.key)), id);
    // Stores the position the document is about to take in docs_ rather than a pointer, because
    // push_back may move the vector's elements.
    if (d.parent != 0) by_parent_.emplace(d.parent, docs_.size());
    docs_.push_back(std::move(d));
  }
  return NOERROR;
}

NOTEID ConfigIndex::Find(const KindDef& kind, const std::string& key) const {
  auto it = by_key_.find({&kind, AsciiLower(key)});
  return it == by_key_.end() ? 0 : it->second;
}

std::vector<const IndexedDoc*> ConfigIndex::Children(NOTEID parent) const {
  std::vector<const IndexedDoc*> out;
  auto [b, e] = by_parent_.equal_range(parent);
  for (auto it = b; it != e; ++it) out.push_back(&docs_[it->second]);
  return out;
}

std::vector<const IndexedDoc*> ConfigIndex::OfKind(const KindDef& kind) const {
  std::vector<const IndexedDoc*> out;
  for (const IndexedDoc& d : docs_)
    if (d.kind == &kind && !kind.is_child) out.push_back(&d);
  std::stable_sort(out.begin(), out.end(), [](const IndexedDoc* a, const IndexedDoc* b) {
    std::string ka = AsciiLower(a->key), kb = AsciiLower(b->key);
    // Equal keys are ordered by note ID: "Alpha" with ID 9 and "alpha" with ID 4 come out as 4,
    // then 9.
    return ka != kb ? ka < kb : a->id < b->id;
  });
  return out;
}

}  // namespace zoza::admin
