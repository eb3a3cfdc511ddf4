// Gradient table, texture pyramid and the per-pixel detail of the Tessel engine.

#include "methods/detail.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <random>

#include "methods/tesselcore.h"
#include "methods/tesselsimd.h"

namespace {

std::mutex g_detailMutex;
// A portable generator: the same numbers on every platform, so noise is reproducible once seeded.
std::minstd_rand g_detailRandom;
std::shared_ptr<const std::vector<DetailGradient>> g_gradients;

}  // namespace

void SeedDetailRandom(uint32_t seed) {
  std::lock_guard<std::mutex> hold(g_detailMutex);
  g_detailRandom.seed(seed);
}

void MakeDetailGradients(std::vector<DetailGradient>* table) {
  std::lock_guard<std::mutex> hold(g_detailMutex);
  table->clear();
  table->reserve(kDetailGradientCount);
  while (int(table->size()) < kDetailGradientCount) {
    const uint32_t a = g_detailRandom();
    const uint32_t b = g_detailRandom();
    const float c = float(a % 10000) / 5000 - 1;
    const float d = float(b % 10000) / 5000 - 1;
    const float e = c * c + d * d;
    // Inside the unit circle only, and never the zero vector.
    if (e > 1 || e == 0) continue;
    const float len = std::sqrt(e);
    DetailGradient g;
    g.gx = std::llround(16384.0 * double(c / len));
    g.gy = std::llround(16384.0 * double(d / len));
    table->push_back(g);
  }
}

void BuildDetailGradients() {
  auto table = std::make_shared<std::vector<DetailGradient>>();
  MakeDetailGradients(table.get());
  std::lock_guard<std::mutex> hold(g_detailMutex);
  g_gradients = std::move(table);
}

void FreeDetailGradients() {
  std::lock_guard<std::mutex> hold(g_detailMutex);
  g_gradients.reset();
}

std::shared_ptr<const std::vector<DetailGradient>> CurrentDetailGradients() {
  {
    std::lock_guard<std::mutex> hold(g_detailMutex);
    if (g_gradients) return g_gradients;
  }
  BuildDetailGradients();
  std::lock_guard<std::mutex> hold(g_detailMutex);
  return g_gradients;
}

namespace {

// (p x q) >> 14 with an arithmetic shift.
inline int64_t Mul14(int64_t p, int64_t q) {
  return (p * q) >> 14;
}

inline int32_t CornerHash(int32_t x, int32_t y) {
  // Wrapping 32-bit arithmetic, made non-negative.
  const int32_t s = int32_t(uint32_t(14629) * uint32_t(x) + uint32_t(14633) * uint32_t(y));
  int32_t h = s % kDetailGradientCount;
  if (h < 0) h += kDetailGradientCount;
  return h;
}

// Halves a buffer: each pixel the 2 x 2 block average of the finer one, per byte; coarse rows
// [first, end).
void Average2x2(const uint8_t* fine, int fineWidth, uint8_t* coarse, int width, int first, int end) {
  const size_t fineStride = size_t(fineWidth) * 4;
  for (int y = first; y < end; ++y) {
    const uint8_t* r0 = fine + size_t(2 * y) * fineStride;
    const uint8_t* r1 = r0 + fineStride;
    uint8_t* out = coarse + size_t(y) * size_t(width) * 4;
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) {
        const int i = x * 8 + c;
        out[x * 4 + c] = uint8_t((r0[i] + r0[i + 4] + r1[i] + r1[i + 4]) >> 2);
      }
  }
}

// Replaces each coarse average by the texture energy of the finer samples beneath it:
// differences of 64 or more are strong edges and count as no texture.
void TextureEnergy(const uint8_t* fine, int fineWidth, uint8_t* coarse, int width, int first, int end) {
  const size_t fineStride = size_t(fineWidth) * 4;
  for (int y = first; y < end; ++y) {
    const uint8_t* r0 = fine + size_t(2 * y) * fineStride;
    const uint8_t* r1 = r0 + fineStride;
    uint8_t* out = coarse + size_t(y) * size_t(width) * 4;
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) {
        const int i = x * 8 + c;
        const int avg = out[x * 4 + c];
        const int d =
            std::abs(r0[i] - avg) + std::abs(r0[i + 4] - avg) + std::abs(r1[i] - avg) + std::abs(r1[i + 4] - avg);
        out[x * 4 + c] = uint8_t(d < 64 ? 4 * d : 0);
      }
  }
}

}  // namespace

int64_t GradientNoise(const DetailGradient* table, const int32_t* smoothStepTable, int phaseBits, int32_t u,
                      int32_t v) {
  const int32_t ix = u >> 14, iy = v >> 14;
  const int64_t fx = u & 16383, fy = v & 16383;
  const DetailGradient& g00 = table[CornerHash(ix, iy)];
  const DetailGradient& g10 = table[CornerHash(ix + 1, iy)];
  const DetailGradient& g01 = table[CornerHash(ix, iy + 1)];
  const DetailGradient& g11 = table[CornerHash(ix + 1, iy + 1)];
  const int shift = 14 - phaseBits;
  const int64_t sx = smoothStepTable[fx >> shift];
  const int64_t sy = smoothStepTable[fy >> shift];
  const int64_t a = fx - 16384, b = fy - 16384;
  const int64_t t00 = Mul14(Mul14(fx, g00.gx) + Mul14(fy, g00.gy), Mul14(a, b));
  const int64_t t10 = Mul14(Mul14(a, g10.gx) + Mul14(fy, g10.gy), Mul14(-b, sx));
  const int64_t t01 = Mul14(Mul14(fx, g01.gx) + Mul14(b, g01.gy), Mul14(-a, sy));
  const int64_t t11 = Mul14(Mul14(a, g11.gx) + Mul14(b, g11.gy), Mul14(sx, sy));
  return t00 + t10 + t01 + t11;
}

