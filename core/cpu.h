// What the processor running the library offers beyond the compiler's baseline, for the few
// loops that have a wider variant. A function marked VARDEX_AVX2 may use AVX2 intrinsics and
// is called only when kHasAvx2 holds.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#define VARDEX_AVX2 __attribute__((target("avx2")))

namespace vardex {
inline const bool kHasAvx2 = __builtin_cpu_supports("avx2");
}  // namespace vardex
#endif
