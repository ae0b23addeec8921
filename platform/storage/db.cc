// Databases: files, the connection pool, database information, note listings.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

#include <unistd.h>

#include "platform/base/context.h"
#include "platform/em/em.h"
#include "platform/storage/checkpointer.h"
#include "platform/storage/internal.h"
#include "platform/time/timedate.h"

namespace platform {
namespace storage {
namespace {

// The on-disk format of our database files. Opening a file with another format is refused
// rather than guessed at.
constexpr const char* kFormat = "zoza-nsf-1";

constexpr const char* kSchema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value);
CREATE TABLE notes(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  unid BLOB NOT NULL UNIQUE,
  class INTEGER NOT NULL,
  parent INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  items BLOB NOT NULL);
CREATE INDEX notes_parent ON notes(parent) WHERE parent <> 0;
CREATE INDEX notes_class ON notes(class, id);
CREATE TABLE objects(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  note INTEGER NOT NULL DEFAULT 0,
  flags INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL,
  data BLOB NOT NULL);
CREATE INDEX objects_note ON objects(note) WHERE note <> 0;
CREATE TABLE profiles(
  name TEXT NOT NULL COLLATE NOCASE,
  user TEXT NOT NULL COLLATE NOCASE,
  note INTEGER NOT NULL,
  PRIMARY KEY(name, user));
)sql";

// The connections of this process. Each file has one shared connection, used by all the
// process's handles of it in turn (see HandleLock): its page cache stays warm for every reader,
// and writers hand over a mutex instead of SQLite's file locks. With a connection per handle,
// eight threads depositing mail kept eight caches of mail.box, each dropped whenever another
// connection committed (36 reads from the file per deposit instead of almost none), and they
// contended inside SQLite for the shared-memory index: the process used 1.2 of 2 CPUs. Private
// connections, for handles that hold a transaction across calls, are kept idle for the next.
struct Pool {
  std::mutex mu;
  pid_t pid = 0;  // the process the connections belong to
  std::map<std::string, SharedConn*> shared;
  std::map<std::string, std::vector<Conn*>> idle;
};

Pool& ThePool() {
  static Pool* p = new Pool();
  return *p;
}

// Called with the pool's mutex held. A forked child must not use its parent's SQLite
// connections; they are abandoned (not closed: closing them here could disturb the parent's file
// locks), and so are the shared ones' mutexes, which another thread of the parent may have held.
void ForgetParentsConns(Pool& p) {
  if (p.pid == ThisProcessId()) return;
  p.shared.clear();
  p.idle.clear();
  p.pid = ThisProcessId();
}

// How long a connection goes between reclaims of abandoned objects (see SharedConn::ReclaimDue).
constexpr std::chrono::milliseconds kDefaultReclaimInterval{60000};
std::atomic<int64_t> g_reclaim_interval_ms{kDefaultReclaimInterval.count()};

int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void SetReclaimInterval(std::chrono::milliseconds interval) {
  g_reclaim_interval_ms.store(interval.count());
}

class SharedConn {
 public:
  explicit SharedConn(Conn* c) : conn(c) { conn->SetSharedLock(&mu); }
  ~SharedConn() { delete conn; }
  SharedConn(const SharedConn&) = delete;
  SharedConn& operator=(const SharedConn&) = delete;

  // Whether this open reclaims the objects of dead writers: the connection's first open does, and
  // then one open once the reclaim interval has passed. Reclaiming on every open ran a read
  // transaction under the connection's mutex for each message deposited (a mail box is opened
  // per message), one of the longest waits of eight depositing threads. Abandoned objects are
  // rare (a writer killed between writing an object and storing its note) and only take room
  // until then; every new process still reclaims at its first open. One caller wins the turn; the
  // others go on at once.
  bool ReclaimDue() {
    const int64_t now = SteadyNowMs();
    int64_t last = last_reclaim_ms_.load(std::memory_order_relaxed);
    if (last != kNever && now - last < g_reclaim_interval_ms.load()) return false;
    return last_reclaim_ms_.compare_exchange_strong(last, now, std::memory_order_relaxed);
  }

  Conn* const conn;
  ConnLock mu;            // held for a statement or a transaction of one handle
  int users = 0;          // handles that hold it (guarded by the pool's mutex)
  bool detached = false;  // out of the pool (file deleted or replaced): freed by its last user

