// Objects on their way into a note, and the reclaiming of those whose writer died.
//
// A writer allocates and writes a database object first and stores the note that names it
// later (NSFNoteUpdate claims it then). Until that claim the object's `note` column holds the
// negated process ID of the writer. Each writer process holds an open-file-description lock on
// the byte at its process ID of "objects.lock" in the data directory for as long as it uses the
// platform; the kernel drops it when the process ends, however it ends. An object whose writer's
// byte is unlocked is abandoned (the writer was killed before it stored its note, or stopped
// before it did) and is deleted at a later open of the database: a process's first open of it,
// and then one a minute in a process that keeps it open (see SharedConn::ReclaimDue in db.cc).
// Objects with 0 there come from before writers were recorded: nobody can still be storing them.
//
// Races: a writer takes its lock before it inserts its first object, and the reclaimer checks
// the locks and deletes inside one write transaction, so a process that reuses a dead writer's
// ID cannot lose an object to a reclaimer that judged the ID dead.
//
// Thread-safety: the writer's lock is process-wide state behind a mutex; the reclaimer runs on the
// connection its caller holds.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/storage/internal.h"

namespace platform::storage {
namespace {

constexpr const char* kOwnerLockFile = "objects.lock";

struct OwnerLock {
  std::mutex mu;
  std::string path;  // the lock file the descriptor locks
  pid_t pid = 0;     // the process that took it (a forked child takes its own)
  int fd = -1;
};

OwnerLock& TheOwnerLock() {
  static auto* l = new OwnerLock();
  return *l;
}

std::string OwnerLockPath() {
  return (DataDirectory() / kOwnerLockFile).string();
}

struct flock ByteOf(pid_t pid, short type) {
  struct flock l = {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = pid;
  l.l_len = 1;
  return l;
}

void ReleaseOwnerLock() {
  OwnerLock& o = TheOwnerLock();
  std::lock_guard lock(o.mu);
  if (o.fd >= 0) ::close(o.fd);
  o.fd = -1;
  o.path.clear();
}

// After PlatformTerm this process stores no note, so what it has not stored is abandoned.
[[maybe_unused]] const bool kOwnerTerm =
    (RegisterTermHandler(&ReleaseOwnerLock, kTermRelease), true);

// True when some process holds the byte of `pid` (checked through `fd`, a description of the lock
// file that holds no locks itself).
bool WriterAlive(int fd, pid_t pid) {
  struct flock l = ByteOf(pid, F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return true;  // cannot tell: keep its objects
  return l.l_type != F_UNLCK;
}

}  // namespace

int64_t ThisWriterMark() {
  return -static_cast<int64_t>(ThisProcessId());
}

STATUS PendingObjectMark(int64_t* mark) {
  OwnerLock& o = TheOwnerLock();
  std::lock_guard lock(o.mu);
  const pid_t pid = ThisProcessId();
  const std::string path = OwnerLockPath();
  if (o.fd >= 0 && (o.pid != pid || o.path != path)) {
    // Inherited from the parent (closing our copy leaves the parent's lock in place) or taken in
    // another data directory.
    ::close(o.fd);
    o.fd = -1;
  }
  if (o.fd < 0) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return ERR_IO;
    struct flock l = ByteOf(pid, F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &l) != 0) {
      // Another process holds our ID's byte (one in another PID namespace): our objects would
      // look alive or dead by its life, not ours, so we write none.
      ::close(fd);
      return ERR_IO;
    }
    o.fd = fd;
    o.pid = pid;
    o.path = path;
  }
  *mark = ThisWriterMark();
  return NOERROR;
}

void ReclaimAbandonedObjects(Conn* conn) {
  STATUS st;
  sqlite3_stmt* s = conn->Prepare("SELECT DISTINCT note FROM objects WHERE note <= 0", &st);
  if (s == nullptr) return;
  std::vector<int64_t> marks;
  {
    StmtScope scope(s);
    while (sqlite3_step(s) == SQLITE_ROW) marks.push_back(sqlite3_column_int64(s, 0));
  }
  std::erase(marks, ThisWriterMark());
  if (marks.empty()) return;

  int fd = ::open(OwnerLockPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) return;
  auto abandoned = [&](int64_t mark) {
    return mark == 0 || fd < 0 || !WriterAlive(fd, static_cast<pid_t>(-mark));
  };
  std::erase_if(marks, [&](int64_t m) { return !abandoned(m); });
  if (!marks.empty()) {
    // Reclaiming is a chore, not the caller's business: it waits for no other writer and a
    // failure leaves the objects for the next open.
    conn->SetBusyTimeout(0);
    Txn txn(conn);
    bool ok = txn.Begin() == NOERROR;
    for (int64_t mark : marks) {
      if (!ok) break;
      if (!abandoned(mark)) continue;  // checked again under the write lock
      // The repeated "note <= 0" lets SQLite use the objects_pending index.
      sqlite3_stmt* d = conn->Prepare("DELETE FROM objects WHERE note=? AND note <= 0", &st);
      if (d == nullptr) break;
      StmtScope scope(d);
      sqlite3_bind_int64(d, 1, mark);
      ok = sqlite3_step(d) == SQLITE_DONE;
    }
    if (ok) (void)txn.Commit();  // a failed commit rolls back: the next open tries again
    conn->SetBusyTimeout(kBusyTimeoutMs);
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace platform::storage
