#include "tools/admin/contained_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zoza::admin {

namespace fs = std::filesystem;

namespace {

// Whether `p` is `root` or below it (both absolute and free of links).
bool IsInside(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto i = p.begin();
  for (; r != root.end(); ++r, ++i) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (i == p.end() || *i != *r) return false;
  }
  return true;
}

}  // namespace

bool ReadRegularFile(const fs::path& root, const fs::path& path, size_t limit, std::string* out,
                     std::string* why) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) {
    *why = "no such file";
    return false;
  }
  if (!root.empty()) {
    const fs::path real_root = fs::canonical(root, ec);
    if (ec || !IsInside(real_root, real)) {
      *why = "leads outside " + root.string() + " (to " + real.string() + ")";
      return false;
    }
  }
  // Opened without following a link and without waiting (a FIFO), then checked on the open file
  // itself, so that nothing can be swapped in between the check and the read.
  const int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    *why = "is not a regular file";
    ok = false;
  } else if (ok && static_cast<unsigned long long>(st.st_size) > limit) {
    *why = "holds more than " + std::to_string(limit) + " bytes";
    ok = false;
  }
  if (ok) {
    out->clear();
    out->reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || out->size() + static_cast<size_t>(n) > limit) {
        *why = n < 0 ? std::strerror(errno) : "holds more than " + std::to_string(limit) + " bytes";
        ok = false;
        break;
      }
      out->append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace zoza::admin
