// Micro-benchmarks of the hot kernels of a resize, on picture-sized rows:
//   Tessel: a whole window load (edge map, envelopes, anti-aliasing), one window step, one
//           output row of the Tessel sampler;
//   Tessel XL: one output row;
//   unsharp mask: one row of 16-bit working pixels (vectorised and reference paths);
//   the pipeline around the methods: 8 -> 16-bit source row conversion, 16 -> 8-bit output row
//           conversion, and one row into the JPEG encoder at quality 100.
// The argument "threads" is the worker pool's thread count (0: the default, the core count).
//
//   magnora-bench --benchmark_filter=Tessel
#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "formats/codec.h"
#include "formats/registry.h"
#include "image/duzimage.h"
#include "image/imageaccessor.h"
#include "image/imageaccessorimage.h"
#include "methods/filtertessel.h"
#include "methods/grain.h"
#include "methods/registry.h"
#include "methods/tesselcore.h"
#include "methods/tesselxl.h"
#include "methods/unsharpmask.h"
#include "util/duzfile.h"
#include "util/parallelrows.h"

#include "benchsimd.h"
#include "util/wxduzfile.h"

namespace {

// The output width of the 400 % enlargement of a 2000 x 1500 photograph.
constexpr int kOutWidth = 8000;
constexpr int kSrcWidth = 2000;
constexpr int kSrcHeight = 1500;

// A deterministic photograph-like texture: shading, edges and noise.
uint8_t TextureAt(int x, int y, int c, uint32_t noise) {
  int v = (x * 3 + y * 2) % 200 + ((x / 97 + y / 61) % 2 ? 40 : 0) + int(noise % 21) - 10 + 15 * c;
  return uint8_t(std::min(std::max(v, 0), 255));
}

struct Picture {
  int width, height;
  std::vector<uint8_t> pixels;  // 4 bytes per pixel
  Picture(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h) * 4) {
    uint32_t s = 12345;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        s = s * 1103515245u + 12345u;
        for (int c = 0; c < 4; ++c)
          pixels[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)] = TextureAt(x, y, c, s >> 16);
      }
  }
};

const Picture& SourcePicture() {
  static const Picture picture(kSrcWidth, kSrcHeight);
  return picture;
}

// Applies thread counts given as the benchmark's first argument.
class ThreadArg {
public:
  explicit ThreadArg(const benchmark::State& state) { SetParallelThreadCount(int(state.range(0))); }
  ~ThreadArg() { SetParallelThreadCount(0); }
};

// ---- Tessel ----

// The core's outside world over the in-memory picture; output rows are dropped.
class PictureParams : public TesselParams {
public:
  // An enlargement of the picture by `scale`.
  explicit PictureParams(const Picture& p, double scale = 4) : picture(p) {
    channels = 3;
    srcWidth = float(p.width);
    srcHeight = float(p.height);
    dstWidth = int32_t(p.width * scale + 0.5);
    dstHeight = int32_t(p.height * scale + 0.5);
  }
  void SetSourceWindow(int x, int y, int width, int) override {
    winX = x;
    winY = y;
    winW = width;
  }
  bool ReadSourceRow(int index, uint8_t* dst) override {
    const int sy = std::min(std::max(index + winY, 0), picture.height - 1);
    for (int i = 0; i < winW; ++i) {
      const int sx = std::min(std::max(winX + i, 0), picture.width - 1);
      const uint8_t* p = picture.pixels.data() + (size_t(sy) * size_t(picture.width) + size_t(sx)) * 4;
      for (int c = 0; c < 4; ++c) dst[i * 4 + c] = c < channels ? p[c] : 0;
    }
    return true;
  }
  bool WriteOutputRow(int, const uint8_t*) override { return true; }

  const Picture& picture;
  int winX = 0, winY = 0, winW = 0;
};

// The registered Tessel method, for its presets.
int TesselIndex() {
  static FilterTessel prototype;
  static const int index = RegisterMethod(&prototype) - 1;
  return index;
}

// Parameters of a Tessel preset for the 400 % enlargement.
void ApplyPreset(const char* name, PictureParams& params) {
  const int index = TesselIndex();
  std::unique_ptr<Filter> method(CreateMethod(index));
  mgMethodPreset* preset = FindPreset(index, name);
  if (!method || !preset) return;
  for (int i = 0; i < preset->GetValueCount(); ++i) method->SetFrom(i, preset->values[size_t(i)]);
  static_cast<FilterTessel*>(method.get())->ApplySettings(&params);
}

