/*
 * Wraps the view calls around one stored database handle, view note ID and open collection, so
 * Find must run before Open, and Open before any Read call.
 */
#include "extmngr/view_reader.h"

#include "platform/storage/nsf.h"

namespace zodi {
using namespace platform;

// Keeps the handle for Open, which takes no database of its own.
STATUS ViewReader::Find(DBHANDLE db, std::string_view name) {
  db_ = db;
  return NIFFindDesignNoteExt(db, name, NOTE_CLASS_VIEW, DFLAGPAT_VIEWS_AND_FOLDERS, &view_id_);
}

STATUS ViewReader::Open() {
  return NIFOpenCollection(db_, view_id_, collection_.out());
}

STATUS ViewReader::ReadKey(std::string_view key, std::vector<NOTEID>* ids) {
  ids->clear();
  // Before a successful Open there is no collection, so the read is refused.
  if (!collection_) return ERR_INVALID_HANDLE;
  COLLECTIONPOSITION pos;
  DWORD matches = 0;
  STATUS st = NIFFindByName(collection_.get(), key, FIND_CASE_INSENSITIVE | FIND_FIRST_EQUAL, &pos,
                            &matches);
  if (st != NOERROR) return st;
  std::vector<ViewEntry> entries;
  WORD signal = 0;
  // Reads exactly the `matches` entries counted from the first equal key, so entries sorted after
  // them are not touched.
  st = NIFReadEntries(collection_.get(), &pos, matches, READ_MASK_NOTEID, &entries, &signal);
  if (st != NOERROR) return st;
  for (const ViewEntry& e : entries) ids->push_back(e.note_id);
  return NOERROR;
}

STATUS ViewReader::ReadAll(std::vector<NOTEID>* ids) {
  ids->clear();
  if (!collection_) return ERR_INVALID_HANDLE;
  COLLECTIONPOSITION pos;
  std::vector<ViewEntry> entries;
  WORD signal = 0;
  STATUS st =
      NIFReadEntries(collection_.get(), &pos, kNifMaxEntries, READ_MASK_NOTEID, &entries, &signal);
  if (st != NOERROR) return st;
  for (const ViewEntry& e : entries) ids->push_back(e.note_id);
  return NOERROR;
}

STATUS ViewReader::ReadAllBatches(std::vector<NOTEID>* ids) {
  ids->clear();
  if (!collection_) return ERR_INVALID_HANDLE;
  COLLECTIONPOSITION pos;
  // Starts with the flag set so the loop reads at least once.
  WORD signal = SIGNAL_MORE_TO_DO;
  while ((signal & SIGNAL_MORE_TO_DO) != 0) {
    std::vector<ViewEntry> entries;
    signal = 0;
    STATUS st = NIFReadEntries(collection_.get(), &pos, kNifMaxEntries, READ_MASK_NOTEID, &entries,
                               &signal);
    if (st != NOERROR) return st;
    // An empty batch ends the loop even if the flag still asks for more, so it cannot spin.
    if (entries.empty()) break;
    for (const ViewEntry& e : entries) ids->push_back(e.note_id);
  }
  return NOERROR;
}

void ViewReader::Close() {
  collection_.reset();
}

}  // namespace zodi
