// The server's own files in its data directory (the mail box, the directory, the configuration
// database, notes.ini), which must never be taken for a user's mail file: routing mail into
// mail.box would loop for ever, into names.nsf or zoza.nsf would write mail among the directory's
// or the configuration's documents.
//
// Thread-safety: free functions; they read notes.ini's VXZozaDB through the started platform.
#pragma once

#include <string>
#include <string_view>

namespace zoza::admin {

// Whether `path` (a database path relative to the data directory, '/' separated) is one of the
// server's own files: a mail box (".box"), names.nsf, the configuration database (notes.ini
// VXZozaDB, else zoza.nsf), notes.ini, by name (case ignored, "./" and "a/../" undone) or because
// it is the same file as one of them (a link). *which (may be null) gets the file it is.
bool IsServerOwnFile(std::string_view path, std::string* which = nullptr);

}  // namespace zoza::admin
