// Collections: key lookups and entry reads over the view index.
#include "platform/view/nif.h"

#include <sqlite3.h>

#include "platform/storage/internal.h"
#include "platform/text/translate.h"
#include "platform/view/view_index.h"
#include "platform/view/view_keys.h"

namespace platform {

// The object behind HCOLLECTION. magic marks a live collection for CheckColl, and view is the note
// id of the view whose entries it reads.
struct CollectionObject {
  static constexpr DWORD kMagic = 0x5A434F4Cu;  // "ZCOL"
  DWORD magic = kMagic;
  DbObject* db = nullptr;  // holds a reference
  NOTEID view = 0;
};

namespace {

using storage::StatusFromSqlite;
using storage::StmtScope;

// Returns the collection only when its magic matches; otherwise it returns null, which callers
// report as ERR_INVALID_HANDLE.
CollectionObject* CheckColl(HCOLLECTION h) {
  return h != nullptr && h->magic == CollectionObject::kMagic ? h : nullptr;
}

// The first query counts the entries whose match key equals matchkey (or begins with it when
// partial) and takes their smallest sort key. The second query finds the smallest seq for that
// sort key. The position thus lands on the first equal entry in arrival order, ready for
// NIFReadEntries.
STATUS FindByMatchKey(CollectionObject* c, const std::string& matchkey, bool partial,
                      COLLECTIONPOSITION* position, DWORD* num_matches) {
  DbObject* db = c->db;
  std::lock_guard lock(db->mu);
  STATUS st;
  sqlite3_stmt* s;
  // In the partial form, ">=" lets the index on (view, matchkey) start its scan at the prefix, and
  // the substr test keeps only keys that begin with it.
  if (!partial) {
    s = db->conn->Prepare(
        "SELECT count(*), min(sortkey) FROM view_entries WHERE view=? AND matchkey=?", &st);
  } else {
    s = db->conn->Prepare(
        "SELECT count(*), min(sortkey) FROM view_entries WHERE view=? AND matchkey>=? AND "
        "substr(matchkey,1,?)=?",
        &st);
  }
  if (s == nullptr) return st;
  std::string first;
  DWORD count = 0;
  {
    StmtScope scope(s);
    sqlite3_bind_int64(s, 1, c->view);
    storage::BindText(s, 2, matchkey);
    if (partial) {
      sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(matchkey.size()));
      storage::BindText(s, 4, matchkey);
    }
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
    count = static_cast<DWORD>(sqlite3_column_int64(s, 0));
    // count(*) always yields one row, so no match shows as a count of 0 with a NULL min. This is
    // mapped to ERR_VIEW_KEY_NOT_FOUND before the blob is read.
    if (count == 0) return ERR_VIEW_KEY_NOT_FOUND;
    first.assign(static_cast<const char*>(sqlite3_column_blob(s, 1)),
                 static_cast<size_t>(sqlite3_column_bytes(s, 1)));
  }
  // The first of the equal entries in arrival order.
  sqlite3_stmt* q =
      db->conn->Prepare("SELECT min(seq) FROM view_entries WHERE view=? AND sortkey=?", &st);
  if (q == nullptr) return st;
  StmtScope scope(q);
  sqlite3_bind_int64(q, 1, c->view);
  storage::BindBlob(q, 2, first.data(), first.size());
  int rc = sqlite3_step(q);
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  if (position != nullptr) {
    position->at_start = false;
    // at_start false makes the next NIFReadEntries start at this (sortkey, seq), inclusive.
    position->sortkey = std::move(first);
    position->seq = sqlite3_column_int64(q, 0);
  }
  if (num_matches != nullptr) *num_matches = count;
  return NOERROR;
}

}  // namespace

using namespace storage;

