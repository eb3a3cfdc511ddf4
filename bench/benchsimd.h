// Benchmarks at an instruction-set level (util/simdlevel.h) given as an argument: 2 AVX-512,
// 1 AVX2, 0 portable. The kernels are limited to it for the benchmark's scope; a level the
// processor lacks skips the benchmark with a message.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "util/simdlevel.h"

class BenchSimdLevel {
public:
  BenchSimdLevel(benchmark::State& state, int64_t level) : ok(ProcessorSimdLevel() >= SimdLevel(level)) {
    if (ok)
      m_previous = LimitSimdLevel(SimdLevel(level));
    else
      state.SkipWithError("the processor lacks this instruction-set level");
  }
  ~BenchSimdLevel() {
    if (ok) LimitSimdLevel(m_previous);
  }
  BenchSimdLevel(const BenchSimdLevel&) = delete;
  BenchSimdLevel& operator=(const BenchSimdLevel&) = delete;

  const bool ok;

private:
  SimdLevel m_previous = SimdLevel::Avx512;
};
