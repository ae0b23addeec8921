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
// Thread-safety: registration is once per process; each open file is used by its connection's
// thread at a time, as SQLite uses it.
#pragma once

namespace platform::storage {

// The name of the file layer for sqlite3_open_v2, registered on first use; nullptr (SQLite's
// default layer) when it could not be registered.
const char* LogVfsName();

}  // namespace platform::storage
