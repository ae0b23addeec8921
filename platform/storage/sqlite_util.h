// SQLite helpers for the storage layer: one place that turns SQLite result codes into STATUS
// values, a connection type that caches its prepared statements and takes its turn among the
// process's writers of its file, and a transaction guard.
//
// A Conn belongs to one thread at a time (its owner serialises use); the write queue of a file
// is process-wide and shared by every Conn of that file. Stmt and Txn live on the stack of one
// call.
#pragma once

#include <pthread.h>
#include <sqlite3.h>
#include <sys/types.h>

#include <atomic>

#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/base/types.h"

namespace platform::storage {

// Maps an SQLite result code (primary or extended) to our STATUS.
[[nodiscard]] STATUS StatusFromSqlite(int rc);
// Steps a statement that returns no rows: NOERROR when it ran to its end.
[[nodiscard]] STATUS StepDone(sqlite3_stmt* s);

// How long a writer waits for another's transaction before it gives up with ERR_DB_BUSY.
inline constexpr int kBusyTimeoutMs = 15000;

// This process's ID without a system call (the C library no longer caches it), for the checks
// that notice a fork on every write and every database open. A child made by fork() gets its own.
pid_t ThisProcessId();

// Whether a connection checkpoints (and syncs) the write-ahead log when it is the last one to
// close (see NSFDbSetSyncOnClose). Process-wide; read when connections open and close.
void SetCheckpointOnClose(bool checkpoint);

class WriteGate;

// The mutex of a connection that several handles share (see HandleLock in internal.h): recursive,
// and a writer waiting for another connection's transaction lets go of it meanwhile (Suspend and
// Resume), so that the file's readers in this process go on while a batch of another handle is
// open.
//
// Built on the C library's adaptive mutex: a release wakes one sleeper with one system call.
// Calls hold it for microseconds (a read) to a few hundred (a commit); with a mutex and a
// condition variable, every hand-over woke a thread, which then took the inner mutex again: at
// eight threads on two cores the wake-ups alone were a sixth of the CPU. A thread that finds it
// taken yields its processor for a while before it sleeps (platform/base/yielding_lock.h): every
// thread depositing mail takes this lock, and on a virtual machine a sleep here cost more CPU than
// the message's whole store.
class ConnLock {
 public:
  ConnLock();
  ~ConnLock();
  ConnLock(const ConnLock&) = delete;
  ConnLock& operator=(const ConnLock&) = delete;

  void lock();
  void unlock();
  // Lets go of every level the calling thread holds; Resume(levels) takes them again.
  int Suspend();
  void Resume(int levels);

 private:
  pthread_mutex_t mu_;
  // Written only by the thread that holds mu_; any thread may read it, and only the holder can
  // find its own ID there.
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // the holder's levels

  void Acquire();  // the mutex itself, yielding before it sleeps
};

class Conn {
 public:
  // Opens the file (which must exist unless `create`), in WAL mode with a busy timeout.
  [[nodiscard]] static STATUS Open(const std::string& file, bool create, Conn** out);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  sqlite3* db() const { return db_; }
  // A cached prepared statement for `sql` (a string literal: cached by its address), reset and
  // with its bindings cleared. nullptr on failure; *status tells why.
  sqlite3_stmt* Prepare(const char* sql, STATUS* status);
  [[nodiscard]] STATUS Exec(const char* sql);
  // Runs one statement (a string literal) through the statement cache: for the transaction
  // statements every write runs, which Exec would parse again each time.
  [[nodiscard]] STATUS Run(const char* sql);
  // Whether the database has a table of that name, from the schema the connection already read:
  // no statement is compiled. A failure to read the schema answers false.
  bool HasTable(const char* name);

