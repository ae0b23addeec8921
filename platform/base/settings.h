// Settings: the variables of notes.ini in the server data directory.
//
// Reads see the file as it is on disk now: a change made by an administrator (or by another
// process) is picked up by the next read, because each read checks the file's modification stamp
// and re-parses only when it moved. Values set at run time are written to the file at once and so
// are seen by later reads in every thread and every process. Names compare case-insensitively.
// Thread-safe, and safe between processes: writers take turns through the lock file
// "notes.ini.lock" beside the file, each replaces the whole file through a private temporary file
// (mode 0600, or the old file's mode) renamed over it, and a reader sees one whole version or the
// next, never a file without the variables that every version holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace platform {

// Copies the value of `name` into buf (at most size - 1 bytes, always NUL-terminated when
// size > 0). Returns true when the variable is present (even with an empty value); on false buf
// holds the empty string.
bool OSGetEnvironmentString(std::string_view name, char* buf, WORD size);

// The value read as a decimal integer (leading blanks and a sign allowed, trailing text ignored);
// 0 when absent, empty or not a number.
long OSGetEnvironmentInt(std::string_view name);

// Sets (or, with an empty value, keeps as empty) a variable and writes notes.ini. Returns a status
// when the file cannot be written; the in-process value is set either way.
[[nodiscard]] STATUS OSSetEnvironmentVariable(std::string_view name, std::string_view value);

// Removes a variable from notes.ini.
[[nodiscard]] STATUS OSRemoveEnvironmentVariable(std::string_view name);

// Unbounded read for the platform's own use.
std::optional<std::string> GetEnvironmentValue(std::string_view name);

// Every variable in file order (for `zoza` and tests).
std::vector<std::pair<std::string, std::string>> ListEnvironment();

}  // namespace platform
