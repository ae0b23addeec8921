// Support for fuzz targets that need the platform: a fresh server data directory in a temporary
// folder, with the platform started on it, once per process (from LLVMFuzzerInitialize). The
// folder is removed when the process exits normally; a crash leaves it for inspection.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/context.h"
#include "platform/base/types.h"

namespace zfuzz {

inline std::filesystem::path& DataDir() {
  static std::filesystem::path dir;
  return dir;
}

// Calls abort() when the platform cannot start: a target that cannot run must not pass.
inline const std::filesystem::path& StartPlatform() {
  if (!DataDir().empty()) return DataDir();
  std::string tmpl = (std::filesystem::temp_directory_path() / "zoza-fuzz-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr || platform::PlatformInit(tmpl) != platform::NOERROR) {
    std::fprintf(stderr, "cannot start the platform in %s\n", tmpl.c_str());
    std::abort();
  }
  DataDir() = tmpl;
  std::atexit([] {
    platform::PlatformTerm();
    std::error_code ec;
    std::filesystem::remove_all(DataDir(), ec);
  });
  return DataDir();
}

// Aborts (a finding) when a property of the target does not hold.
inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace zfuzz
