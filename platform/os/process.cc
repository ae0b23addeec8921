/*
 * Keeps the process's identity: the executable path, the command line, and a table of numbered
 * program strings that includes the task title and version. Callers may override each of them;
 * with no override set, the path and command line are read from /proc/self. All overrides live in
 * one never-freed Identity guarded by a shared_mutex: setters take it exclusively and readers take
 * it shared, and the *Locked helpers expect the caller to hold it already.
 */
#include "platform/os/process.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace platform {
namespace {

struct Identity {
  std::shared_mutex mu;
  std::optional<std::string> exe_path;
  std::optional<std::string> command_line;
  std::map<WORD, std::string> strings;  // 13056 and 13057 hold title and version
};

Identity& Id() {
  static Identity* id = new Identity();  // never destroyed: read by code that runs during exit
  return *id;
}

// readlink adds no NUL and fills the whole buffer when the target may be cut short, so only n <
// size is a complete result; the buffer doubles from 256 up to 65536, and past that an empty path
// is returned.
std::string ReadExeLink() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    if (buf.size() >= 65536) return {};
    buf.resize(buf.size() * 2);  // the target may have been cut: try a larger buffer
  }
}

std::string ReadCmdline() {
  // An unreadable file gives an empty string, as an unreadable link does.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return {};
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Arguments are NUL-terminated; the last terminator is not a separator.
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  // For example, "nsmtp\0-c\0" loses its final NUL above and becomes "nsmtp -c", with no trailing
  // space.
  std::replace(raw.begin(), raw.end(), '\0', ' ');
  return raw;
}

std::optional<std::string> StringLocked(WORD id) {
  auto it = Id().strings.find(id);
  if (it == Id().strings.end()) return std::nullopt;
  return it->second;
}

void SetStringLocked(WORD id, const std::optional<std::string>& text) {
  if (text) {
    Id().strings[id] = *text;
  } else {
    Id().strings.erase(id);
  }
}

}  // namespace

// Replaces every override at once: an unset field erases the old value, including the title and
// version entries in the strings table.
void SetProcessIdentity(const ProcessIdentity& identity) {
  std::unique_lock lock(Id().mu);
  Id().exe_path = identity.exe_path;
  Id().command_line = identity.command_line;
  SetStringLocked(kStringTaskTitle, identity.title);
  SetStringLocked(kStringProgramVersion, identity.version);
}

ProcessIdentity GetProcessIdentityOverrides() {
  std::shared_lock lock(Id().mu);
  return {Id().exe_path, Id().command_line, StringLocked(kStringTaskTitle),
          StringLocked(kStringProgramVersion)};
}

// The inner block releases the shared lock before the fallback, so reading /proc runs without
// holding it.
std::string OSGetExecutablePath() {
  {
    std::shared_lock lock(Id().mu);
    if (Id().exe_path) return *Id().exe_path;
  }
  return ReadExeLink();
}

std::string OSGetCommandLine() {
  {
    std::shared_lock lock(Id().mu);
    if (Id().command_line) return *Id().command_line;
  }
  return ReadCmdline();
}

std::string TaskTitle() {
  std::shared_lock lock(Id().mu);
  return StringLocked(kStringTaskTitle).value_or("");
}

std::string ProgramVersion() {
  std::shared_lock lock(Id().mu);
  return StringLocked(kStringProgramVersion).value_or("");
}

// The module argument is ignored. The copy is cut to size - 1 characters so that the NUL always
// fits: size 8 and a 13-character text copy 7. A null buffer or size 0 copies nothing and returns
// 0.
WORD OSLoadProgramString(ModuleHandle /*module*/, WORD string_id, char* buf, WORD size) {
  if (buf == nullptr || size == 0) return 0;
  std::shared_lock lock(Id().mu);
  std::string text = StringLocked(string_id).value_or("");
  size_t n = std::min<size_t>(text.size(), size - 1u);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return static_cast<WORD>(n);
}

void SetProgramString(WORD string_id, std::optional<std::string_view> text) {
  std::unique_lock lock(Id().mu);
  SetStringLocked(string_id, text ? std::optional<std::string>(*text) : std::nullopt);
}

}  // namespace platform
