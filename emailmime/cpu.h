// What the processor offers beyond the x86-64 baseline (SSE2), for the loops that read text
// sixteen or thirty-two bytes a step.
//
// Thread-safety: the answers are read once (a thread-safe static) and never change.
#pragma once

namespace emailmime {

struct CpuFeatures {
  bool ssse3 = false;
  bool avx2 = false;
};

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
