// Notes: open into memory, write back whole, delete; the observers that keep indexes in step.
#include <sqlite3.h>

#include "platform/base/context.h"
#include "platform/em/em.h"
#include "platform/storage/internal.h"
#include "platform/time/timedate.h"

namespace platform {
namespace storage {
namespace {

std::vector<NoteObserver*>& Observers() {
  static auto* v = new std::vector<NoteObserver*>();
  return *v;
}

STATUS LoadProfileKey(Conn* conn, NoteObject* note) {
  STATUS st;
  sqlite3_stmt* s = conn->Prepare("SELECT name, user FROM profiles WHERE note=?", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, note->id);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    note->is_profile = true;
    note->profile_name = ColumnText(s, 0);
    note->profile_user = ColumnText(s, 1);
    return NOERROR;
  }
  return rc == SQLITE_DONE ? NOERROR : StatusFromSqlite(rc);
}

}  // namespace

void RegisterNoteObserver(NoteObserver* observer) {
  Observers().push_back(observer);
}
const std::vector<NoteObserver*>& NoteObservers() {
  return Observers();
}

STATUS FindUnid(Conn* conn, const UNID& unid, NOTEID* id) {
  STATUS st;
  sqlite3_stmt* s = conn->Prepare("SELECT id FROM notes WHERE unid=?", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  std::vector<BYTE> b = EncodeUnid(unid);
  BindBlob(s, 1, b.data(), b.size());
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    *id = static_cast<NOTEID>(sqlite3_column_int64(s, 0));
    return NOERROR;
  }
  return rc == SQLITE_DONE ? ERR_NOTE_NOT_FOUND : StatusFromSqlite(rc);
}

namespace {

STATUS CollectIds(sqlite3_stmt* s, std::vector<NOTEID>* out) {
  out->clear();
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW)
    out->push_back(static_cast<NOTEID>(sqlite3_column_int64(s, 0)));
  return rc == SQLITE_DONE ? NOERROR : StatusFromSqlite(rc);
}

}  // namespace

