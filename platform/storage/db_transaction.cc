// Batched writes: one SQLite transaction held open on a database handle across many calls. The
// handle holds it on a private connection: on its file's shared connection it would take in every
// other handle's statements between its calls, and their failures would undo its work.
#include "platform/base/context.h"
#include "platform/storage/internal.h"

namespace platform {

using namespace storage;

namespace {
// Page cache sizes in KiB (negative: SQLite's unit for a size in KiB): a connection's usual one,
// and the one a batched transaction gets.
constexpr const char kNormalCacheSize[] = "PRAGMA cache_size=-8000";
constexpr const char kBatchCacheSize[] = "PRAGMA cache_size=-131072";

// Frees the objects allocated through an at-write transaction's handle, after its rollback: those
// allocated before its first write were committed on their own. Rows that cannot be deleted now
// (a full disk) are left as an object whose writer never stored its note is left.
void FreeAtWriteObjects(DbObject* db) {
  if (!db->at_write_objects.empty()) {
    Txn txn(db->conn);
    STATUS st = txn.Begin();
    sqlite3_stmt* s =
        st == NOERROR ? db->conn->Prepare("DELETE FROM objects WHERE id=?", &st) : nullptr;
    for (DWORD id : db->at_write_objects) {
      if (s == nullptr || st != NOERROR) break;
      StmtScope scope(s);
      sqlite3_bind_int64(s, 1, id);
      st = StepDone(s);
    }
    if (st == NOERROR) (void)txn.Commit();
    for (DWORD id : db->at_write_objects) ForgetPendingObject(db->file, id);
  }
  db->at_write_objects.clear();
  db->at_write = false;
}

// The deferred claims of an at-write transaction, made just before its commit: each object goes
// to its note's row with its bytes, or, when that note was deleted inside the transaction, is
// deleted with it (its memory copy is dropped once the commit has succeeded: *gone).
STATUS ClaimDeferred(DbObject* db, std::vector<DWORD>* gone) {
  STATUS st = NOERROR;
  for (const auto& [note, id] : db->deferred_claims) {
    sqlite3_stmt* s = db->conn->Prepare("SELECT 1 FROM notes WHERE id=?", &st);
    if (s == nullptr) return st;
    bool exists = false;
    {
      StmtScope scope(s);
      sqlite3_bind_int64(s, 1, note);
      const int rc = sqlite3_step(s);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return StatusFromSqlite(rc);
      exists = rc == SQLITE_ROW;
    }
    if (exists) {
      bool claimed = false;
      st = ClaimPendingObject(db->conn, db->file, note, id, &db->batch_claims, &claimed);
    } else {
      sqlite3_stmt* d = db->conn->Prepare("DELETE FROM objects WHERE id=? AND note=?", &st);
      if (d == nullptr) return st;
      StmtScope scope(d);
      sqlite3_bind_int64(d, 1, id);
      sqlite3_bind_int64(d, 2, ThisWriterMark());
      st = StepDone(d);
      gone->push_back(id);
    }
    if (st != NOERROR) return st;
  }
  return NOERROR;
}

// The handle back on the shared connection once its transaction has ended; the batch's larger
// page cache given back first (only speed depends on it).
void EndOnPrivateConn(DbObject* db, bool had_batch_cache) {
  if (had_batch_cache) (void)db->conn->Run(kNormalCacheSize);
  UseSharedConn(db);
}
}  // namespace

namespace storage {

STATUS BeginDeferredTransaction(DbObject* db) {
  if (!db->transaction_deferred) return NOERROR;
  if (STATUS f = TakeFault("BeginDeferredTransaction", db->canonical)) return f;
  STATUS st = db->conn->BeginWrite();
  if (st != NOERROR) return st;
  db->transaction_deferred = false;
  db->in_transaction = true;
  return NOERROR;
}

STATUS DiscardTransaction(DbObject* db) {
  if (!db->in_transaction && !db->transaction_deferred) return NOERROR;
  STATUS st = NOERROR;
  if (db->in_transaction) {
    // Should the rollback fail, the connection is not pooled again (see ReturnPrivate).
    st = db->conn->EndWrite("ROLLBACK");
    db->batch_claims.clear();  // the objects the batch's notes took are pending again
  }
  const bool batch_cache = !db->at_write;
  db->deferred_claims.clear();  // their objects are pending as before (and freed just below)
  if (db->at_write) FreeAtWriteObjects(db);
  db->in_transaction = false;
  db->transaction_deferred = false;
  EndOnPrivateConn(db, batch_cache);
  return st;
}

}  // namespace storage

namespace {

// NSFDbTransactionBegin, and with `at_write` NSFDbTransactionBeginAtWrite: the handle moves to a
// private connection, and the write turn is taken now or by its next note write.
STATUS BeginTransaction(DBHANDLE h, const char* fault_point, bool at_write) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  if (STATUS f = TakeFault(fault_point, db->canonical)) return f;
  std::lock_guard lock(db->mu);
  if (db->in_transaction || db->transaction_deferred) return ERR_INVALID_ARGUMENT;
  STATUS st = UsePrivateConn(db);
  if (st != NOERROR) return st;
  if (at_write) {
    db->at_write = db->transaction_deferred = true;
    return NOERROR;
  }
  st = db->conn->BeginWrite();
  if (st != NOERROR) {
    UseSharedConn(db);
    return st;
  }
  db->in_transaction = true;
  // A batch may change more pages than a connection's usual cache holds; spilling them to the
  // log mid-transaction and reading them back made a 20,000-document config import cost 2.9 s
  // against 1.25 s for 10,000 (2.3 s with this). The cache grows for the batch and shrinks when
  // it ends.
  (void)db->conn->Run(kBatchCacheSize);  // a smaller cache is slower, never wrong
  return NOERROR;
}

}  // namespace

