// The directory (names.nsf) from and to LDIF: people, groups and servers.
//
// Entries by objectClass:
//   inetOrgPerson / organizationalPerson / person  -> Person document
//     dn (cn=..,ou=..,o=..)  FullName: the canonical name, then every cn value
//     sn -> LastName, givenName -> FirstName, uid -> ShortName, mail -> InternetAddress,
//     mailServer -> MailServer (a DN or a hierarchical name; stored canonical),
//     mailFile -> MailFile (a path inside the data directory), mailDomain -> MailDomain
//   groupOfNames / groupOfUniqueNames              -> Group document
//     cn -> ListName, member / uniqueMember -> Members (a person's DN becomes the canonical name,
//     a group's DN the group's name, an ou or o DN the wildcard */OU=../O=..),
//     memberName -> Members as written (names, groups, wildcards), mail -> InternetAddress,
//     description -> ListDescription, groupType -> GroupType
//   zodiServer                                     -> Server document
//     dn -> ServerName (canonical), mailDomain -> Domain
// Other entries (organisations, units) are skipped; other attributes are ignored and reported.
//
// Import writes all documents in one transaction; documents are matched by canonical name, group
// name or server name and updated only when their items change. Export writes the same attributes
// back; groups get the DN cn=<name>,<group base>.
//
// Functions use an open names.nsf handle on the calling thread.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"
#include "tools/admin/config_store.h"
#include "tools/admin/diagnostics.h"
#include "tools/admin/ldif.h"

namespace zoza::admin {

struct DirectoryImportOptions {
  ProgressFn progress;
  // Also create the mail files of the people whose mail server is this server (those that do
  // not exist yet), titled with the person's name and given this design template name. They are
  // made before names.nsf commits: when one cannot be made, the ones made are deleted again and
  // nothing is written.
  bool create_mail_files = false;
  std::string mail_template = "StdR85Mail";
};

struct DirectoryStats {
  size_t people = 0, groups = 0, servers = 0;  // entries of each kind in the file or written
  size_t created = 0, updated = 0, unchanged = 0;
  size_t skipped_entries = 0;
  std::vector<std::string> warnings;
  // Mail files named by people on this server: (path, title).
  std::vector<std::pair<std::string, std::string>> mail_files;
  size_t mail_files_created = 0;
};

// Checks the entries of a parsed LDIF file and writes them. Every problem found (a DN that is
// not a hierarchical name, a member that cannot be resolved, a mail file outside the data
// directory or naming one of the server's own files, two entries for one name, a line break or
// another control character in a value that becomes a name or an address, a value or a list too
// large for an item) is reported with the file, line and entry, and then nothing is written
// (ERR_ADMIN_CONTENT). A mail file that cannot be created is reported the same way, with the
// storage's STATUS. `server_name` is this server's canonical name: people whose mail
// server it is have their mail files listed in stats->mail_files.
platform::STATUS ImportDirectory(platform::DBHANDLE names, const std::vector<LdifEntry>& entries,
                                 const std::string& source, const std::string& server_name,
                                 const DirectoryImportOptions& options, DirectoryStats* stats,
                                 Diagnostics* diags);

// Writes every person, group and server document as LDIF.
platform::STATUS ExportDirectory(platform::DBHANDLE names, const std::string& group_base,
                                 std::string* ldif, DirectoryStats* stats);

}  // namespace zoza::admin
