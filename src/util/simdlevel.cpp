/*
 * Answers which vector level kernels may use: the processor is probed once, and a limit is kept in
 * an atomic integer that is first read from MAGNORA_SIMD on the first use unless LimitSimdLevel
 * already set it. ActiveSimdLevel takes the lower of the two.
 */
#include "util/simdlevel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// -1 until the first use, then the limit.
std::atomic<int> g_limit{-1};

SimdLevel Probe() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // The compiler's probe also checks that the operating system saves the wider registers.
  __builtin_cpu_init();
  // Without AVX2 nothing else is checked; Avx512 needs all seven extensions below, so one missing
  // gives Avx2.
  if (!__builtin_cpu_supports("avx2")) return SimdLevel::Portable;
  for (const bool has : {__builtin_cpu_supports("avx512f") != 0, __builtin_cpu_supports("avx512bw") != 0,
                         __builtin_cpu_supports("avx512vl") != 0, __builtin_cpu_supports("avx512dq") != 0,
                         __builtin_cpu_supports("avx512vnni") != 0, __builtin_cpu_supports("avx512vbmi") != 0,
                         __builtin_cpu_supports("avx512vbmi2") != 0})
    if (!has) return SimdLevel::Avx2;
  return SimdLevel::Avx512;
#else
  return SimdLevel::Portable;
#endif
}

}  // namespace

SimdLevel ProcessorSimdLevel() {
  // A function-local static, so the probe runs once even with several threads asking.
  static const SimdLevel level = Probe();
  return level;
}

SimdLevel SimdLevelLimit() {
  int limit = g_limit.load(std::memory_order_relaxed);
  if (limit < 0) {
    int expected = -1;
    // The exchange only replaces -1, so a limit stored meanwhile by LimitSimdLevel is kept rather
    // than overwritten by the environment's.
    g_limit.compare_exchange_strong(expected, int(SimdLimitFromEnvironment()));
    limit = g_limit.load(std::memory_order_relaxed);
  }
  return SimdLevel(limit);
}

SimdLevel ActiveSimdLevel() {
  const SimdLevel processor = ProcessorSimdLevel(), limit = SimdLevelLimit();
  // Processor Avx512 and limit Avx2 (1 < 2) gives Avx2.
  return int(limit) < int(processor) ? limit : processor;
}

SimdLevel LimitSimdLevel(SimdLevel highest) {
  // Read through SimdLevelLimit so that the caller gets a real level, never -1.
  const SimdLevel previous = SimdLevelLimit();
  g_limit.store(int(highest), std::memory_order_relaxed);
  return previous;
}

const char* SimdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::Avx512:
      return "avx512";
    case SimdLevel::Avx2:
      return "avx2";
    case SimdLevel::Portable:
      break;
  }
  return "portable";
}

bool ParseSimdLevel(const char* text, SimdLevel* level) {
  if (!text) return false;
  for (SimdLevel l : {SimdLevel::Portable, SimdLevel::Avx2, SimdLevel::Avx512})
    if (std::strcmp(text, SimdLevelName(l)) == 0) {
      *level = l;
      return true;
    }
  return false;
}

SimdLevel SimdLimitFromEnvironment() {
  SimdLevel level = SimdLevel::Avx512;
  return ParseSimdLevel(std::getenv("MAGNORA_SIMD"), &level) ? level : SimdLevel::Avx512;
}
