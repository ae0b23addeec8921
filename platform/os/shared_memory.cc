#include "platform/os/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "platform/base/context.h"
#include "platform/base/status.h"

namespace platform {
namespace {

constexpr size_t kMaxNameBytes = 255;  // NAME_MAX of the shared-memory file system

int FlockRetry(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// The machine-wide lock that serialises create, open and close. It is a flock on the directory
// that holds the shared-memory objects, so every process of this platform sees the same lock and
// a process that dies while holding it releases it. Held only for a few system calls.
class NamespaceLock {
 public:
  NamespaceLock() {
    fd_ = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    if (FlockRetry(fd_, LOCK_EX) != 0) {
      error_ = errno;
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~NamespaceLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
  }
  NamespaceLock(const NamespaceLock&) = delete;
  NamespaceLock& operator=(const NamespaceLock&) = delete;
  bool ok() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

int ShmOpenRetry(const std::string& name, int flags) {
  int fd;
  do {
    fd = ::shm_open(name.c_str(), flags | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FtruncateRetry(int fd, off_t size) {
  int rc;
  do {
    rc = ::ftruncate(fd, size);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// True when `name` still names the object open on `fd` (it may have been unlinked and created
// anew by someone else).
bool NameStillRefersTo(const std::string& name, int fd) {
  int other = ShmOpenRetry(name, O_RDONLY);
  if (other < 0) return false;
  struct stat a, b;
  bool same = ::fstat(fd, &a) == 0 && ::fstat(other, &b) == 0 && a.st_dev == b.st_dev &&
              a.st_ino == b.st_ino;
  ::close(other);
  return same;
}

}  // namespace

bool SharedMemoryObjectName(std::string_view name, std::string* out) {
  out->clear();
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (name.size() > kMaxNameBytes) return false;
  std::string s = "/";
  for (char c : name) s.push_back(c == '/' ? '_' : c);
  *out = std::move(s);
  return true;
}

std::string ScopedSharedMemoryName(std::string_view name) {
  std::string dir = DataDirectory().string();
  if (dir.empty()) return std::string(name);
  uint64_t h = 1469598103934665603ull;  // FNV-1a: stable across builds and processes
  for (unsigned char c : dir) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016" PRIx64, h);
  return std::string(name) + suffix;
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept {
  *this = std::move(other);
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    Close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    fd_ = std::exchange(other.fd_, -1);
    os_error_ = std::exchange(other.os_error_, 0);
    os_name_ = std::move(other.os_name_);
    other.os_name_.clear();
  }
  return *this;
}

STATUS SharedMemory::Open(std::string_view name, size_t size, bool* already_existed) {
  if (already_existed != nullptr) *already_existed = false;
  os_error_ = 0;
  std::string os_name;
  if (is_open() || size == 0 || !SharedMemoryObjectName(name, &os_name)) {
    return ERR_INVALID_ARGUMENT;
  }
  NamespaceLock ns;
  if (!ns.ok()) {
    os_error_ = ns.error();
    return ERR_SHM_CREATE;
  }

  bool existed = false;
  int fd = ShmOpenRetry(os_name, O_RDWR | O_CREAT | O_EXCL);
  if (fd < 0 && errno == EEXIST) {
    fd = ShmOpenRetry(os_name, O_RDWR);
    if (fd >= 0) {
      if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: every holder died without closing. Start over with a fresh block.
        ::shm_unlink(os_name.c_str());
        ::close(fd);
        fd = ShmOpenRetry(os_name, O_RDWR | O_CREAT | O_EXCL);
      } else {
        existed = true;
      }
    }
  }
  if (fd < 0) {
    os_error_ = errno;
    return ERR_SHM_CREATE;
  }

  auto fail = [&](STATUS status, int err) {
    os_error_ = err;
    if (!existed) ::shm_unlink(os_name.c_str());
    ::close(fd);
    return status;
  };

  if (existed) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail(ERR_SHM_CREATE, errno);
    if (static_cast<uint64_t>(st.st_size) != size) return fail(ERR_SHM_SIZE, 0);
  } else if (FtruncateRetry(fd, static_cast<off_t>(size)) != 0) {
    return fail(ERR_SHM_CREATE, errno);
  }
  // Our mark as a holder. It cannot be refused: exclusive locks on the object are only taken
  // under the namespace lock, which we hold.
  if (FlockRetry(fd, LOCK_SH | LOCK_NB) != 0) return fail(ERR_SHM_CREATE, errno);

  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return fail(ERR_SHM_MAP, errno);

  data_ = p;
  size_ = size;
  fd_ = fd;
  os_name_ = std::move(os_name);
  if (already_existed != nullptr) *already_existed = existed;
  return NOERROR;
}

void SharedMemory::Close() {
  if (data_ != nullptr) ::munmap(data_, size_);
  if (fd_ >= 0) {
    NamespaceLock ns;
    // Last holder: no other shared lock stands in the way of an exclusive one. While we held our
    // shared lock no opener could remove the name; only SharedMemoryUnlink can, and then the name
    // may already belong to a newer object, which must stay. Without the
    // namespace lock (no /dev/shm) the name is left in place rather than risk removing a newer
    // object; the next opener finds it unheld and starts over.
    if (ns.ok() && FlockRetry(fd_, LOCK_EX | LOCK_NB) == 0 && NameStillRefersTo(os_name_, fd_)) {
      ::shm_unlink(os_name_.c_str());
    }
    ::close(fd_);
  }
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
  os_name_.clear();
}

STATUS SharedMemoryUnlink(std::string_view name) {
  std::string os_name;
  if (!SharedMemoryObjectName(name, &os_name)) return ERR_INVALID_ARGUMENT;
  NamespaceLock ns;
  if (::shm_unlink(os_name.c_str()) != 0) return errno == ENOENT ? ERR_NOT_FOUND : ERR_SHM_CREATE;
  return NOERROR;
}

}  // namespace platform
