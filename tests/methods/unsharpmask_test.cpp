#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "image/imageaccessor.h"
#include "methods/filter.h"
#include "methods/grain.h"
#include "methods/unsharpmask.h"
#include "support/simdlevels.h"

namespace {

// A destination that records every row written to it.
class RecordingAccessor : public ImageAccessor {
public:
  explicit RecordingAccessor(const PixelFormat& f) { format = f; }
  int32_t GetWidth() override { return 1000; }
  int32_t GetHeight() override { return 1000; }
  bool ReadPixels(int32_t, int32_t, int32_t, uint8_t*, const void*) override { return false; }
  bool WritePixels(int32_t x, int32_t y, int32_t count, const uint8_t* src, const void*) override {
    order.push_back(y);
    xs.push_back(x);
    rows[y].assign(src, src + size_t(count) * size_t(GetBytesPerPixel()));
    return true;
  }
  std::vector<int32_t> order, xs;
  std::map<int32_t, std::vector<uint8_t>> rows;
};

const PixelFormat kGray8{uint64_t(PixelGray8)};
const PixelFormat kGray16{uint64_t(PixelGray16)};
const PixelFormat kArgb32{uint64_t(PixelArgb32)};
const PixelFormat kArgb64{uint64_t(PixelArgb64)};

// Sample values of a row, 8 or 16 bits.
std::vector<int> Samples(const std::vector<uint8_t>& bytes, int bits) {
  std::vector<int> out;
  if (bits == 8) return std::vector<int>(bytes.begin(), bytes.end());
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(bytes[i] | (bytes[i + 1] << 8));
  return out;
}

void PutSample(std::vector<uint8_t>& row, size_t index, int value, int bits) {
  if (bits == 8) {
    row[index] = uint8_t(value);
  } else {
    row[2 * index] = uint8_t(value);
    row[2 * index + 1] = uint8_t(value >> 8);
  }
}

// Runs a whole rectangle of rows through a post-process.
void RunRows(UnsharpMaskPostProcess& pp, const IntRect& rect, const std::vector<std::vector<uint8_t>>& rows) {
  for (int32_t i = 0; i < rect.height; ++i) ASSERT_TRUE(pp.WriteRow(rect.y + i, rect.width, rows[size_t(i)].data()));
}

int64_t KernelSum(const UnsharpMaskPostProcess& pp) {
  int64_t sum = 0;
  for (int32_t i = 0; i < pp.n * pp.n; ++i) sum += pp.kernel[i];
  return sum;
}

TEST(UnsharpMask, RadiusGivesKernelSizeAndWeightsSumTo4096) {
  struct Case {
    double radius;
    int r;
  } cases[] = {{2.5, 3}, {0.01, 1}, {1.0, 1}, {1.005, 1}, {1.02, 2}, {1.875, 2}, {3.5, 4}};
  for (const Case& c : cases) {
    RecordingAccessor dest(kArgb32);
    UnsharpMaskPostProcess pp(&dest);
    pp.SetRadius(c.radius);
    pp.SetAmount(1);
    ASSERT_TRUE(pp.Init(IntRect(0, 0, 10, 10), kArgb32));
    ASSERT_TRUE(pp.enabled) << c.radius;
    EXPECT_EQ(pp.r, c.r) << c.radius;
    EXPECT_EQ(pp.n, 2 * c.r + 1);
    EXPECT_EQ(KernelSum(pp), 4096) << c.radius;
    // Symmetric, negative around a positive centre.
    const int n = pp.n;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        EXPECT_EQ(pp.kernel[i * n + j], pp.kernel[j * n + i]);
        EXPECT_EQ(pp.kernel[i * n + j], pp.kernel[(n - 1 - i) * n + (n - 1 - j)]);
        if (i != pp.r || j != pp.r) {
          EXPECT_LE(pp.kernel[i * n + j], 0);
        }
      }
  }
  // Radius 2.5, amount 1: truncated as written the weights would add up to 4117, so the centre
  // takes 21 less than 4096 x (1 + amount - amount x centre share).
  RecordingAccessor dest(kArgb32);
  UnsharpMaskPostProcess pp(&dest);
  pp.SetRadius(2.5);
  pp.SetAmount(1);
  ASSERT_TRUE(pp.Init(IntRect(0, 0, 10, 10), kArgb32));
  int64_t others = 0;
  for (int i = 0; i < 49; ++i)
    if (i != 24) others += pp.kernel[i];
  EXPECT_EQ(pp.kernel[24], 4096 - others);
}

