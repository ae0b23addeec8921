/*
 * Keeps counters across processes in a stats.txt file in the data directory. A merge takes an
 * exclusive flock on a separate .lock file, reads and parses the current file, adds whole-number
 * values to those already there and replaces all other values, then writes the sorted result to a
 * .tmp file and renames it over the original. ListingSince turns two snapshots of one process's
 * listing into the increments to merge, so a process that merges repeatedly ends with the same
 * file as a single merge. Reading treats an absent file as empty, and resetting deletes the file.
 */
#include "tools/server/stats_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/base/context.h"
#include "platform/base/status.h"

namespace zoza::server {

using namespace platform;

namespace {

std::filesystem::path StatsPath() {
  return DataDirectory() / "stats.txt";
}

// "Facility.Name = value" lines into a map.
void Parse(const std::string& text, std::map<std::string, std::string>* out) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find(" = ");
    if (eq == std::string::npos || eq == 0) continue;
    (*out)[line.substr(0, eq)] = line.substr(eq + 3);
  }
}

// The whole string must be consumed and in range; strtoll still accepts leading spaces and a sign,
// so "-3" counts as whole.
bool IsWhole(const std::string& v, long long* n) {
  if (v.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *n = std::strtoll(v.c_str(), &end, 10);
  return errno == 0 && end != nullptr && *end == '\0';
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  // Rewinds first so that the whole file is read whatever the descriptor's offset.
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

}  // namespace

STATUS MergeStatisticsIntoFile(const std::string& listing) {
  // The lock lives in a file of its own so that the statistics file itself can be replaced
  // whole (written aside and renamed): a crash never leaves half a file.
  std::filesystem::path path = StatsPath();
  std::filesystem::path lock_path = path;
  lock_path += ".lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return ERR_IO;
  if (::flock(lock, LOCK_EX) != 0) {
    ::close(lock);
    return ERR_IO;
  }
  std::map<std::string, std::string> all, mine;
  // A file that cannot be opened is treated as absent, so the merge starts from an empty map.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    Parse(ReadAll(fd), &all);
    ::close(fd);
  }
  Parse(listing, &mine);
  for (const auto& [name, value] : mine) {
    long long a = 0, b = 0;
    auto it = all.find(name);
    // Adds only when both old and new values are whole: a file holding 2 and a listing holding 3
    // give 5; otherwise the listing's value replaces the old one.
    if (it != all.end() && IsWhole(it->second, &a) && IsWhole(value, &b)) {
      it->second = std::to_string(a + b);
    } else {
      all[name] = value;
    }
  }
  std::string text;
  // std::map iteration keeps the file sorted by name.
  for (const auto& [name, value] : all) text += name + " = " + value + "\n";
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  STATUS st = NOERROR;
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || ::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    st = ERR_IO;
  if (out >= 0) ::close(out);
  // The rename happens only after a complete write, so a failed write leaves the old file
  // unchanged.
  if (st == NOERROR && ::rename(tmp.c_str(), path.c_str()) != 0) st = ERR_IO;
  ::close(lock);  // releases the lock
  return st;
}

std::string ListingSince(const std::string& before, const std::string& now) {
  std::map<std::string, std::string> was, is;
  Parse(before, &was);
  Parse(now, &is);
  std::string text;
  for (const auto& [name, value] : is) {
    auto it = was.find(name);
    long long a = 0, b = 0;
    // Whole numbers on both sides give their difference, left out when it is zero; other values
    // are given whole when new or changed; names missing from now are not mentioned.
    if (it != was.end() && IsWhole(it->second, &a) && IsWhole(value, &b)) {
      if (b != a) text += name + " = " + std::to_string(b - a) + "\n";
    } else if (it == was.end() || it->second != value) {
      text += name + " = " + value + "\n";
    }
  }
  return text;
}

STATUS ReadStatisticsFile(std::map<std::string, std::string>* out) {
  out->clear();
  int fd = ::open(StatsPath().c_str(), O_RDONLY | O_CLOEXEC);
  // An absent file is not an error: it gives an empty map.
  if (fd < 0) return errno == ENOENT ? NOERROR : ERR_IO;
  Parse(ReadAll(fd), out);
  ::close(fd);
  return NOERROR;
}

STATUS ResetStatisticsFile() {
  std::error_code ec;
  std::filesystem::remove(StatsPath(), ec);
  return ec ? ERR_IO : NOERROR;
}

}  // namespace zoza::server
