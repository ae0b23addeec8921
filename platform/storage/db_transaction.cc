// Batched writes: one SQLite transaction held open on a database handle across many calls.
#include "platform/base/context.h"
#include "platform/storage/internal.h"

namespace platform {

using namespace storage;

STATUS NSFDbTransactionBegin(DBHANDLE h) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  if (STATUS f = TakeFault("NSFDbTransactionBegin", db->canonical)) return f;
  std::lock_guard lock(db->mu);
  if (db->in_transaction) return ERR_INVALID_ARGUMENT;
  STATUS st = db->conn->Run("BEGIN IMMEDIATE");
  if (st == NOERROR) db->in_transaction = true;
  return st;
}

STATUS NSFDbTransactionCommit(DBHANDLE h) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  if (!db->in_transaction) return ERR_INVALID_ARGUMENT;
  STATUS st = TakeFault("NSFDbTransactionCommit", db->canonical);
  if (st == NOERROR) st = db->conn->Run("COMMIT");
  if (st != NOERROR) {
    // A commit that failed (disk full, I/O error) must not leave the handle inside a transaction
    // that a later write would silently join.
    (void)db->conn->Run("ROLLBACK");  // the commit's failure is what the caller needs
  }
  db->in_transaction = false;
  return st;
}

STATUS NSFDbTransactionRollback(DBHANDLE h) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  if (!db->in_transaction) return ERR_INVALID_ARGUMENT;
  db->in_transaction = false;
  return db->conn->Run("ROLLBACK");
}

}  // namespace platform