// An engine set up as its run would be, with the window's geometry of Run.
struct TesselBench {
  PictureParams params;
  TesselEngine engine;
  std::vector<int64_t> xs;
  std::vector<uint8_t> out;
  int64_t y0 = 0, stepY = 0;
  int shift = 0;
  bool ok = false;

  explicit TesselBench(const char* preset, double scale = 4) : params(SourcePicture(), scale), engine(&params) {
    ApplyPreset(preset, params);
    BuildSharedTables();
    if (!engine.Setup()) return;
    const TesselParams& p = params;
    engine.winLeft = int32_t(std::floor(p.srcX)) - 32;
    engine.rowOffset = int32_t(std::floor(p.srcY)) - 32;
    params.SetSourceWindow(engine.winLeft, engine.rowOffset, engine.winWidth, int(64 + p.srcHeight));
    const int phases = engine.phases;
    const double ratioX = p.srcWidth / double(p.dstWidth), ratioY = p.srcHeight / double(p.dstHeight);
    const int64_t x0 = int64_t(std::round(phases * (p.srcX + (ratioX - 1) * 0.5)));
    y0 = int64_t(std::round(phases * (p.srcY + (ratioY - 1) * 0.5)));
    shift = engine.phaseBits - 4;
    const int64_t stepX = (int64_t(std::round(double(phases) * p.srcWidth)) << shift) / p.dstWidth;
    stepY = (int64_t(std::round(double(phases) * p.srcHeight)) << shift) / p.dstHeight;
    xs.resize(size_t(p.dstWidth));
    for (int32_t c = 0; c < p.dstWidth; ++c) xs[size_t(c)] = x0 + ((int64_t(c) * stepX) >> shift);
    out.assign(size_t(p.dstWidth) * 4, 0);
    ok = true;
  }
  ~TesselBench() { FreeSharedTables(); }

  // Source position (1/N pixels) of output row r, and the window that row needs loaded.
  int64_t RowY(int r) const { return y0 + ((int64_t(r) * stepY) >> shift); }
  int RowSource(int r) const { return int(RowY(r) >> engine.phaseBits); }
};

