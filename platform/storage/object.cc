// Database objects: the bodies of attachments and of large MIME parts, stored apart from the
// note so that a note stays small to open. Each object is one row: its size, and its bytes as one
// BLOB read and written in place through SQLite's incremental BLOB I/O.
//
// An object is allocated before it is written (that is how callers use it), so a new object keeps
// an empty BLOB that stands for its `size` zero bytes until the first write. A write of the whole
// object then stores the bytes once, instead of zeros first and the bytes over them. Until its
// note is stored, a new object's bytes are kept in memory instead (see object_pending.cc), and
// every call here reads and changes them there.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/ascii.h"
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

// The size, whether the bytes are stored yet (false: they are all zero) and the owner's column.
STATUS ObjectState(Conn* conn, DWORD id, DWORD* size, bool* stored, WORD* flags,
                   int64_t* note = nullptr) {
  STATUS st;
  sqlite3_stmt* s =
      conn->Prepare("SELECT size, length(data), flags, note FROM objects WHERE id=?", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, id);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return ERR_OBJECT_NOT_FOUND;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  *size = static_cast<DWORD>(sqlite3_column_int64(s, 0));
  *stored = *size == 0 || sqlite3_column_int64(s, 1) != 0;
  if (flags != nullptr) *flags = static_cast<WORD>(sqlite3_column_int(s, 2));
  if (note != nullptr) *note = sqlite3_column_int64(s, 3);
  return NOERROR;
}

// The memory copy of `id` when it is pending, locked (`lock` owns the lock), else nullptr. The
// caller holds the handle's lock and has read the row's state.
std::shared_ptr<PendingObject> LockPending(DbObject* db, DWORD id, int64_t row_note,
                                           std::unique_lock<std::mutex>* lock) {
  std::shared_ptr<PendingObject> p = FindPendingObject(db->file, id, row_note);
  if (p == nullptr) return nullptr;
  *lock = std::unique_lock(p->mu);
  // Settled by another handle's note write since it was found: the row is the object now.
  if (p->detached) {
    lock->unlock();
    return nullptr;
  }
  return p;
}

// Replaces the bytes (and size) of an object; `data` null stores `size` zero bytes.
STATUS StoreBytes(Conn* conn, DWORD id, const BYTE* data, DWORD size) {
  STATUS st;
  sqlite3_stmt* s =
      data != nullptr
          ? conn->Prepare("UPDATE objects SET size=?, data=? WHERE id=?", &st)
          : conn->Prepare("UPDATE objects SET size=?, data=zeroblob(?) WHERE id=?", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, size);
  if (data != nullptr) {
    // The bytes outlive the step: SQLite need not copy an object of megabytes before writing it.
    BindBlobUnowned(s, 2, data, size);
  } else {
    sqlite3_bind_int64(s, 2, size);
  }
  sqlite3_bind_int64(s, 3, id);
  int rc = sqlite3_step(s);
  return rc == SQLITE_DONE ? NOERROR : StatusFromSqlite(rc);
}

STATUS SetRowSize(Conn* conn, DWORD id, DWORD size) {
  STATUS st;
  sqlite3_stmt* s = conn->Prepare("UPDATE objects SET size=? WHERE id=?", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, size);
  sqlite3_bind_int64(s, 2, id);
  return StepDone(s);
}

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
  int64_t mark = 0;
  if (STATUS st = PendingObjectMark(&mark)) return st;
  ReadPendingObjectLimits();
  std::lock_guard lock(db->mu);
  STATUS st;
  sqlite3_stmt* s =
      db->conn->Prepare("INSERT INTO objects(note, flags, size, data) VALUES(?, ?, ?, x'')", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, mark);
  sqlite3_bind_int(s, 2, flags);
  sqlite3_bind_int64(s, 3, size);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
  *object_id = static_cast<DWORD>(sqlite3_last_insert_rowid(db->conn->db()));
  // Inside a batch the row may yet be rolled back; its bytes go to the row as before. Without a
  // memory copy (over the limits) the row is an ordinary object not yet written.
  if (!db->in_transaction) (void)AddPendingObject(db->file, *object_id, size);
  if (db->at_write) db->at_write_objects.push_back(*object_id);
  return NOERROR;
}

