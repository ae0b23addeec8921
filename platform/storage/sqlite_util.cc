#include "platform/storage/sqlite_util.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/base/status.h"
#include "platform/base/yielding_lock.h"
#include "platform/storage/checkpointer.h"
#include "platform/storage/log_vfs.h"

namespace platform::storage {

STATUS StatusFromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return NOERROR;
    case SQLITE_NOMEM:
      return ERR_MEMORY;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERR_DB_BUSY;
    case SQLITE_FULL:
      return ERR_DB_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return ERR_DB_READONLY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      return ERR_DB_CORRUPT;
    case SQLITE_CANTOPEN:
      return ERR_DB_NOT_FOUND;
    case SQLITE_IOERR:
      return ERR_DB_IO;
    case SQLITE_TOOBIG:
      return ERR_ITEM_TOO_LARGE;
    case SQLITE_CONSTRAINT:
      return ERR_INVALID_ARGUMENT;
    default:
      return ERR_INTERNAL;
  }
}

STATUS StepDone(sqlite3_stmt* s) {
  int rc = sqlite3_step(s);
  return rc == SQLITE_DONE ? NOERROR : StatusFromSqlite(rc);
}

namespace {

std::atomic<bool> g_checkpoint_on_close{true};

// Pages of log after which a writer that does not checkpoint on close checkpoints as it commits
// (SQLite's own default is 1000). Every process that opens the database after the last one
// closed it reads the whole log to rebuild its index, about 3 µs a page: 256 pages keep that
// under a millisecond while a checkpoint's syncs come once in dozens of messages.
constexpr int kShortLivedAutoCheckpoint = 256;

// By default every connection first carves a block of page-cache slots and writes a header into
// each, touching every memory page of the block: a process that opens a few databases once each
// (a `zoza sign`) took a fifth of its page faults there, for slots it mostly never used. Slots
// are allocated as pages are read instead. Process-wide; SQLite accepts it only before its first
// use in the process, so a host that used SQLite earlier keeps the default.
//
// SQLite also counts the memory it holds, under a process-wide mutex taken for every allocation
// and release: thousands of each in a `zoza sign`, 6 % of its instructions. Nothing here reads
// those counts (sqlite3_memory_used, sqlite3_status, a soft heap limit), so they are not kept.
void ConfigureSqliteOnce() {
  static const bool configured =
      sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK &&
      sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)configured;
}

}  // namespace

namespace {

std::atomic<pid_t> g_pid{0};

void ForgetPid() {
  g_pid.store(0, std::memory_order_relaxed);
}

}  // namespace

pid_t ThisProcessId() {
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const bool cleared_in_children = pthread_atfork(nullptr, nullptr, &ForgetPid) == 0;
    pid = ::getpid();
    if (cleared_in_children) g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// The queue of one file's writers in this process (see Conn::BeginWrite).
class WriteGate {
 public:
  // The turn at once, or false when another connection has it.
  bool TryEnter(const Conn* conn) {
    std::lock_guard lock(mu_);
    if (holder_ != nullptr && pid_ != ThisProcessId()) holder_ = nullptr;
    if (holder_ != nullptr) return false;
    holder_ = conn;
    pid_ = ThisProcessId();
    return true;
  }
  // Waits up to `timeout_ms` for the turn: yielding first, as for the connection's mutex (the turn
  // is mostly held for one commit), then asleep.
  bool Enter(const Conn* conn, int timeout_ms) {
    const auto budget = std::min<std::chrono::microseconds>(kYieldBeforeSleep,
                                                            std::chrono::milliseconds(timeout_ms));
    if (TryWhileYielding([&] { return TryEnter(conn); }, budget)) return true;
    std::unique_lock lock(mu_);
    // A turn taken in the parent before a fork belongs to a connection this process abandoned.
    if (holder_ != nullptr && pid_ != ThisProcessId()) holder_ = nullptr;
    ++sleepers_;
    const bool free = free_.wait_for(lock, std::chrono::milliseconds(timeout_ms) - budget,
                                     [this] { return holder_ == nullptr; });
    --sleepers_;
    if (!free) return false;
    holder_ = conn;
    pid_ = ThisProcessId();
    return true;
  }
  void Leave(const Conn* conn) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (holder_ != conn) return;
      holder_ = nullptr;
      wake = sleepers_ > 0;
    }
    // A waiter still yielding finds the turn free by itself; waking costs a system call.
    if (wake) free_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable free_;
  const Conn* holder_ = nullptr;
  pid_t pid_ = 0;
  int sleepers_ = 0;  // threads asleep on free_
};

