// Reading the files an administrator's input names (signature files, pictures, attachments of a
// configuration file, the configuration file itself) so that the input cannot make an import read
// anything else: only a regular file, only inside a given folder once every link is resolved,
// only up to a size limit. A link to notes.ini would put the server's key into the configuration
// database, a link to /dev/zero would never end, a FIFO would wait for ever.
//
// Thread-safety: free functions.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace zoza::admin {

// Reads `path` into *out when it is a regular file of at most `limit` bytes and, with every link
// resolved, lies inside `root` (an empty root: anywhere). Returns false with *why saying what
// is wrong ("no such file", "is not a regular file", "leads outside ...", "holds more than ...").
bool ReadRegularFile(const std::filesystem::path& root, const std::filesystem::path& path,
                     size_t limit, std::string* out, std::string* why);

}  // namespace zoza::admin