TEST(UnsharpMask, SharpeningNeedsRadiusAmountAndEnoughRows) {
  struct Case {
    double radius, amount;
    int height;
    bool enabled;
  } cases[] = {{2.5, 1, 10, true}, {0.009, 1, 10, false}, {2.5, 0.009, 10, false},
               {2.5, 1, 3, true},  {2.5, 1, 2, false},    {0, 0, 10, false}};
  for (const Case& c : cases) {
    RecordingAccessor dest(kGray8);
    UnsharpMaskPostProcess pp(&dest);
    pp.SetRadius(c.radius);
    pp.SetAmount(c.amount);
    ASSERT_TRUE(pp.Init(IntRect(0, 0, 5, c.height), kGray8));
    EXPECT_EQ(bool(pp.enabled), c.enabled) << c.radius << " " << c.amount << " " << c.height;
  }
}

// Every preset's sharpening, Tessel's as set and Tessel XL's at three quarters.
const double kPresetRadiusAmount[][2] = {
    {2.5, 1}, {2, 2}, {3, 2.5}, {2, 1}, {2.75, 2.25}, {1.75, 1.5}, {2.5, 1}, {2.75, 2.25}, {3.5, 3}, {1.875, 0.75},
};

TEST(UnsharpMask, FlatRowsPassExactlyAtBothDepths) {
  struct Depth {
    PixelFormat format;
    int bits;
    std::vector<int> values;
  } depths[] = {{kArgb32, 8, {0, 1, 128, 254, 255}}, {kArgb64, 16, {0, 1, 257, 32896, 65534, 65535}}};
  const IntRect rect(3, 7, 11, 9);
  for (const Depth& d : depths)
    for (const auto& ra : kPresetRadiusAmount)
      for (int value : d.values) {
        RecordingAccessor dest(d.format);
        UnsharpMaskPostProcess pp(&dest);
        pp.SetRadius(ra[0]);
        pp.SetAmount(ra[1]);
        ASSERT_TRUE(pp.Init(rect, d.format));
        ASSERT_TRUE(pp.enabled);
        std::vector<uint8_t> row(size_t(rect.width) * size_t(d.format.GetBytesPerPixel()));
        for (size_t i = 0; i < row.size() * 8 / size_t(d.bits); ++i) PutSample(row, i, value, d.bits);
        RunRows(pp, rect, std::vector<std::vector<uint8_t>>(size_t(rect.height), row));
        ASSERT_EQ(dest.rows.size(), size_t(rect.height));
        for (const auto& written : dest.rows)
          ASSERT_EQ(written.second, row) << "radius " << ra[0] << " amount " << ra[1] << " value " << value << " bits "
                                         << d.bits << " row " << written.first;
      }
}

TEST(UnsharpMask, ResultStaysWithinEightyPercentOfTheLocalRange) {
  // A vertical step from a dark to a bright area, sharpened hard enough to overshoot: the dark
  // side bottoms out at (3276 x lo) >> 12 and the bright side tops out at
  // (3276 x hi + 820 x max) >> 12.
  struct Case {
    PixelFormat format;
    int bits, dark, bright, floorValue, ceilValue;
  } cases[] = {{kGray8, 8, 100, 200, 79, 211}, {kGray16, 16, 25700, 51400, 20554, 54229}};
  for (const Case& c : cases) {
    const IntRect rect(0, 0, 16, 8);
    RecordingAccessor dest(c.format);
    UnsharpMaskPostProcess pp(&dest);
    pp.SetRadius(2.5);
    pp.SetAmount(5);
    ASSERT_TRUE(pp.Init(rect, c.format));
    std::vector<uint8_t> row(size_t(rect.width) * size_t(c.bits / 8));
    for (int x = 0; x < rect.width; ++x) PutSample(row, size_t(x), x < 8 ? c.dark : c.bright, c.bits);
    RunRows(pp, rect, std::vector<std::vector<uint8_t>>(size_t(rect.height), row));
    int lowest = 1 << 20, highest = -1;
    for (const auto& written : dest.rows) {
      const std::vector<int> s = Samples(written.second, c.bits);
      lowest = std::min(lowest, *std::min_element(s.begin(), s.end()));
      highest = std::max(highest, *std::max_element(s.begin(), s.end()));
      EXPECT_EQ(s.front(), c.dark);  // far from the edge nothing changes
      EXPECT_EQ(s.back(), c.bright);
    }
    EXPECT_EQ(lowest, c.floorValue);
    EXPECT_EQ(highest, c.ceilValue);
  }
}