 private:
  static constexpr int64_t kNever = INT64_MIN;
  std::atomic<int64_t> last_reclaim_ms_{kNever};  // steady-clock milliseconds
};

namespace {

// Frees or detaches the shared connection of `file` (called with the pool's mutex held).
void DropShared(Pool& p, std::map<std::string, SharedConn*>::iterator it) {
  if (it->second->users == 0) {
    delete it->second;
  } else {
    it->second->detached = true;
  }
  p.shared.erase(it);
}

void ClosePool() {
  Pool& p = ThePool();
  std::lock_guard lock(p.mu);
  for (auto& kv : p.idle) {
    for (Conn* c : kv.second) delete c;
  }
  p.idle.clear();
  while (!p.shared.empty()) DropShared(p, p.shared.begin());
  // The next start of the platform begins from the defaults.
  SetCheckpointOnClose(true);
  SetReclaimInterval(kDefaultReclaimInterval);
}

[[maybe_unused]] const bool kPoolTerm = (RegisterTermHandler(&ClosePool, kTermRelease), true);

void DropIdle(const std::string& file) {
  ForgetCheckpoints(file);
  Pool& p = ThePool();
  std::lock_guard lock(p.mu);
  ForgetParentsConns(p);
  if (auto it = p.shared.find(file); it != p.shared.end()) DropShared(p, it);
  auto it = p.idle.find(file);
  if (it == p.idle.end()) return;
  for (Conn* c : it->second) delete c;
  p.idle.erase(it);
}

// Added to files after their format was fixed; older files get it on their first open. It finds
// the objects not yet stored with a note (see object_owner.cc).
constexpr const char* kObjectsPendingIndex =
    "CREATE INDEX IF NOT EXISTS objects_pending ON objects(note) WHERE note <= 0";

// Refuses a file that is not ours and gives older files the index above. One statement answers
// both: each statement compiled costs more than running it, on every connection a process opens.
STATUS CheckFormat(Conn* conn) {
  STATUS st;
  sqlite3_stmt* s = conn->Prepare(
      "SELECT value, EXISTS(SELECT 1 FROM sqlite_schema WHERE type='index' AND "
      "name='objects_pending') FROM meta WHERE key='format'",
      &st);
  if (s == nullptr) return st == ERR_INTERNAL ? ERR_DB_CORRUPT : st;  // no meta table: not ours
  bool has_index = false;
  {
    StmtScope scope(s);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERR_DB_CORRUPT : StatusFromSqlite(rc);
    if (ColumnText(s, 0) != kFormat) return ERR_DB_CORRUPT;
    has_index = sqlite3_column_int(s, 1) != 0;
  }
  return has_index ? NOERROR : conn->Exec(kObjectsPendingIndex);
}

STATUS PrepareConn(Conn* conn) {
  STATUS st = CheckFormat(conn);
  for (NoteObserver* o : NoteObservers()) {
    if (st != NOERROR) break;
    st = o->EnsureSchema(conn);
  }
  return st;
}

// A new connection of `file`, opened and checked.
STATUS OpenChecked(const std::string& file, Conn** out) {
  Conn* conn = nullptr;
  STATUS st = Conn::Open(file, false, &conn);
  if (st == NOERROR) st = PrepareConn(conn);
  if (st != NOERROR) {
    delete conn;
    return st;
  }
  *out = conn;
  return NOERROR;
}

// The shared connection of `file`, with one more user; opened when the process has none.
STATUS AcquireShared(const std::string& file, SharedConn** out) {
  Pool& p = ThePool();
  {
    std::lock_guard lock(p.mu);
    ForgetParentsConns(p);
    auto it = p.shared.find(file);
    if (it != p.shared.end()) {
      ++it->second->users;
      *out = it->second;
      return NOERROR;
    }
  }
  // Opened outside the pool's mutex: opens of other files need not wait for this one.
  Conn* conn = nullptr;
  STATUS st = OpenChecked(file, &conn);
  if (st != NOERROR) return st;
  std::lock_guard lock(p.mu);
  ForgetParentsConns(p);
  SharedConn*& sc = p.shared[file];
  if (sc == nullptr) {
    sc = new SharedConn(conn);
  } else {
    delete conn;  // another thread opened the file meanwhile
  }
  ++sc->users;
  *out = sc;
  return NOERROR;
}

void ReleaseShared(SharedConn* sc) {
  Pool& p = ThePool();
  std::lock_guard lock(p.mu);
  if (--sc->users == 0 && sc->detached) delete sc;
}

// A private connection of `file`, idle or new.
STATUS AcquirePrivate(const std::string& file, Conn** out) {
  {
    Pool& p = ThePool();
    std::lock_guard lock(p.mu);
    ForgetParentsConns(p);
    auto it = p.idle.find(file);
    if (it != p.idle.end() && !it->second.empty()) {
      *out = it->second.back();
      it->second.pop_back();
      return NOERROR;
    }
  }
  return OpenChecked(file, out);
}

void ReturnPrivate(const std::string& file, Conn* conn) {
  // A connection must never go back to the pool inside a transaction.
  if (!sqlite3_get_autocommit(conn->db()) && conn->EndWrite("ROLLBACK") != NOERROR) {
    delete conn;  // still inside its transaction: no later handle may inherit that
    return;
  }
  Pool& p = ThePool();
  std::lock_guard lock(p.mu);
  ForgetParentsConns(p);
  std::vector<Conn*>& v = p.idle[file];
  if (v.size() < 4) {
    v.push_back(conn);
    return;
  }
  delete conn;
}

std::string Canonical(std::string_view path) {
  std::string c(path);
  std::replace(c.begin(), c.end(), '\\', '/');
  while (c.size() > 2 && c.compare(0, 2, "./") == 0) c.erase(0, 2);
  return c;
}

bool EndsWithBox(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return tail == ".box";
}

STATUS MetaGet(Conn* conn, const char* key, std::string* out) {
  STATUS st;
  sqlite3_stmt* s = conn->Prepare("SELECT value FROM meta WHERE key=?", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    const void* p = sqlite3_column_blob(s, 0);
    out->assign(p ? static_cast<const char*>(p) : "",
                static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    return NOERROR;
  }
  out->clear();
  return rc == SQLITE_DONE ? NOERROR : StatusFromSqlite(rc);
}

STATUS MetaSet(Conn* conn, const char* key, std::string_view value) {
  STATUS st;
  sqlite3_stmt* s = conn->Prepare("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
  BindText(s, 2, value);
  return StatusFromSqlite(sqlite3_step(s));
}

}  // namespace

DbObject* CheckDb(DBHANDLE h) {
  if (h == nullptr || h->magic != DbObject::kMagic || h->handle_closed.load()) return nullptr;
  return h;
}

void DbAddRef(DbObject* db) {
  db->refs.fetch_add(1);
}

void DbRelease(DbObject* db) {
  if (db->refs.fetch_sub(1) == 1) {
    // The last reference: no other thread can be inside a call on the handle.
    if (db->conn != db->shared->conn) ReturnPrivate(db->file, db->conn);
    ReleaseShared(db->shared);
    db->magic = 0;
    delete db;
  }
}

STATUS UsePrivateConn(DbObject* db) {
  Conn* conn = nullptr;
  STATUS st = AcquirePrivate(db->file, &conn);
  if (st != NOERROR) return st;
  db->conn = conn;
  db->mu.UseShared(nullptr);
  return NOERROR;
}

void UseSharedConn(DbObject* db) {
  if (db->conn == db->shared->conn) return;
  ReturnPrivate(db->file, db->conn);
  db->conn = db->shared->conn;
  db->mu.UseShared(&db->shared->mu);
}

void HandleLock::lock() {
  own_.lock();
  if (depth_++ == 0 && shared_ != nullptr) {
    shared_->lock();
    held_ = shared_;
  }
}

void HandleLock::unlock() {
  if (--depth_ == 0 && held_ != nullptr) {
    held_->unlock();
    held_ = nullptr;
  }
  own_.unlock();
}

std::recursive_mutex& HandleLock::Own() {
  return own_;
}

void HandleLock::UseShared(ConnLock* shared) {
  shared_ = shared;
  if (shared != nullptr && depth_ > 0 && held_ == nullptr) {
    shared->lock();
    held_ = shared;
  }
}

UNID NewUnid() {
  // Seeded again in a forked child: it inherits the parent's generator, and both would hand out
  // the same identities, the second note of each pair failing to store.
  thread_local std::mt19937_64 rng;
  thread_local pid_t seeded_in = 0;
  if (const pid_t pid = ThisProcessId(); pid != seeded_in) {
    std::random_device rd;
    rng.seed((static_cast<uint64_t>(rd()) << 32) ^ rd());
    seeded_in = pid;
  }
  UNID u;
  uint64_t a = rng(), b = rng();
  u.File[0] = static_cast<DWORD>(a);
  u.File[1] = static_cast<DWORD>(a >> 32);
  u.Note[0] = static_cast<DWORD>(b);
  u.Note[1] = static_cast<DWORD>(b >> 32);
  return u;
}

int64_t PackTime(const TIMEDATE& td) {
  return static_cast<int64_t>((static_cast<uint64_t>(td.Innards[1]) << 32) | td.Innards[0]);
}

TIMEDATE UnpackTime(int64_t v) {
  TIMEDATE td;
  td.Innards[0] = static_cast<DWORD>(static_cast<uint64_t>(v));
  td.Innards[1] = static_cast<DWORD>(static_cast<uint64_t>(v) >> 32);
  return td;
}

}  // namespace storage

using namespace storage;

STATUS NSFDbCreate(std::string_view path, bool overwrite) {
  std::filesystem::path file;
  STATUS st = ResolveDataPath(path, &file);
  if (st != NOERROR) return st;
  if (STATUS f = TakeFault("NSFDbCreate", path)) return f;
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    if (!overwrite) return ERR_DB_EXISTS;
    DropIdle(file.string());
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(file.string() + suffix, ec);
  }
  std::filesystem::create_directories(file.parent_path(), ec);
  // Build the new file under a temporary name and move it into place, so that a half-created
  // database is never seen under its real name.
  std::string tmp = file.string() + ".creating";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(tmp + suffix, ec);
  Conn* conn = nullptr;
  st = Conn::Open(tmp, true, &conn);
  if (st == NOERROR) {
    Txn txn(conn);
    st = txn.Begin();
    if (st == NOERROR) st = conn->Exec(kSchema);
    TIMEDATE now = CurrentTimeDate();
    char replica[32];
    std::snprintf(replica, sizeof replica, "%08X:%08X", now.Innards[1], now.Innards[0]);
    if (st == NOERROR) st = MetaSet(conn, "format", kFormat);
    if (st == NOERROR) st = MetaSet(conn, "replica", replica);
    if (st == NOERROR) st = MetaSet(conn, "modified", std::to_string(PackTime(now)));
    if (st == NOERROR) st = txn.Commit();
    // Back to a single file before the rename: the WAL belongs to the temporary name.
    if (st == NOERROR) st = conn->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    delete conn;
  }
  if (st == NOERROR) {
    std::filesystem::rename(tmp, file, ec);
    if (ec) st = ERR_IO;
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(tmp + suffix, ec);
  return st;
}

bool NSFDbExists(std::string_view path) {
  std::filesystem::path file;
  std::error_code ec;
  return ResolveDataPath(path, &file) == NOERROR && std::filesystem::is_regular_file(file, ec);
}

STATUS NSFDbOpen(std::string_view path, DBHANDLE* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  *out = NULLHANDLE;
  std::filesystem::path file;
  STATUS st = ResolveDataPath(path, &file);
  if (st != NOERROR) return st;
  if (STATUS f = TakeFault("NSFDbOpen", path)) return f;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return ERR_DB_NOT_FOUND;
  SharedConn* shared = nullptr;
  st = AcquireShared(file.string(), &shared);
  if (st != NOERROR) return st;
  auto* db = new DbObject();
  db->canonical = Canonical(path);
  db->file = file.string();
  db->shared = shared;
  db->conn = shared->conn;
  db->mu.UseShared(&shared->mu);
  db->is_mailbox = EndsWithBox(db->canonical);
  if (shared->ReclaimDue()) {
    std::lock_guard lock(db->mu);
    ReclaimAbandonedObjects(db->conn);
  }
  if (EMHasRegistrations(EM_NSFDBOPENEXTENDED)) {
    EMArgs args;
    args.db = db;
    args.path = db->canonical;
    STATUS hook = EMRaise(EM_NSFDBOPENEXTENDED, EM_AFTER, NOERROR, &args);
    if (hook != ERR_EM_CONTINUE) {
      (void)NSFDbClose(db);  // our own handle: the hook's refusal is what the caller needs
      return hook;
    }
  }
  *out = db;
  return NOERROR;
}

void NSFDbSetSyncOnClose(bool sync) {
  SetCheckpointOnClose(sync);
}

STATUS NSFDbClose(DBHANDLE h) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  if (db->handle_closed.exchange(true)) return ERR_INVALID_HANDLE;
  {
    // A transaction left open is thrown away now, not when the last note of the handle closes:
    // notes that outlive the handle must not write into it. Only the handle's own mutex: a handle
    // in a transaction uses a private connection, and one that is not has nothing to do on the
    // shared one, whose mutex every other handle of the file is queueing for.
    std::lock_guard lock(db->mu.Own());
    (void)DiscardTransaction(db);  // the close goes on whatever the rollback says
  }
  DbRelease(db);
  return NOERROR;
}

STATUS NSFDbDelete(std::string_view path) {
  std::filesystem::path file;
  STATUS st = ResolveDataPath(path, &file);
  if (st != NOERROR) return st;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return ERR_DB_NOT_FOUND;
  DropIdle(file.string());
  for (const char* suffix : {"-wal", "-shm", ""})
    std::filesystem::remove(file.string() + suffix, ec);
  return ec ? ERR_IO : NOERROR;
}

STATUS NSFDbPathGet(DBHANDLE h, std::string* canonical, std::string* expanded) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  if (canonical != nullptr) *canonical = db->canonical;
  if (expanded != nullptr) *expanded = db->file;
  return NOERROR;
}

