/*
 * Decides whether a data-directory path names a server file. It first compares names
 * case-insensitively after lexical normalisation, then checks file identity inside the data
 * directory.
 */
#include "tools/admin/server_files.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/settings.h"
#include "tools/admin/text_util.h"

namespace zoza::admin {

namespace fs = std::filesystem;

bool IsServerOwnFile(std::string_view path, std::string* which) {
  const fs::path p = fs::path(std::string(path)).lexically_normal();
  auto found = [&](const std::string& own) {
    if (which != nullptr) *which = own;
    return true;
  };
  // Any ".box" file counts, whatever its name; "Mail2.BOX" matches.
  if (AsciiEqualsNoCase(p.extension().string(), ".box")) return found(p.generic_string());
  std::vector<std::string> own = {"mail.box", "names.nsf", "zoza.nsf", "notes.ini"};
  if (std::optional<std::string> db = platform::GetEnvironmentValue("VXZozaDB"); db && !db->empty())
    own.push_back(fs::path(*db).lexically_normal().generic_string());
  const fs::path dir = platform::DataDirectory();
  for (const std::string& o : own) {
    if (AsciiEqualsNoCase(p.generic_string(), o)) return found(o);
    std::error_code ec;
    // A failing check, such as one on a missing file, counts as no match, so only existing files
    // match this way.
    if (!dir.empty() && fs::equivalent(dir / p, dir / o, ec)) return found(o);
  }
  return false;
}

}  // namespace zoza::admin
