// Database objects: the bodies of attachments and of large MIME parts, stored apart from the
// note so that a note stays small to open. Each object is one BLOB row, read and written in place
// through SQLite's incremental BLOB I/O.
#include <sqlite3.h>

#include <cstring>

#include "platform/base/context.h"
#include "platform/ods/fileobject.h"
#include "platform/storage/internal.h"

namespace platform {
namespace storage {
namespace {

// Objects live in one BLOB; SQLite's default limit is 1 GB, we stay well below it.
constexpr DWORD kMaxObject = 512u * 1024 * 1024;

class Blob {
 public:
  ~Blob() {
    if (b_ != nullptr) sqlite3_blob_close(b_);
  }
  STATUS Open(Conn* conn, DWORD id, bool write) {
    int rc = sqlite3_blob_open(conn->db(), "main", "objects", "data", id, write ? 1 : 0, &b_);
    if (rc == SQLITE_ERROR) return ERR_OBJECT_NOT_FOUND;  // no such row
    return StatusFromSqlite(rc);
  }
  sqlite3_blob* get() const { return b_; }

 private:
  sqlite3_blob* b_ = nullptr;
};

}  // namespace

std::vector<DWORD> OwnedObjects(const NoteObject& note) {
  std::vector<DWORD> ids;
  for (const Item& it : note.items) {
    if (it.type() != TYPE_OBJECT) continue;
    FileObjectView fo;
    if (ReadFileObject(std::span<const BYTE>(it.value).subspan(2), &fo) == NOERROR &&
        fo.file.Header.RRV != 0) {
      ids.push_back(fo.file.Header.RRV);
    }
  }
  return ids;
}

}  // namespace storage

using namespace storage;

STATUS NSFDbAllocObject(DBHANDLE h, DWORD size, WORD flags, DWORD* object_id) {
  DbObject* db = CheckDb(h);
  if (db == nullptr || object_id == nullptr) return ERR_INVALID_HANDLE;
  if (size > kMaxObject) return ERR_OBJECT_TOO_LARGE;
  if (STATUS f = TakeFault("NSFDbAllocObject", db->canonical)) return f;
  std::lock_guard lock(db->mu);
  STATUS st;
  sqlite3_stmt* s =
      db->conn->Prepare("INSERT INTO objects(flags, data) VALUES(?, zeroblob(?))", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int(s, 1, flags);
  sqlite3_bind_int64(s, 2, size);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
  *object_id = static_cast<DWORD>(sqlite3_last_insert_rowid(db->conn->db()));
  return NOERROR;
}

STATUS NSFDbGetObjectSize(DBHANDLE h, DWORD object_id, DWORD* size, WORD* flags) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  STATUS st;
  sqlite3_stmt* s = db->conn->Prepare("SELECT length(data), flags FROM objects WHERE id=?", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, object_id);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return ERR_OBJECT_NOT_FOUND;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  if (size != nullptr) *size = static_cast<DWORD>(sqlite3_column_int64(s, 0));
  if (flags != nullptr) *flags = static_cast<WORD>(sqlite3_column_int(s, 1));
  return NOERROR;
}

STATUS NSFDbReadObject(DBHANDLE h, DWORD object_id, DWORD offset, DWORD length,
                       std::vector<BYTE>* out) {
  DbObject* db = CheckDb(h);
  if (db == nullptr || out == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  Blob blob;
  if (STATUS st = blob.Open(db->conn, object_id, false)) return st;
  DWORD size = static_cast<DWORD>(sqlite3_blob_bytes(blob.get()));
  if (offset > size || length > size - offset) return ERR_OBJECT_RANGE;
  out->resize(length);
  if (length == 0) return NOERROR;
  return StatusFromSqlite(sqlite3_blob_read(blob.get(), out->data(), static_cast<int>(length),
                                            static_cast<int>(offset)));
}

STATUS NSFDbWriteObject(DBHANDLE h, DWORD object_id, std::span<const BYTE> data, DWORD offset) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  if (STATUS f = TakeFault("NSFDbWriteObject", db->canonical)) return f;
  std::lock_guard lock(db->mu);
  Txn txn(db->conn);
  STATUS st = txn.Begin();
  if (st != NOERROR) return st;
  {
    Blob blob;
    if ((st = blob.Open(db->conn, object_id, true)) != NOERROR) return st;
    DWORD size = static_cast<DWORD>(sqlite3_blob_bytes(blob.get()));
    if (offset > size || data.size() > size - offset) return ERR_OBJECT_RANGE;
    if (!data.empty()) {
      st = StatusFromSqlite(sqlite3_blob_write(
          blob.get(), data.data(), static_cast<int>(data.size()), static_cast<int>(offset)));
      if (st != NOERROR) return st;
    }
  }
  return txn.Commit();
}

STATUS NSFDbReallocObject(DBHANDLE h, DWORD object_id, DWORD new_size) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  if (new_size > kMaxObject) return ERR_OBJECT_TOO_LARGE;
  std::lock_guard lock(db->mu);
  Txn txn(db->conn);
  STATUS st = txn.Begin();
  if (st != NOERROR) return st;
  std::vector<BYTE> keep;
  {
    Blob blob;
    if ((st = blob.Open(db->conn, object_id, false)) != NOERROR) return st;
    DWORD size = static_cast<DWORD>(sqlite3_blob_bytes(blob.get()));
    keep.resize(std::min(size, new_size));
    if (!keep.empty()) {
      st = StatusFromSqlite(
          sqlite3_blob_read(blob.get(), keep.data(), static_cast<int>(keep.size()), 0));
      if (st != NOERROR) return st;
    }
  }
  keep.resize(new_size, 0);
  sqlite3_stmt* s = db->conn->Prepare("UPDATE objects SET data=? WHERE id=?", &st);
  if (s == nullptr) return st;
  {
    StmtScope scope(s);
    BindBlob(s, 1, keep.data(), keep.size());
    sqlite3_bind_int64(s, 2, object_id);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
  }
  return txn.Commit();
}

STATUS NSFDbFreeObject(DBHANDLE h, DWORD object_id) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  STATUS st;
  sqlite3_stmt* s = db->conn->Prepare("DELETE FROM objects WHERE id=?", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, object_id);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
  return sqlite3_changes(db->conn->db()) == 0 ? ERR_OBJECT_NOT_FOUND : NOERROR;
}

}  // namespace platform
