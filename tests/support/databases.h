// Test support: the server databases exactly as `zoza init` makes them, from the design templates
// in tools/designs (zoza.yaml, names.yaml). Tests never keep a copy of a design of their own, so
// they cannot drift from what administrators get.
//
// This header names platform types only, so that the extension's unit tests can use it without
// seeing the tools; the implementation links the admin library.
//
// Functions run on the calling thread with the platform started on a data directory.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace zodi::testing {

// Creates mail.box, names.nsf and zoza.nsf with their designs and the server document, as
// `zoza init` does. Fails the running test (and returns the status) when that does not work.
platform::STATUS CreateServerDatabases(const std::string& server_name, const std::string& domain);

// Writes the design `name` ("zoza" or "names") into an open database.
platform::STATUS ApplyBuiltinDesign(platform::DBHANDLE db, std::string_view name);

// Writes the LDAP configuration document `key` for a test directory server
// (platform/testing/slapd.h) at host:port into the open configuration database: bound as that
// server's reader with `protected_password` (the reader's password under SECProtectText),
// searching dc=example,dc=com.
platform::STATUS AddLdapConfig(platform::DBHANDLE zoza, const std::string& key,
                               const std::string& host, int port,
                               const std::string& protected_password);

}  // namespace zodi::testing