TEST(UnsharpMask, RowsArriveAfterRowRAndTheLastRowFlushesTheRest) {
  const IntRect rect(4, 20, 6, 10);  // r = 3
  RecordingAccessor dest(kGray8);
  UnsharpMaskPostProcess pp(&dest);
  pp.SetRadius(2.5);
  pp.SetAmount(1);
  ASSERT_TRUE(pp.Init(rect, kGray8));
  std::vector<uint8_t> row(6);
  for (int i = 0; i < rect.height; ++i) {
    std::fill(row.begin(), row.end(), uint8_t(10 * i));
    ASSERT_TRUE(pp.WriteRow(rect.y + i, 6, row.data()));
    if (i < 3) {
      EXPECT_TRUE(dest.order.empty()) << "after row " << i;
    } else if (i < rect.height - 1) {
      EXPECT_EQ(dest.order.size(), size_t(i - 2)) << "after row " << i;
    }
  }
  std::vector<int32_t> expected;
  for (int i = 0; i < rect.height; ++i) expected.push_back(rect.y + i);
  EXPECT_EQ(dest.order, expected);
  EXPECT_EQ(dest.xs, std::vector<int32_t>(size_t(rect.height), rect.x));
}

TEST(UnsharpMask, RectangleOfExactlyRRowsDeliversEveryRow) {
  // Enabled (height >= r), yet no row reaches row r: the flush alone delivers them.
  const IntRect rect(0, 0, 5, 3);
  RecordingAccessor dest(kGray8);
  UnsharpMaskPostProcess pp(&dest);
  pp.SetRadius(2.5);
  pp.SetAmount(1);
  ASSERT_TRUE(pp.Init(rect, kGray8));
  ASSERT_TRUE(pp.enabled);
  std::vector<uint8_t> row(5, 77);
  RunRows(pp, rect, std::vector<std::vector<uint8_t>>(3, row));
  EXPECT_EQ(dest.order, (std::vector<int32_t>{0, 1, 2}));
  for (const auto& written : dest.rows) EXPECT_EQ(written.second, row);
}

// Random samples; with `repeated`, 16-bit samples repeat their byte (v = 257 b), as the methods'
// rows do, which sends them through the byte filter.
void FillRandom(std::vector<uint8_t>& row, int bits, bool repeated, std::mt19937& rng) {
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(rng());
  if (bits == 16 && repeated)
    for (size_t i = 0; i + 1 < row.size(); i += 2) row[i + 1] = row[i];
}

// The tests below run at every instruction-set level of the row filter.
class UnsharpMaskAtLevel : public SimdLevelTest {
protected:
  // Sets the post-process up for `rect`; false when Init fails or the filter is not at the
  // test's level.
  bool Start(UnsharpMaskPostProcess& pp, double radius, double amount, double grain, const IntRect& rect,
             const PixelFormat& format) {
    pp.SetRadius(radius);
    pp.SetAmount(amount);
    pp.SetGrain(grain);
    return pp.Init(rect, format) && pp.simdLevel == GetParam();
  }
};