STATUS NIFFindDesignNoteExt(DBHANDLE h, std::string_view name, WORD note_class,
                            std::string_view flag_pattern, NOTEID* out) {
  (void)flag_pattern;
  DbObject* db = CheckDb(h);
  if (db == nullptr || out == nullptr) return ERR_INVALID_HANDLE;
  std::string utf8 = LmbcsToUtf8(name);
  // Views are often named with their aliases in parentheses, "($Users)"; both forms find them.
  std::string alt = utf8;
  // "($Users)" is also tried as "$Users", and "Users" as "(Users)". "()" has size 2, so it is not
  // stripped and becomes "(())".
  if (alt.size() > 2 && alt.front() == '(' && alt.back() == ')') {
    alt = alt.substr(1, alt.size() - 2);
  } else {
    alt = "(" + alt + ")";
  }
  std::lock_guard lock(db->mu);
  STATUS st;
  // The name as given wins over the other form, then the oldest note: one index lookup per form,
  // no sort. Ordering the matches of both forms instead built a temporary b-tree on every call,
  // a few percent of a whole `zoza sign` that finds a handful of views.
  sqlite3_stmt* s =
      db->conn->Prepare("SELECT min(note) FROM design_names WHERE class=? AND name=?", &st);
  if (s == nullptr) return st;
  // The one prepared statement serves both forms; StmtScope resets it on each turn.
  // design_names.name is COLLATE NOCASE, so both lookups ignore case.
  for (const std::string* form : {&utf8, &alt}) {
    StmtScope scope(s);
    sqlite3_bind_int(s, 1, note_class);
    BindText(s, 2, *form);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
    if (sqlite3_column_type(s, 0) != SQLITE_NULL) {
      *out = static_cast<NOTEID>(sqlite3_column_int64(s, 0));
      return NOERROR;
    }
  }
  return ERR_VIEW_NOT_FOUND;
}

// Checks that view_id is a note of class NOTE_CLASS_VIEW before allocating. The new collection
// holds a database reference from DbAddRef until NIFCloseCollection releases it.
STATUS NIFOpenCollection(DBHANDLE h, NOTEID view_id, HCOLLECTION* out) {
  DbObject* db = CheckDb(h);
  if (db == nullptr || out == nullptr) return ERR_INVALID_HANDLE;
  *out = nullptr;
  {
    std::lock_guard lock(db->mu);
    STATUS st;
    sqlite3_stmt* s = db->conn->Prepare("SELECT class FROM notes WHERE id=?", &st);
    if (s == nullptr) return st;
    StmtScope scope(s);
    sqlite3_bind_int64(s, 1, view_id);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return ERR_VIEW_NOT_FOUND;
    if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
    if (sqlite3_column_int(s, 0) != NOTE_CLASS_VIEW) return ERR_VIEW_NOT_FOUND;
  }
  auto* c = new CollectionObject();
  DbAddRef(db);
  c->db = db;
  c->view = view_id;
  *out = c;
  return NOERROR;
}

STATUS NIFCloseCollection(HCOLLECTION h) {
  CollectionObject* c = CheckColl(h);
  if (c == nullptr) return ERR_INVALID_HANDLE;
  c->magic = 0;
  DbRelease(c->db);
  delete c;
  return NOERROR;
}

// The lookup searches view design notes only; out owns the collection it opens.
STATUS NIFOpenView(DBHANDLE db, std::string_view view_name, UniqueCollection* out) {
  NOTEID id = 0;
  STATUS st = NIFFindView(db, view_name, &id);
  if (st != NOERROR) return st;
  return NIFOpenCollection(db, id, out->out());
}

// Only validates the handle, because every read already queries the current index.
STATUS NIFUpdateCollection(HCOLLECTION h) {
  return CheckColl(h) ? NOERROR : ERR_INVALID_HANDLE;
}

STATUS NIFFindByName(HCOLLECTION h, std::string_view key, WORD flags, COLLECTIONPOSITION* position,
                     DWORD* num_matches) {
  CollectionObject* c = CheckColl(h);
  if (c == nullptr) return ERR_INVALID_HANDLE;
  // The key is converted to UTF-8 and folded with view::FoldText before the match-key lookup. Of
  // the flags, only FIND_PARTIAL is read.
  return FindByMatchKey(c, view::FoldText(LmbcsToUtf8(key)), (flags & FIND_PARTIAL) != 0, position,
                        num_matches);
}

STATUS NIFFindByNumber(HCOLLECTION h, double key, COLLECTIONPOSITION* position,
                       DWORD* num_matches) {
  CollectionObject* c = CheckColl(h);
  if (c == nullptr) return ERR_INVALID_HANDLE;
  // Uses NumberKey's match key with the descending flag false; number keys never match by prefix.
  return FindByMatchKey(c, view::NumberKey(key, false).matchkey, false, position, num_matches);
}