STATUS NSFDbGetObjectSize(DBHANDLE h, DWORD object_id, DWORD* size, WORD* flags) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  DWORD n = 0;
  bool stored = false;
  STATUS st = ObjectState(db->conn, object_id, &n, &stored, flags);
  if (st == NOERROR && size != nullptr) *size = n;
  return st;
}

namespace {

// Reads `requested` bytes from `offset` of an object onto the end of *out (a byte vector or a
// string); nullopt: to the object's end.
template <typename Bytes>
STATUS AppendObjectBytes(DBHANDLE h, DWORD object_id, DWORD offset, std::optional<DWORD> requested,
                         Bytes* out) {
  DbObject* db = CheckDb(h);
  if (db == nullptr || out == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  DWORD size = 0;
  bool stored = false;
  int64_t note = 0;
  if (STATUS st = ObjectState(db->conn, object_id, &size, &stored, nullptr, &note)) return st;
  if (offset > size) return ERR_OBJECT_RANGE;
  const DWORD length = requested.value_or(size - offset);
  if (length > size - offset) return ERR_OBJECT_RANGE;
  const size_t at = out->size();
  std::unique_lock<std::mutex> pending_lock;
  if (auto p = LockPending(db, object_id, note, &pending_lock)) {
    // Copied, then the zeros past the bytes written so far: no zero fill under the copy.
    const size_t start = std::min<size_t>(offset, p->bytes.size());
    const size_t n = std::min<size_t>(p->bytes.size() - start, length);
    const auto from = p->bytes.begin() + static_cast<std::ptrdiff_t>(start);
    out->insert(out->end(), from, from + static_cast<std::ptrdiff_t>(n));
    out->resize(at + length, 0);
    return NOERROR;
  }
  out->resize(at + length, 0);
  if (length == 0 || !stored) return NOERROR;
  Blob blob;
  STATUS st = blob.Open(db->conn, object_id, false);
  if (st == NOERROR)
    st = StatusFromSqlite(sqlite3_blob_read(blob.get(), out->data() + at, static_cast<int>(length),
                                            static_cast<int>(offset)));
  if (st != NOERROR) out->resize(at);
  return st;
}

}  // namespace

STATUS NSFDbReadObject(DBHANDLE h, DWORD object_id, DWORD offset, DWORD length,
                       std::vector<BYTE>* out) {
  if (out != nullptr) out->clear();
  return AppendObjectBytes(h, object_id, offset, length, out);
}

STATUS NSFDbAppendObject(DBHANDLE h, DWORD object_id, std::string* out) {
  return AppendObjectBytes(h, object_id, 0, std::nullopt, out);
}

STATUS NSFDbWriteObject(DBHANDLE h, DWORD object_id, std::span<const BYTE> data, DWORD offset) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  if (STATUS f = TakeFault("NSFDbWriteObject", db->canonical)) return f;
  std::lock_guard lock(db->mu);
  DWORD size = 0;
  bool stored = false;
  int64_t note = 0;
  STATUS st = ObjectState(db->conn, object_id, &size, &stored, nullptr, &note);
  if (st != NOERROR) return st;
  if (offset > size || data.size() > size - offset) return ERR_OBJECT_RANGE;
  {
    std::unique_lock<std::mutex> pending_lock;
    if (auto p = LockPending(db, object_id, note, &pending_lock)) {
      if (data.empty()) return NOERROR;
      // What lands past the bytes so far is appended, not zero-filled and then copied over. The
      // object's whole size is counted against the memory limits already: room for all of it is
      // made at once, so that an object written in pieces is never moved as it grows.
      p->bytes.reserve(p->size);
      if (p->bytes.size() < offset) p->bytes.resize(offset);
      const size_t over = std::min(data.size(), p->bytes.size() - offset);
      if (over > 0) std::memcpy(p->bytes.data() + offset, data.data(), over);
      p->bytes.insert(p->bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(over), data.end());
      ++p->generation;
      return NOERROR;
    }
  }
  Txn txn(db->conn);
  if ((st = txn.Begin()) != NOERROR) return st;
  // Read again inside the transaction: another process may have changed the row since.
  if ((st = ObjectState(db->conn, object_id, &size, &stored, nullptr)) != NOERROR) return st;
  if (offset > size || data.size() > size - offset) return ERR_OBJECT_RANGE;
  if (!stored && offset == 0 && data.size() == size) {
    st = StoreBytes(db->conn, object_id, data.data(), size);  // the common case: written whole
  } else if (!data.empty()) {
    if (!stored && (st = StoreBytes(db->conn, object_id, nullptr, size)) != NOERROR) return st;
    Blob blob;
    if ((st = blob.Open(db->conn, object_id, true)) != NOERROR) return st;
    st = StatusFromSqlite(sqlite3_blob_write(blob.get(), data.data(), static_cast<int>(data.size()),
                                             static_cast<int>(offset)));
  }
  if (st != NOERROR) return st;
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
  DWORD size = 0;
  bool stored = false;
  int64_t note = 0;
  if ((st = ObjectState(db->conn, object_id, &size, &stored, nullptr, &note)) != NOERROR) return st;
  std::unique_lock<std::mutex> pending_lock;
  if (auto p = LockPending(db, object_id, note, &pending_lock)) {
    // The row's size follows the copy's, for NSFDbGetObjectSize and for the note's write.
    if (ReservePendingGrowth(p.get(), new_size)) {
      if ((st = SetRowSize(db->conn, object_id, new_size)) == NOERROR) st = txn.Commit();
      if (st == NOERROR) {
        SetPendingObjectSize(p.get(), new_size);
      } else {
        ReleasePendingGrowth(p.get(), new_size);
      }
      return st;
    }
    // Grown past the limits: its bytes go to its row now, and the row is the object from here
    // (only shrinking never passes them).
    p->bytes.resize(new_size);
    if ((st = StoreBytes(db->conn, object_id, p->bytes.data(), new_size)) == NOERROR) {
      st = txn.Commit();
    }
    if (st == NOERROR) {
      DetachPendingObject(db->file, object_id, p.get());
    } else {
      p->bytes.resize(p->size);  // still pending, as it was
    }
    return st;
  }
  if (!stored) {
    // Still all zeros: only the size changes.
    if ((st = SetRowSize(db->conn, object_id, new_size)) != NOERROR) return st;
    return txn.Commit();
  }
  std::vector<BYTE> keep(std::min(size, new_size));
  if (!keep.empty()) {
    Blob blob;
    if ((st = blob.Open(db->conn, object_id, false)) != NOERROR) return st;
    st = StatusFromSqlite(
        sqlite3_blob_read(blob.get(), keep.data(), static_cast<int>(keep.size()), 0));
    if (st != NOERROR) return st;
  }
  keep.resize(new_size, 0);
  if ((st = StoreBytes(db->conn, object_id, keep.data(), new_size)) != NOERROR) return st;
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
  if (sqlite3_changes(db->conn->db()) == 0) return ERR_OBJECT_NOT_FOUND;
  // The row is gone, whoever's it was: so is any copy under its ID.
  ForgetPendingObject(db->file, object_id);
  return NOERROR;
}

std::vector<std::string> NSFNoteFileObjectNames(NOTEHANDLE note) {
  std::vector<std::string> names;
  // A note whose items cannot be read names the objects found so far.
  (void)NSFItemScan(note, [&](const ItemInfo& info) -> STATUS {
    FileObjectView view;
    if (info.type == TYPE_OBJECT && AsciiEqualsNoCase(info.name, "$FILE") &&
        ReadFileObject(info.data(), &view) == NOERROR) {
      names.emplace_back(view.name);
    }
    return NOERROR;
  });
  return names;
}

std::string UniqueFileObjectName(std::string_view base, const std::vector<std::string>& taken) {
  auto in_use = [&](std::string_view name) {
    for (const std::string& t : taken) {
      if (AsciiEqualsNoCase(t, name)) return true;
    }
    return false;
  };
  std::string name(base);
  for (int n = 2; in_use(name); ++n) name = std::string(base) + "-" + std::to_string(n);
  return name;
}

}  // namespace platform
