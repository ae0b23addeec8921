/*
 * Opens database and view-collection handles on first use, keeps the ones that opened in maps, and
 * reuses them for later lookups. FindDocuments chains Database, the view search, the collection
 * open and the key search, then reads the matching note IDs in batches.
 */
#include "parser/lookup_handles.h"

#include <algorithm>

#include "extmngr/settings.h"

namespace parser {
using namespace platform;

STATUS LookupHandles::Database(std::string_view db_path, DBHANDLE* db) {
  // The transparent comparator finds a string_view without building a std::string. Only a
  // successful open is stored, so a failed path is tried again next time.
  auto it = databases_.find(db_path);
  if (it == databases_.end()) {
    UniqueDb opened;
    if (STATUS st = NSFDbOpen(db_path, opened.out())) return st;
    it = databases_.emplace(std::string(db_path), std::move(opened)).first;
  }
  *db = it->second.get();
  return NOERROR;
}

STATUS LookupHandles::ConfigurationDatabase(DBHANDLE* db) {
  // A borrowed handle takes precedence and is never stored in configuration_.
  if (borrowedConfiguration_ != NULLHANDLE) {
    *db = borrowedConfiguration_;
    return NOERROR;
  }
  if (!configuration_) {
    if (STATUS st = zodi::OpenZozaDatabase(configuration_.out())) return st;
  }
  *db = configuration_.get();
  return NOERROR;
}

STATUS LookupHandles::FindDocuments(std::string_view db_path, std::string_view view,
                                    std::string_view key, DBHANDLE* db, std::vector<NOTEID>* ids,
                                    Stage* failed) {
  ids->clear();
  *failed = Stage::kDatabase;
  if (STATUS st = Database(db_path, db)) return st;
  auto slot = std::make_pair(std::string(db_path), std::string(view));
  auto it = collections_.find(slot);
  if (it == collections_.end()) {
    NOTEID view_id = 0;
    *failed = Stage::kView;
    if (STATUS st = NIFFindDesignNoteExt(*db, view, NOTE_CLASS_VIEW, DFLAGPAT_VIEWS_AND_FOLDERS,
                                         &view_id)) {
      return st;
    }
    UniqueCollection collection;
    *failed = Stage::kCollection;
    if (STATUS st = NIFOpenCollection(*db, view_id, collection.out())) return st;
    it = collections_.emplace(std::move(slot), std::move(collection)).first;
  }
  *failed = Stage::kKey;
  COLLECTIONPOSITION position;
  DWORD matches = 0;
  if (STATUS st = NIFFindByName(it->second.get(), key, FIND_CASE_INSENSITIVE | FIND_FIRST_EQUAL,
                                &position, &matches)) {
    return st;
  }
  // One read returns at most one batch: read on until every match is in.
  std::vector<ViewEntry> entries;
  while (ids->size() < matches) {
    WORD signal = 0;
    // Asks only for the matches still missing, capped per read: with 3 matches the first read asks
    // for min(3, kNifMaxEntries).
    const DWORD wanted = std::min<DWORD>(matches - static_cast<DWORD>(ids->size()), kNifMaxEntries);
    if (STATUS st = NIFReadEntries(it->second.get(), &position, wanted, READ_MASK_NOTEID, &entries,
                                   &signal)) {
      ids->clear();
      return st;
    }
    for (const ViewEntry& e : entries) ids->push_back(e.note_id);
    // Stops on an empty batch or when no more is signalled, so the loop cannot spin on a short
    // view.
    if (entries.empty() || (signal & SIGNAL_MORE_TO_DO) == 0) break;
  }
  if (ids->empty()) return ERR_VIEW_KEY_NOT_FOUND;
  return NOERROR;
}

}  // namespace parser
