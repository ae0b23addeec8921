// Configuration documents in the database: finding the documents of each kind by their key,
// writing a checked file's documents (import) and reading them back into a file (export).
//
// Import writes through one database transaction (NSFDbTransactionBegin): either every document
// of the file is written, or, on any failure, none is. Documents are matched by kind and key and
// updated in place; a document whose items already hold what the file says is not written at all,
// so importing the same file twice changes nothing (not even modified times, which the servers
// watch to reload their caches).
//
// Functions take an open database handle and use it from the calling thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "tools/admin/config_model.h"
#include "tools/admin/diagnostics.h"

namespace zoza::admin {

// Called now and then with the number of documents done and the total.
using ProgressFn = std::function<void(size_t done, size_t total)>;

struct ImportOptions {
  // Also delete the configuration documents of the database that the file does not name.
  bool prune = false;
  ProgressFn progress;
};

struct ImportStats {
  size_t created = 0;
  size_t updated = 0;
  size_t unchanged = 0;
  size_t deleted = 0;
};

// Writes the documents of a file read by ReadConfigFile. Problems that need the database to be
// seen (an !image command naming a document that exists nowhere, a !secret value made with
// another server's key) are reported before anything is written, as ERR_ADMIN_CONTENT or
// ERR_ADMIN_FILE with diagnostics. A storage failure while writing rolls everything back and is
// returned as it is.
platform::STATUS ImportConfig(platform::DBHANDLE db, ConfigModel& model,
                              const ImportOptions& options, ImportStats* stats, Diagnostics* diags);

struct ExportStats {
  size_t documents = 0;
  size_t files = 0;
  std::vector<std::string> warnings;  // items left out, and why
};

// Writes every configuration document to `yaml_path` and the signature files, pictures and
// attachments into folders beside it (signatures/..., files/...). The YAML file is written last
// and replaced in one step.
platform::STATUS ExportConfig(platform::DBHANDLE db, const std::string& yaml_path,
                              ExportStats* stats, Diagnostics* diags);

}  // namespace zoza::admin
