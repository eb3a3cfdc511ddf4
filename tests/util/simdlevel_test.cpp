// The instruction-set levels of the kernels: the names MAGNORA_SIMD takes, the limit, and the
// default limit read from the environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "util/simdlevel.h"

namespace {

const SimdLevel kLevels[] = {SimdLevel::Portable, SimdLevel::Avx2, SimdLevel::Avx512};

TEST(SimdLevel, NamesAreTheOnesTheEnvironmentTakes) {
  for (SimdLevel level : kLevels) {
    SimdLevel parsed = SimdLevel::Portable;
    ASSERT_TRUE(ParseSimdLevel(SimdLevelName(level), &parsed)) << SimdLevelName(level);
    EXPECT_EQ(parsed, level);
  }
  EXPECT_STREQ(SimdLevelName(SimdLevel::Avx512), "avx512");
  EXPECT_STREQ(SimdLevelName(SimdLevel::Avx2), "avx2");
  EXPECT_STREQ(SimdLevelName(SimdLevel::Portable), "portable");
  SimdLevel untouched = SimdLevel::Avx2;
  for (const char* text : {"", "AVX2", "avx", "avx2 ", "sse4", "avx-512", "none"})
    EXPECT_FALSE(ParseSimdLevel(text, &untouched)) << '"' << text << '"';
  EXPECT_FALSE(ParseSimdLevel(nullptr, &untouched));
  EXPECT_EQ(untouched, SimdLevel::Avx2);
}

// The active level is the limit where the processor has it, else the processor's own.
TEST(SimdLevel, TheLimitLowersTheActiveLevelOnly) {
  const SimdLevel processor = ProcessorSimdLevel();
  const SimdLevel before = SimdLevelLimit();
  for (SimdLevel limit : kLevels) {
    const SimdLevel previous = LimitSimdLevel(limit);
    EXPECT_EQ(SimdLevelLimit(), limit);
    EXPECT_EQ(ActiveSimdLevel(), limit < processor ? limit : processor) << SimdLevelName(limit);
    EXPECT_EQ(LimitSimdLevel(previous), limit);
  }
  EXPECT_EQ(SimdLevelLimit(), before);
}

TEST(SimdLevel, EnvironmentNamesTheLimit) {
  for (SimdLevel level : kLevels) {
    ASSERT_EQ(setenv("MAGNORA_SIMD", SimdLevelName(level), 1), 0);
    EXPECT_EQ(SimdLimitFromEnvironment(), level);
  }
  // Anything else, or nothing, leaves the kernels unlimited.
  ASSERT_EQ(setenv("MAGNORA_SIMD", "avx1024", 1), 0);
  EXPECT_EQ(SimdLimitFromEnvironment(), SimdLevel::Avx512);
  ASSERT_EQ(unsetenv("MAGNORA_SIMD"), 0);
  EXPECT_EQ(SimdLimitFromEnvironment(), SimdLevel::Avx512);
}

// A process started with MAGNORA_SIMD set begins with that limit (each run in a new process,
// which reads the environment at its first use of the levels).
TEST(SimdLevel, ProcessStartsWithTheEnvironmentsLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (SimdLevel level : kLevels) {
    ASSERT_EQ(setenv("MAGNORA_SIMD", SimdLevelName(level), 1), 0);
    EXPECT_EXIT(std::exit(int(SimdLevelLimit())), ::testing::ExitedWithCode(int(level)), "") << SimdLevelName(level);
  }
  ASSERT_EQ(unsetenv("MAGNORA_SIMD"), 0);
}

}  // namespace
