// The version of a database's contents (NSFDbDataVersion), for callers that keep what they read.
#include <sqlite3.h>

#include <mutex>

#include "platform/base/context.h"
#include "platform/storage/internal.h"

namespace platform {

STATUS NSFDbDataVersion(DBHANDLE h, uint64_t* version) {
  DbObject* db = storage::CheckDb(h);
  if (db == nullptr || version == nullptr) return ERR_INVALID_HANDLE;
  if (STATUS f = TakeFault("NSFDbDataVersion", db->canonical)) return f;
  std::lock_guard lock(db->mu);
  // SQLite learns of commits made through other connections, of this process or of another, only
  // when a read transaction begins: the statement runs one. Its own value leaves out the
  // connection's own commits; the pager's counter read next counts both.
  STATUS st;
  sqlite3_stmt* s = db->conn->Prepare("PRAGMA data_version", &st);
  if (s == nullptr) return st;
  uint64_t others = 0;
  {
    storage::StmtScope scope(s);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) return storage::StatusFromSqlite(rc);
    others = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
  }
  unsigned int pager = 0;
  int rc = sqlite3_file_control(db->conn->db(), "main", SQLITE_FCNTL_DATA_VERSION, &pager);
  if (rc != SQLITE_OK) return storage::StatusFromSqlite(rc);
  *version = ((others & 0xFFFFFFFFu) << 32) | pager;
  return NOERROR;
}

}  // namespace platform