STATUS ListNoteIds(Conn* conn, WORD class_mask, std::vector<NOTEID>* out) {
  STATUS st;
  sqlite3_stmt* s = conn->Prepare("SELECT id FROM notes WHERE (class & ?) <> 0 ORDER BY id", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int(s, 1, class_mask);
  return CollectIds(s, out);
}

STATUS ListResponseIds(Conn* conn, NOTEID parent, std::vector<NOTEID>* out) {
  STATUS st;
  // "parent <> 0" lets SQLite use the partial index notes_parent (it cannot prove that of a bound
  // parameter); without it every call scans the whole table, and storing n documents into views
  // that take in responses costs n * n.
  sqlite3_stmt* s =
      conn->Prepare("SELECT id FROM notes WHERE parent=? AND parent<>0 ORDER BY id", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, parent);
  return CollectIds(s, out);
}

namespace {

// LoadNote, with the items decoded or, without `items`, not read at all: then the row's overflow
// pages (a 50 KB message's thirteen) are never read.
STATUS LoadNoteRow(Conn* conn, NOTEID id, DWORD flags, NoteObject* note, bool items) {
  STATUS st;
  sqlite3_stmt* s = conn->Prepare(
      items ? "SELECT unid, class, parent, created, modified, seq, items FROM notes WHERE id=?"
            : "SELECT unid, class, parent, created, modified, seq FROM notes WHERE id=?",
      &st);
  if (s == nullptr) return st;
  {
    StmtScope scope(s);
    sqlite3_bind_int64(s, 1, id);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return ERR_NOTE_NOT_FOUND;
    if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
    note->id = id;
    if ((st = DecodeUnid(ColumnBlob(s, 0), &note->unid)) != NOERROR) return st;
    note->note_class = static_cast<WORD>(sqlite3_column_int(s, 1));
    note->parent = static_cast<NOTEID>(sqlite3_column_int64(s, 2));
    note->created = UnpackTime(sqlite3_column_int64(s, 3));
    note->modified = UnpackTime(sqlite3_column_int64(s, 4));
    note->seq = sqlite3_column_int64(s, 5);
    if (items) {
      st = DecodeItems(ColumnBlob(s, 6), (flags & OPEN_SUMMARY) != 0, &note->items);
      if (st != NOERROR) return st;
    }
  }
  if (note->note_class == NOTE_CLASS_PROFILE) {
    st = LoadProfileKey(conn, note);
    if (st != NOERROR) return st;
  }
  if ((flags & OPEN_RESPONSE_ID_TABLE) != 0) {
    if ((st = ListResponseIds(conn, id, &note->responses)) != NOERROR) return st;
    note->has_responses = true;
  }
  return NOERROR;
}

}  // namespace

STATUS LoadNote(Conn* conn, NOTEID id, DWORD flags, NoteObject* note) {
  // A note with its responses takes two statements. Outside a transaction each began and ended a
  // read transaction of its own, a pair of file-lock calls each (and, on a file whose log is
  // empty, a look at its size); in one, they also read one state of the file.
  const bool both = (flags & OPEN_RESPONSE_ID_TABLE) != 0 && sqlite3_get_autocommit(conn->db());
  if (both) {
    if (STATUS st = conn->Run("BEGIN"); st != NOERROR) return st;
  }
  STATUS st = LoadNoteRow(conn, id, flags, note, true);
  // Reading only: the transaction ends alike either way.
  if (both && conn->Run("COMMIT") != NOERROR) (void)conn->Run("ROLLBACK");
  return st;
}

namespace {

DbObject::NoteHeader HeaderOf(const NoteObject& note) {
  return {note.id, note.unid, note.note_class, note.parent, note.created, note.modified, note.seq};
}

void SetHeader(NoteObject* note, const DbObject::NoteHeader& h) {
  note->id = h.id;
  note->unid = h.unid;
  note->note_class = h.note_class;
  note->parent = h.parent;
  note->created = h.created;
  note->modified = h.modified;
  note->seq = h.seq;
}

}  // namespace

STATUS ClaimPendingObject(Conn* conn, const std::string& file, NOTEID note, DWORD id,
                          std::vector<ObjectClaim>* claims, bool* claimed) {
  *claimed = false;
  std::shared_ptr<PendingObject> p = FindPendingObject(file, id, ThisWriterMark());
  if (p == nullptr) return NOERROR;
  std::lock_guard lock(p->mu);
  if (p->detached) return NOERROR;
  STATUS st;
  sqlite3_stmt* o =
      conn->Prepare("UPDATE objects SET note=?, size=?, data=? WHERE id=? AND note=?", &st);
  if (o == nullptr) return st;
  StmtScope scope(o);
  p->bytes.resize(p->size);  // the zeros a partial write left implied
  sqlite3_bind_int64(o, 1, note);
  sqlite3_bind_int64(o, 2, p->size);
  // The copy's lock is held until the step is done: nothing changes the bytes under SQLite.
  BindBlobUnowned(o, 3, p->bytes.data(), p->bytes.size());
  sqlite3_bind_int64(o, 4, id);
  sqlite3_bind_int64(o, 5, ThisWriterMark());
  if ((st = StepDone(o)) != NOERROR) return st;
  // No change: the row is not our pending one after all (another process's under a reused ID).
  *claimed = sqlite3_changes(conn->db()) > 0;
  if (*claimed) claims->push_back({p, id, note, p->generation});
  return NOERROR;
}

STATUS WriteNote(Conn* conn, NoteObject* note, WORD flags, std::span<const BYTE> items,
                 std::vector<ObjectClaim>* claims) {
  STATUS st;
  TIMEDATE now = CurrentTimeDate();
  TIMEDATE modified =
      ((flags & UPDATE_NOREVISION) != 0 && !TimeDateIsNull(note->modified)) ? note->modified : now;
  int64_t seq;
  if (note->id == 0 && note->is_profile) {
    // Two writers may create the same profile at once; the second one writes into the first
    // one's note instead of leaving an orphan behind.
    sqlite3_stmt* p = conn->Prepare("SELECT note FROM profiles WHERE name=? AND user=?", &st);
    if (p == nullptr) return st;
    StmtScope scope(p);
    BindText(p, 1, note->profile_name);
    BindText(p, 2, note->profile_user);
    int rc = sqlite3_step(p);
    if (rc == SQLITE_ROW) {
      note->id = static_cast<NOTEID>(sqlite3_column_int64(p, 0));
      flags |= UPDATE_FORCE;
    } else if (rc != SQLITE_DONE) {
      return StatusFromSqlite(rc);
    }
  }
  if (note->id == 0) {
    if (TimeDateIsNull(note->created)) note->created = now;
    sqlite3_stmt* s = conn->Prepare(
        "INSERT INTO notes(unid, class, parent, created, modified, seq, items) "
        "VALUES(?,?,?,?,?,1,?)",
        &st);
    if (s == nullptr) return st;
    StmtScope scope(s);
    std::vector<BYTE> u = EncodeUnid(note->unid);
    BindBlob(s, 1, u.data(), u.size());
    sqlite3_bind_int(s, 2, note->note_class);
    sqlite3_bind_int64(s, 3, note->parent);
    sqlite3_bind_int64(s, 4, PackTime(note->created));
    sqlite3_bind_int64(s, 5, PackTime(modified));
    BindBlobUnowned(s, 6, items.data(), items.size());
    int rc = sqlite3_step(s);
    // A UNID clash means the note already exists (an import of a note we have).
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) return ERR_NOTE_CONFLICT;
    if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
    note->id = static_cast<NOTEID>(sqlite3_last_insert_rowid(conn->db()));
    seq = 1;
  } else {
    sqlite3_stmt* q = conn->Prepare("SELECT seq FROM notes WHERE id=?", &st);
    if (q == nullptr) return st;
    {
      StmtScope scope(q);
      sqlite3_bind_int64(q, 1, note->id);
      int rc = sqlite3_step(q);
      if (rc == SQLITE_DONE) return ERR_NOTE_DELETED;
      if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
      seq = sqlite3_column_int64(q, 0);
    }
    if (seq != note->seq && (flags & UPDATE_FORCE) == 0) return ERR_NOTE_CONFLICT;
    ++seq;
    sqlite3_stmt* s = conn->Prepare(
        "UPDATE notes SET class=?, parent=?, modified=?, seq=?, items=? WHERE id=?", &st);
    if (s == nullptr) return st;
    StmtScope scope(s);
    sqlite3_bind_int(s, 1, note->note_class);
    sqlite3_bind_int64(s, 2, note->parent);
    sqlite3_bind_int64(s, 3, PackTime(modified));
    sqlite3_bind_int64(s, 4, seq);
    BindBlobUnowned(s, 5, items.data(), items.size());
    sqlite3_bind_int64(s, 6, note->id);
    st = StepDone(s);
    if (st != NOERROR) return st;
  }
  for (DWORD object_id : OwnedObjects(*note)) {
    DbObject* db = note->db;
    if (db->at_write && FindPendingObject(db->file, object_id, ThisWriterMark()) != nullptr) {
      // Taken at the commit, if the transaction gets that far (see DbObject::deferred_claims).
      db->deferred_claims.emplace_back(note->id, object_id);
      continue;
    }
    bool claimed = false;
    st = ClaimPendingObject(conn, db->file, note->id, object_id, claims, &claimed);
    if (st != NOERROR) return st;
    if (claimed) continue;
    // Objects not yet stored with a note (0 or a writer's mark, below 0) become this note's.
    sqlite3_stmt* o =
        conn->Prepare("UPDATE objects SET note=? WHERE id=? AND (note <= 0 OR note = ?)", &st);
    if (o == nullptr) return st;
    StmtScope scope(o);
    sqlite3_bind_int64(o, 1, note->id);
    sqlite3_bind_int64(o, 2, object_id);
    sqlite3_bind_int64(o, 3, note->id);
    st = StepDone(o);
    if (st != NOERROR) return st;
  }
  if (note->is_profile) {
    sqlite3_stmt* p =
        conn->Prepare("INSERT OR REPLACE INTO profiles(name, user, note) VALUES(?,?,?)", &st);
    if (p == nullptr) return st;
    StmtScope scope(p);
    BindText(p, 1, note->profile_name);
    BindText(p, 2, note->profile_user);
    sqlite3_bind_int64(p, 3, note->id);
    st = StepDone(p);
    if (st != NOERROR) return st;
  }
  // An UPDATE rewrites only the row's table page; INSERT OR REPLACE deleted and re-inserted the
  // row and so also rewrote its key's index page, one more page in the log on every note write.
  // Every file gets the row when it is created; the insert is for one that lost it.
  const std::string modified_text = std::to_string(PackTime(now));
  for (const char* sql : {"UPDATE meta SET value=? WHERE key='modified'",
                          "INSERT INTO meta(key, value) VALUES('modified', ?)"}) {
    sqlite3_stmt* m = conn->Prepare(sql, &st);
    if (m == nullptr) return st;
    StmtScope scope(m);
    BindText(m, 1, modified_text);
    st = StepDone(m);
    if (st != NOERROR) return st;
    if (sqlite3_changes(conn->db()) > 0) break;
  }
  // Observers see the note as stored (with its new modified time); a refusal puts the old time
  // back, since the caller's transaction is then rolled back.
  TIMEDATE old_modified = note->modified;
  note->modified = modified;
  for (NoteObserver* o : NoteObservers()) {
    st = o->OnWrite(conn, *note, false);
    if (st != NOERROR) {
      note->modified = old_modified;
      return st;
    }
  }
  note->seq = seq;
  return NOERROR;
}

