#include "platform/storage/log_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace platform::storage {
namespace {

constexpr size_t kFrameHeader = 24;  // a log frame's header, before its page
// Runs of appends are written when they reach this size even before a commit ends them. Small
// enough that the run stays in the processor's cache between the copy into it and the write that
// reads it (a large message's frames are megabytes); large enough that a deposit of an ordinary
// message is still one write.
constexpr size_t kMaxRun = 256 << 10;
// The most SQLite's own layer writes in one call: it cuts every write to 17 bits of length, made
// for a page and its header, and calls a cut to nothing a full disk.
constexpr size_t kMaxWrite = 120 << 10;

sqlite3_vfs* g_real = nullptr;  // the layer underneath (SQLite's default)

// What this layer keeps of one open log: the run of appends not yet written, where appends
// continue, and whether the run ends inside a commit frame.
}  // namespace

struct LogRun {
  bool gather = false;  // a COMMIT is running: appends are kept (see CommitGather)
  std::vector<char> bytes;
  sqlite3_int64 start = 0;      // file offset of bytes[0]
  sqlite3_int64 append_at = 0;  // end of the furthest write made or kept so far
  bool commit_frame = false;    // the last header kept was a commit frame's
};

namespace {

// A log file: our header, then the file of the layer underneath. Other files are opened straight
// into the memory SQLite gave us and are not wrapped at all.
struct LogFile {
  sqlite3_file base;
  sqlite3_file* real;
  LogRun* run;
};

constexpr size_t kRealOffset = (sizeof(LogFile) + 15) & ~size_t{15};

int Flush(LogFile* f) {
  LogRun& r = *f->run;
  int rc = SQLITE_OK;
  for (size_t done = 0; done < r.bytes.size() && rc == SQLITE_OK; done += kMaxWrite) {
    const size_t n = std::min(kMaxWrite, r.bytes.size() - done);
    rc = f->real->pMethods->xWrite(f->real, r.bytes.data() + done, static_cast<int>(n),
                                   r.start + static_cast<sqlite3_int64>(done));
  }
  r.bytes.clear();
  r.commit_frame = false;
  return rc;
}

// Bytes 4-7 of a frame header: the database size after a commit, 0 in other frames.
bool IsCommitHeader(const char* p, int n) {
  return static_cast<size_t>(n) == kFrameHeader && (p[4] | p[5] | p[6] | p[7]) != 0;
}

// What is kept, then this write, written at once.
int WriteThrough(LogFile* f, const void* data, int n, sqlite3_int64 offset) {
  int rc = Flush(f);
  return rc == SQLITE_OK ? f->real->pMethods->xWrite(f->real, data, n, offset) : rc;
}

int Write(sqlite3_file* file, const void* data, int n, sqlite3_int64 offset) {
  auto* f = reinterpret_cast<LogFile*>(file);
  LogRun& r = *f->run;
  const sqlite3_int64 end =
      r.bytes.empty() ? r.append_at : r.start + static_cast<sqlite3_int64>(r.bytes.size());
  // Outside a COMMIT nothing is kept. Below the end of this connection's own writes lies a frame
  // rewritten in place or its checksum (after the commit frame): written at once, after what is
  // kept, so that nothing but a run of appends ever waits in memory. The log's header (offset 0)
  // starts the log again.
  if (!r.gather || (offset < end && offset != 0)) {
    int rc = WriteThrough(f, data, n, offset);
    r.append_at = std::max(r.append_at, offset + n);
    return rc;
  }
  if (offset != end || offset == 0) {
    int rc = Flush(f);
    if (rc != SQLITE_OK) return rc;
  }
  if (r.bytes.empty()) r.start = offset;
  const char* p = static_cast<const char*>(data);
  try {
    r.bytes.insert(r.bytes.end(), p, p + n);
  } catch (const std::bad_alloc&) {
    // No memory to keep it in: written as it comes, as SQLite's own layer would.
    int rc = WriteThrough(f, data, n, offset);
    r.append_at = offset + n;
    r.commit_frame = IsCommitHeader(p, n);  // so that its page, if kept, is written at once
    return rc;
  }
  r.append_at = offset + n;
  if (static_cast<size_t>(n) == kFrameHeader) {
    r.commit_frame = IsCommitHeader(p, n);
    return SQLITE_OK;
  }
  // The page of a commit frame ends the transaction's frames: they are written now, before the
  // commit is published to other connections, and a failure is the commit's.
  if (r.commit_frame || r.bytes.size() >= kMaxRun) return Flush(f);
  return SQLITE_OK;
}

LogFile* Log(sqlite3_file* file) {
  return reinterpret_cast<LogFile*>(file);
}

int Close(sqlite3_file* file) {
  LogFile* f = Log(file);
  int rc = Flush(f);
  int closed = f->real->pMethods->xClose(f->real);
  delete f->run;
  f->run = nullptr;
  return rc == SQLITE_OK ? closed : rc;
}
int Read(sqlite3_file* file, void* out, int n, sqlite3_int64 offset) {
  int rc = Flush(Log(file));
  return rc == SQLITE_OK ? Log(file)->real->pMethods->xRead(Log(file)->real, out, n, offset) : rc;
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  LogFile* f = Log(file);
  int rc = Flush(f);
  if (rc != SQLITE_OK) return rc;
  f->run->append_at = std::min(f->run->append_at, size);
  return f->real->pMethods->xTruncate(f->real, size);
}
int Sync(sqlite3_file* file, int flags) {
  int rc = Flush(Log(file));
  return rc == SQLITE_OK ? Log(file)->real->pMethods->xSync(Log(file)->real, flags) : rc;
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  int rc = Flush(Log(file));
  return rc == SQLITE_OK ? Log(file)->real->pMethods->xFileSize(Log(file)->real, size) : rc;
}
int Lock(sqlite3_file* file, int level) {
  return Log(file)->real->pMethods->xLock(Log(file)->real, level);
}
int Unlock(sqlite3_file* file, int level) {
  return Log(file)->real->pMethods->xUnlock(Log(file)->real, level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
  return Log(file)->real->pMethods->xCheckReservedLock(Log(file)->real, out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
  int rc = Flush(Log(file));
  return rc == SQLITE_OK ? Log(file)->real->pMethods->xFileControl(Log(file)->real, op, arg) : rc;
}
int SectorSize(sqlite3_file* file) {
  return Log(file)->real->pMethods->xSectorSize(Log(file)->real);
}
int DeviceCharacteristics(sqlite3_file* file) {
  return Log(file)->real->pMethods->xDeviceCharacteristics(Log(file)->real);
}

// A log is never memory-mapped or shared-memory-locked: SQLite does both through the database
// file, so the first version of the methods is all a log needs.
const sqlite3_io_methods kLogMethods = {
    1,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  if ((flags & SQLITE_OPEN_WAL) == 0) return g_real->xOpen(g_real, name, file, flags, out_flags);
  auto* f = reinterpret_cast<LogFile*>(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  f->run = nullptr;
  int rc = g_real->xOpen(g_real, name, f->real, flags, out_flags);
  // SQLite closes a file whose methods are set even when the open failed.
  if (f->real->pMethods == nullptr) return rc;
  f->run = new (std::nothrow) LogRun();
  if (f->run == nullptr) {
    f->real->pMethods->xClose(f->real);
    return SQLITE_NOMEM;
  }
  f->base.pMethods = &kLogMethods;
  return rc;
}

sqlite3_vfs* Register() {
  g_real = sqlite3_vfs_find(nullptr);
  if (g_real == nullptr) return nullptr;
  static sqlite3_vfs vfs = *g_real;
  vfs.szOsFile = static_cast<int>(kRealOffset) + g_real->szOsFile;
  vfs.pNext = nullptr;
  vfs.zName = "zoza-log";
  vfs.xOpen = Open;
  return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? &vfs : nullptr;
}

}  // namespace

const char* LogVfsName() {
  static sqlite3_vfs* vfs = Register();
  return vfs != nullptr ? vfs->zName : nullptr;
}

CommitGather::CommitGather(sqlite3* db) {
  sqlite3_file* log = nullptr;
  // In WAL mode the journal pointer is the log's file; null before the log is first opened.
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK ||
      log == nullptr || log->pMethods != &kLogMethods) {
    return;
  }
  run_ = Log(log)->run;
  run_->gather = true;
  // Where this connection last wrote says nothing once other connections have written since (or
  // started the log again): its commit's first frame starts a run wherever it lies.
  run_->append_at = 0;
}

CommitGather::~CommitGather() {
  if (run_ == nullptr) return;
  run_->gather = false;
  // A commit flushes at its commit frame; anything kept now belongs to no commit.
  run_->bytes.clear();
  run_->commit_frame = false;
}

}  // namespace platform::storage
