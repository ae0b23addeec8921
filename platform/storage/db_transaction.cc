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
}  // namespace

STATUS NSFDbTransactionBegin(DBHANDLE h) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  if (STATUS f = TakeFault("NSFDbTransactionBegin", db->canonical)) return f;
  std::lock_guard lock(db->mu);
  if (db->in_transaction) return ERR_INVALID_ARGUMENT;
  STATUS st = UsePrivateConn(db);
  if (st != NOERROR) return st;
  st = db->conn->BeginWrite();
  if (st != NOERROR) UseSharedConn(db);
  if (st == NOERROR) {
    db->in_transaction = true;
    // A batch may change more pages than a connection's usual cache holds; spilling them to the
    // log mid-transaction and reading them back made a 20,000-document config import cost 2.9 s
    // against 1.25 s for 10,000 (2.3 s with this). The cache grows for the batch and shrinks
    // when it ends.
    (void)db->conn->Run(kBatchCacheSize);  // a smaller cache is slower, never wrong
  }
  return st;
}

STATUS NSFDbTransactionCommit(DBHANDLE h) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  if (!db->in_transaction) return ERR_INVALID_ARGUMENT;
  STATUS st = TakeFault("NSFDbTransactionCommit", db->canonical);
  if (st == NOERROR) st = db->conn->EndWrite("COMMIT");
  if (st != NOERROR) {
    // A commit that failed (disk full, I/O error) must not leave the handle inside a transaction
    // that a later write would silently join.
    (void)db->conn->EndWrite("ROLLBACK");  // the commit's failure is what the caller needs
    db->batch_claims.clear();              // the objects the batch's notes took are pending again
  } else {
    SettleObjectClaims(db->conn, db->file, &db->batch_claims);
  }
  db->in_transaction = false;
  (void)db->conn->Run(kNormalCacheSize);  // as above: only speed depends on it
  UseSharedConn(db);
  return st;
}

STATUS NSFDbTransactionRollback(DBHANDLE h) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  if (!db->in_transaction) return ERR_INVALID_ARGUMENT;
  db->in_transaction = false;
  db->batch_claims.clear();  // the objects the batch's notes took are pending again
  STATUS st = db->conn->EndWrite("ROLLBACK");
  (void)db->conn->Run(kNormalCacheSize);  // only speed depends on it
  UseSharedConn(db);
  return st;
}

}  // namespace platform
