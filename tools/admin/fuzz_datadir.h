// Support for the administration fuzz targets: a data directory made as `zoza init` makes it
// (notes.ini's secret key set, mail.box, names.nsf and zoza.nsf with their designs), once per
// process, and an open handle to one of its databases, kept until the process exits. Aborts
// when that fails: a target that cannot run must not pass.
#pragma once

#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/base/secret.h"
#include "platform/base/settings.h"
#include "platform/storage/nsf.h"
#include "tools/admin/datadir.h"

namespace zoza::admin {

inline platform::DBHANDLE FuzzDatabase(const char* name) {
  static bool made = [] {
    zfuzz::StartPlatform();
    Diagnostics diags;
    std::string key;
    return CreateDatabases(DataDirOptions(), &diags) == platform::NOERROR &&
           platform::SECGenerateKey(&key) == platform::NOERROR &&
           platform::OSSetEnvironmentVariable(platform::kSecretKeyVariable, key) ==
               platform::NOERROR;
  }();
  // Closed at exit before the platform ends (destroyed before StartPlatform's exit handler runs).
  static std::map<std::string, platform::UniqueDb> open;
  platform::UniqueDb& db = open[name];
  if (!db) {
    zfuzz::Check(made && platform::NSFDbOpen(name, db.out()) == platform::NOERROR,
                 "a data directory");
  }
  return db.get();
}

}  // namespace zoza::admin
