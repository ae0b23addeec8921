/*
 * Whole-file reading, replacing writes through a temporary file and a rename, and checks that keep
 * file names, relative paths and report lines free of separators and control characters.
 */
#include "tools/admin/text_util.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zoza::admin {

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  // Only a read error counts here: an empty file gives an empty string and true.
  if (f.bad()) return false;
  *out = ss.str();
  return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view content) {
  std::error_code mkdir_ec;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A folder that cannot be made is not reported at this point; opening the temporary file then
  // fails instead.
  if (!parent.empty()) std::filesystem::create_directories(parent, mkdir_ec);
  // The temporary file sits beside the target, so the rename stays on one file system; the process
  // id keeps two processes apart, as in "a.yaml.tmp4711".
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushing before the check makes a buffered write error show up while the temporary file can
    // still be removed.
    f.flush();
    if (!f) {
      f.close();
      std::remove(tmp.c_str());
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace zoza::admin

namespace zoza::admin {

std::string SafeFileName(std::string_view name) {
  std::string out;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    out.push_back(ok ? c : '_');
  }
  // An empty name becomes "_", and ".." becomes "_..".
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

bool IsContainedRelativePath(std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return false;
  std::filesystem::path p(relative);
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  // Any ".." component is refused, even in "a/../b", which would stay inside the folder.
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

bool HasControlCharacter(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string ToLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string OneLine(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

}  // namespace zoza::admin