namespace {

// The items of a note whose row header NSFNoteDelete read for the mail-box notification, read at
// the first call that needs them: most handlers pass a deletion by on its flags alone, and reading
// and decoding a 50 KB message cost as much as removing it. The row must still be the one the
// header came from; a note changed or removed in between is not shown half old, half new.
STATUS ReadItems(NoteObject* note) {
  NoteObject row;
  STATUS st;
  {
    std::lock_guard lock(note->db->mu);
    st = LoadNote(note->db->conn, note->id, 0, &row);
  }
  row.magic = 0;
  if (st != NOERROR) return st;
  if (row.seq != note->seq) return ERR_NOTE_CONFLICT;
  note->items = std::move(row.items);
  return NOERROR;
}

[[gnu::noinline]] bool ReadDeferredItems(NoteObject* note) {
  if (note->items_state == NoteObject::Items::kDeferred) {
    note->items_error = ReadItems(note);
    if (note->items_error == NOERROR) {
      note->items_state = NoteObject::Items::kLoaded;
    } else {
      note->items = ItemList();  // a damaged row may have decoded in part
      note->items_state = NoteObject::Items::kUnreadable;
    }
  }
  return note->items_state == NoteObject::Items::kLoaded;
}

// For the calls that read or set only the note's identity, class, family and times: a deferred
// note's items stay unread.
NoteObject* CheckNoteHeader(NOTEHANDLE h) {
  if (h == nullptr || h->magic != NoteObject::kMagic) return nullptr;
  return h;
}

}  // namespace

