// Process identity and the running program's strings.
//
// One host binary plays several server tasks (router, SMTP, the server itself), so the identity a
// task reports is settable: the host says which executable path, command line, task title and
// program version this process stands for, and every value it sets wins over the real one read
// from /proc. Values it leaves unset fall back to the real executable and command line; title and
// version have no real counterpart and are empty until set.
//
// The task title and the program version are also the program's strings 13056 and 13057, read
// through OSLoadProgramString as the server's own string-resource call is used. The host may add
// further strings by number.
//
// Thread-safe: readers may run while the host sets values (each read sees one consistent set).
// Lifetimes: overrides and strings are process-wide and last until the host replaces them; the
// platform's start and end (PlatformInit, PlatformTerm) do not touch them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

// String numbers of the running program.
inline constexpr WORD kStringTaskTitle = 13056;
inline constexpr WORD kStringProgramVersion = 13057;

struct ProcessIdentity {
  std::optional<std::string> exe_path;      // full path of the executable
  std::optional<std::string> command_line;  // the whole command line, arguments joined by spaces
  std::optional<std::string> title;         // task title (string 13056)
  std::optional<std::string> version;       // program version (string 13057)
};

// Replaces the whole override set: fields holding a value override, empty fields fall back to
// the real values (so SetProcessIdentity({}) forgets every override). Strings other than 13056
// and 13057 are not touched.
void SetProcessIdentity(const ProcessIdentity& identity);

// The overrides currently in force (fields without an override are empty).
ProcessIdentity GetProcessIdentityOverrides();

// Full path of the executable: the override, else the target of /proc/self/exe (empty when it
// cannot be read).
std::string OSGetExecutablePath();

// The command line: the override, else /proc/self/cmdline with its arguments joined by single
// spaces (empty when it cannot be read).
std::string OSGetCommandLine();

// Task title and program version (strings 13056 and 13057; empty when not set).
std::string TaskTitle();
std::string ProgramVersion();

// An opaque module handle, as returned for a loaded library. Strings belong to the running
// program: the handle is accepted for the shape of the call and not used.
using ModuleHandle = void*;

// Copies string `string_id` of the running program into buf (at most size - 1 bytes, always
// NUL-terminated when size > 0) and returns the number of bytes copied. An unknown number copies
// the empty string and returns 0, as does a string that was set empty.
WORD OSLoadProgramString(ModuleHandle module, WORD string_id, char* buf, WORD size);

// Sets string `string_id` (13056 and 13057 included); an empty optional removes it.
void SetProgramString(WORD string_id, std::optional<std::string_view> text);

}  // namespace platform
