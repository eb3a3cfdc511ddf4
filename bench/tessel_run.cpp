// Tessel: whole runs of the core on a band of a photograph-like picture (2000 x 96 source
// pixels, enlarged 400 % to 8000 x 256 rows), with the parameters of the presets "Generic"
// (detail on), "Photo - Detailed" and "Text" (anti-aliasing on): the fast path with the AVX2 or
// the portable kernels, with one or all threads, and the plain reference path. Output rows are
// dropped. Arguments: "threads" is the pool's thread count (0: the default, the core count),
// "simd" is the widest kernels allowed (2: AVX-512, 1: AVX2, 0: the portable ones).
//
//   magnora-bench --benchmark_filter=TesselRun
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "methods/detail.h"
#include "methods/tesselcore.h"
#include "util/parallelrows.h"

#include "benchsimd.h"

namespace {

constexpr int kWidth = 2000, kHeight = 96, kScale = 4, kOutRows = 256;

// Shading, hard-edged blocks, fine texture and noise, 3 channels.
std::vector<uint8_t> MakeBand() {
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, 0);
  uint32_t seed = 11;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = int(seed >> 28) - 8;
      const bool block = ((x / 41) + (y / 23)) % 4 == 0;
      const int texture = ((x * 7) ^ (y * 5)) % 23;
      for (int c = 0; c < 3; ++c) {
        const int v = (x / 9 + y * 2 + 40 * c) % 180 + (block ? 60 : 0) + texture + noise;
        pixels[(size_t(y) * kWidth + size_t(x)) * 4 + size_t(c)] = uint8_t(std::min(std::max(v, 0), 255));
      }
    }
  return pixels;
}

class BandParams : public TesselParams {
public:
  explicit BandParams(const std::vector<uint8_t>& p) : pixels(p) {
    channels = 3;
    srcWidth = kWidth;
    srcY = 0;
    srcHeight = float(kOutRows) / kScale;
    dstWidth = kWidth * kScale;
    dstHeight = kOutRows;
  }
  void SetSourceWindow(int x, int y, int width, int) override {
    winX = x;
    winY = y;
    winW = width;
  }
  bool ReadSourceRow(int index, uint8_t* dst) override {
    const int sy = std::min(std::max(index + winY, 0), kHeight - 1);
    for (int i = 0; i < winW; ++i) {
      const int sx = std::min(std::max(winX + i, 0), kWidth - 1);
      const uint8_t* p = pixels.data() + (size_t(sy) * kWidth + size_t(sx)) * 4;
      std::copy(p, p + 4, dst + size_t(i) * 4);
    }
    return true;
  }
  bool WriteOutputRow(int, const uint8_t*) override { return true; }

  const std::vector<uint8_t>& pixels;
  int winX = 0, winY = 0, winW = 0;
};

// The core parameters that the method's settings give for the presets (strength, sensitivity,
// detail, anti-aliasing: see FilterTessel::ApplySettings).
struct Preset {
  float gradient, laplace, cone;
  int detail;
  bool antiAlias;
};
const Preset kGeneric = {0.49370f, 0.375f, 0.2304f, 2, false};
const Preset kDetailed = {0.63427f, 0.53625f, 0.0784f, 2, false};
const Preset kText = {1, 1, 0, 0, true};

void TesselRun(benchmark::State& state, Preset preset, bool reference) {
  BenchSimdLevel level(state, state.range(1));
  if (!level.ok) return;
  SetParallelThreadCount(int(state.range(0)));
  SetTesselReferencePath(reference);
  static const std::vector<uint8_t> band = MakeBand();
  SeedDetailRandom(5);
  BuildSharedTables();
  for (auto _ : state) {
    BandParams params(band);
    params.gradientWeight = preset.gradient;
    params.laplaceWeight = preset.laplace;
    params.coneSlope = preset.cone;
    params.detail = preset.detail;
    params.antiAlias = preset.antiAlias ? 1 : 0;
    if (!RunTessel(&params, TesselSampler)) return state.SkipWithError("run refused");
  }
  FreeSharedTables();
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kScale * kOutRows);
  SetParallelThreadCount(0);
  SetTesselReferencePath(false);
}

#define TESSEL_RUN(name, preset)                              \
  BENCHMARK_CAPTURE(TesselRun, name##Fast, preset, false)     \
      ->ArgNames({"threads", "simd"})                         \
      ->Args({1, 2})                                          \
      ->Args({0, 2})                                          \
      ->Args({1, 1})                                          \
      ->Args({1, 0})                                          \
      ->Unit(benchmark::kMillisecond);                        \
  BENCHMARK_CAPTURE(TesselRun, name##Reference, preset, true) \
      ->ArgNames({"threads", "simd"})                         \
      ->Args({1, 0})                                          \
      ->Unit(benchmark::kMillisecond)

TESSEL_RUN(Generic, kGeneric);
TESSEL_RUN(PhotoDetailed, kDetailed);
TESSEL_RUN(Text, kText);

}  // namespace
