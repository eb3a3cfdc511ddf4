// The vector instruction sets the resampling kernels are written for, one probe of the
// processor, and one switch that limits them.
//
// Every kernel exists as portable code and, where it pays, as hand-written AVX2 and AVX-512
// code in units of its own (<op>_avx2.cpp, <op>_avx512.cpp, compiled for that set alone). All
// levels give the same bytes. A kernel runs at the highest level that the processor has, that
// the limit allows and that the kernel is written for; the code that picks a kernel asks
// ActiveSimdLevel() and nothing else.
//
// The limit: LimitSimdLevel(level), otherwise the environment variable MAGNORA_SIMD when it
// holds "avx512", "avx2" or "portable", otherwise no limit. Tests and benchmarks lower it to
// run the other levels on the same processor. Change it only while no kernel runs.
#pragma once

enum class SimdLevel {
  Portable = 0,
  // AVX2 (with the 256-bit integer instructions of Haswell and later).
  Avx2 = 1,
  // AVX-512 F, BW, VL, DQ, VNNI, VBMI and VBMI2: every AVX-512 extension the kernels use, so
  // one probe answers for all of them.
  Avx512 = 2,
};

// The highest level this processor and its operating system support (asked once).
SimdLevel ProcessorSimdLevel();
// The lower of the processor's level and the limit.
SimdLevel ActiveSimdLevel();
// Sets the highest level the kernels may use (SimdLevel::Avx512: no limit); answers the limit
// before the call, so that a caller can put it back.
SimdLevel LimitSimdLevel(SimdLevel highest);
// The limit now in force.
SimdLevel SimdLevelLimit();

// "portable", "avx2" or "avx512", the names MAGNORA_SIMD takes.
const char* SimdLevelName(SimdLevel level);
// The level of one of those names (exactly as written); false for any other text or null.
bool ParseSimdLevel(const char* text, SimdLevel* level);
// The limit MAGNORA_SIMD sets now: its level when it names one, else SimdLevel::Avx512. The
// default limit is read from it once, at the first use.
SimdLevel SimdLimitFromEnvironment();
