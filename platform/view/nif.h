// Views: design notes that select documents by a formula and index them by a sorted key column,
// and collections opened on them to find keys and read entries in view order.
//
// A view design note (class NOTE_CLASS_VIEW) carries:
//   $TITLE          text: the title, then aliases, separated by "|" ("ServerConfig|SC")
//   $Formula        text: the selection formula ("SELECT Form = \"Server\"")
//   $ColumnFormulas text list: one formula per column; the first column is the sorted key
//   $ColumnSort     text list, optional: per column "ascending" (default), "descending" or "none";
//                   only the first column's order is used for sorting
// The index of every view is kept in the database and brought up to date inside the transaction
// of every note update or delete (only the changed note is evaluated), so a key lookup is one
// indexed query whatever the size of the database. A list value in the key column makes one entry
// per value; entries with equal keys keep their order of arrival. A selection formula using
// @AllDescendants (@AllChildren) also takes in the responses of every selected document (the
// direct responses); they are entries of their own, keyed by their own first column.
//
// Thread-safety: any thread may use these calls; a collection belongs to one thread at a time.
// A collection reads the index as it is at each call (later updates are seen by later calls).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/base/unique_handle.h"

namespace platform {

struct CollectionObject;
using HCOLLECTION = CollectionObject*;

// Where a read starts: the start of the view, or a given entry (and what follows it).
struct COLLECTIONPOSITION {
  bool at_start = true;
  std::string sortkey;
  int64_t seq = 0;
};

// Design flag patterns are accepted for compatibility; any view or folder matches them.
inline constexpr std::string_view DFLAGPAT_VIEWS_AND_FOLDERS = "-G40n^";

// Finds a design note of class `note_class` by title or alias (case-insensitive).
[[nodiscard]] STATUS NIFFindDesignNoteExt(DBHANDLE db, std::string_view name, WORD note_class,
                                          std::string_view flag_pattern, NOTEID* out);
[[nodiscard]] inline STATUS NIFFindView(DBHANDLE db, std::string_view name, NOTEID* out) {
  return NIFFindDesignNoteExt(db, name, 0x0008 /*NOTE_CLASS_VIEW*/, DFLAGPAT_VIEWS_AND_FOLDERS,
                              out);
}

// Opens the collection of view `view_id`. The collection keeps the database open.
[[nodiscard]] STATUS NIFOpenCollection(DBHANDLE db, NOTEID view_id, HCOLLECTION* out);
[[nodiscard]] STATUS NIFCloseCollection(HCOLLECTION collection);
// Owns an open collection and closes it on every path.
using UniqueCollection = UniqueHandle<HCOLLECTION, &NIFCloseCollection>;

// Finds a view by name or alias and opens its collection.
[[nodiscard]] STATUS NIFOpenView(DBHANDLE db, std::string_view view_name, UniqueCollection* out);

// Collections always read the current index; kept for callers that refresh explicitly.
[[nodiscard]] STATUS NIFUpdateCollection(HCOLLECTION collection);

enum : WORD {
  FIND_CASE_INSENSITIVE = 0x0001,  // keys always compare without regard to case
  FIND_FIRST_EQUAL = 0x0002,       // the position of the first of several equal entries
  FIND_PARTIAL = 0x0004,           // the key is a prefix of the entry's key
};

// Finds `key` (LMBCS) in the sorted key column: the position of the first match and the number
// of matches. ERR_VIEW_KEY_NOT_FOUND when there is none.
[[nodiscard]] STATUS NIFFindByName(HCOLLECTION collection, std::string_view key, WORD flags,
                                   COLLECTIONPOSITION* position, DWORD* num_matches);
// The same for a number key.
[[nodiscard]] STATUS NIFFindByNumber(HCOLLECTION collection, double key,
                                     COLLECTIONPOSITION* position, DWORD* num_matches);

enum : DWORD {
  READ_MASK_NOTEID = 0x0001,
  READ_MASK_SUMMARYVALUES = 0x0002,  // the column values
};
enum : WORD {
  SIGNAL_MORE_TO_DO = 0x0001,  // entries remain after the ones returned
};

struct ViewEntry {
  NOTEID note_id = 0;
  // With READ_MASK_SUMMARYVALUES: one item value (type word + data) per column. An empty vector
  // stands for a column without a value.
  std::vector<std::vector<BYTE>> columns;
};

// One read: at most 65535 entries, and no more than one batch of 64 KB of entry data (at least
// one entry). Reads from `position` (inclusive) and moves it past the last entry returned.
// *signal gets SIGNAL_MORE_TO_DO when entries remain. A position at the end reads nothing.
inline constexpr DWORD kNifMaxEntries = 65535;
inline constexpr size_t kNifBatchBytes = 64 * 1024;
[[nodiscard]] STATUS NIFReadEntries(HCOLLECTION collection, COLLECTIONPOSITION* position,
                                    DWORD max_entries, DWORD read_mask, std::vector<ViewEntry>* out,
                                    WORD* signal);

// Number of entries in the view.
[[nodiscard]] STATUS NIFGetEntryCount(HCOLLECTION collection, DWORD* count);

// Rebuilds the index of one view from every note of the database (after a restore, or for a view
// stored with UPDATE_NOREVISION before its documents). Views are rebuilt automatically when their
// design note is updated.
[[nodiscard]] STATUS NIFRebuildView(DBHANDLE db, NOTEID view_id);

}  // namespace platform