NoteObject* CheckNote(NOTEHANDLE h) {
  if (h == nullptr || h->magic != NoteObject::kMagic) return nullptr;
  if (h->items_state != NoteObject::Items::kLoaded && !ReadDeferredItems(h)) return nullptr;
  return h;
}

}  // namespace storage

using namespace storage;

STATUS NSFNoteCreate(DBHANDLE h, NOTEHANDLE* out) {
  DbObject* db = CheckDb(h);
  if (db == nullptr || out == nullptr) return ERR_INVALID_HANDLE;
  auto* note = new NoteObject();
  DbAddRef(db);
  note->db = db;
  note->unid = NewUnid();
  *out = note;
  return NOERROR;
}

STATUS NSFNoteOpen(DBHANDLE h, NOTEID id, DWORD flags, NOTEHANDLE* out) {
  DbObject* db = CheckDb(h);
  if (db == nullptr || out == nullptr) return ERR_INVALID_HANDLE;
  *out = NULLHANDLE;
  if (id == 0) return ERR_NOTE_NOT_FOUND;
  if (STATUS f = TakeFault("NSFNoteOpen", db->canonical)) return f;
  auto* note = new NoteObject();
  STATUS st;
  {
    std::lock_guard lock(db->mu);
    st = LoadNote(db->conn, id, flags, note);
  }
  if (st != NOERROR) {
    delete note;
    return st;
  }
  DbAddRef(db);
  note->db = db;
  if (EMHasRegistrations(EM_NSFNOTEOPEN)) {
    EMArgs args;
    args.db = h;
    args.note_id = id;
    args.open_flags = flags;
    NOTEHANDLE result = note;
    args.note_out = &result;
    STATUS hook = EMRaise(EM_NSFNOTEOPEN, EM_AFTER, NOERROR, &args);
    if (hook != ERR_EM_CONTINUE) {
      (void)NSFNoteClose(note);  // our own note: the hook's refusal is what the caller needs
      return hook;
    }
  }
  *out = note;
  return NOERROR;
}

