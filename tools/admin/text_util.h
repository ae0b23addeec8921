// Small text helpers shared by the administration code. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/crc32.h"

namespace zoza::admin {

// The ASCII helpers of the whole tree (platform/base/ascii.h), as the administration code names
// them.
using platform::AsciiEqualsNoCase;
using platform::AsciiLower;
using platform::AsciiUpper;
using platform::Trim;

// Reads a whole file; false when it cannot be read.
bool ReadFile(const std::string& path, std::string* out);
// Writes a file (creating its folders), replacing it through a temporary file in the same folder
// so that a reader never sees half of it. False when it cannot be written.
bool WriteFileAtomic(const std::string& path, std::string_view content);

}  // namespace zoza::admin

namespace zoza::admin {

using platform::Crc32;  // platform/base/crc32.h
// A name safe to use as one path component: letters, digits, '.', '-' and '_' are kept, anything
// else becomes '_', and a leading '.' is replaced, so that no name can climb out of a folder.
std::string SafeFileName(std::string_view name);
// True when `s` holds a control character (CR, LF, NUL, tab, DEL, ...).
bool HasControlCharacter(std::string_view s);
// `s` with every control character replaced by '?': a value from a message or an administrator's
// file shown in one line of a report or an error, where a line break could forge another line.
std::string OneLine(std::string s);
// `text` with each CR LF line end made a bare LF (a lone CR stays).
std::string ToLf(std::string_view text);
// True when `relative` is a relative path that stays inside its base folder (no absolute path, no
// ".." component, no empty path).
bool IsContainedRelativePath(std::string_view relative);

}  // namespace zoza::admin