// Every path of the row filter gives the reference's bytes: the symmetric byte filter at the
// test's level, the general filter for 16-bit samples that do not repeat their byte, at odd
// widths, both depths, every channel layout, every preset's kernel and kernels too strong for
// the byte filter.
TEST_P(UnsharpMaskAtLevel, EveryFilterPathMatchesThePlainOne) {
  const PixelFormat formats[] = {kGray8,  PixelFormat(uint64_t(PixelRgb24)), kArgb32,
                                 kGray16, PixelFormat(uint64_t(PixelBgr48)), kArgb64};
  std::vector<std::pair<double, double>> kernels;
  for (const auto& ra : kPresetRadiusAmount) kernels.emplace_back(ra[0], ra[1]);
  kernels.insert(kernels.end(), {{0.5, 1}, {4.5, 1.5}, {2, 100}, {3, 100}, {10, 5}});
  std::mt19937 rng(7);
  for (const PixelFormat& format : formats)
    for (const auto& ra : kernels)
      for (int width : {1, 2, 15, 17, 37, 101, 1001, 1024})
        for (bool repeated : {true, false}) {
          const int bits = format.GetBitsPerSample();
          if (bits == 8 && !repeated) continue;
          RecordingAccessor dest(format);
          UnsharpMaskPostProcess pp(&dest);
          ASSERT_TRUE(Start(pp, ra.first, ra.second, 0, IntRect(0, 0, width, 30), format));
          ASSERT_TRUE(pp.enabled);
          std::vector<std::vector<uint8_t>> ring(size_t(pp.n), std::vector<uint8_t>(pp.rowBytes));
          std::vector<const uint8_t*> pointers;
          for (auto& row : ring) {
            FillRandom(row, bits, repeated, rng);
            pointers.push_back(row.data());
          }
          const size_t outBytes = size_t(width) * size_t(format.GetBytesPerPixel());
          std::vector<uint8_t> plain(outBytes);
          pp.FilterRowReference(pointers.data(), width, plain.data());
          std::vector<uint8_t> general(outBytes);
          pp.FilterRowGeneral(pointers.data(), width, general.data());
          EXPECT_EQ(general, plain);
          std::vector<uint8_t> fast(outBytes);
          pp.FilterRow(pointers.data(), width, fast.data());
          EXPECT_EQ(fast, plain) << "radius " << ra.first << ", amount " << ra.second << ", "
                                 << format.GetBytesPerPixel() << " bytes per pixel, width " << width
                                 << (repeated ? ", repeated bytes" : "");
        }
}

// A whole run against the definition: every colour sample is the kernel sum over rows and
// columns repeated at the edges, limited to the local 5 x 5 range, and alpha is left as it came;
// with byte-repeating, arbitrary and mixed 16-bit rows, and grain on top.
TEST_P(UnsharpMaskAtLevel, WholeRunMatchesTheDefinition) {
  struct Case {
    PixelFormat format;
    int width, height;
    double radius, amount, grain;
    int repeated;  // 16-bit rows repeating their bytes: 0 none, 1 all, 2 all but every third
  } cases[] = {
      {kArgb32, 23, 11, 2.5, 1, 0, 1},
      {PixelFormat(uint64_t(PixelBgr48)), 19, 9, 3.5, 3, 0, 1},
      {PixelFormat(uint64_t(PixelBgr48)), 33, 7, 2, 2, 0, 0},
      {PixelFormat(uint64_t(PixelBgr48)), 27, 17, 2.5, 1, 0, 2},
      {kGray16, 5, 4, 2.75, 2.25, 0.2, 1},
      {kGray8, 41, 13, 1.875, 0.75, 0, 1},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    const int bits = c.format.GetBitsPerSample();
    const int bpp = c.format.GetBytesPerPixel();
    const int spp = bpp / (bits / 8);
    std::vector<std::vector<uint8_t>> rows(size_t(c.height), std::vector<uint8_t>(size_t(c.width) * bpp));
    for (size_t y = 0; y < rows.size(); ++y)
      FillRandom(rows[y], bits, c.repeated == 1 || (c.repeated == 2 && y % 3 != 1), rng);
    {
      const IntRect rect(4, 6, c.width, c.height);
      RecordingAccessor dest(c.format);
      UnsharpMaskPostProcess pp(&dest);
      ASSERT_TRUE(Start(pp, c.radius, c.amount, c.grain, rect, c.format));
      RunRows(pp, rect, rows);
      // The definition, sample by sample.
      const int r = pp.r, n = pp.n;
      const int64_t maxValue = bits == 8 ? 255 : 65535;
      auto at = [&](int y, int x, int s) {
        y = std::min(std::max(y, 0), c.height - 1);
        x = std::min(std::max(x, 0), c.width - 1);
        return int64_t(Samples(rows[size_t(y)], bits)[size_t(x) * spp + s]);
      };
      for (int y = 0; y < c.height; ++y) {
        std::vector<uint8_t> expected(size_t(c.width) * bpp);
        for (int x = 0; x < c.width; ++x)
          for (int s = 0; s < spp; ++s) {
            // Alpha passes through as it came.
            if (c.format.HasAlpha() && s == c.format.GetColorChannels()) {
              PutSample(expected, size_t(x) * spp + s, int(at(y, x, s)), bits);
              continue;
            }
            int64_t acc = 0, lo = maxValue, hi = 0;
            for (int i = 0; i < n; ++i)
              for (int j = 0; j < n; ++j) acc += pp.kernel[i * n + j] * at(y + i - r, x + j - r, s);
            for (int i = -2; i <= 2; ++i)
              for (int j = -2; j <= 2; ++j)
                if (std::abs(i) <= r) {
                  lo = std::min(lo, at(y + i, x + j, s));
                  hi = std::max(hi, at(y + i, x + j, s));
                }
            int64_t v = std::min(std::max(acc >> 12, (3276 * lo) >> 12), (3276 * hi + 820 * maxValue) >> 12);
            PutSample(expected, size_t(x) * spp + s, int(v), bits);
          }
        if (pp.grainAmplitude)
          AddGrain(expected.data(), expected.data(), c.width, bits, c.format.GetColorChannels(), bpp, pp.grainAmplitude,
                   139 * (y + rect.y) + rect.x);
        EXPECT_EQ(dest.rows[rect.y + y], expected) << "row " << y << ", width " << c.width;
      }
    }
  }
}