STATUS NSFNoteOpenByUNID(DBHANDLE h, const UNID& unid, DWORD flags, NOTEHANDLE* out) {
  DbObject* db = CheckDb(h);
  if (db == nullptr || out == nullptr) return ERR_INVALID_HANDLE;
  NOTEID id = 0;
  STATUS st;
  {
    std::lock_guard lock(db->mu);
    st = FindUnid(db->conn, unid, &id);
  }
  if (st != NOERROR) return st;
  return NSFNoteOpen(h, id, flags, out);
}

STATUS NSFNoteUpdate(NOTEHANDLE h, WORD flags) {
  NoteObject* note = CheckNote(h);
  if (note == nullptr) return ERR_INVALID_HANDLE;
  DbObject* db = note->db;
  if (STATUS f = TakeFault("NSFNoteUpdate", db->canonical)) return f;
  if (db->is_mailbox && EMHasRegistrations(EM_NSFNOTEUPDATEMAILBOX)) {
    EMArgs args;
    args.note = h;
    args.update_flags = static_cast<WORD>(flags & ~UPDATE_DELETED);
    STATUS hook = EMRaise(EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, NOERROR, &args);
    if (hook != ERR_EM_CONTINUE) return hook;
  }
  const std::vector<BYTE> items = EncodeItems(note->items);
  std::lock_guard lock(db->mu);
  // A write that fails leaves the note as it was, so that it can be written again: a failed
  // first write leaves it new, and a note that kept the change counter of a write rolled back
  // would be refused as a conflict with itself.
  const DbObject::NoteHeader before = HeaderOf(*note);
  STATUS st = BeginDeferredTransaction(db);
  if (st != NOERROR) return st;
  Txn txn(db->conn);
  std::vector<ObjectClaim> claims;
  const size_t deferred_before = db->deferred_claims.size();
  st = txn.Begin();
  if (st == NOERROR) st = WriteNote(db->conn, note, flags, items, &claims);
  // Stands for a commit that fails (a full disk, an I/O error) after the rows were written.
  if (st == NOERROR) st = TakeFault("NSFNoteUpdateCommit", db->canonical);
  if (st == NOERROR) st = txn.Commit();
  // A write undone takes none of its objects: they stay pending for the note's next write.
  if (st != NOERROR) db->deferred_claims.resize(deferred_before);
  if (st == NOERROR && !claims.empty()) {
    // Rolled back, the objects' rows are small again and their bytes still pending in memory.
    if (db->in_transaction) {
      db->batch_claims.insert(db->batch_claims.end(), claims.begin(), claims.end());
    } else {
      SettleObjectClaims(db->conn, db->file, &claims);
    }
  }
  if (st != NOERROR) SetHeader(note, before);
  DbObject::NoteHeader& last = db->last_written;
  if (st == NOERROR && !db->in_transaction && !note->is_profile) {
    // Committed: the row as it now stands. (Inside a batch it may yet be rolled back.)
    last = HeaderOf(*note);
  } else if (last.id == note->id) {
    last = {};
  }
  return st;
}

