#include "platform/base/settings.h"

#include <sys/stat.h>

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/base/context.h"
#include "platform/base/status.h"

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
  std::mutex mu;
  std::filesystem::path path;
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

Stamp StatFile(const std::filesystem::path& p) {
  Stamp s;
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) {
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
  }
  return s;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void Parse(Cache& c) {
  c.lines.clear();
  c.vars.clear();
  std::ifstream in(c.path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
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

// Brings the cache up to date with the file; call with the mutex held.
void Refresh(Cache& c) {
  std::filesystem::path p = IniPath();
  Stamp s = StatFile(p);
  if (c.loaded && p == c.path && s == c.stamp) return;
  c.path = p;
  c.stamp = s;
  c.loaded = true;
  if (s.exists) {
    Parse(c);
  } else {
    c.lines.clear();
    c.vars.clear();
  }
}

const std::string* FindVar(Cache& c, std::string_view name) {
  for (auto& kv : c.vars) {
    if (SameName(kv.first, name)) return &kv.second;
  }
  return nullptr;
}

// Rewrites notes.ini from the cached lines with `name` set to `value` (or removed), atomically
// through a temporary file so that a reader in another process never sees half a file.
STATUS WriteVar(Cache& c, std::string_view name, const std::string* value) {
  std::vector<std::string> out;
  bool done = false;
  for (const std::string& line : c.lines) {
    std::string_view v = Trim(line);
    size_t eq = v.find('=');
    if (!v.empty() && v.front() != '[' && v.front() != ';' && v.front() != '#' &&
        eq != std::string_view::npos && SameName(Trim(v.substr(0, eq)), name)) {
      if (value != nullptr && !done) out.push_back(std::string(name) + "=" + *value);
      done = true;
      continue;
    }
    out.push_back(line);
  }
  if (value != nullptr && !done) out.push_back(std::string(name) + "=" + *value);

  std::filesystem::path tmp = c.path;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return ERR_SETTINGS_IO;
    for (const std::string& line : out) f << line << "\n";
    f.flush();
    if (!f) return ERR_SETTINGS_IO;
  }
  std::error_code ec;
  // The file may hold secrets (the server's key) and be readable by its owner only: the new file
  // keeps the old one's permissions.
  struct stat st;
  if (::stat(c.path.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);
  std::filesystem::rename(tmp, c.path, ec);
  if (ec) return ERR_SETTINGS_IO;
  c.loaded = false;
  Refresh(c);
  return NOERROR;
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
  Refresh(c);
  std::string v(value);
  return WriteVar(c, name, &v);
}

STATUS OSRemoveEnvironmentVariable(std::string_view name) {
  Cache& c = TheCache();
  std::lock_guard lock(c.mu);
  Refresh(c);
  return WriteVar(c, name, nullptr);
}

std::vector<std::pair<std::string, std::string>> ListEnvironment() {
  Cache& c = TheCache();
  std::lock_guard lock(c.mu);
  Refresh(c);
  return c.vars;
}

}  // namespace platform
