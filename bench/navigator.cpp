// The preview navigator: the quick draw at every pan step of a 600 x 400 preview over a
// 4000 x 3000 source shown at 400 %, through the source caches as the wizard draws it; and the
// full-quality render of that 600 x 400 region with Tessel "Generic", from the moment the
// debounce fires until the whole result is shown, with the time to the first 24 rows.
//
//   magnora-bench --benchmark_filter=Navigator
#include <benchmark/benchmark.h>

#include <wx/filename.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "methods/filtertessel.h"
#include "methods/registry.h"
#include "navigator/model/duzimagenavigator.h"
#include "resize/filterdoc.h"
#include "resize/resizers.h"

namespace {

constexpr int kSourceWidth = 4000, kSourceHeight = 3000, kScale = 4;
constexpr int kPreviewWidth = 600, kPreviewHeight = 400;

// A 24-bit BMP with photograph-like content, written once into the temp folder.
std::string SourceFile() {
  static std::string path;
  if (!path.empty()) return path;
  path = std::string(wxFileName::GetTempDir().utf8_str()) + "/magnora-bench-navigator.bmp";
  FILE* f = std::fopen(path.c_str(), "wb");
  const uint32_t rowBytes = kSourceWidth * 3, size = 54 + rowBytes * kSourceHeight;
  uint8_t header[54] = {'B', 'M'};
  const auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = uint8_t(v >> (8 * i));
  };
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, kSourceWidth);
  put32(22, kSourceHeight);
  header[26] = 1;
  header[28] = 24;
  std::fwrite(header, 1, 54, f);
  std::vector<uint8_t> row(rowBytes);
  uint32_t seed = 11;
  for (int y = 0; y < kSourceHeight; ++y) {
    for (int x = 0; x < kSourceWidth; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = int((seed >> 16) % 9) - 4;
      const bool edge = ((x / 97) + (y / 61)) % 3 == 0;
      for (int c = 0; c < 3; ++c) {
        const int v = 40 + (x * (c + 1) / 31 + y / (c + 7)) % 150 + (edge ? 60 : 0) + noise;
        row[size_t(x) * 3 + size_t(c)] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
  return path;
}

int TesselIndex() {
  static FilterTessel prototype;
  static const int index = RegisterMethod(&prototype) - 1;
  return index;
}

// The navigator with real threads and the document's method rendered through a preview job,
// as the wizard's navigator does it, without windows.
class BenchNavigator : public DuzImageNavigator, public PreviewNavigator {
public:
  explicit BenchNavigator(FilterDoc* document) : m_document(document) {}
  ~BenchNavigator() override { StopRender(); }

  int32_t GetTimeMs() override {
    return int32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  void Sleep(int32_t ms) override { DuzThread::Sleep(ms > 0 ? ms : 0); }
  DuzThread* CreateThread() override {
    resizer.reset(new PreviewResizer(this));
    auto* thread = new NavigatorRenderThread(this);
    thread->Start(1);
    return thread;
  }
  void DeleteThread(DuzThread* thread) override {
    delete thread;
    if (resizer) resizer.release()->AbortAndDestroy();
  }
  bool IsThreadAlive(DuzThread* thread) override { return thread->IsRunning(); }
  void RenderRegion(kdNavSourceImage*, DuzImage& view, const IntPoint& origin) override {
    const IntRect dst(0, 0, view.width, view.height);
    const FloatRect src = ConvertRect(
        FloatRect(float(origin.x), float(origin.y), float(view.width), float(view.height)), NavTarget, NavSource);
    resizer->SetupPreview(uint32_t(view.height), &view, src, dst);
    resizer->StartJob(m_document, nullptr);
  }
  bool IsAborted() override { return DuzImageNavigator::IsAborted(); }
  PixelFormat GetPreviewFormat() override { return GetPreviewBuffer().format; }
  void OnRenderProgress(int32_t, double) override {}
  using DuzImageNavigator::OnRenderProgress;

  std::unique_ptr<PreviewResizer> resizer;

private:
  FilterDoc* m_document;
};

struct Scene {
  ResampleJobMain document;
  std::unique_ptr<BenchNavigator> navigator;

  Scene() {
    TesselIndex();
    document.SetSourceFile(wxString::FromUTF8(SourceFile().c_str()));
    document.SetPixelWidth(UnitPercent, kScale * 100);
    std::unique_ptr<Filter> method(CreateMethod(TesselIndex()));
    document.SetMethod(method.get());
    navigator.reset(new BenchNavigator(&document));
    mgNavSourceImage adapter(document.GetSourceImage());
    navigator->SetSource(&adapter, kSourceWidth * kScale, kSourceHeight * kScale, true, true);
    navigator->SetNavigationSize(149, 100);
    navigator->SetPreviewSize(kPreviewWidth, kPreviewHeight);
  }
};

// One pan step of a few pixels: the render is stopped and the preview redrawn at once from the
// source. Counter "reallocated": steps after which the preview picture had moved in memory.
void NavigatorQuickDrawPan(benchmark::State& state) {
  Scene scene;
  BenchNavigator& nav = *scene.navigator;
  const double step = 3.0 / (kSourceWidth * kScale);
  double x = 0.3;
  int64_t reallocated = 0;
  for (auto _ : state) {
    const uint8_t* before = nav.GetPreviewImage().bits;
    x += step;
    if (x > 0.7) x = 0.3;
    nav.SetCenter(x, 0.5);
    if (nav.GetPreviewImage().bits != before) ++reallocated;
  }
  state.counters["reallocated"] = double(reallocated);
}
BENCHMARK(NavigatorQuickDrawPan)->Unit(benchmark::kMillisecond);

// From the debounce firing (StartRender) until the whole region is shown; counter
// "first_rows_ms": until the job reports 24 finished rows.
void NavigatorFullRender(benchmark::State& state) {
  Scene scene;
  BenchNavigator& nav = *scene.navigator;
  double firstRows = 0;
  int runs = 0;
  double x = 0.4;
  for (auto _ : state) {
    state.PauseTiming();
    x += 0.01;
    nav.SetCenter(x, 0.5);  // a new region each run, so the preview cache holds nothing for it
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    nav.StartRender();
    bool sawRows = false;
    while (nav.GetRenderStatus() == DuzImageNavigator::RenderRunning) {
      float overall = 0, pass = 0;
      if (!sawRows && nav.resizer && nav.resizer->GetProgress(overall, pass) && pass * kPreviewHeight >= 24) {
        sawRows = true;
        firstRows += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      }
    }
    nav.Tick();  // shows the whole result and collects the thread
    ++runs;
  }
  state.counters["first_rows_ms"] = runs ? firstRows / runs : 0;
}
BENCHMARK(NavigatorFullRender)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