STATUS NSFNoteClose(NOTEHANDLE h) {
  NoteObject* note = CheckNoteHeader(h);
  if (note == nullptr) return ERR_INVALID_HANDLE;
  note->magic = 0;
  if (note->db != nullptr) DbRelease(note->db);
  delete note;
  return NOERROR;
}

namespace {

// The deletion, with the mail-box notification's note header taken from the handle's last write
// when `from_write` and that write was of this note. *stale: the note has changed or gone since
// that write (nothing was deleted; the caller asks again without it).
STATUS DeleteNote(DbObject* db, NOTEID id, WORD flags, bool from_write, bool* stale) {
  *stale = false;
  // The observers need the note's identity, class and family, not its items. The mail-box hook's
  // handlers get the whole note, but its items are read only if one of them asks for them (see
  // ReadItems). Without handlers the note is read inside the deletion's own transaction, in one
  // turn at the file instead of two.
  const bool hook = db->is_mailbox && EMHasRegistrations(EM_NSFNOTEUPDATEMAILBOX);
  NoteObject note;
  note.db = db;  // observers read the file it belongs to; not a counted reference
  STATUS st = NOERROR;
  from_write = from_write && hook;
  if (from_write) {
    // A mail box's messages are mostly removed by the handle that stored them (a deposit, a
    // router's hand-over): the header is the one that write committed, and reading it again took
    // a turn at the file's connection that every thread storing mail queues for. The deletion's
    // transaction checks below that the row is still that one.
    std::lock_guard own(db->mu.Own());
    from_write = db->last_written.id == id;
    if (from_write) SetHeader(&note, db->last_written);
  }
  if (hook) {
    if (!from_write) {
      std::lock_guard lock(db->mu);
      st = LoadNoteRow(db->conn, id, 0, &note, false);
    }
    if (st != NOERROR) return st;
    note.items_state = NoteObject::Items::kDeferred;
    note.magic = NoteObject::kMagic;
    EMArgs args;
    args.note = &note;
    args.update_flags = static_cast<WORD>(flags | UPDATE_DELETED);
    STATUS raised = EMRaise(EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, NOERROR, &args);
    note.magic = 0;
    if (raised != ERR_EM_CONTINUE) return raised;
    // A handler was shown no note where it asked for one: the deletion stops as it did when the
    // note could not be read before the handlers ran.
    if (note.items_state == NoteObject::Items::kUnreadable) {
      *stale = from_write &&
               (note.items_error == ERR_NOTE_CONFLICT || note.items_error == ERR_NOTE_NOT_FOUND);
      return note.items_error;
    }
  }
  std::lock_guard lock(db->mu);
  if ((st = BeginDeferredTransaction(db)) != NOERROR) return st;
  Txn txn(db->conn);
  st = txn.Begin();
  if (st == NOERROR && (!hook || from_write)) {
    NoteObject row;
    st = LoadNoteRow(db->conn, id, 0, hook ? &row : &note, false);
    row.magic = 0;
    // Another handle rewrote or removed the note after this one stored it: the handlers were
    // shown a note that is no longer there.
    *stale = from_write && (st == ERR_NOTE_NOT_FOUND || (st == NOERROR && row.seq != note.seq));
    if (*stale) return ERR_NOTE_CONFLICT;
  }
  const char* const kDeletes[] = {
      "DELETE FROM notes WHERE id=?",
      "DELETE FROM objects WHERE note=? AND note <> 0",  // the second term picks objects_note
      "DELETE FROM profiles WHERE note=?",
  };
  for (const char* sql : kDeletes) {
    if (st != NOERROR) break;
    sqlite3_stmt* s = db->conn->Prepare(sql, &st);
    if (s == nullptr) break;
    StmtScope scope(s);
    sqlite3_bind_int64(s, 1, id);
    st = StepDone(s);
  }
  for (NoteObserver* o : NoteObservers()) {
    if (st != NOERROR) break;
    st = o->OnWrite(db->conn, note, true);
  }
  if (st == NOERROR) st = txn.Commit();
  if (st == NOERROR && db->last_written.id == id) db->last_written = {};
  return st;
}

}  // namespace