void BuildDetailLevels(const uint8_t* work, int width, int height, uint8_t* const levels[3], const DetailRows& forRows,
                       int firstRow) {
  int w[3], h[3], from[3];
  for (int k = 0; k < 3; ++k) {
    w[k] = width / (2 << k);
    h[k] = height / (2 << k);
    // From a multiple of 8 on, each level's rows lie over the finer level's rows built here.
    from[k] = std::min(std::max(firstRow, 0) >> (k + 1), h[k]);
  }
  // Each step's rows are independent of one another.
  auto step = [&](int k, const std::function<void(int, int)>& body) {
    const int rows = h[k] - from[k];
    auto shifted = [&](int a, int b) { body(from[k] + a, from[k] + b); };
    if (forRows)
      forRows(rows, shifted);
    else if (rows > 0)
      shifted(0, rows);
  };
  step(0, [&](int a, int b) { Average2x2(work, width, levels[0], w[0], a, b); });
  step(1, [&](int a, int b) { Average2x2(levels[0], w[0], levels[1], w[1], a, b); });
  step(2, [&](int a, int b) { Average2x2(levels[1], w[1], levels[2], w[2], a, b); });
  // Coarsest first, while the finer level still holds its averages.
  step(2, [&](int a, int b) { TextureEnergy(levels[1], w[1], levels[2], w[2], a, b); });
  step(1, [&](int a, int b) { TextureEnergy(levels[0], w[0], levels[1], w[1], a, b); });
  step(0, [&](int a, int b) { TextureEnergy(work, width, levels[0], w[0], a, b); });
}

void TesselEngine::BuildDetailPyramid(int firstRow) {
  uint8_t* const out[3] = {levels[0].data(), levels[1].data(), levels[2].data()};
  DetailRows forRows;
  if (fast)
    forRows = [this](int count, const std::function<void(int, int)>& body) {
      ForRows(
          count, [&body](int begin, int end, int) { body(begin, end); }, false, kLevelRowsGrain);
    };
  BuildDetailLevels(work->data(), winWidth, winHeight, out, forRows, firstRow);
}

void TesselEngine::AddDetail(uint8_t pixel[4], int64_t x, int64_t y) const {
  const int64_t xw = x - int64_t(winLeft) * phases;
  const int64_t yw = y - int64_t(winTop) * phases;
  const int32_t* bs = kernels.bspline.data();
  const int64_t noiseScale = int64_t(1) << (14 - phaseBits);
  int64_t acc = 0;
  for (int k = 0; k < 3; ++k) {
    const int64_t px = int64_t(levelWidth[k]) * xw / winWidth;
    const int64_t py = yw * levelHeight[k] / winHeight;
    const int column = int(px >> phaseBits) - 1;
    const int row = int(py >> phaseBits) - 1;
    const size_t stride = size_t(levelWidth[k]) * 4;
    uint8_t e[4];
    InterpolateTaps(levels[k].data() + size_t(row) * stride + size_t(column) * 4, stride, 4, bs + (px & phaseMask) * 4,
                    bs + (py & phaseMask) * 4, e);
    // One amplitude for every channel: the mean texture of the channels.
    int64_t amplitude = 0;
    for (int c = 0; c < params->channels; ++c) amplitude += int64_t(e[c]) * 64;
    amplitude >>= 2;
    // About one noise cell per output pixel at level 0, two at level 1, four at level 2.
    const int32_t u = int32_t(uint32_t(uint64_t(((zoomX * x) * noiseScale) >> k)));
    const int32_t v = int32_t(uint32_t(uint64_t(((zoomY * y) * noiseScale) >> k)));
    const int64_t n = GradientNoise(gradients->data(), kernels.smoothStep.data(), phaseBits, u, v);
    acc += (2 * n * amplitude) >> 14;
  }
  for (int c = 0; c < params->channels; ++c) {
    const int64_t v = ((int64_t(pixel[c]) << 14) + int64_t(params->detail) * acc) >> 14;
    pixel[c] = uint8_t(std::min<int64_t>(std::max<int64_t>(v, 0), 255));
  }
}

bool DetailWalkRows(const int32_t* walk, int32_t first, int32_t hashY, int32_t count, const int32_t* rows[2]) {
  // The hash sum of the first cell on row iy; the last cell's on row iy + 1 is
  // 14629 (count - 1) + 14633 more, and without a wrap in between the walk serves.
  const int32_t s0 = int32_t(uint32_t(14629) * uint32_t(first) + uint32_t(hashY));
  if (!walk || int64_t(s0) + int64_t(14629) * (count - 1) + 14633 > int64_t(INT32_MAX)) return false;
  int32_t h = s0 % kDetailGradientCount;
  if (h < 0) h += kDetailGradientCount;
  for (int t = 0; t < 2; ++t) {
    rows[t] = walk + h * kDetailWalkInverse % kDetailGradientCount;
    h = (h + 14633 % kDetailGradientCount) % kDetailGradientCount;
  }
  return true;
}
