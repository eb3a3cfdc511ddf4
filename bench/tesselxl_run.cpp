// Tessel XL: a whole run as RunTesselXl makes it, on a band of a photograph-like picture
// (2000 x 80 pixels of 8-bit RGB, enlarged 400 % to 8000 x 256) between 8-bit accessors in
// memory: batches of rows on the worker pool while the calling thread writes, with the
// AVX-512, the AVX2 or the portable kernels, and the plain path for comparison. Arguments:
// "threads" is the pool's thread count (0: the default, the core count), "simd" the highest
// instruction-set level the kernels may use (2 AVX-512, 1 AVX2, 0 portable).
//
//   magnora-bench --benchmark_filter=TesselXlRun
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/imageaccessor.h"
#include "methods/tesselxl.h"
#include "util/parallelrows.h"

#include "benchsimd.h"

namespace {

constexpr int kBandWidth = 2000, kBandHeight = 80, kScale = 4, kOutRows = 256;

// 8-bit RGB rows in memory; written rows are kept in one row buffer.
class BandAccessor : public ImageAccessor {
public:
  BandAccessor(int w, int h) : width(w), height(h) {
    format = PixelFormat(uint64_t(PixelRgb24));
    pixels.resize(size_t(w) * size_t(h) * 3);
  }
  int32_t GetWidth() override { return width; }
  int32_t GetHeight() override { return height; }
  bool ReadPixels(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void*) override {
    std::memcpy(dst, &pixels[(size_t(y) * size_t(width) + size_t(x)) * 3], size_t(count) * 3);
    return true;
  }
  bool WritePixels(int32_t, int32_t, int32_t count, const uint8_t* src, const void*) override {
    last.assign(src, src + size_t(count) * 3);
    return true;
  }
  int width, height;
  std::vector<uint8_t> pixels, last;
};

// Soft shading, a few hard-edged shapes, skin-coloured patches and sensor-like noise.
void FillBand(BandAccessor& band) {
  uint32_t seed = 7;
  for (int y = 0; y < band.height; ++y)
    for (int x = 0; x < band.width; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = int((seed >> 16) % 13) - 6;
      const bool shape = ((x / 53) + (y / 19)) % 3 == 0;
      const bool skin = (x / 211) % 4 == 1 && y > 20;
      const int rgb[3] = {skin ? 200 : 60 + x % 160, skin ? 160 : 90 + y, skin ? 130 : 140};
      for (int c = 0; c < 3; ++c) {
        int v = rgb[c] + noise + (shape ? 70 : 0);
        band.pixels[(size_t(y) * size_t(band.width) + size_t(x)) * 3 + size_t(2 - c)] =
            uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
}

void TesselXlRun(benchmark::State& state, bool reference) {
  BenchSimdLevel level(state, state.range(1));
  if (!level.ok) return;
  SetParallelThreadCount(int(state.range(0)));
  BandAccessor source(kBandWidth, kBandHeight), dest(kBandWidth * kScale, kOutRows);
  FillBand(source);
  std::vector<TesselXlTaps> columns;
  // The "Generic" preset's numbers: sharpness sqrt(90) x 0.15, edge boost 0.4, detail 0.3.
  for (auto _ : state) {
    std::atomic<int64_t> progress{0};
    RunTesselXl(source, dest, 0, 8, kBandWidth, double(kOutRows) / kScale, 0, 0, kBandWidth * kScale, kOutRows, true,
                columns, 1.423, 0.4, 0.3, progress, {}, reference);
    benchmark::DoNotOptimize(dest.last.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBandWidth * kScale * kOutRows);
  SetParallelThreadCount(0);
}
BENCHMARK_CAPTURE(TesselXlRun, Fast, false)
    ->ArgNames({"threads", "simd"})
    ->Args({1, 2})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TesselXlRun, Reference, true)
    ->ArgNames({"threads", "simd"})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