namespace {

WriteGate* GateOf(const std::string& file) {
  static std::mutex mu;
  static auto* gates = new std::map<std::string, WriteGate*>();
  std::lock_guard lock(mu);
  WriteGate*& g = (*gates)[file];
  if (g == nullptr) g = new WriteGate();
  return g;
}

// Whether the file's header says it is in WAL mode (its format version bytes, 18 and 19, are 2).
// A file too short to have a header, or one that cannot be read, answers false.
bool InWalMode(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return false;
  }
  unsigned char header[20] = {};
  return file->pMethods->xRead(file, header, sizeof header, 0) == SQLITE_OK && header[18] == 2 &&
         header[19] == 2;
}

}  // namespace

void SetCheckpointOnClose(bool checkpoint) {
  g_checkpoint_on_close.store(checkpoint);
}

STATUS Conn::Open(const std::string& file, bool create, Conn** out) {
  *out = nullptr;
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  ConfigureSqliteOnce();
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, LogVfsName());
  if (rc != SQLITE_OK) {
    STATUS st = StatusFromSqlite(rc);
    sqlite3_close_v2(db);
    return st;
  }
  sqlite3_extended_result_codes(db, 1);
  // Writers from several threads and processes queue for the lock rather than fail at once.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  Conn* c = new Conn(db, GateOf(file));
  // The log mode is stored in the file; a file that has it needs no statement to set it again.
  // A file that is not a database fails at the first statement that reads it (SQLITE_NOTADB).
  STATUS st = InWalMode(db) ? NOERROR : c->Exec("PRAGMA journal_mode=WAL");
  if (st == NOERROR) st = c->Exec("PRAGMA synchronous=NORMAL");
  if (st == NOERROR)
    st = c->Exec("PRAGMA cache_size=-8000");  // the same as kNormalCacheSize in db_transaction.cc
  // The system's SQLite may be built to zero every page a delete frees and log it: removing a
  // 50 KB message wrote its thirteen body pages to the log again, as zeros, on every deposit.
  // FAST still clears deleted cells inside the pages a delete writes anyway; freed pages keep
  // their bytes until they are reused, which in a mail box is the next message stored.
  if (st == NOERROR) st = c->Exec("PRAGMA secure_delete=FAST");
  if (st == NOERROR) {
    // A short-lived process checkpoints as it commits: it would not be there for a thread's
    // checkpoint to finish.
    if (g_checkpoint_on_close.load())
      CheckpointInBackground(db, &c->checkpoint_due_);
    else
      sqlite3_wal_autocheckpoint(db, kShortLivedAutoCheckpoint);
  }
  if (st != NOERROR) {
    delete c;
    return st;
  }
  *out = c;
  return NOERROR;
}

Conn::~Conn() {
  for (auto& kv : stmts_) sqlite3_finalize(kv.second);
  if (!g_checkpoint_on_close.load())
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(db_);  // rolls back a transaction left open
  if (in_gate_) gate_->Leave(this);
}

ConnLock::ConnLock() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(&mu_, &attr);
  pthread_mutexattr_destroy(&attr);
}

ConnLock::~ConnLock() {
  pthread_mutex_destroy(&mu_);
}

void ConnLock::lock() {
  const std::thread::id me = std::this_thread::get_id();
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return;
  }
  Acquire();
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
}

void ConnLock::Acquire() {
  if (!TryWhileYielding([this] { return pthread_mutex_trylock(&mu_) == 0; }))
    pthread_mutex_lock(&mu_);
}

void ConnLock::unlock() {
  if (--depth_ > 0) return;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  pthread_mutex_unlock(&mu_);
}

int ConnLock::Suspend() {
  const int levels = depth_;
  depth_ = 0;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  pthread_mutex_unlock(&mu_);
  return levels;
}

void ConnLock::Resume(int levels) {
  Acquire();
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  depth_ = levels;
}

STATUS Conn::BeginWrite() {
  if (!in_gate_) {
    if (shared_lock_ != nullptr && !gate_->TryEnter(this)) {
      // Another connection of the file (a handle's batch) is writing: the handles that share
      // this one may go on reading while this writer waits for its turn. Nothing of the call is
      // in progress on the connection: a transaction begins before anything it depends on is
      // read.
      const int levels = shared_lock_->Suspend();
      const bool entered = gate_->Enter(this, busy_ms_);
      shared_lock_->Resume(levels);
      if (!entered) return ERR_DB_BUSY;
    } else if (shared_lock_ == nullptr && !gate_->Enter(this, busy_ms_)) {
      return ERR_DB_BUSY;
    }
    in_gate_ = true;
  }
  STATUS st = Run("BEGIN IMMEDIATE");
  LeaveGateIfDone();
  return st;
}

