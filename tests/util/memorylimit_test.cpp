// The memory limit's text form and the budget a decoding leaves to its decoder.
#include <gtest/gtest.h>

#include "util/memorylimit.h"

namespace {

// ParseMemorySize accepts only plain digits with at most one K, M or G suffix in either case.
// Zero, fractions, signs, other or longer suffixes, and values that overflow 64 bits are refused.
TEST(MemoryLimit, SizesWithAndWithoutSuffix) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t bytes;
  } cases[] = {
      {"1048576", true, 1048576},
      {"64K", true, 64u << 10},
      {"512m", true, 512u << 20},
      {"2G", true, uint64_t(2) << 30},
      {"0", false, 0},
      {"", false, 0},
      {"G", false, 0},
      {"1.5G", false, 0},
      {"-1", false, 0},
      {"12X", false, 0},
      {"10GB", false, 0},
      {"9999999999999999999", false, 0},
      {"9000000000G", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t bytes = 0;
    EXPECT_EQ(ParseMemorySize(c.text, bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

TEST(MemoryLimit, ABudgetScopeBoundsTheDecoderAndRemembersTheRefusal) {
  SetMemoryLimit(1000);
  EXPECT_TRUE(FitsDecodeBudget(1000));
  EXPECT_FALSE(FitsDecodeBudget(1001));
  // A refused request is remembered and reported once, then the report reads 0.
  EXPECT_EQ(DecodeBudgetExceeded(), 1001u);
  EXPECT_EQ(DecodeBudgetExceeded(), 0u);
  {
    // The scope narrows the budget to 100, and leaving it restores the limit of 1000.
    DecodeBudgetScope scope(100);
    EXPECT_TRUE(FitsDecodeBudget(100));
    EXPECT_FALSE(FitsDecodeBudget(101));
  }
  EXPECT_TRUE(FitsDecodeBudget(1000));
  SetMemoryLimit(0);
  // A limit of 0 selects a default of at least 256 MiB.
  EXPECT_GE(GetMemoryLimit(), uint64_t(256) << 20);
}

}  // namespace