// A whole window (every row new) with edge map, envelopes and anti-aliasing. The window only
// moves down; forgetting where it stands makes the next request load it whole.
void TesselWindowLoad(benchmark::State& state) {
  ThreadArg threads(state);
  TesselBench bench("Text");
  if (!bench.ok) return state.SkipWithError("engine setup failed");
  const int flags = WindowEdges | WindowEnvelopes | WindowAntiAlias;
  const int row = 700;
  for (auto _ : state) {
    bench.engine.winTop = -bench.engine.winHeight - 64;
    bench.engine.LoadWindow(row - 32, row + 32, flags);
    benchmark::ClobberMemory();
  }
  state.counters["rows/s"] =
      benchmark::Counter(double(state.iterations()) * bench.engine.winHeight, benchmark::Counter::kIsRate);
}
BENCHMARK(TesselWindowLoad)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The window moving down by one source row, as it does every fourth output row at 400 %.
void TesselWindowStep(benchmark::State& state) {
  ThreadArg threads(state);
  TesselBench bench("Text");
  if (!bench.ok) return state.SkipWithError("engine setup failed");
  const int flags = WindowEdges | WindowEnvelopes | WindowAntiAlias | WindowDetail;
  int row = 40;
  bench.engine.LoadWindow(row - 32, row + 32, flags);
  for (auto _ : state) {
    if (++row > kSrcHeight - 40) {
      state.PauseTiming();
      row = 40;
      bench.engine.winTop = -bench.engine.winHeight - 64;
      bench.engine.LoadWindow(row - 32, row + 32, flags);
      state.ResumeTiming();
    }
    bench.engine.LoadWindow(row - 32, row + 32, flags);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(TesselWindowStep)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// One output row (8000 pixels) of the Tessel sampler, with the preset's detail.
void TesselRow(benchmark::State& state, const char* preset) {
  ThreadArg threads(state);
  TesselBench bench(preset);
  if (!bench.ok) return state.SkipWithError("engine setup failed");
  const int r = 2001;
  const int source = bench.RowSource(r);
  bench.engine.LoadWindow(source - 32, source + 32, 15);
  const int64_t y = bench.RowY(r);
  for (auto _ : state) {
    bench.engine.ComputeSpan(y, bench.xs.data(), 0, bench.params.dstWidth, bench.out.data());
    benchmark::DoNotOptimize(bench.out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * bench.params.dstWidth);
}
BENCHMARK_CAPTURE(TesselRow, Generic, "Generic")->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TesselRow, Text, "Text")->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One output row by the fast path on one thread: the sampler alone ("detail" 0) or with the
// preset's detail, at an instruction-set level ("simd" 2: AVX-512, 1: AVX2, 0: portable), at
// 400 % (8000 pixels; "scale" in hundredths) and other scales.
void TesselRowFast(benchmark::State& state) {
  ThreadArg threads(state);
  BenchSimdLevel level(state, state.range(1));
  if (!level.ok) return;
  TesselBench bench("Generic", double(state.range(3)) / 100);
  if (!state.range(2)) bench.params.detail = 0;
  if (!bench.ok) return state.SkipWithError("engine setup failed");
  const int r = 2001;
  const int source = bench.RowSource(r);
  bench.engine.PrepareFastPath(bench.xs.data(), bench.params.dstWidth);
  bench.engine.LoadWindow(source - 32, source + 32, 15);
  TesselScratch scratch;
  const int64_t y = bench.RowY(r);
  for (auto _ : state) {
    bench.engine.ComputeSpanFast(y, bench.xs.data(), 0, bench.params.dstWidth, bench.out.data(), scratch);
    benchmark::DoNotOptimize(bench.out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * bench.params.dstWidth);
}
BENCHMARK(TesselRowFast)
    ->ArgNames({"threads", "simd", "detail", "scale"})
    ->Args({1, 2, 0, 400})
    ->Args({1, 1, 0, 400})
    ->Args({1, 2, 1, 400})
    ->Args({1, 1, 1, 400})
    ->Args({1, 2, 1, 200})
    ->Args({1, 2, 1, 237})
    ->Args({1, 2, 1, 600})
    ->Args({1, 2, 0, 600})
    ->Unit(benchmark::kMicrosecond);

// ---- Tessel XL ----

void TesselXlRowBench(benchmark::State& state) {
  ThreadArg threads(state);
  const Picture& picture = SourcePicture();
  const int samples = 3;
  // Seven source rows of RGB bytes around row 700.
  std::vector<std::vector<uint8_t>> rows(7, std::vector<uint8_t>(size_t(picture.width) * samples));
  std::vector<const uint8_t*> rowPointers;
  for (int k = 0; k < 7; ++k) {
    for (int x = 0; x < picture.width; ++x)
      for (int c = 0; c < samples; ++c)
        rows[size_t(k)][size_t(x) * samples + size_t(c)] =
            picture.pixels[(size_t(697 + k) * size_t(picture.width) + size_t(x)) * 4 + size_t(c)];
    rowPointers.push_back(rows[size_t(k)].data());
  }
  const double scale = 4;
  const TesselXlParams params = TesselXlMakeParams(1.0, 0.5, 0.5, scale);
  std::vector<TesselXlTaps> columns(kOutWidth);
  for (int c = 0; c < kOutWidth; ++c) TesselXlMakeTaps((c + 0.5) / scale - 0.5, params.c, columns[size_t(c)]);
  TesselXlTaps rowTaps;
  TesselXlMakeTaps((2801 + 0.5) / scale - 0.5, params.c, rowTaps);
  TesselXlRow row;
  row.rows = rowPointers.data();
  row.left = 0;
  row.rowWidth = picture.width;
  row.samples = samples;
  row.colourChannels = samples;
  row.skin[0] = 0;
  row.skin[1] = 1;
  row.skin[2] = 2;
  row.rowTaps = &rowTaps;
  row.columns = columns.data();
  row.width = kOutWidth;
  std::vector<uint8_t> out(size_t(kOutWidth) * samples);
  for (auto _ : state) {
    TesselXlComputeRow(params, row, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kOutWidth);
}
BENCHMARK(TesselXlRowBench)->Name("TesselXlRow")->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// ---- Unsharp mask ----

// Discards every row.
class NullAccessor : public ImageAccessor {
public:
  explicit NullAccessor(const PixelFormat& f) { format = f; }
  int32_t GetWidth() override { return kOutWidth; }
  int32_t GetHeight() override { return 1 << 20; }
  bool ReadPixels(int32_t, int32_t, int32_t, uint8_t*, const void*) override { return false; }
  bool WritePixels(int32_t, int32_t, int32_t, const uint8_t*, const void*) override { return true; }
};

// Rows of 16-bit RGB working pixels made from 8-bit values (x 257), as the methods deliver them.
std::vector<std::vector<uint8_t>> WorkingRows(int count) {
  std::vector<std::vector<uint8_t>> rows(size_t(count), std::vector<uint8_t>(size_t(kOutWidth) * 6));
  const Picture& picture = SourcePicture();
  for (int k = 0; k < count; ++k)
    for (int x = 0; x < kOutWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        const uint16_t v =
            uint16_t(picture.pixels[(size_t(300 + k) * size_t(picture.width) + size_t(x / 4)) * 4 + size_t(c)] * 257);
        std::memcpy(&rows[size_t(k)][(size_t(x) * 3 + size_t(c)) * 2], &v, 2);
      }
  return rows;
}

// One row through WriteRow (ring, filter, output), with the settings of a preset; with `bytes`,
// through WriteRowBytes from four-byte pixels, as Tessel hands its rows over.
void UnsharpMaskRow(benchmark::State& state, double radius, double amount, bool bytes) {
  ThreadArg threads(state);
  const PixelFormat format{uint64_t(PixelBgr48)};
  NullAccessor dest(format);
  UnsharpMaskPostProcess post(&dest);
  post.SetRadius(radius);
  post.SetAmount(amount);
  const int height = 1 << 20;
  if (!post.Init(IntRect(0, 0, kOutWidth, height), format)) return state.SkipWithError("Init failed");
  const auto rows = WorkingRows(16);
  std::vector<std::vector<uint8_t>> pixels(16, std::vector<uint8_t>(size_t(kOutWidth) * 4));
  for (size_t k = 0; k < 16; ++k)
    for (size_t x = 0; x < size_t(kOutWidth); ++x)
      for (size_t c = 0; c < 3; ++c) pixels[k][x * 4 + c] = rows[k][(x * 3 + c) * 2];
  int row = 0;
  for (auto _ : state) {
    if (bytes)
      post.WriteRowBytes(row, kOutWidth, pixels[size_t(row % 16)].data(), 4);
    else
      post.WriteRow(row, kOutWidth, rows[size_t(row % 16)].data());
    ++row;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kOutWidth);
}
BENCHMARK_CAPTURE(UnsharpMaskRow, Generic, 2.5, 1.0, false)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(UnsharpMaskRow, GenericBytes, 2.5, 1.0, true)
    ->ArgName("threads")
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(UnsharpMaskRow, Text, 3.5, 3.0, false)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);

// Grain on one 16-bit RGB row (Tessel XL's presets add grain).
void AddGrainRow(benchmark::State& state) {
  const auto rows = WorkingRows(1);
  std::vector<uint8_t> out(rows[0].size());
  int32_t seed = 0;
  for (auto _ : state) {
    AddGrain(rows[0].data(), out.data(), kOutWidth, 16, 3, 6, 1 << 14, seed);
    seed += 139;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kOutWidth);
}
BENCHMARK(AddGrainRow)->Unit(benchmark::kMicrosecond);

// The filter alone: the dispatched path at the instruction set of the argument (2 AVX-512, 1 AVX2,
// 0 portable; skipped where the processor lacks it), against the plain reference.
void UnsharpMaskFilter(benchmark::State& state, bool reference) {
  BenchSimdLevel level(state, reference ? 0 : state.range(0));
  if (!level.ok) return;
  const PixelFormat format{uint64_t(PixelBgr48)};
  NullAccessor dest(format);
  UnsharpMaskPostProcess post(&dest);
  post.SetRadius(2.5);
  post.SetAmount(1.0);
  if (!post.Init(IntRect(0, 0, kOutWidth, 100), format)) return state.SkipWithError("Init failed");
  const auto rows = WorkingRows(post.n);
  // Padded ring rows as WriteRow makes them.
  const size_t bpp = 6;
  std::vector<std::vector<uint8_t>> ring(size_t(post.n), std::vector<uint8_t>(size_t(kOutWidth + 2 * post.pad) * bpp));
  std::vector<const uint8_t*> pointers;
  for (int k = 0; k < post.n; ++k) {
    auto& dst = ring[size_t(k)];
    std::memcpy(dst.data() + size_t(post.pad) * bpp, rows[size_t(k)].data(), size_t(kOutWidth) * bpp);
    for (int i = 0; i < post.pad; ++i) {
      std::memcpy(dst.data() + size_t(i) * bpp, rows[size_t(k)].data(), bpp);
      std::memcpy(dst.data() + size_t(post.pad + kOutWidth + i) * bpp,
                  rows[size_t(k)].data() + size_t(kOutWidth - 1) * bpp, bpp);
    }
    pointers.push_back(dst.data());
  }
  std::vector<uint8_t> out(size_t(kOutWidth) * bpp);
  for (auto _ : state) {
    if (reference)
      post.FilterRowReference(pointers.data(), kOutWidth, out.data());
    else
      post.FilterRow(pointers.data(), kOutWidth, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kOutWidth);
}
BENCHMARK_CAPTURE(UnsharpMaskFilter, Dispatched, false)
    ->ArgName("simd")
    ->Arg(2)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(UnsharpMaskFilter, Reference, true)->Unit(benchmark::kMicrosecond);

// ---- Around the methods ----

// One call of the worker pool over a trivial body: the cost of handing work to the threads.
void ParallelRowsCall(benchmark::State& state) {
  ThreadArg threads(state);
  std::vector<int> sink(size_t(ParallelSlotCount()) * 16);
  for (auto _ : state) {
    ParallelRowsSlots(64, [&](int begin, int end, int slot) { sink[size_t(slot) * 16] += end - begin; });
    benchmark::ClobberMemory();
  }
}
BENCHMARK(ParallelRowsCall)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// One 8-bit RGB (bytes R, G, B) source row widened to the 16-bit working format (what the source accessor does).
void SourceRowToWorking(benchmark::State& state) {
  std::vector<uint8_t> row(size_t(kSrcWidth) * 3, 77), out(size_t(kSrcWidth) * 6);
  DuzImage view(row.data(), kSrcWidth, 1, int32_t(row.size()), PixelFormat(uint64_t(PixelBgr24)));
  const PixelFormat working{uint64_t(PixelBgr48)};
  if (!ReadImageRun(view, 0, 0, kSrcWidth, out.data(), working)) return state.SkipWithError("conversion failed");
  for (auto _ : state) {
    ReadImageRun(view, 0, 0, kSrcWidth, out.data(), working);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSrcWidth);
}
BENCHMARK(SourceRowToWorking)->Unit(benchmark::kMicrosecond);

// One 16-bit working output row narrowed to the JPEG encoder's 24-bit RGB.
void WorkingToEncoderRow(benchmark::State& state) {
  const auto rows = WorkingRows(1);
  std::vector<uint8_t> out(size_t(kOutWidth) * 3);
  DuzImage view(out.data(), kOutWidth, 1, int32_t(out.size()), PixelFormat(uint64_t(PixelBgr24)));
  const PixelFormat working{uint64_t(PixelBgr48)};
  if (!WriteImageRun(view, 0, 0, kOutWidth, rows[0].data(), working)) return state.SkipWithError("conversion failed");
  for (auto _ : state) {
    WriteImageRun(view, 0, 0, kOutWidth, rows[0].data(), working);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kOutWidth);
}
BENCHMARK(WorkingToEncoderRow)->Unit(benchmark::kMicrosecond);

// One 8000-pixel RGB row into the JPEG encoder at quality 100 (a 48000-row picture, so the
// stream never ends within the measurement).
void JpegEncodeRow(benchmark::State& state) {
  const std::string path = "/tmp/magnora-bench-" + std::to_string(getpid()) + ".jpg";
  wxDuzFileSys files;
  DuzFile* file = files.Create(string(path.c_str()), 0, 0);
  FormatEncoder* encoder = NewEncoderForExtension("jpg");
  ImageInfo info;
  info.width = kOutWidth;
  info.height = 48000;
  info.xRes = info.yRes = 300;
  info.SetPixelFormat(PixelFormat(uint64_t(PixelBgr24)));
  if (!file || !encoder || !OpenEncoder(encoder, file, info)) {
    if (encoder) DeleteEncoder(encoder);
    unlink(path.c_str());
    return state.SkipWithError("JPEG encoder could not be opened");
  }
  // 64 different rows of the texture, so the entropy coder sees picture-like blocks.
  const auto working = WorkingRows(64);
  std::vector<std::unique_ptr<PixelRow>> rows;
  for (const auto& w : working) {
    rows.emplace_back(new PixelRow(kOutWidth, PixelFormat(uint64_t(PixelBgr24))));
    DuzImage view(rows.back()->data, kOutWidth, 1, int32_t(rows.back()->GetByteCount()), rows.back()->format);
    WriteImageRun(view, 0, 0, kOutWidth, w.data(), PixelFormat(uint64_t(PixelBgr48)));
  }
  int written = 0;
  for (auto _ : state) {
    if (written + 1 >= int(info.height)) break;
    if (!WriteNextRow(encoder, *rows[size_t(written % 64)])) {
      state.SkipWithError("the encoder failed");
      break;
    }
    ++written;
  }
  encoder->m_state = FormatBase::Failed;  // no end of picture, no metadata
  CloseEncoder(encoder);
  DeleteEncoder(encoder);
  unlink(path.c_str());
  state.SetItemsProcessed(int64_t(written) * kOutWidth);
}
BENCHMARK(JpegEncodeRow)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  wxInitializer toolkit(argc, argv);
  RegisterAllCodecs();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  UnregisterAll();
  ClearCodecs();
  return 0;
}