STATUS Conn::EndWrite(const char* sql) {
  std::optional<CommitGather> gather;
  if (std::string_view(sql) == "COMMIT") gather.emplace(db_);
  STATUS st = Run(sql);
  gather.reset();
  LeaveGateIfDone();
  if (checkpoint_due_ && !in_gate_) {
    // After the turn has passed on: the next writer need not wait for the disk syncs.
    checkpoint_due_ = false;
    RunDueCheckpoint(this);
  }
  return st;
}

void Conn::LeaveGateIfDone() {
  if (in_gate_ && sqlite3_get_autocommit(db_)) {
    in_gate_ = false;
    gate_->Leave(this);
  }
}

void Conn::SetBusyTimeout(int ms) {
  busy_ms_ = ms;
  sqlite3_busy_timeout(db_, ms);
}

STATUS Conn::RestartLog(int wait_ms) {
  if (!gate_->Enter(this, wait_ms)) return ERR_DB_BUSY;
  // Readers hold the log for microseconds; SQLite's busy timeout would sleep a whole millisecond
  // and more between looks while every writer waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  sqlite3_busy_handler(
      db_,
      [](void* until, int) {
        if (std::chrono::steady_clock::now() >=
            *static_cast<const std::chrono::steady_clock::time_point*>(until)) {
          return 0;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        return 1;
      },
      const_cast<std::chrono::steady_clock::time_point*>(&deadline));
  int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  sqlite3_busy_timeout(db_, busy_ms_);
  gate_->Leave(this);
  return StatusFromSqlite(rc);
}

sqlite3_stmt* Conn::Prepare(const char* sql, STATUS* status) {
  auto it = stmts_.find(sql);
  if (it != stmts_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    *status = NOERROR;
    return it->second;
  }
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) {
    *status = StatusFromSqlite(rc);
    sqlite3_finalize(s);
    return nullptr;
  }
  stmts_.emplace(sql, s);
  *status = NOERROR;
  return s;
}

STATUS Conn::Exec(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  sqlite3_free(err);
  return StatusFromSqlite(rc);
}

STATUS Conn::Run(const char* sql) {
  STATUS st;
  sqlite3_stmt* s = Prepare(sql, &st);
  if (s == nullptr) return st;
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? NOERROR : StatusFromSqlite(rc);
}

bool Conn::HasTable(const char* name) {
  return sqlite3_table_column_metadata(db_, "main", name, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr) == SQLITE_OK;
}

Txn::~Txn() {
  if (!open_) return;
  // A destructor cannot report; a connection left inside a transaction is not pooled again.
  if (nested_) {
    (void)conn_->Run("ROLLBACK TO ztxn");
    (void)conn_->Run("RELEASE ztxn");
  } else {
    (void)conn_->EndWrite("ROLLBACK");
  }
}

STATUS Txn::Begin() {
  nested_ = !sqlite3_get_autocommit(conn_->db());
  STATUS st = nested_ ? conn_->Run("SAVEPOINT ztxn") : conn_->BeginWrite();
  open_ = st == NOERROR;
  return st;
}

STATUS Txn::Commit() {
  STATUS st = nested_ ? conn_->Run("RELEASE ztxn") : conn_->EndWrite("COMMIT");
  if (st == NOERROR) open_ = false;
  return st;
}

void BindText(sqlite3_stmt* s, int index, std::string_view text) {
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void BindBlob(sqlite3_stmt* s, int index, const void* data, size_t size) {
  sqlite3_bind_blob(s, index, size == 0 ? "" : data, static_cast<int>(size), SQLITE_TRANSIENT);
}

void BindBlobUnowned(sqlite3_stmt* s, int index, const void* data, size_t size) {
  sqlite3_bind_blob(s, index, size == 0 ? "" : data, static_cast<int>(size), SQLITE_STATIC);
}

std::string_view ColumnText(sqlite3_stmt* s, int index) {
  const unsigned char* p = sqlite3_column_text(s, index);
  int n = sqlite3_column_bytes(s, index);
  return p == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(p), n);
}

std::span<const BYTE> ColumnBlob(sqlite3_stmt* s, int index) {
  const void* p = sqlite3_column_blob(s, index);
  int n = sqlite3_column_bytes(s, index);
  if (p == nullptr) return {};
  return {static_cast<const BYTE*>(p), static_cast<size_t>(n)};
}

}  // namespace platform::storage
