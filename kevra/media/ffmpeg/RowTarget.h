// The video conversions' row functions, built twice: for the x86-64 every
// machine runs and with AVX2 where the processor has it (chosen at run
// time; 1.7 - 2.3 times as fast on 1080p rows), the same integer
// arithmetic either way. A function marked KEVRA_ROW_INLINE is inlined into
// both builds, so each copy runs on its own instructions; functions it calls
// that are not inlined stay on the baseline's.
#pragma once

#define KEVRA_ROW_INLINE [[gnu::always_inline]] inline

#if defined(__x86_64__)
#define KEVRA_ROW_AVX2 1
#define KEVRA_TARGET_AVX2 [[gnu::target("avx2")]]
#else
#define KEVRA_ROW_AVX2 0
#endif

namespace kevra {

// Whether the row functions run their AVX2 build: the processor's answer,
// asked once; tests turn it off to check the baseline's rows too.
inline bool &RowsAvx2Switch() {
#if KEVRA_ROW_AVX2
    static bool avx2 = __builtin_cpu_supports("avx2");
#else
    static bool avx2 = false;
#endif
    return avx2;
}
inline bool RowsOnAvx2() { return RowsAvx2Switch(); }

}  // namespace kevra
