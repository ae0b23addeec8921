// Reading a configuration file (YAML) into checked, ready-to-store documents.
//
// File format (docs/config-format.md has the full description):
//
//   version: 1
//   servers:            - ServerName: "*" ...          (one list per document kind; see schema.h)
//   configurations:     - ConfigName: DEFAULT ...
//                         EmailSigMimeCopy: signatures/default.html   (files relative to this file)
//                         subSignatures: [...]          (responses, ordered by LinkNumber)
//                         links: [...]
//                         $FILE: [files/card.vcf]      (attachments)
//   ...
//   profile:            ErrorRecipients: admin@example.com
//
// Every item is written under its own name. A plain scalar is a text or a number as the item's
// type says; lists are YAML sequences; times are "2024-05-01T10:20:30Z". LDAPPassword is never
// given in clear: `!env VARIABLE` takes it from the environment of the import, `!secret zs1:...`
// is a value protected with this server's key (what an export writes).
//
// Free functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/types.h"
#include "tools/admin/config_model.h"
#include "tools/admin/diagnostics.h"

namespace zoza::admin {

// The configuration file, and each file it names, are read only up to these sizes (and only when
// they are regular files inside the configuration file's folder, links resolved).
inline constexpr size_t kMaxConfigFileBytes = 64u << 20;
inline constexpr size_t kMaxReferencedFileBytes = 32u << 20;
// A rich-text signature item is read by the server as one item value of at most this size
// (type word included): its records are not split over several items as a message body's are.
inline constexpr size_t kMaxRichTextItemBytes = 65535;

struct ReadOptions {
  // Path of the configuration database as !image commands name it in db= (compared without
  // regard to case); commands naming another database are not checked.
  std::string config_db = "zoza.nsf";
};

// Reads and checks the whole file. Formula items are compiled (see formula_check.h). Every problem
// found is added to `diags` with the file, line, column, document and item; the result is then
// ERR_ADMIN_SYNTAX (not YAML), ERR_ADMIN_CONTENT (wrong kinds, keys, types, values) or
// ERR_ADMIN_FILE (a named file is missing or unreadable), and `model` must not be used.
platform::STATUS ReadConfigFile(const std::string& path, const ReadOptions& options,
                                ConfigModel* model, Diagnostics* diags);

}  // namespace zoza::admin
