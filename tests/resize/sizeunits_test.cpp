/*
 * Tests the unit and size arithmetic: parsing and naming units, converting lengths, formatting
 * numbers and file sizes, and how SizeRequests turns typed pixel sizes, print sizes and
 * resolutions into output pixels for a given source. Each size test builds a fresh SizeRequests,
 * sets one or more requests and a proportion mode, then reads the result back through
 * GetOutputPixelSize, GetOutputPrintSize, GetOutputResolution, GetRequestedPixelSize or
 * ComputeOutputSize.
 */
#include <gtest/gtest.h>

#include "resize/sizeunits.h"

namespace {

// 3000 x 2000 pixels at 300 dpi, so 10 x 6.667 inches; the worked numbers below all start from it.
const SourceSize kPhoto{3000, 2000, 300};

TEST(SizeUnits, ParseUnitMatchesByPrefixAndFixesUpTheCategory) {
  struct Case {
    const char* text;
    int category;
    SizeUnit unit;
  } cases[] = {
      {"inch", CategoryLength, UnitInch},
      {"mm", CategoryLength, UnitMillimetre},
      {"", CategoryLength, UnitInch},
      {"pixels", CategoryLength, UnitInch},  // longer than "pixel": no match, 0 -> inch
      {"%", CategoryLength, UnitPrintPercent},
      {"dpi", CategoryResolution, UnitDpi},
      {"DPCM", CategoryResolution, UnitDpcm},
      {"cm", CategoryResolution, UnitDpi},  // a length in the resolution category
      {"pixels", CategoryPixel, UnitPixels},
      {"%", CategoryPixel, UnitPercent},
      {"poi", CategoryLength, UnitPoint},
  };
  // Text that names no unit of the category falls back: "" and "pixels" give inch for lengths, and
  // "cm" gives dpi for resolutions.
  for (const Case& c : cases)
    EXPECT_EQ(ParseUnit(c.text, c.category), c.unit) << "'" << c.text << "' in category " << c.category;
}

TEST(SizeUnits, NamesAndCategories) {
  EXPECT_EQ(UnitName(UnitInch, true), "inch");
  EXPECT_EQ(UnitName(UnitDpi, true), "dpi");
  EXPECT_EQ(UnitName(UnitDpi, false), "dots per inch");  // English is active in tests
  EXPECT_EQ(UnitName(UnitNone, true), "");
  EXPECT_EQ(UnitCategory(UnitPrintPercent), CategoryLength);
  EXPECT_EQ(UnitCategory(UnitNone), CategoryNone);
  // 2 x 25.4 mm = 50.8; one pica is 12 points.
  EXPECT_DOUBLE_EQ(ConvertLength(UnitInch, UnitMillimetre, 2), 50.8);
  EXPECT_DOUBLE_EQ(ConvertLength(UnitPica, UnitPoint, 1), 12);
  // A pixel unit has no length in inches, so the conversion gives 0.
  EXPECT_DOUBLE_EQ(UnitToInches(UnitPixels, 5), 0);
}

TEST(SizeUnits, FormatNumber) {
  struct Case {
    int i, mn, mx;
    double v;
    const char* text;
  } cases[] = {
      {0, 0, 4, 72, "72"},     {0, 0, 4, 2.54, "2.54"},      {0, 0, 4, 1.0 / 3, "0.3333"},
      {0, 2, 4, 3, "3.00"},    {0, 2, 4, 3.14159, "3.1416"}, {0, 0, 4, 0.12345, "0.1235"},
      {0, 0, 4, 2.5e-13, "0"}, {3, 0, 2, -7.5, "-007.5"},    {0, 0, 0, 2.5, "3"},
  };
  // The cases fix the argument order: minimum integer digits (3 gives "-007.5"), minimum decimals
  // (2 gives "3.00"), maximum decimals with rounding (2.5 with none gives "3"). A value near zero
  // prints as "0".
  for (const Case& c : cases) EXPECT_EQ(FormatNumber(c.i, c.mn, c.mx, c.v), c.text) << c.v;
}

TEST(SizeUnits, FormatFileSize) {
  EXPECT_EQ(FormatFileSize(500), "500 bytes");
  // 1536 / 1024 = 1.5; one byte short of a megabyte still shows as 1024 KB.
  EXPECT_EQ(FormatFileSize(1536), "1.5 KB");
  EXPECT_EQ(FormatFileSize(1048575), "1024 KB");
  EXPECT_EQ(FormatFileSize(3.0 * 1073741824.0), "3 GB");
}

TEST(OutputSize, PrintWidthWithProportionsFollowsTheAspectRatio) {
  SizeRequests r;
  r.SetPrintWidth(UnitInch, 20);
  r.SetProportionMode(ProportionByWidth);
  unsigned w, h;
  // 20 in x 300 dpi (the source's) = 6000 px; the height follows 3:2, giving 4000.
  r.GetOutputPixelSize(kPhoto, w, h);
  EXPECT_EQ(w, 6000u);
  EXPECT_EQ(h, 4000u);
  double pw, ph;
  r.GetOutputPrintSize(kPhoto, UnitInch, UnitInch, pw, ph);
  EXPECT_EQ(pw, 20);  // the typed value comes back exactly
  EXPECT_NEAR(ph, 13.3333, 1e-4);
  EXPECT_DOUBLE_EQ(r.GetOutputResolution(kPhoto, UnitDpi), 300);
}

TEST(OutputSize, PixelWidthGivesPrintWidthAtSourceResolution) {
  SizeRequests r;
  r.SetPixelWidth(UnitPixels, 6000);
  r.SetProportionMode(ProportionByWidth);
  unsigned w, h;
  r.GetOutputPixelSize(kPhoto, w, h);
  EXPECT_EQ(w, 6000u);
  EXPECT_EQ(h, 4000u);
  double pw, ph;
  // 6000 px / 300 dpi = 20 in; 4000 / 300 = 13.333 in, about 33.87 cm.
  r.GetOutputPrintSize(kPhoto, UnitInch, UnitCentimetre, pw, ph);
  EXPECT_DOUBLE_EQ(pw, 20);
  EXPECT_NEAR(ph, 13.3333 * 2.54, 1e-3);
  double percent = 0;
  OutputSizeQuery q;
  q.pixelWidth = &percent;
  q.pixelWidthUnit = UnitPercent;
  // 6000 of 3000 source pixels is 200 percent.
  r.ComputeOutputSize(kPhoto, q);
  EXPECT_DOUBLE_EQ(percent, 200);
}

TEST(OutputSize, PrintWidthAndResolution) {
  SizeRequests r;
  r.SetPrintWidth(UnitInch, 10);
  r.SetResolution(UnitDpi, 72);
  r.SetProportionMode(ProportionByWidth);
  unsigned w, h;
  // 10 in x 72 dpi = 720 px, and 480 by the 3:2 ratio.
  r.GetOutputPixelSize(kPhoto, w, h);
  EXPECT_EQ(w, 720u);
  EXPECT_EQ(h, 480u);
  EXPECT_NEAR(r.GetOutputResolution(kPhoto, UnitDpcm), 72 / 2.54, 1e-9);
  // 72 / 2.54 dpcm, and 72 of the source's 300 dpi is 24 percent.
  EXPECT_NEAR(r.GetOutputResolution(kPhoto, UnitResolutionPercent), 24, 1e-9);
}

TEST(OutputSize, SidesAreLimitedAndRoundedUp) {
  SizeRequests r;
  r.SetPixelWidth(UnitPixels, 50000);
  r.SetPixelHeight(UnitPixels, 0.3);
  r.SetProportionMode(ProportionFree);
  unsigned w, h;
  // 50000 is held at the 30000 limit; 0.3 rounds up to one pixel.
  r.GetOutputPixelSize(kPhoto, w, h);
  EXPECT_EQ(w, 30000u);
  EXPECT_EQ(h, 1u);

  struct Case {
    double value;
    unsigned pixels;
  } cases[] = {{1000.0000005, 1000}, {1000.01, 1001}, {1000.2, 1001}, {999.9999999, 1000}};
  for (const Case& c : cases) {
    r.SetPixelWidth(UnitPixels, c.value);
    r.GetOutputPixelSize(kPhoto, w, h);
    EXPECT_EQ(w, c.pixels) << c.value;
  }
}

// A side that follows the proportions is held at the limit together with the other one; the size
// as asked for stays known.
TEST(OutputSize, TheLimitKeepsProportions) {
  struct Case {
    int mode;
    SizeUnit unit;
    double value;
    unsigned w, h;
    double askedW;
  } cases[] = {
      {ProportionByWidth, UnitPixels, 40000, 30000, 20000, 40000},
      {ProportionByWidth, UnitPercent, 5000, 30000, 20000, 150000},
      {ProportionByWidth, UnitPixels, 30001, 30000, 20000, 30001},
      {ProportionByWidth, UnitPixels, 30000, 30000, 20000, 30000},
  };
  for (const Case& c : cases) {
    SizeRequests r;
    r.SetPixelWidth(c.unit, c.value);
    r.SetProportionMode(c.mode);
    unsigned w, h;
    // 40000 wide is held at 30000, and the height follows at 20000; 5000 percent of 3000 asks for
    // 150000.
    r.GetOutputPixelSize(kPhoto, w, h);
    EXPECT_EQ(w, c.w) << c.value;
    EXPECT_EQ(h, c.h) << c.value;
    double askedW, askedH;
    // The requested size is the one before the limit.
    r.GetRequestedPixelSize(kPhoto, askedW, askedH);
    EXPECT_NEAR(askedW, c.askedW, 1e-6) << c.value;
  }
  SizeRequests r;  // only the resolution: both sides grow together
  // 1e12 dpi makes both sides huge; both are held at the limit at 3:2.
  r.SetResolution(UnitDpi, 1e12);
  unsigned w, h;
  r.GetOutputPixelSize(kPhoto, w, h);
  EXPECT_EQ(w, 30000u);
  EXPECT_EQ(h, 20000u);
}

TEST(OutputSize, HeightDecidesAndUnitsAreShared) {
  SizeRequests r;
  r.SetPixelHeight(UnitPercent, 50);
  r.SetProportionMode(ProportionByHeight);
  // The width takes the height's unit.
  EXPECT_EQ(r.GetUnit(QuantityPixelWidth), UnitPercent);
  unsigned w, h;
  // 50 percent of 2000 is 1000 high, and 1500 wide by the ratio.
  r.GetOutputPixelSize(kPhoto, w, h);
  EXPECT_EQ(w, 1500u);
  EXPECT_EQ(h, 1000u);
  // A print output in a pixel unit is of the wrong category: 0, not an error.
  double pw, ph;
  r.GetOutputPrintSize(kPhoto, UnitPixels, UnitDpi, pw, ph);
  EXPECT_EQ(pw, 0);
  EXPECT_EQ(ph, 0);
  // An invalid unit is replaced by inches for the print outputs.
  r.GetOutputPrintSize(kPhoto, UnitNone, 99, pw, ph);
  // 1500 px / 300 dpi = 5 in; 1000 / 300 for the height.
  EXPECT_DOUBLE_EQ(pw, 5);
  EXPECT_DOUBLE_EQ(ph, 1000.0 / 300);
}

}  // namespace