STATUS NSFDbTransactionBegin(DBHANDLE h) {
  return BeginTransaction(h, "NSFDbTransactionBegin", /*at_write=*/false);
}

STATUS NSFDbTransactionBeginAtWrite(DBHANDLE h) {
  return BeginTransaction(h, "NSFDbTransactionBeginAtWrite", /*at_write=*/true);
}

STATUS NSFDbTransactionCommit(DBHANDLE h) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  if (!db->in_transaction && !db->transaction_deferred) return ERR_INVALID_ARGUMENT;
  const bool batch_cache = !db->at_write;
  STATUS st = NOERROR;
  if (db->transaction_deferred) {
    db->transaction_deferred = false;  // nothing was written inside it: nothing to commit
  } else {
    std::vector<DWORD> gone;
    st = TakeFault("NSFDbTransactionCommit", db->canonical);
    if (st == NOERROR) st = ClaimDeferred(db, &gone);
    db->deferred_claims.clear();
    if (st == NOERROR) st = db->conn->EndWrite("COMMIT");
    if (st != NOERROR) {
      // A commit that failed (disk full, I/O error) must not leave the handle inside a
      // transaction that a later write would silently join.
      (void)db->conn->EndWrite("ROLLBACK");  // the commit's failure is what the caller needs
      db->batch_claims.clear();              // the objects the batch's notes took are pending again
      if (db->at_write) FreeAtWriteObjects(db);  // as after a rollback
    } else {
      SettleObjectClaims(db->conn, db->file, &db->batch_claims);
      for (DWORD id : gone) ForgetPendingObject(db->file, id);
    }
  }
  // Objects allocated meanwhile were committed on their own, or are their notes' now.
  db->at_write = false;
  db->at_write_objects.clear();
  db->in_transaction = false;
  EndOnPrivateConn(db, batch_cache);
  return st;
}

STATUS NSFDbTransactionRollback(DBHANDLE h) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  if (!db->in_transaction && !db->transaction_deferred) return ERR_INVALID_ARGUMENT;
  return DiscardTransaction(db);
}

}  // namespace platform