STATUS NIFReadEntries(HCOLLECTION h, COLLECTIONPOSITION* position, DWORD max_entries,
                      DWORD read_mask, std::vector<ViewEntry>* out, WORD* signal) {
  CollectionObject* c = CheckColl(h);
  if (c == nullptr || position == nullptr || out == nullptr) return ERR_INVALID_HANDLE;
  out->clear();
  if (signal != nullptr) *signal = 0;
  // Entries come back in (sortkey, seq, note) order, starting at position inclusive.
  DWORD limit = std::min(max_entries, kNifMaxEntries);
  if (limit == 0) return NOERROR;
  bool want_columns = (read_mask & READ_MASK_SUMMARYVALUES) != 0;
  DbObject* db = c->db;
  std::lock_guard lock(db->mu);
  STATUS st;
  sqlite3_stmt* s;
  if (position->at_start) {
    s = db->conn->Prepare(
        "SELECT sortkey, seq, note, columns FROM view_entries WHERE view=? ORDER BY sortkey, seq, "
        "note LIMIT ?",
        &st);
  } else {
    s = db->conn->Prepare(
        "SELECT sortkey, seq, note, columns FROM view_entries WHERE view=? AND (sortkey, seq) >= "
        "(?, ?) "
        "ORDER BY sortkey, seq, note LIMIT ?",
        &st);
  }
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, c->view);
  int limit_index = 2;
  if (!position->at_start) {
    BindBlob(s, 2, position->sortkey.data(), position->sortkey.size());
    sqlite3_bind_int64(s, 3, position->seq);
    limit_index = 4;
  }
  // One row past the limit is requested so the loop can tell whether entries remain. With a limit
  // of 3 and 4 rows, the fourth sets SIGNAL_MORE_TO_DO and becomes the new position.
  sqlite3_bind_int64(s, limit_index, static_cast<sqlite3_int64>(limit) + 1);
  size_t bytes = 0;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    std::string sortkey(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                        static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    int64_t seq = sqlite3_column_int64(s, 1);
    // Each entry counts 4 bytes, plus its column blob when columns are read. The first entry is
    // always taken, even if it alone exceeds kNifBatchBytes, so every read makes progress.
    size_t entry_bytes = 4 + (want_columns ? static_cast<size_t>(sqlite3_column_bytes(s, 3)) : 0);
    bool full = out->size() >= limit || (!out->empty() && bytes + entry_bytes > kNifBatchBytes);
    if (full) {
      // The next read starts here.
      position->at_start = false;
      position->sortkey = std::move(sortkey);
      position->seq = seq;
      if (signal != nullptr) *signal = SIGNAL_MORE_TO_DO;
      return NOERROR;
    }
    ViewEntry& e = out->emplace_back();
    e.note_id = static_cast<NOTEID>(sqlite3_column_int64(s, 2));
    if (want_columns) {
      st = view::DecodeColumns(storage::ColumnBlob(s, 3), &e.columns);
      if (st != NOERROR) return st;
    }
    bytes += entry_bytes;
    position->at_start = false;
    position->sortkey = std::move(sortkey);
    // When the rows run out, the position is left just past the last entry returned. A later call
    // then resumes there, or reads nothing at the end.
    position->seq = seq + 1;  // past this entry
  }
  // Ending on SQLITE_DONE leaves *signal at 0.
  return rc == SQLITE_DONE ? NOERROR : StatusFromSqlite(rc);
}

STATUS NIFGetEntryCount(HCOLLECTION h, DWORD* count) {
  CollectionObject* c = CheckColl(h);
  if (c == nullptr || count == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(c->db->mu);
  STATUS st;
  sqlite3_stmt* s = c->db->conn->Prepare("SELECT count(*) FROM view_entries WHERE view=?", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, c->view);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  *count = static_cast<DWORD>(sqlite3_column_int64(s, 0));
  return NOERROR;
}

// Deletes and refills the view's entries inside one transaction, and Commit is reached only when
// the rebuild succeeded.
STATUS NIFRebuildView(DBHANDLE h, NOTEID view_id) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  Txn txn(db->conn);
  STATUS st = txn.Begin();
  if (st == NOERROR) st = view::RebuildView(db->conn, db, view_id);
  if (st == NOERROR) st = txn.Commit();
  return st;
}

}  // namespace platform