namespace {

TEST(OutputSize, TypedValueIsReturnedOnlyWhileTheComputationAgrees) {
  SizeRequests r;
  r.SetPrintWidth(UnitCentimetre, 10);
  r.SetResolution(UnitDpi, 300);
  r.SetProportionMode(ProportionByWidth);
  double pw, ph;
  r.GetOutputPrintSize(kPhoto, UnitCentimetre, UnitCentimetre, pw, ph);
  // The typed 10 cm comes back as typed, not recomputed from 1181 pixels.
  EXPECT_EQ(pw, 10);  // exactly, not 9.999999...

  // With the height deciding, a width still held in the document is not what will be made.
  SizeRequests byHeight;
  byHeight.SetPixelWidth(UnitPixels, 1234);
  byHeight.SetPixelHeight(UnitPixels, 1000);
  byHeight.SetProportionMode(ProportionByHeight);
  unsigned w, h;
  // The width of 1234 is ignored: 1000 high gives 1500 wide.
  byHeight.GetOutputPixelSize(kPhoto, w, h);
  EXPECT_EQ(w, 1500u);
  EXPECT_EQ(h, 1000u);
}

}  // namespace

namespace {

TEST(OutputSize, EmptySourceGivesTheSmallestSizeNotAnUndefinedOne) {
  for (int mode : {ProportionFree, ProportionByWidth, ProportionByHeight}) {
    SizeRequests r;
    r.SetPixelWidth(UnitPercent, 200);
    r.SetProportionMode(mode);
    unsigned w = 99, h = 99;
    // 200 percent of an empty source is 0, which every mode raises to one pixel per side.
    r.GetOutputPixelSize(SourceSize{0, 0, 96}, w, h);
    EXPECT_EQ(w, 1u) << mode;
    EXPECT_EQ(h, 1u) << mode;
  }
}

}  // namespace
