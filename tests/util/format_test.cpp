// The positional formatter and its "f" number rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/format.h"

TEST(FormatNumber, SpecRules) {
  struct Case {
    double value;
    const char* spec;
    const char* expected;
  } cases[] = {
      {2.5, "1.2", "2.5"},     // I and M; trailing zeros removed down to m = 0
      {2.5, "1.2.2", "2.50"},  // m keeps the zero
      {0.4, "+.0", "0"},       // M = 0 rounds; "+" only above zero
      {0.6, "+.0", "+1"},
      {7, "3", "007"},     // M defaults to 5, then the zeros go
      {0.5, "0.2", ".5"},  // I = 0 drops the leading zero
      {12.5, "0.2", "12.5"},
      {-0.5, ".0", "-1"},  // half away from zero
      {2.5, ".0", "3"},
      {-3.25, "2.1", "-03.3"},  // 1e-10 bias away from zero before rounding to M digits
      {1.005, "..2", "1.01"},   // lone field after two points is the maximum
      {1.23456789, "", "1.23457"},
      {1.0, "", "1"},
      {5, "1..3", "5"},           // I and M
      {5.1, ".2.3", "5.10"},      // m and M
      {5.1234, ".3.2", "5.123"},  // M raised to m
      {0, "++", "+0"},            // "++" shows "+" at zero as well
      {0, "+", "0"},
      {3, "++.0", "+3"},
      {-7, "+3.0", "-007"},  // M = 0: zero padding after the minus sign
      {-1e-11, "", "0"},     // within the bias: zero, never "-0"
      {-0.001, ".2", "0"},   // shows as zero: no minus
      {-0.4, ".0", "0"},
      {0, "0", "0"},  // I = 0 on zero still shows a digit
      {1234567.0, "1.1", "1234567"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(FormatNumber(c.value, c.spec).c_str(), c.expected) << c.value << " with \"" << c.spec << '"';

  EXPECT_STREQ(FormatNumber(std::numeric_limits<double>::infinity(), "").c_str(), "inf");
  EXPECT_STREQ(FormatNumber(std::nan(""), "").c_str(), "nan");
  EXPECT_EQ(FormatNumber(-1.7e308, ".0").Length(), 310);                     // huge values fit
  EXPECT_STREQ(FormatNumber(1, "99.99.99").c_str(), "000000001.000000000");  // long fields capped at 9
}

TEST(Format, PlaceholdersAndIndexes) {
  struct Case {
    string got;
    const char* expected;
  } cases[] = {
      {Format("%1s-%0s", "A", "B"), "B-A"},
      {Format("%s and %s", "x"), "x and x"},  // no index means index 0
      {Format("All Formats (%s)", "*.jpg;*.png"), "All Formats (*.jpg;*.png)"},
      {Format("%0i%%%1:8h", 50, 0xBEEFu), "50%0000BEEF"},
      {Format("%:2H|%C|%I", 10), "0A|0A|0A"},  // an index keeps its first placeholder's form
      {Format("%0:1.2f/%1i", 2.5, 3), "2.5/3"},
      {Format("%2s %0s", "a", 99, "c"), "c a"},  // index 1 is skipped over
      {Format("%c%c%s", 'x'), "xxx"},
      {Format("%h", -1), "FFFFFFFF"},  // a negative int shows its 32-bit pattern
      {Format("%i", 4000000000u), "4000000000"},
      {Format("%s", 12), "12"},
      {Format("%s", string("own")), "own"},
      {Format("100%"), "100%"},                      // a lone "%" stays
      {Format("%d %5 %:x %s", "z"), "%d %5 %:x z"},  // unknown conversions stay as text
      {Format("%3s", "a"), ""},                      // missing argument: empty
      {Format("%s", static_cast<const char*>(nullptr)), ""},
      {Format("no placeholders"), "no placeholders"},
      {Format("%99999999999s", 1), "%99999999999s"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.got.c_str(), c.expected);
}
