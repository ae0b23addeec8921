// ViewReader: one view of a database, found by name and opened as a collection, closed on every
// path. The configuration database is always read this way: find the view, find a key (exact,
// case-insensitive, first sorted column) or start at the top, read the note IDs in view order.
//
// Thread-safety: one reader belongs to one thread. Lifetimes: the collection is closed when the
// reader goes; the database handle must outlive it.
#pragma once

#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/view/nif.h"

namespace zodi {

class ViewReader {
 public:
  ViewReader() = default;
  ViewReader(const ViewReader&) = delete;
  ViewReader& operator=(const ViewReader&) = delete;

  // Finds the view design note (views and folders) by title or alias.
  platform::STATUS Find(platform::DBHANDLE db, std::string_view name);
  // Opens the collection of the view found.
  platform::STATUS Open();
  // The note IDs of every entry whose key equals `key` (LMBCS), in view order, read in one batch.
  // ERR_VIEW_KEY_NOT_FOUND when there is none.
  platform::STATUS ReadKey(std::string_view key, std::vector<platform::NOTEID>* ids);
  // The note IDs from the first entry on, in one read (at most one batch).
  platform::STATUS ReadAll(std::vector<platform::NOTEID>* ids);
  // The note IDs of every entry, batch after batch.
  platform::STATUS ReadAllBatches(std::vector<platform::NOTEID>* ids);
  void Close();

 private:
  platform::DBHANDLE db_ = platform::NULLHANDLE;
  platform::NOTEID view_id_ = 0;
  platform::UniqueCollection collection_;
};

}  // namespace zodi