// Rows handed over as bytes (WriteRowBytes, pixels wider than their sample slots, the spare
// bytes junk) give exactly the bytes of the same rows as samples (WriteRow): with the byte
// filter, mixed with 16-bit rows that do not repeat their bytes (their
// neighbours' 16-bit rows are then made from the bytes), with a kernel too strong for the byte
// filter, without sharpening and with grain, at both depths.
TEST_P(UnsharpMaskAtLevel, RowsGivenAsBytesMatchTheSameRowsAsSamples) {
  struct Case {
    PixelFormat format;
    int pixelBytes;
    double radius, amount, grain;
    bool mixed;  // every third 16-bit row does not repeat its bytes and goes through WriteRow
  } cases[] = {
      {PixelFormat(uint64_t(PixelBgr48)), 4, 2.5, 1, 0, false},
      {PixelFormat(uint64_t(PixelBgr48)), 4, 3.5, 3, 0, true},
      {PixelFormat(uint64_t(PixelBgr48)), 5, 2, 100, 0, true},
      {PixelFormat(uint64_t(PixelBgr48)), 4, 0, 0, 0.2, false},
      {kArgb64, 4, 1.875, 0.75, 0.1, true},
      {kGray16, 3, 2.75, 2.25, 0, true},
      {kGray8, 2, 2.5, 1, 0, false},
      {PixelFormat(uint64_t(PixelRgb24)), 4, 2.5, 1, 0, false},
      {PixelFormat(uint64_t(PixelRgb24)), 4, 0, 0, 0.3, false},
  };
  std::mt19937 rng(23);
  for (const Case& c : cases)
    for (int width : {1, 7, 37}) {
      const int bits = c.format.GetBitsPerSample();
      const int bpp = c.format.GetBytesPerPixel();
      const int spp = bpp / (bits / 8);
      const int height = 11;
      std::vector<std::vector<uint8_t>> samples(height, std::vector<uint8_t>(size_t(width) * bpp));
      std::vector<std::vector<uint8_t>> bytes(height, std::vector<uint8_t>(size_t(width) * c.pixelBytes));
      std::vector<bool> asBytes(height);
      for (int y = 0; y < height; ++y) {
        asBytes[y] = !(c.mixed && y % 3 == 1);
        FillRandom(samples[y], bits, asBytes[y], rng);
        FillRandom(bytes[y], 8, false, rng);  // the spare bytes stay junk
        for (int x = 0; x < width; ++x)
          for (int s = 0; s < spp; ++s)
            bytes[y][size_t(x) * c.pixelBytes + s] = samples[y][(size_t(x) * spp + s) * (bits / 8)];
      }
      const IntRect rect(3, 5, width, height);
      std::map<int32_t, std::vector<uint8_t>> results[2];
      for (int byByte = 0; byByte < 2; ++byByte) {
        RecordingAccessor dest(c.format);
        UnsharpMaskPostProcess pp(&dest);
        ASSERT_TRUE(Start(pp, c.radius, c.amount, c.grain, rect, c.format));
        for (int y = 0; y < height; ++y)
          ASSERT_TRUE(byByte && asBytes[y] ? pp.WriteRowBytes(rect.y + y, width, bytes[y].data(), c.pixelBytes)
                                           : pp.WriteRow(rect.y + y, width, samples[y].data()));
        results[byByte] = dest.rows;
      }
      ASSERT_EQ(results[0].size(), size_t(height));
      EXPECT_EQ(results[1], results[0]) << bpp << " bytes per pixel, radius " << c.radius << ", width " << width;
    }
}

