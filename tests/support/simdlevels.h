// Tests that run the kernels at each instruction-set level (util/simdlevel.h). A test of the
// fixture below runs once per level, named after it (".../avx512", ".../avx2", ".../portable"),
// with the kernels limited to that level; where the processor lacks the level the test is
// skipped and says so, instead of running a lower level under the higher one's name.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "util/simdlevel.h"

class SimdLevelTest : public ::testing::TestWithParam<SimdLevel> {
protected:
  void SetUp() override {
    if (ProcessorSimdLevel() < GetParam())
      GTEST_SKIP() << "this processor lacks the " << SimdLevelName(GetParam()) << " level";
    m_previous = LimitSimdLevel(GetParam());
    m_limited = true;
  }
  void TearDown() override {
    if (m_limited) LimitSimdLevel(m_previous);
  }

private:
  SimdLevel m_previous = SimdLevel::Avx512;
  bool m_limited = false;
};

// Test output names a level by its name.
inline void PrintTo(SimdLevel level, std::ostream* os) {
  *os << SimdLevelName(level);
}

inline std::string SimdLevelTestName(const ::testing::TestParamInfo<SimdLevel>& info) {
  return SimdLevelName(info.param);
}

// Instantiates the TEST_Ps of `suite` (derived from SimdLevelTest) at the given levels.
#define MAGNORA_SIMD_LEVELS(suite, ...) \
  INSTANTIATE_TEST_SUITE_P(Levels, suite, ::testing::Values(__VA_ARGS__), SimdLevelTestName)
// Every level.
#define MAGNORA_EVERY_SIMD_LEVEL(suite) \
  MAGNORA_SIMD_LEVELS(suite, SimdLevel::Avx512, SimdLevel::Avx2, SimdLevel::Portable)
