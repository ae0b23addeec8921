#include "platform/addin/mq.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <string>

#include "platform/base/context.h"
#include "platform/base/status.h"

namespace platform {

struct MessageQueue {
  std::filesystem::path path;
  int fd = -1;  // the owner's descriptor, holding the lock; -1 for an opened handle
};

namespace {

// How often MQCreate starts over when the file it locked was removed before it got the lock.
constexpr int kCreateAttempts = 16;

STATUS QueuePath(std::string_view name, std::filesystem::path* out) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return ERR_INVALID_ARGUMENT;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return ERR_INVALID_ARGUMENT;
  }
  std::filesystem::path dir = DataDirectory();
  if (dir.empty()) return ERR_NOT_INITIALIZED;
  *out = dir / ".mq" / std::string(name);
  return NOERROR;
}

struct flock WholeFileWriteLock() {
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 0;  // to the end of the file, however long
  lk.l_pid = 0;  // required for open-file-description locks
  return lk;
}

int OpenRetry(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

STATUS MQCreate(std::string_view name, MQHANDLE* queue) {
  *queue = nullptr;
  std::filesystem::path path;
  if (STATUS s = QueuePath(name, &path)) return s;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return ERR_IO;

  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    int fd = OpenRetry(path.c_str(), O_RDWR | O_CREAT);
    if (fd < 0) return ERR_IO;
    struct flock lk = WholeFileWriteLock();
    if (::fcntl(fd, F_OFD_SETLK, &lk) != 0) {
      int err = errno;
      ::close(fd);
      return (err == EAGAIN || err == EACCES) ? ERR_MQ_EXISTS : ERR_IO;
    }
    // The previous owner may have removed the file between our open and our lock; a lock on a
    // removed file would be seen by nobody. Then start over with a new file.
    struct stat mine, named;
    if (::fstat(fd, &mine) == 0 && ::stat(path.c_str(), &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
      MessageQueue* q = new (std::nothrow) MessageQueue{path, fd};
      if (q == nullptr) {
        ::unlink(path.c_str());
        ::close(fd);
        return ERR_MEMORY;
      }
      *queue = q;
      return NOERROR;
    }
    ::close(fd);
  }
  return ERR_IO;
}

STATUS MQOpen(std::string_view name, MQHANDLE* queue) {
  *queue = nullptr;
  std::filesystem::path path;
  if (STATUS s = QueuePath(name, &path)) return s;
  int fd = OpenRetry(path.c_str(), O_RDONLY);
  if (fd < 0) return errno == ENOENT ? ERR_MQ_NOT_FOUND : ERR_IO;
  // Ask whether a write lock could be taken; F_OFD_GETLK changes nothing. A conflicting lock is
  // a live owner (open-file-description locks of this process count too).
  struct flock lk = WholeFileWriteLock();
  int rc = ::fcntl(fd, F_OFD_GETLK, &lk);
  ::close(fd);
  if (rc != 0) return ERR_IO;
  if (lk.l_type == F_UNLCK) return ERR_MQ_NOT_FOUND;  // left behind by an owner that is gone
  MessageQueue* q = new (std::nothrow) MessageQueue{path, -1};
  if (q == nullptr) return ERR_MEMORY;
  *queue = q;
  return NOERROR;
}

STATUS MQClose(MQHANDLE queue) {
  if (queue == nullptr) return ERR_INVALID_HANDLE;
  if (queue->fd >= 0) {
    // Remove the name while the lock is still held, so that nobody can find the file unowned
    // and take it over before it is gone.
    ::unlink(queue->path.c_str());
    ::close(queue->fd);
  }
  delete queue;
  return NOERROR;
}

}  // namespace platform