STATUS NSFNoteDelete(DBHANDLE h, NOTEID id, WORD flags) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  if (STATUS f = TakeFault("NSFNoteDelete", db->canonical)) return f;
  bool stale = false;
  STATUS st = DeleteNote(db, id, flags, true, &stale);
  // Shown again as the note now is, as a deletion by any other handle would show it; the handlers
  // then see this deletion twice.
  if (stale) st = DeleteNote(db, id, flags, false, &stale);
  return st;
}

STATUS NSFNoteCopy(NOTEHANDLE src_h, DBHANDLE db_h, NOTEHANDLE* out) {
  NoteObject* src = CheckNote(src_h);
  if (src == nullptr || out == nullptr) return ERR_INVALID_HANDLE;
  DbObject* db = db_h != NULLHANDLE ? CheckDb(db_h) : src->db;
  if (db == nullptr) return ERR_INVALID_HANDLE;
  auto* note = new NoteObject();
  note->items = src->items;
  note->note_class = src->note_class;
  note->parent = db == src->db ? src->parent : 0;
  note->unid = NewUnid();
  DbAddRef(db);
  note->db = db;
  *out = note;
  return NOERROR;
}

NOTEID NSFNoteGetId(NOTEHANDLE h) {
  NoteObject* n = CheckNoteHeader(h);
  return n ? n->id : 0;
}
UNID NSFNoteGetUNID(NOTEHANDLE h) {
  NoteObject* n = CheckNoteHeader(h);
  return n ? n->unid : UNID{};
}
STATUS NSFNoteSetUNID(NOTEHANDLE h, const UNID& unid) {
  NoteObject* n = CheckNoteHeader(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  if (n->id != 0) return ERR_INVALID_ARGUMENT;
  n->unid = unid;
  return NOERROR;
}
WORD NSFNoteGetClass(NOTEHANDLE h) {
  NoteObject* n = CheckNoteHeader(h);
  return n ? n->note_class : 0;
}
void NSFNoteSetClass(NOTEHANDLE h, WORD note_class) {
  if (NoteObject* n = CheckNoteHeader(h)) n->note_class = note_class;
}
DBHANDLE NSFNoteGetDb(NOTEHANDLE h) {
  NoteObject* n = CheckNoteHeader(h);
  return n ? n->db : NULLHANDLE;
}
NOTEID NSFNoteGetParent(NOTEHANDLE h) {
  NoteObject* n = CheckNoteHeader(h);
  return n ? n->parent : 0;
}
STATUS NSFNoteMakeResponse(NOTEHANDLE h, NOTEID parent) {
  NoteObject* n = CheckNoteHeader(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  if (parent != 0 && parent == n->id) return ERR_INVALID_ARGUMENT;
  n->parent = parent;
  return NOERROR;
}
TIMEDATE NSFNoteGetModified(NOTEHANDLE h) {
  NoteObject* n = CheckNoteHeader(h);
  return n ? n->modified : TIMEDATE{};
}
TIMEDATE NSFNoteGetCreated(NOTEHANDLE h) {
  NoteObject* n = CheckNoteHeader(h);
  return n ? n->created : TIMEDATE{};
}
STATUS NSFNoteGetResponses(NOTEHANDLE h, std::vector<NOTEID>* out) {
  NoteObject* n = CheckNoteHeader(h);
  if (n == nullptr || out == nullptr) return ERR_INVALID_HANDLE;
  if (!n->has_responses) return ERR_INVALID_ARGUMENT;
  *out = n->responses;
  return NOERROR;
}

}  // namespace platform
