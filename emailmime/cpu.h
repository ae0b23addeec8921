// What the processor offers beyond the x86-64 baseline (SSE2), for the loops that read text
// thirty-two bytes a step.
//
// Thread-safety: the answer is read once (a thread-safe static) and never changes.
#pragma once

namespace emailmime {

// Whether the processor runs AVX2 instructions. Asked when first needed, not while a library is
// being loaded, when the processor's features may not have been read yet.
inline bool HaveAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
#else
  return false;
#endif
}

}  // namespace emailmime
