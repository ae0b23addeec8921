// A new server data directory: notes.ini, the mail box, the directory (names.nsf) and the
// signature configuration database (zoza.nsf) with their designs, and the server's own server
// document in the directory.
//
// notes.ini names the server (ServerName), its mail domain (Domain), the extension library the
// host loads (EXTMGR_ADDINS) and the server's secret key (ZozaSecretKey, see
// platform/base/secret.h); the file is created readable by its owner only. No setting of the
// extension itself is written: every one keeps its default until an administrator sets it.
//
// Functions run on the calling thread with the platform started on the directory.
#pragma once

#include <filesystem>
#include <string>

#include "platform/base/types.h"
#include "tools/admin/diagnostics.h"

namespace zoza::admin {

struct DataDirOptions {
  std::string server_name = "CN=Mail1/O=Acme";  // canonical
  std::string domain = "Acme";
  std::string extension_library = "libzodi.so";
};

// Writes notes.ini into `dir` (which must exist and be empty). Works without the platform.
platform::STATUS WriteNotesIni(const std::filesystem::path& dir, const DataDirOptions& options,
                               Diagnostics* diags);

// Creates mail.box, names.nsf and zoza.nsf with their designs and the server document, in the
// data directory the platform is started on.
platform::STATUS CreateDatabases(const DataDirOptions& options, Diagnostics* diags);

// Creates (or leaves as it is) a user's mail file, titled with the user's name, whose design
// template is `mail_template`. A file that cannot be completed is not left behind.
platform::STATUS CreateMailFile(const std::string& path, const std::string& title,
                                const std::string& mail_template);

// Why the mail file `path` could not be created with status `st`, in words: what stands in its
// way (a file where one of its folders should be), else the status's text.
std::string MailFileProblem(const std::string& path, platform::STATUS st);

}  // namespace zoza::admin
