// Checkpoints of the write-ahead log, taken off the thread that commits.
//
// A commit only appends its pages to the database's log (with synchronous=NORMAL it syncs
// nothing); a checkpoint copies the log into the file and syncs both, milliseconds on a busy
// disk. SQLite runs it on the thread whose commit found the log over 1000 pages, so one deposit
// in forty waited for two disk syncs. Here that commit hands the file to one process-wide thread,
// which checkpoints it on a connection of its own. A checkpoint first copies, waiting for no reader
// or writer, what no reader still needs; then it holds the writers back for a moment to copy the
// rest and to let the log start again (see Conn::RestartLog). A log that grows to
// kInlineCheckpointFrames even so (the thread could not be started, or it falls behind) is
// checkpointed, and started again, by the committing thread.
//
// Durability is the same either way: a committed transaction is in the log, which every process
// reads, before the commit returns.
//
// Thread-safety: every function may be called from any thread. Lifetimes: the thread starts with
// the first request and ends, with its connections, at PlatformTerm; a forked child checkpoints
// on its committing threads.
#pragma once

#include <sqlite3.h>

#include <string>

namespace platform::storage {

class Conn;

// Log sizes, in pages: the thread checkpoints each time the log has grown by the first since its
// last checkpoint; from the second the committing thread takes the checkpoint itself. A log is
// copied into the file in the background, but only a writer that finds it wholly copied starts
// it again from its beginning, which under a steady stream of commits takes a checkpoint on the
// committing thread: one in four here, where SQLite took every one there.
//
// A mail box stores and removes each message, so the same pages come back again and again: a
// checkpoint copies each page once however many deposits rewrote it, and syncs the disk twice.
// At 1000 pages a checkpoint came every 40 deposits of a 50 KB message; at 4000, every 160, and
// a signed deposit took a fifth less CPU. At 8000 (every 300 or so), signing a 50 KB reply on
// one thread went from 3,170 to 3,620 messages a second (medians of fourteen alternating pairs,
// eleven of them faster), eight threads stayed as they were (3,690 and 3,650), and no message
// size from 5 KB to 5 MB was slower in the medians of three rounds. The log then holds up to
// 32 MB (128 MB before commits checkpoint themselves), which a process opening the file after a
// crash reads once.
inline constexpr int kBackgroundCheckpointFrames = 8000;
inline constexpr int kInlineCheckpointFrames = 32000;

// Makes the connection's commits request checkpoints as above (instead of SQLite's own
// checkpoint on the committing thread). A commit that must checkpoint itself sets *due; its
// connection then calls RunDueCheckpoint once it has let the next writer in.
void CheckpointInBackground(sqlite3* db, bool* due);
void RunDueCheckpoint(Conn* conn);

// Closes the thread's connection to `file` (waiting for a checkpoint of it in progress) and drops
// a pending request, before the file is deleted or replaced.
void ForgetCheckpoints(const std::string& file);

}  // namespace platform::storage