STATUS NSFDbInfoGet(DBHANDLE h, DbInfo* info) {
  DbObject* db = CheckDb(h);
  if (db == nullptr || info == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  STATUS st = MetaGet(db->conn, "title", &info->title);
  if (st == NOERROR) st = MetaGet(db->conn, "template", &info->template_name);
  if (st == NOERROR) st = MetaGet(db->conn, "design_template", &info->design_template_name);
  return st;
}

STATUS NSFDbInfoSet(DBHANDLE h, const DbInfo& info) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  Txn txn(db->conn);
  STATUS st = txn.Begin();
  if (st == NOERROR) st = MetaSet(db->conn, "title", info.title);
  if (st == NOERROR) st = MetaSet(db->conn, "template", info.template_name);
  if (st == NOERROR) st = MetaSet(db->conn, "design_template", info.design_template_name);
  if (st == NOERROR) st = txn.Commit();
  return st;
}

STATUS NSFDbReplicaInfoGet(DBHANDLE h, TIMEDATE* replica_id) {
  DbObject* db = CheckDb(h);
  if (db == nullptr || replica_id == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  std::string v;
  STATUS st = MetaGet(db->conn, "replica", &v);
  if (st != NOERROR) return st;
  unsigned hi = 0, lo = 0;
  if (std::sscanf(v.c_str(), "%8X:%8X", &hi, &lo) != 2) return ERR_DB_CORRUPT;
  replica_id->Innards[1] = hi;
  replica_id->Innards[0] = lo;
  return NOERROR;
}

STATUS NSFDbModifiedTime(DBHANDLE h, TIMEDATE* last_modified) {
  DbObject* db = CheckDb(h);
  if (db == nullptr || last_modified == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  std::string v;
  STATUS st = MetaGet(db->conn, "modified", &v);
  if (st != NOERROR) return st;
  *last_modified = UnpackTime(std::strtoll(v.c_str(), nullptr, 10));
  return NOERROR;
}

STATUS NSFDbGetNoteIds(DBHANDLE h, WORD class_mask, std::vector<NOTEID>* out) {
  DbObject* db = CheckDb(h);
  if (db == nullptr || out == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  return ListNoteIds(db->conn, class_mask, out);
}

STATUS NSFDbGetResponses(DBHANDLE h, NOTEID parent, std::vector<NOTEID>* out) {
  DbObject* db = CheckDb(h);
  if (db == nullptr || out == nullptr) return ERR_INVALID_HANDLE;
  if (parent == 0) return ERR_INVALID_ARGUMENT;
  std::lock_guard lock(db->mu);
  return ListResponseIds(db->conn, parent, out);
}

STATUS NSFDbNoteCount(DBHANDLE h, WORD class_mask, DWORD* count) {
  DbObject* db = CheckDb(h);
  if (db == nullptr || count == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard lock(db->mu);
  STATUS st;
  sqlite3_stmt* s = db->conn->Prepare("SELECT count(*) FROM notes WHERE (class & ?) <> 0", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int(s, 1, class_mask);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  *count = static_cast<DWORD>(sqlite3_column_int64(s, 0));
  return NOERROR;
}

}  // namespace platform
