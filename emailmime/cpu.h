// What the processor offers beyond the x86-64 baseline (SSE2), for the loops that read text
// sixteen or thirty-two bytes a step.
//
// Thread-safety: the answers are read once (a thread-safe static) and never change.
#pragma once

#include <cstdlib>
#include <string_view>

namespace emailmime {

struct CpuFeatures {
  bool ssse3 = false;
  bool avx2 = false;
};

// The environment variable that makes these loops take narrower forms than the processor
// offers: "ssse3" leaves out AVX2, any other value but empty or "0" everything beyond SSE2. The
// tests run the text loops again under both, so that the forms older processors take are tested
// on one that has AVX2; an administrator may set it to rule the wide loops out when a result looks
// wrong.
inline constexpr const char* kCpuBaselineVariable = "ZOZA_CPU_BASELINE";

// Read when first asked, not while a library is being loaded, when the processor's features may
// not have been read yet.
inline const CpuFeatures& Cpu() {
  static const CpuFeatures features = [] {
    CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    f.ssse3 = __builtin_cpu_supports("ssse3") != 0;
    f.avx2 = __builtin_cpu_supports("avx2") != 0;
#endif
    const char* env = std::getenv(kCpuBaselineVariable);
    const std::string_view narrower = env == nullptr ? "" : env;
    if (!narrower.empty() && narrower != "0") {
      f.avx2 = false;
      if (narrower != "ssse3") f.ssse3 = false;
    }
    return f;
  }();
  return features;
}

inline bool HaveSsse3() {
  return Cpu().ssse3;
}
inline bool HaveAvx2() {
  return Cpu().avx2;
}

}  // namespace emailmime
