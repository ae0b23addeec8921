// The view index: its tables, the compiled definitions of a database's views, and the upkeep of
// entries when notes change. Internal to the platform.
//
// Tables (in every database file):
//   design_names(name, class, note)     one row per title and alias of every design note
//   view_entries(view, sortkey, seq, note, matchkey, columns)
//                                       one row per entry; primary key (view, sortkey, seq, note)
//   view_seq(view, next)                the next arrival number of each view
//   meta 'design_gen'                   bumped whenever a view design note changes, so that every
//                                       process reloads its compiled definitions
//
// Thread-safety: definitions are shared, immutable snapshots; every function here runs on a
// connection its caller holds (inside the caller's transaction for updates).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/storage/internal.h"

namespace platform::view {

struct ViewDef {
  NOTEID id = 0;
  std::vector<std::string> names;            // title and aliases
  std::shared_ptr<UniqueFormula> selection;  // null: selects nothing
  // The form a document must have for the selection to hold at all, when the selection reads
  // `SELECT Form = "NAME"`, alone or followed by `& ...` (see FormGateOf); empty otherwise.
  std::string form_gate;
  std::vector<std::shared_ptr<UniqueFormula>> columns;
  bool descending = false;   // first column sorted newest/largest first
  bool descendants = false;  // responses of selected documents at any depth
  bool children = false;     // direct responses of selected documents
};

// The form name of a selection formula that can only hold for documents of that form: `SELECT
// Form = "NAME"` alone, followed by `| @AllDescendants` or `| @AllChildren` only, or as the first
// of `&`-joined conditions with no `|` or `;` anywhere after it (the logical operators share one
// level and bind left to right, so a later `|` could select documents of other forms). NAME is printable ASCII without quotes or backslashes. Empty when
// the formula has any other shape: such views are always evaluated in full.
std::string FormGateOf(std::string_view formula);

struct ViewSet {
  int64_t design_gen = -1;
  std::vector<ViewDef> views;
  const ViewDef* Find(NOTEID id) const;
};

// The current definitions of the database on `conn` (cached per file and design generation).
[[nodiscard]] STATUS LoadViews(storage::Conn* conn, const std::string& file,
                               std::shared_ptr<const ViewSet>* out);

// Column values of one entry (the `columns` BLOB of view_entries), little-endian:
//   Offset  Size  Field
//   0       2     column count n (u16)
//   then per column:
//   +0      4     value length v (u32)
//   +4      v     the column's value in item form (type word + data)
// Bytes after the last column are ignored. ERR_VIEW_CORRUPT when a length passes the end.
std::vector<BYTE> EncodeColumns(const std::vector<std::vector<BYTE>>& columns);
[[nodiscard]] STATUS DecodeColumns(std::span<const BYTE> in, std::vector<std::vector<BYTE>>* out);

// Re-evaluates every note of the database for one view.
[[nodiscard]] STATUS RebuildView(storage::Conn* conn, DbObject* db, NOTEID view_id);

}  // namespace platform::view
