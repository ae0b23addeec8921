/*
 * Builds the server databases and designs that tests need through the admin library, and writes an
 * LDAP configuration note. Each function returns the platform status and also records a non-fatal
 * gtest failure when that status is not NOERROR, so a caller may ignore the result and the test
 * still fails.
 */
#include "tests/support/databases.h"

#include <gtest/gtest.h>

#include "platform/base/status.h"
#include "platform/storage/nsf.h"
#include "platform/testing/slapd.h"
#include "tools/admin/datadir.h"
#include "tools/admin/design.h"
#include "tools/admin/diagnostics.h"

namespace zodi::testing {
using namespace platform;

STATUS CreateServerDatabases(const std::string& server_name, const std::string& domain) {
  zoza::admin::DataDirOptions options;
  options.server_name = server_name;
  options.domain = domain;
  zoza::admin::Diagnostics diags;
  STATUS st = zoza::admin::CreateDatabases(options, &diags);
  // The diagnostics text goes only into the failure message; the status still goes back so a
  // caller can stop early.
  if (st != NOERROR) ADD_FAILURE() << "server databases: " << diags.Text();
  return st;
}

STATUS ApplyBuiltinDesign(DBHANDLE db, std::string_view name) {
  zoza::admin::DatabaseDesign design;
  zoza::admin::Diagnostics diags;
  STATUS st = zoza::admin::ParseDesign(zoza::admin::BuiltinDesignSource(name),
                                       std::string(name) + ".yaml", &design, &diags);
  // ApplyDesign runs only when parsing succeeded, so a parse failure keeps its own status and its
  // diagnostics reach the message below.
  if (st == NOERROR) st = zoza::admin::ApplyDesign(db, design);
  if (st != NOERROR) ADD_FAILURE() << name << " design: " << StatusText(st) << diags.Text();
  return st;
}

STATUS AddLdapConfig(DBHANDLE zoza, const std::string& key, const std::string& host, int port,
                     const std::string& protected_password) {
  UniqueNote config;
  STATUS st = NSFNoteCreate(zoza, config.out());
  // Each pair becomes one text item; LDAPUser is the reader DN of the test directory server.
  const std::pair<const char*, std::string> texts[] = {
      {"Form", "LDAPConfig"},
      {"LDAPKey", key},
      {"LDAPServer", host},
      {"LDAPUser", platform::testing::kSlapdReaderDn},
      {"LDAPPassword", protected_password},
      {"LDAPBase", "dc=example,dc=com"}};
  for (const auto& [name, value] : texts) {
    // Once a step fails the status sticks, so later items are skipped and the first error is the
    // one reported.
    if (st == NOERROR) st = NSFItemSetText(config.get(), name, value);
  }
  if (st == NOERROR) st = NSFItemSetNumber(config.get(), "LDAPPort", port);
  // The note is stored only when every item and the port were set.
  if (st == NOERROR) st = NSFNoteUpdate(config.get(), 0);
  if (st != NOERROR) ADD_FAILURE() << "LDAP configuration: " << StatusText(st);
  return st;
}

}  // namespace zodi::testing
