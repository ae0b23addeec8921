// The directory of the LDAP benchmarks: a real slapd (platform/testing/slapd.h) holding the
// benchmark's entries, and the configuration document "corp" that binds to it as its reader, the
// password protected under a server key made for this process. Header-only, for bench/ programs
// that link the test databases.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_check.h"
#include "platform/base/secret.h"
#include "platform/base/settings.h"
#include "platform/testing/slapd.h"
#include "tests/support/databases.h"

namespace bench {

// Starts `slapd` with the reader entry for `password` followed by `entries` (the program stops
// when it cannot), and writes the configuration document "corp" into the open `zoza` database.
inline void StartLdapDirectory(platform::testing::Slapd* slapd, const std::string& entries,
                               const char* password, platform::DBHANDLE zoza) {
  std::string error;
  if (!slapd->Start(platform::testing::SlapdReaderEntry(password) + entries, &error)) {
    std::fprintf(stderr, "slapd did not start: %s\n", error.c_str());
    std::exit(1);
  }
  std::string key, stored;
  Check(platform::SECGenerateKey(&key));
  Check(platform::OSSetEnvironmentVariable(platform::kSecretKeyVariable, key));
  Check(platform::SECProtectText(password, "LDAPPassword", &stored));
  Check(zodi::testing::AddLdapConfig(zoza, "corp", slapd->host(), slapd->port(), stored));
}

}  // namespace bench
