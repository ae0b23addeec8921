// The file layer our database connections open their files through: SQLite's own, except that
// the writes of a connection to its write-ahead log are gathered into one system call per commit.
//
// SQLite writes each page it appends to the log in two calls, the frame's 24-byte header and then
// the page: about 55 pwrite calls for one 50 KB message stored and removed, a tenth of the time a
// deposit took on one thread. Here the writes that follow one another in the log are kept in
// memory and written together when the page of a commit frame (the last of a transaction) has
// been added, before the commit is published to other connections, so a failure to write is the
// commit's failure as before. Anything else done to the log (a read, a sync, a truncation, its
// size, closing it) writes what is kept first, and a write elsewhere in the file starts a new run.
// Durability is unchanged: a commit's frames are in the file before the commit returns.
//
// Frames are gathered only while the connection runs its COMMIT (CommitGather). Frames written
// at any other time (pages a large transaction spills out of its cache before it ends) go to the
// file at once, as SQLite wrote them: a transaction that spilled and then rolled back would
// otherwise leave frames waiting in memory, and the next read of the log would write them over
// frames another connection had committed there since. What is left after a COMMIT that never
// reached its commit frame is dropped: it is not part of the log, as such frames would not be.
//
// Thread-safety: registration is once per process; each open file is used by its connection's
// thread at a time, as SQLite uses it.
#pragma once

#include <sqlite3.h>

namespace platform::storage {

// The name of the file layer for sqlite3_open_v2, registered on first use; nullptr (SQLite's
// default layer) when it could not be registered.
const char* LogVfsName();

// Gathers the frames `db` appends to its log while it lives; for the span of a COMMIT. A
// connection not opened through this layer, or not in WAL mode, is left as it is.
class CommitGather {
 public:
  explicit CommitGather(sqlite3* db);
  ~CommitGather();
  CommitGather(const CommitGather&) = delete;
  CommitGather& operator=(const CommitGather&) = delete;

 private:
  struct LogRun* run_ = nullptr;
};

}  // namespace platform::storage