  // BEGIN IMMEDIATE, after this process's other writers of the file. SQLite's busy handler
  // retries a taken write lock by sleeping 1, 2, 5, 10 ... 100 ms, so threads that took turns
  // through it idled while the lock was free: eight threads depositing mail waited up to 200 ms
  // at the 99th percentile and did no more than one. Connections of one process to one file
  // queue on a condition variable instead and are woken when the writer before them ends; the
  // busy handler is left for writers in other processes. The wait is bounded by the busy timeout
  // (ERR_DB_BUSY, as SQLite's). The turn belongs to the connection, not the thread: any thread
  // may end the transaction.
  [[nodiscard]] STATUS BeginWrite();
  // Ends a transaction with `sql` ("COMMIT" or "ROLLBACK"); the turn passes on once the
  // connection is out of its transaction (a failed COMMIT keeps it until the rollback).
  [[nodiscard]] STATUS EndWrite(const char* sql);
  // The busy timeout, for both SQLite's handler and the queue above.
  void SetBusyTimeout(int ms);
  // The lock of the handles that share this connection, held by the caller of BeginWrite; it is
  // let go while the writer waits for another connection's transaction.
  void SetSharedLock(ConnLock* lock) { shared_lock_ = lock; }

  // Copies what is left of the write-ahead log into the file and waits for the readers still in
  // the log, so that the next writer starts it again from its beginning. A PASSIVE checkpoint
  // never gets that far while several threads keep writing and reading: another writer commits
  // before the one that could start the log again, the log grows and, past
  // kInlineCheckpointFrames, every commit syncs the disk. Taken among this process's writers (it
  // holds their turn) and under SQLite's write lock, so it waits for no more than `wait_ms` for
  // the turn and the same again for readers; ERR_DB_BUSY when either did not come. Called by a
  // connection that is not in a transaction. (Emptying the log here instead, as a TRUNCATE
  // checkpoint does, cost more CPU than it saved: every restart then grew the file again.)
  [[nodiscard]] STATUS RestartLog(int wait_ms);

 private:
  Conn(sqlite3* db, WriteGate* gate) : db_(db), gate_(gate) {}
  void LeaveGateIfDone();

  sqlite3* db_;
  std::unordered_map<const char*, sqlite3_stmt*> stmts_;
  WriteGate* gate_;  // this process's writers of the file; process-wide, never freed
  bool in_gate_ = false;
  int busy_ms_ = kBusyTimeoutMs;
  bool checkpoint_due_ = false;  // set by a commit that found the log too long (see checkpointer.h)
  ConnLock* shared_lock_ = nullptr;
};

// Resets a cached statement when the scope ends, so that it never holds a read snapshot open.
class StmtScope {
 public:
  explicit StmtScope(sqlite3_stmt* s) : s_(s) {}
  ~StmtScope() {
    if (s_ != nullptr) sqlite3_reset(s_);
  }
  StmtScope(const StmtScope&) = delete;
  StmtScope& operator=(const StmtScope&) = delete;

 private:
  sqlite3_stmt* s_;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when not committed. Writers take the write lock up
// front so that two writers never deadlock upgrading read locks. Inside a transaction that is
// already open on the connection (a batch, NSFDbTransactionBegin) it becomes a savepoint: its
// commit releases the savepoint into the outer transaction and a failure undoes only its own work.
class Txn {
 public:
  explicit Txn(Conn* conn) : conn_(conn) {}
  ~Txn();
  [[nodiscard]] STATUS Begin();
  [[nodiscard]] STATUS Commit();

 private:
  Conn* conn_;
  bool open_ = false;
  bool nested_ = false;
};

void BindText(sqlite3_stmt* s, int index, std::string_view text);
void BindBlob(sqlite3_stmt* s, int index, const void* data, size_t size);
// Binds without copying: the bytes must stay as they are until the statement has been stepped and
// reset (a cached statement's bindings are cleared before its next use).
void BindBlobUnowned(sqlite3_stmt* s, int index, const void* data, size_t size);
std::string_view ColumnText(sqlite3_stmt* s, int index);
// The bytes of a BLOB column, valid until the statement steps or resets (empty for NULL).
std::span<const BYTE> ColumnBlob(sqlite3_stmt* s, int index);

}  // namespace platform::storage
