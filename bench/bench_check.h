// Benchmarks build their data with platform calls; a call that fails leaves nothing worth timing,
// so the benchmark program stops there with the call's status instead of measuring a broken
// setup. Header-only; for the bench/ programs alone.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/status.h"

namespace bench {

inline void Check(platform::STATUS st) {
  if (st == platform::NOERROR) return;
  std::fprintf(stderr, "benchmark setup failed: %s\n",
               std::string(platform::StatusName(st)).c_str());
  std::exit(1);
}

}  // namespace bench
