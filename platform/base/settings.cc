#include "platform/base/settings.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/ascii.h"
#include "platform/base/context.h"
#include "platform/base/status.h"
#include "platform/base/yielding_lock.h"

namespace platform {
namespace {

struct Stamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {0, 0};
  bool operator==(const Stamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

struct Cache {
  YieldingMutex mu;  // taken several times a message, by every thread
  std::filesystem::path path;
  // The data directory the path was made for, as text: settings are read several times a
  // message, and building and comparing filesystem paths cost more than the stat itself.
  std::string made_for;
  Stamp stamp;
  bool loaded = false;
  // Lines as read (so that writing keeps comments and order); vars point into them by index.
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> vars;
};

Cache& TheCache() {
  static Cache* c = new Cache();
  return *c;
}

std::filesystem::path IniPath() {
  return DataDirectory() / "notes.ini";
}

Stamp StampOf(const struct stat& st) {
  Stamp s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  return s;
}

Stamp StatFile(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? StampOf(st) : Stamp();
}

// A file descriptor closed when the scope ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads a whole file from a descriptor; false on a read error.
bool ReadAll(int fd, std::string* out) {
  out->clear();
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out->append(buf, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Lines are split at LF; Trim (ascii.h) takes the CR of a CR LF line end with the blanks.
bool SameName(std::string_view a, std::string_view b) {
  return AsciiEqualsNoCase(a, b);
}

void Parse(Cache& c, std::string_view text) {
  c.lines.clear();
  c.vars.clear();
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string line(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    c.lines.push_back(line);
    std::string_view v = Trim(line);
    if (v.empty() || v.front() == '[' || v.front() == ';' || v.front() == '#') continue;
    size_t eq = v.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(Trim(v.substr(0, eq)));
    if (name.empty()) continue;
    // A later line of the same name replaces the earlier one, as a rewrite would.
    std::string value(v.substr(eq + 1));
    bool replaced = false;
    for (auto& kv : c.vars) {
      if (SameName(kv.first, name)) {
        kv.second = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) c.vars.emplace_back(std::move(name), std::move(value));
  }
}

// Brings the cache up to date with the file; call with the mutex held. The stamp is taken from
// the descriptor that is read, so that it always describes the text parsed even when the file is
// replaced in between. A file that exists but cannot be read keeps the variables last read: a
// passing failure must not look like a notes.ini without its variables.
void Refresh(Cache& c) {
  const std::filesystem::path dir = DataDirectory();
  const bool same_file = c.loaded && dir.native() == c.made_for;
  if (same_file && StatFile(c.path) == c.stamp) return;
  const std::filesystem::path p = same_file ? c.path : dir / "notes.ini";
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  std::string text;
  if (fd.get() < 0 && errno == ENOENT) {
    c.path = p;
    c.made_for = dir.native();
    c.stamp = Stamp();
    c.loaded = true;
    c.lines.clear();
    c.vars.clear();
    return;
  }
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !ReadAll(fd.get(), &text)) return;
  c.path = p;
  c.made_for = dir.native();
  c.stamp = StampOf(st);
  c.loaded = true;
  Parse(c, text);
}

const std::string* FindVar(Cache& c, std::string_view name) {
  for (auto& kv : c.vars) {
    if (SameName(kv.first, name)) return &kv.second;
  }
  return nullptr;
}

// Holds the lock that serialises writers of notes.ini across processes: an open-file-description
// lock on a lock file beside it (notes.ini itself is replaced by every write, so it cannot carry
// the lock). Threads of one process are serialised by the cache mutex first. The lock goes with
// the descriptor, so a writer that dies never leaves it held.
class WriterLock {
 public:
  explicit WriterLock(const std::filesystem::path& ini) {
    std::filesystem::path lock = ini;
    lock += ".lock";
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    int rc;
    while ((rc = ::fcntl(fd_, F_OFD_SETLKW, &l)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~WriterLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Temporary files are named "notes.ini.tmp.XXXXXX".
constexpr std::string_view kTempInfix = ".tmp.";
constexpr size_t kTempRandom = 6;  // mkostemp's XXXXXX

// Writes `text` to a new file beside `path` and moves it over `path`. The temporary file is the
// writer's own (created 0600 under a unique name, so that no reader or other writer ever opens
// it), takes the permissions of the file it replaces, and is on disk before the rename, so that a
// crash leaves the old file or the new one, never an empty one. Its modified time is made later
// than the old file's: readers tell versions apart by inode, size and time, and a new file may get
// the inode just freed, the same size and the same coarse time stamp.
STATUS ReplaceFile(const std::filesystem::path& path, const Stamp& old, std::string_view text) {
  std::string tmp = path.string() + std::string(kTempInfix) + std::string(kTempRandom, 'X');
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) return ERR_SETTINGS_IO;
  bool ok = WriteAll(fd.get(), text);
  struct stat st;
  if (ok && ::stat(path.c_str(), &st) == 0) ok = ::fchmod(fd.get(), st.st_mode & 07777) == 0;
  struct stat mine;
  if (ok && old.exists && ::fstat(fd.get(), &mine) == 0) {
    const struct timespec& was = old.mtime;
    const struct timespec& now = mine.st_mtim;
    if (now.tv_sec < was.tv_sec || (now.tv_sec == was.tv_sec && now.tv_nsec <= was.tv_nsec)) {
      struct timespec times[2];
      times[0].tv_sec = 0;
      times[0].tv_nsec = UTIME_OMIT;
      times[1] = was;
      if (++times[1].tv_nsec == 1000000000) {
        times[1].tv_nsec = 0;
        ++times[1].tv_sec;
      }
      ok = ::futimens(fd.get(), times) == 0;
    }
  }
  if (ok) ok = ::fsync(fd.get()) == 0;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return ERR_SETTINGS_IO;
  }
  return NOERROR;
}

// Temporary files exist only while their writer holds the lock, so one found by the lock's holder
// was left by a writer that died: it is a copy of notes.ini, secrets included, and goes.
void RemoveDeadWritersFiles(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + std::string(kTempInfix);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() == prefix.size() + kTempRandom && name.starts_with(prefix)) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

// Rewrites notes.ini with `name` set to `value` (or removed; call with the mutex held). Writers
// of every process take turns, and each starts from the file as the previous one left it, so
// that no write loses another's variable; readers never lock, since a file only ever replaces
// the whole previous one.
STATUS WriteVar(Cache& c, std::string_view name, const std::string* value) {
  WriterLock lock(IniPath());
  if (!lock.held()) return ERR_SETTINGS_IO;
  RemoveDeadWritersFiles(IniPath());
  c.loaded = false;
  Refresh(c);
  if (!c.loaded) return ERR_SETTINGS_IO;  // never write a file built on one we could not read
  std::string out;
  bool done = false;
  for (const std::string& line : c.lines) {
    std::string_view v = Trim(line);
    size_t eq = v.find('=');
    if (!v.empty() && v.front() != '[' && v.front() != ';' && v.front() != '#' &&
        eq != std::string_view::npos && SameName(Trim(v.substr(0, eq)), name)) {
      if (value != nullptr && !done) out.append(name).append("=").append(*value).append("\n");
      done = true;
      continue;
    }
    out.append(line).append("\n");
  }
  if (value != nullptr && !done) out.append(name).append("=").append(*value).append("\n");
  STATUS st = ReplaceFile(c.path, c.stamp, out);
  c.loaded = false;
  Refresh(c);
  return st;
}

}  // namespace

bool OSGetEnvironmentString(std::string_view name, char* buf, WORD size) {
  std::optional<std::string> v = GetEnvironmentValue(name);
  if (buf != nullptr && size > 0) {
    size_t n = v ? std::min<size_t>(v->size(), size - 1u) : 0;
    if (n > 0) std::memcpy(buf, v->data(), n);
    buf[n] = '\0';
  }
  return v.has_value();
}

long OSGetEnvironmentInt(std::string_view name) {
  std::optional<std::string> v = GetEnvironmentValue(name);
  if (!v) return 0;
  errno = 0;
  long n = std::strtol(v->c_str(), nullptr, 10);
  return errno == 0 ? n : 0;
}

std::optional<std::string> GetEnvironmentValue(std::string_view name) {
  Cache& c = TheCache();
  std::lock_guard lock(c.mu);
  Refresh(c);
  const std::string* v = FindVar(c, name);
  if (v == nullptr) return std::nullopt;
  return *v;
}

STATUS OSSetEnvironmentVariable(std::string_view name, std::string_view value) {
  if (name.empty() || name.find_first_of("=\r\n") != std::string_view::npos)
    return ERR_INVALID_ARGUMENT;
  if (value.find_first_of("\r\n") != std::string_view::npos) return ERR_INVALID_ARGUMENT;
  Cache& c = TheCache();
  std::lock_guard lock(c.mu);
  std::string v(value);
  return WriteVar(c, name, &v);
}

STATUS OSRemoveEnvironmentVariable(std::string_view name) {
  Cache& c = TheCache();
  std::lock_guard lock(c.mu);
  return WriteVar(c, name, nullptr);
}

std::vector<std::pair<std::string, std::string>> ListEnvironment() {
  Cache& c = TheCache();
  std::lock_guard lock(c.mu);
  Refresh(c);
  return c.vars;
}

}  // namespace platform