MAGNORA_EVERY_SIMD_LEVEL(UnsharpMaskAtLevel);

// Bytes too few per pixel for the sample slots, or a depth other than 8 and 16 bits, are refused.
TEST(UnsharpMask, RowsAsBytesNeedTheirSampleSlots) {
  const uint8_t row[16] = {};
  RecordingAccessor dest(kArgb64);
  UnsharpMaskPostProcess pp(&dest);
  ASSERT_TRUE(pp.Init(IntRect(0, 0, 2, 2), kArgb64));
  EXPECT_FALSE(pp.WriteRowBytes(0, 2, row, 3));
  EXPECT_FALSE(pp.WriteRowBytes(0, 2, row, 0));
  EXPECT_TRUE(dest.rows.empty());
  EXPECT_TRUE(pp.WriteRowBytes(0, 2, row, 4));
}

TEST(UnsharpMask, NoGrainAndNoSharpeningPassRowsUnchanged) {
  const IntRect rect(2, 5, 9, 4);
  RecordingAccessor dest(kArgb64);
  UnsharpMaskPostProcess pp(&dest);
  ASSERT_TRUE(pp.Init(rect, kArgb64));
  EXPECT_FALSE(pp.enabled);
  EXPECT_EQ(pp.grainAmplitude, 0);
  std::mt19937 rng(3);
  std::vector<std::vector<uint8_t>> rows(4, std::vector<uint8_t>(9 * 8));
  for (auto& row : rows)
    for (auto& b : row) b = uint8_t(rng());
  RunRows(pp, rect, rows);
  ASSERT_EQ(dest.order, (std::vector<int32_t>{5, 6, 7, 8}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dest.rows[5 + i], rows[size_t(i)]);
}

TEST(UnsharpMask, GrainTouchesColourSamplesOnlyAndRepeatsExactly) {
  const IntRect rect(1, 2, 64, 3);
  std::vector<uint8_t> row(64 * 4);
  for (size_t i = 0; i < row.size(); ++i) row[i] = (i % 4 == 3) ? 255 : 128;  // opaque mid grey
  std::map<int32_t, std::vector<uint8_t>> first;
  for (int run = 0; run < 2; ++run) {
    RecordingAccessor dest(kArgb32);
    UnsharpMaskPostProcess pp(&dest);
    pp.SetGrain(0.5);
    ASSERT_TRUE(pp.Init(rect, kArgb32));
    EXPECT_EQ(pp.grainAmplitude, 128);
    RunRows(pp, rect, std::vector<std::vector<uint8_t>>(3, row));
    bool changed = false;
    for (const auto& written : dest.rows)
      for (size_t i = 0; i < written.second.size(); i += 4) {
        EXPECT_EQ(written.second[i + 3], 255);                // alpha untouched
        EXPECT_EQ(written.second[i], written.second[i + 1]);  // one noise value per pixel
        EXPECT_EQ(written.second[i], written.second[i + 2]);
        EXPECT_LE(std::abs(int(written.second[i]) - 128), 8);  // (128 x -4000) >> 16 = -8
        changed |= written.second[i] != 128;
      }
    EXPECT_TRUE(changed);
    if (run == 0)
      first = dest.rows;
    else
      EXPECT_EQ(dest.rows, first);
  }
}

}  // namespace
