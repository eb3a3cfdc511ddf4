// Tessel XL runs through accessors: the method with its presets, the 8-bit views, the run's
// row loop (stopping, empty rectangles), the preview cache during a run, golden outputs, and
// the fast paths (portable and AVX2 kernels, one or several threads) against the plain path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image/imageaccessor.h"
#include "image/previewcache.h"
#include "methods/filtertesselxl.h"
#include "methods/mphview.h"
#include "methods/registry.h"
#include "methods/grain.h"
#include "methods/tesselxl.h"
#include "methods/tesselxltiles.h"
#include "methods/unsharpmask.h"
#include "support/simdlevels.h"
#include "util/parallelrows.h"

#include "methods/memaccessor.h"

namespace {

class Registered : public ::testing::Environment {
public:
  void SetUp() override { index = RegisterMethod(&prototype) - 1; }
  void TearDown() override { UnregisterAll(); }
  FilterTesselXl prototype;
  int index = -1;
};
Registered* g_registry = static_cast<Registered*>(::testing::AddGlobalTestEnvironment(new Registered));

const char* const kPresetNames[] = {"Generic", "Photo - Soft", "Photo - Detailed", "Graphics", "Reduce noise/artifacts",
                                    "Text",    "Downsize"};

// A working method object with a preset loaded, grain switched off.
std::unique_ptr<FilterTesselXl> MakeMethod(const char* preset) {
  std::unique_ptr<FilterTesselXl> f(static_cast<FilterTesselXl*>(CreateMethod(g_registry->index)));
  const mgMethodPreset* p = FindPreset(g_registry->index, wxString::FromUTF8(preset));
  EXPECT_NE(p, nullptr) << preset;
  if (p)
    for (int i = 0; i < p->GetValueCount(); ++i) f->SetFrom(i, p->values[i]);
  f->SetValue(5, 0.0f);  // "de"
  return f;
}

bool Resample(Filter& f, MemAccessor& src, MemAccessor& dst, bool cache = false, uint32_t key = 0) {
  return f.Process(&src, FloatRect(0, 0, src.width, src.height), &dst, IntRect(0, 0, dst.width, dst.height), nullptr,
                   cache, key);
}

TEST(FilterTesselXl, DescriptionAndPresets) {
  FilterTesselXl f;
  EXPECT_EQ(f.GetTypeCode(), MakeTypeCode('t', 's', 'x', 'l'));
  EXPECT_EQ(f.GetName(), "Tessel XL");
  EXPECT_EQ(f.GetKey(), "tesselxl");
  const DynList<FilterSettingInfo>* infos = GetSettingInfos(g_registry->index);
  ASSERT_NE(infos, nullptr);
  ASSERT_EQ(infos->GetCount(), 8);
  const char* keys[8] = {"nousm", "in", "ra", "", "sh", "de", "eb", "db"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ((*infos)[i]->key, keys[i]) << i;
  EXPECT_EQ((*infos)[3]->kind, SettingGroupHeading);

  const std::vector<mgMethodPreset*> presets = ListedPresets(g_registry->index);
  ASSERT_EQ(presets.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(presets[i]->name, kPresetNames[i]);
  // "Generic": unsharp masking and its two numbers are present but switched off.
  EXPECT_EQ(presets[0]->GetValueState(0), 0);
  EXPECT_EQ(presets[0]->GetValueState(2), 0);
  EXPECT_FLOAT_EQ(presets[0]->GetValue(2), 2.5f);
  EXPECT_EQ(presets[0]->GetValueState(4), 1);
  EXPECT_FLOAT_EQ(presets[0]->GetValue(4), 90);
  // "Photo - Detailed" sharpens.
  EXPECT_TRUE(presets[2]->GetBool("nousm"));
  EXPECT_FLOAT_EQ(presets[2]->GetFloat("db"), 45);
  EXPECT_FALSE(presets[3]->GetBool("nousm"));
  // A new object starts from "Generic".
  std::unique_ptr<Filter> made(CreateMethod(g_registry->index));
  EXPECT_FLOAT_EQ(made->GetFloat("eb"), 40);
}

TEST(FilterTesselXl, UniformImagesKeepTheirLevel) {
  struct Size {
    int sw, sh, dw, dh;
  } sizes[] = {{7, 5, 14, 10}, {7, 5, 21, 15}, {9, 7, 16, 12}, {12, 9, 6, 5}};
  for (const char* preset : kPresetNames)
    for (const Size& z : sizes)
      for (int level : {0, 1, 77, 128, 254, 255}) {
        MemAccessor src(z.sw, z.sh, PixelRgb48), dst(z.dw, z.dh, PixelRgb48);
        for (int y = 0; y < z.sh; ++y)
          for (int x = 0; x < z.sw; ++x)
            for (int s = 0; s < 3; ++s) src.Set(x, y, s, level);
        std::unique_ptr<FilterTesselXl> f = MakeMethod(preset);
        ASSERT_TRUE(Resample(*f, src, dst));
        for (int y = 0; y < z.dh; ++y)
          for (int x = 0; x < z.dw; ++x)
            for (int s = 0; s < 3; ++s)
              ASSERT_EQ(dst.Byte(x, y, s), level) << preset << " " << z.dw << "x" << z.dh << " at " << x << "," << y;
        EXPECT_FLOAT_EQ(f->GetProgress(), 1.0f);
      }
}

TEST(FilterTesselXl, SharpnessSettingChoosesTheBaseInterpolation) {
  // A grey ramp 200 … 212 with slope 4 between flat parts, enlarged 2x: no window spans more
  // than 8 levels, so every output is the base interpolation. Hand-computed values at the
  // output columns 6, 7, 8 and 12 (x = 2.75, 3.25, 3.75, 5.75).
  const int values[9] = {200, 200, 200, 200, 204, 208, 212, 212, 212};
  struct Case {
    float sharpness;
    int expect[4];
  } cases[] = {{100, {199, 200, 202, 211}}, {0, {200, 201, 203, 210}}};
  for (const Case& c : cases) {
    MemAccessor src(9, 3, PixelGray16), dst(18, 6, PixelGray16);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 9; ++x) src.Set(x, y, 0, values[x]);
    std::unique_ptr<FilterTesselXl> f = MakeMethod("Generic");
    f->SetValue(4, c.sharpness);
    ASSERT_TRUE(Resample(*f, src, dst));
    for (int y = 0; y < 6; ++y) {
      EXPECT_EQ(dst.Byte(6, y, 0), c.expect[0]) << c.sharpness;
      EXPECT_EQ(dst.Byte(7, y, 0), c.expect[1]) << c.sharpness;
      EXPECT_EQ(dst.Byte(8, y, 0), c.expect[2]) << c.sharpness;
      EXPECT_EQ(dst.Byte(12, y, 0), c.expect[3]) << c.sharpness;
    }
  }
}

// A small photograph-like picture: gradients, a hard edge, a skin-tone patch and noise.
void Picture(MemAccessor& a, uint32_t seed) {
  uint32_t r = seed;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      r = r * 1103515245u + 12345u;
      const int noise = int((r >> 16) % 17) - 8;
      for (int s = 0; s < a.Samples(); ++s) {
        int v = 30 + 12 * x + 5 * y + 20 * s;
        if (x > a.width / 2 && y < a.height / 2) v = 230 - 7 * s;
        if (x < a.width / 3 && y > a.height / 2) v = s == 2 ? 210 : (s == 1 ? 160 : 130);
        if (s == 3) v = 255 - 9 * x;  // alpha
        v += noise;
        a.Set(x, y, s, v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
}

TEST(RunTesselXl, StopRequestLeavesCommittedRows) {
  MemAccessor src(10, 8, PixelRgb48), dst(20, 16, PixelRgb48);
  Picture(src, 1);
  MphViewImageAccessor sv(&src), dv(&dst);
  std::vector<TesselXlTaps> columns;
  std::atomic<int64_t> progress{0};
  int asked = 0;
  const int rc = RunTesselXl(sv, dv, 0, 0, 10, 8, 0, 0, 20, 16, true, columns, 1.2, 0.4, 0.3, progress,
                             [&] { return ++asked > 5; });
  EXPECT_EQ(rc, TesselXlDone);
  EXPECT_EQ(dst.writes, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(progress.load(), 5 * 20);
  EXPECT_EQ(columns.size(), 20u);
  EXPECT_EQ(sv.GetClientCount(), 0);
  EXPECT_EQ(sv.GetCacheCount(), 0);

  // Resuming from the progress counter computes the remaining rows only, and the result is
  // the same as one whole run.
  const std::vector<uint8_t> partial = dst.pixels;
  EXPECT_EQ(RunTesselXl(sv, dv, 0, 0, 10, 8, 0, 0, 20, 16, true, columns, 1.2, 0.4, 0.3, progress, {}), TesselXlDone);
  EXPECT_EQ(dst.writes.size(), 16u);
  EXPECT_EQ(dst.writes[5], 5);
  MemAccessor whole(20, 16, PixelRgb48);
  MphViewImageAccessor wv(&whole);
  std::atomic<int64_t> p2{0};
  RunTesselXl(sv, wv, 0, 0, 10, 8, 0, 0, 20, 16, true, columns, 1.2, 0.4, 0.3, p2, {});
  EXPECT_EQ(whole.pixels, dst.pixels);
  EXPECT_EQ(std::memcmp(partial.data(), whole.pixels.data(), 5 * 20 * 6), 0);
}

// Restores the default thread count when a test ends.
struct PathSettings {
  ~PathSettings() { SetParallelThreadCount(0); }
};

// A memory image that cannot read one row or cannot write one.
class FailingAccessor : public MemAccessor {
public:
  using MemAccessor::MemAccessor;
  bool ReadPixels(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client) override {
    return y != failRead && MemAccessor::ReadPixels(x, y, count, dst, client);
  }
  bool WritePixels(int32_t x, int32_t y, int32_t count, const uint8_t* src, const void* client) override {
    return y != failWrite && MemAccessor::WritePixels(x, y, count, src, client);
  }
  int failRead = -1, failWrite = -1;
};

// A source row that cannot be read or an output row that cannot be written fails the run: the
// rows before it arrive in order on the calling thread, nothing after it, and the progress
// counts exactly the rows written, on every path.
TEST(RunTesselXl, FailedReadOrWriteEndsTheRun) {
  struct Path {
    bool reference;
    int threads;
  } paths[] = {{true, 1}, {false, 1}, {false, 3}};
  PathSettings restore;
  for (const Path& path : paths)
    for (bool failRead : {true, false}) {
      SetParallelThreadCount(path.threads);
      FailingAccessor src(30, 60, PixelRgb48), dst(60, 120, PixelRgb48);
      Picture(src, 4);
      (failRead ? src.failRead : dst.failWrite) = 50;
      MphViewImageAccessor sv(&src), dv(&dst);
      std::vector<TesselXlTaps> columns;
      std::atomic<int64_t> progress{0};
      EXPECT_EQ(
          RunTesselXl(sv, dv, 0, 0, 30, 60, 0, 0, 60, 120, true, columns, 1.2, 0.4, 0.3, progress, {}, path.reference),
          TesselXlFailed);
      const int written = int(dst.writes.size());
      for (int r = 0; r < written; ++r) ASSERT_EQ(dst.writes[size_t(r)], r);
      EXPECT_EQ(progress.load(), int64_t(written) * 60);
      EXPECT_FALSE(dst.foreignThread || src.foreignThread);
      const std::string where = std::string(failRead ? "read" : "write") + (path.reference ? ", reference" : ", fast") +
                                ", threads " + std::to_string(path.threads);
      if (failRead) {
        // Output row j reads source rows c - 3 ... c + 3, c = floor(0.5 j + 0.25): rows 94
        // on need source row 50. The fast path reads whole batches, so it stops sooner.
        EXPECT_GT(written, 0) << where;
        EXPECT_LE(written, 94) << where;
        if (path.reference) {
          EXPECT_EQ(written, 94) << where;
        }
      } else {
        EXPECT_EQ(written, 50) << where;
      }
    }
}

// A method whose job asks to stop once a number of rows is done.
class StoppingTesselXl : public FilterTesselXl {
public:
  bool StopRequested(RunContext*) override { return progressDone >= stopAt; }
  int64_t stopAt = 0;
};

TEST(FilterTesselXl, StopRequestFromTheJob) {
  MemAccessor src(6, 6, PixelGray16), dst(12, 12, PixelGray16);
  Picture(src, 2);
  StoppingTesselXl f;
  std::unique_ptr<FilterTesselXl> preset = MakeMethod("Generic");
  preset->CopySettingsTo(f);
  f.stopAt = 12 * 3;
  EXPECT_TRUE(Resample(f, src, dst));
  EXPECT_EQ(dst.writes, (std::vector<int>{0, 1, 2}));
  EXPECT_FLOAT_EQ(f.GetProgress(), 0.25f);
}

TEST(RunTesselXl, EmptyRectanglesWriteNothing) {
  MemAccessor src(4, 4, PixelRgb48), dst(8, 8, PixelRgb48), none(0, 0, PixelRgb48);
  MphViewImageAccessor sv(&src), dv(&dst), nv(&none);
  std::vector<TesselXlTaps> columns;
  struct Case {
    ImageAccessor* source;
    double sw, sh;
    int dw, dh;
  } cases[] = {{&sv, 4, 4, 0, 8},  {&sv, 4, 4, 8, 0},  {&sv, 0, 4, 8, 8}, {&sv, 4, 1e-13, 8, 8},
               {&sv, -2, 4, 8, 8}, {&sv, 4, 4, -1, 8}, {&nv, 4, 4, 8, 8}};
  for (const Case& c : cases) {
    std::atomic<int64_t> progress{0};
    EXPECT_EQ(RunTesselXl(*c.source, dv, 0, 0, c.sw, c.sh, 0, 0, c.dw, c.dh, true, columns, 1, 0, 0, progress, {}),
              TesselXlEmpty);
  }
  EXPECT_TRUE(dst.writes.empty());
  // Through the method an empty destination is no failure either.
  std::unique_ptr<FilterTesselXl> f = MakeMethod("Generic");
  EXPECT_TRUE(f->Process(&src, FloatRect(0, 0, 4, 4), &dst, IntRect(0, 0, 0, 0), nullptr, false, 0));
  EXPECT_EQ(f->GetProgress(), 0.0f);
  EXPECT_TRUE(dst.writes.empty());
}

TEST(MphView, ReadsNarrowAndWritesWidenWithGrain) {
  MemAccessor inner(6, 4, PixelRgb48);
  inner.At(2, 1)[0] = 0x34;
  inner.At(2, 1)[1] = 0x12;  // blue 0x1234
  MphViewImageAccessor view(&inner);
  EXPECT_TRUE(view.GetFormat() == PixelFormat(uint64_t(PixelRgb24)));
  EXPECT_EQ(view.GetWidth(), 6);
  EXPECT_EQ(view.GetHeight(), 4);
  uint8_t px[3];
  ASSERT_TRUE(view.ReadPixels(2, 1, 1, px, nullptr));
  EXPECT_EQ(px[0], 0x12);

  // Grain goes onto the 8-bit samples, seeded by 139 x row + column, before widening.
  const uint8_t row[12] = {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
  view.SetGrain(128);
  ASSERT_TRUE(view.WritePixels(2, 3, 4, row, nullptr));
  uint8_t expect[12];
  AddGrain(row, expect, 4, 8, 3, 3, 128, 139 * 3 + 2);
  bool changed = false;
  for (int i = 0; i < 4; ++i)
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(inner.At(2 + i, 3)[2 * s] | (inner.At(2 + i, 3)[2 * s + 1] << 8), expect[3 * i + s] * 257);
      changed |= expect[3 * i + s] != 100;
    }
  EXPECT_TRUE(changed);
  EXPECT_EQ(inner.writes, std::vector<int>{3});
}

TEST(MphView, KeepsTheSampleOrderOfTheInnerFormat) {
  // 16-bit R, G, B narrows to 8-bit R, G, B (no reordering on the way in or out) ...
  MemAccessor bgr(9, 7, PixelBgr48), rgb(9, 7, PixelRgb48);
  EXPECT_TRUE(MphViewImageAccessor(&bgr).GetFormat() == PixelFormat(uint64_t(PixelBgr24)));
  EXPECT_TRUE(MphViewImageAccessor(&rgb).GetFormat() == PixelFormat(uint64_t(PixelRgb24)));
  // ... and the order never changes a result: the same picture stored both ways, enlarged with
  // skin detection and grain, gives the same pixels.
  Picture(rgb, 9);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      for (int s = 0; s < 3; ++s) bgr.Set(x, y, s, rgb.Byte(x, y, 2 - s));
  MemAccessor outBgr(23, 17, PixelBgr48), outRgb(23, 17, PixelRgb48);
  for (const char* preset : {"Generic", "Photo - Detailed"}) {
    std::unique_ptr<FilterTesselXl> f = MakeMethod(preset);
    f->SetValue(5, 40.0f);  // grain
    ASSERT_TRUE(Resample(*f, bgr, outBgr));
    ASSERT_TRUE(Resample(*f, rgb, outRgb));
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 23; ++x)
        for (int s = 0; s < 3; ++s) ASSERT_EQ(outBgr.Byte(x, y, s), outRgb.Byte(x, y, 2 - s)) << preset;
  }
}

TEST(FilterTesselXl, GrainWithoutSharpeningLeavesAlphaAlone) {
  // "Artificial Detail" with unsharp masking off: the destination view adds the grain to the
  // colour samples only, as the post-process does; alpha comes out as without grain.
  MemAccessor src(9, 8, PixelArgb64), plain(18, 16, PixelArgb64), grainy(18, 16, PixelArgb64);
  Picture(src, 4);
  std::unique_ptr<FilterTesselXl> f = MakeMethod("Generic");
  ASSERT_TRUE(Resample(*f, src, plain));
  f->SetValue(5, 60.0f);
  ASSERT_TRUE(Resample(*f, src, grainy));
  int changed = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 18; ++x) {
      ASSERT_EQ(grainy.Byte(x, y, 3), plain.Byte(x, y, 3)) << x << "," << y;
      for (int s = 0; s < 3; ++s) changed += grainy.Byte(x, y, s) != plain.Byte(x, y, s);
    }
  EXPECT_GT(changed, 18 * 16);
}

// A working method object with a preset loaded as it is (grain included).
std::unique_ptr<FilterTesselXl> MakePreset(const char* preset) {
  std::unique_ptr<FilterTesselXl> f(static_cast<FilterTesselXl*>(CreateMethod(g_registry->index)));
  const mgMethodPreset* p = FindPreset(g_registry->index, wxString::FromUTF8(preset));
  EXPECT_NE(p, nullptr) << preset;
  if (p)
    for (int i = 0; i < p->GetValueCount(); ++i) f->SetFrom(i, p->values[i]);
  return f;
}

int SettingIndex(const Filter& f, const char* key) {
  for (int i = 0; i < f.GetValueCount(); ++i)
    if (f.values[size_t(i)].info && f.values[size_t(i)].info->key == key) return i;
  ADD_FAILURE() << key;
  return -1;
}

TEST(FilterTesselXl, GrainAndSharpeningLeaveAlphaAloneInEveryPreset) {
  // Alpha is only interpolated: every preset gives the alpha it gives with grain and unsharp
  // masking off, under a soft mask with noise in it.
  MemAccessor src(11, 9, PixelArgb64);
  Picture(src, 8);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x)
      src.Set(x, y, 3, std::min(255, std::max(0, int((5.0 - std::hypot(x - 5.0, y - 4.0)) * 70) + (x * 7 + y) % 9)));
  for (const char* preset : kPresetNames) {
    MemAccessor full(25, 20, PixelArgb64), plain(25, 20, PixelArgb64);
    std::unique_ptr<FilterTesselXl> f = MakePreset(preset);
    ASSERT_TRUE(Resample(*f, src, full));
    f->SetValueState(SettingIndex(*f, "de"), 0);
    f->SetValueState(SettingIndex(*f, "nousm"), 0);
    ASSERT_TRUE(Resample(*f, src, plain));
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 25; ++x)
        ASSERT_EQ(full.Sample(x, y, 3), plain.Sample(x, y, 3)) << preset << " " << x << "," << y;
  }
}

TEST(FilterTesselXl, SwitchedOffSettingsActAsTheirNeutralValue) {
  // Each setting switched off renders as with the value 0 (or the switch off) and unlike the
  // preset; the settings fingerprint is equal exactly when the renders are.
  MemAccessor src(12, 10, PixelRgb48);
  Picture(src, 12);
  const struct {
    const char* key;
    const char* preset;
  } cases[] = {{"nousm", "Photo - Soft"}, {"in", "Photo - Soft"}, {"ra", "Photo - Soft"}, {"sh", "Generic"},
               {"de", "Generic"},         {"eb", "Generic"},      {"db", "Generic"}};
  for (const auto& c : cases) {
    std::unique_ptr<FilterTesselXl> preset = MakePreset(c.preset), off = MakePreset(c.preset),
                                    neutral = MakePreset(c.preset);
    const int i = SettingIndex(*off, c.key);
    off->SetValueState(i, 0);
    neutral->SetValue(i, 1, 0.0f);
    Filter* methods[3] = {preset.get(), off.get(), neutral.get()};
    std::vector<uint8_t> renders[3];
    for (int k = 0; k < 3; ++k) {
      MemAccessor dst(29, 23, PixelRgb48);
      ASSERT_TRUE(Resample(*methods[k], src, dst));
      renders[k] = dst.pixels;
    }
    EXPECT_EQ(renders[1], renders[2]) << c.key << "=off";
    EXPECT_NE(renders[0], renders[1]) << c.key << "=off";
    for (int a = 0; a < 3; ++a)
      for (int b = a + 1; b < 3; ++b)
        EXPECT_EQ(methods[a]->SettingsFingerprint() == methods[b]->SettingsFingerprint(), renders[a] == renders[b])
            << c.key << " " << a << " " << b;
  }
}

// Fills the preview cache's 20-row example: a run over a 20-row rectangle.
struct CacheRun {
  MemAccessor src{8, 10, PixelRgb48};
  MemAccessor dst{16, 20, PixelRgb48};
  CacheRun() { Picture(src, 3); }
  const PreviewCache::CacheImage* Entry(uint32_t key) {
    PreviewCache* cache = GetPreviewCache();
    for (int i = 0; i < cache->GetCount(); ++i)
      if (cache->GetEntry(i)->key == key) return cache->GetEntry(i);
    return nullptr;
  }
};

TEST(FilterTesselXl, PreviewCacheStoresEvery17RowsWithoutSharpening) {
  CacheRun run;
  std::unique_ptr<FilterTesselXl> f = MakeMethod("Generic");
  ASSERT_TRUE(Resample(*f, run.src, run.dst, true, 0x5151));
  const PreviewCache::CacheImage* e = run.Entry(0x5151);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->rowCount, 18);  // stored after rows 0 and 17; rows 18 and 19 are not
  EXPECT_EQ(e->width, 16);
  EXPECT_EQ(std::memcmp(e->pixels, run.dst.pixels.data(), size_t(18) * e->rowBytes), 0);

  // A second render with the same key restores 18 rows and computes the last two.
  CacheRun again;
  std::unique_ptr<FilterTesselXl> g = MakeMethod("Generic");
  ASSERT_TRUE(Resample(*g, again.src, again.dst, true, 0x5151));
  ASSERT_EQ(again.dst.writes.size(), 20u);
  EXPECT_EQ(again.dst.writes[18], 18);
  EXPECT_EQ(again.dst.pixels, run.dst.pixels);
  EXPECT_FLOAT_EQ(g->GetProgress(), 1.0f);
}

TEST(FilterTesselXl, PreviewCacheWithSharpeningStoresOnceAtTheEnd) {
  CacheRun run;
  std::unique_ptr<FilterTesselXl> f = MakeMethod("Photo - Detailed");
  ASSERT_TRUE(Resample(*f, run.src, run.dst, true, 0x6161));
  const PreviewCache::CacheImage* e = run.Entry(0x6161);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->rowCount, 20);
  EXPECT_EQ(std::memcmp(e->pixels, run.dst.pixels.data(), size_t(20) * e->rowBytes), 0);
  // Without the cache flag nothing is stored.
  CacheRun plain;
  std::unique_ptr<FilterTesselXl> g = MakeMethod("Photo - Detailed");
  const int before = GetPreviewCache()->GetCount();
  ASSERT_TRUE(Resample(*g, plain.src, plain.dst, false, 0x7171));
  EXPECT_EQ(GetPreviewCache()->GetCount(), before);
  EXPECT_EQ(plain.dst.pixels, run.dst.pixels);
}

uint32_t Fnv(const std::vector<uint8_t>& bytes) {
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

TEST(FilterTesselXl, GoldenOutputs) {
  struct Input {
    int type, sw, sh;
    uint32_t seed;
  } inputs[] = {{PixelRgb48, 11, 9, 5}, {PixelArgb64, 9, 8, 6}, {PixelGray16, 10, 7, 7}};
  struct Factor {
    int num, den;
  } factors[] = {{2, 1}, {31, 20}};
  // Checksums of the outputs, recorded from the plain path: input x factor x preset. The two
  // "Photo" presets include the unsharp-mask post-process; with the input with alpha they were
  // recorded again when sharpening stopped touching alpha.
  const uint32_t golden[3][2][7] = {
      {{0x1d8e5c55, 0x8df4c2f1, 0x8689091e, 0x1bab6831, 0xa3946bf5, 0x16bd4267, 0x51f3e773},
       {0x2c3a52e5, 0x0cc9c38b, 0x0c86d779, 0x957601d9, 0x9be308af, 0x7289d2f3, 0xd017d069}},
      {{0xe2b859bd, 0x659a7b6a, 0xc8e89f80, 0x97cced23, 0xd78b2b21, 0x0661a7c7, 0x91cdaf15},
       {0xf27ca157, 0x7d517675, 0x57cc0a67, 0x0054af9b, 0x1e83e391, 0xe0797c61, 0x2d12bb3b}},
      {{0xcdb81623, 0xa8ad9a93, 0x0a1168fb, 0x38269707, 0x625be063, 0xb9dcf921, 0x432478ef},
       {0x9fc404a1, 0xcd0155d6, 0xf5bddb97, 0xb6d85c6d, 0x9a182b79, 0x07a8a633, 0x11daf961}},
  };
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 2; ++k)
      for (int p = 0; p < 7; ++p) {
        const Input& in = inputs[i];
        const int dw = in.sw * factors[k].num / factors[k].den;
        const int dh = in.sh * factors[k].num / factors[k].den;
        MemAccessor src(in.sw, in.sh, in.type), ref(dw, dh, in.type), fast(dw, dh, in.type);
        Picture(src, in.seed);
        std::unique_ptr<FilterTesselXl> f = MakeMethod(kPresetNames[p]);
        f->referencePath = true;
        ASSERT_TRUE(Resample(*f, src, ref));
        std::unique_ptr<FilterTesselXl> g = MakeMethod(kPresetNames[p]);
        ASSERT_TRUE(Resample(*g, src, fast));
        EXPECT_EQ(ref.pixels, fast.pixels) << i << " " << k << " " << kPresetNames[p];
        EXPECT_EQ(Fnv(ref.pixels), golden[i][k][p]) << "input " << i << " factor " << k << " " << kPresetNames[p];
      }
}

// ---- The fast paths against the plain path ----

struct Path {
  const char* name;
  bool reference;
  int threads;
};
const Path kPaths[] = {{"reference", true, 1}, {"fast, 1 thread", false, 1}, {"fast, 3 threads", false, 3}};

// The fast paths at each level.
class TesselXlPathsAtLevel : public SimdLevelTest {};

// Pictures beyond the smooth one: uniform noise (edges everywhere, in every direction), blocks
// of random levels with noise (long straight edges and flat areas), and clean blocks (edges
// exactly along the rows and columns, where one gradient component is exactly zero).
enum PictureKind { Smooth, Noise, Blocks, CleanBlocks };
void NoisePicture(MemAccessor& a, uint32_t seed, PictureKind kind) {
  std::mt19937 rng(seed);
  std::vector<int> levels(64);
  for (int& l : levels) l = int(rng() % 256);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      for (int s = 0; s < a.Samples(); ++s) {
        int v = int(rng() % 256);
        if (kind != Noise) v = levels[(x / 5 + y / 4 * 3 + s) % 64];
        if (kind == Blocks) v += int(rng() % 9) - 4;
        a.Set(x, y, s, v < 0 ? 0 : (v > 255 ? 255 : v));
      }
}

// Every preset on inputs of odd sizes and every layout: each fast path gives the plain path's
// bytes. The outputs are several strips wide and several batches high, with partial last
// strips and batches; grain stays on (it is seeded by the pixel's place).
TEST_P(TesselXlPathsAtLevel, EveryPathGivesTheSameBytes) {
  PathSettings restore;
  ASSERT_EQ(tesselxl::ChooseKernels().level, GetParam());
  struct Input {
    int type, sw, sh, dw, dh;
    double cx, cy, cw, ch;  // source rectangle; cw 0: the whole source
    PictureKind picture;
  } inputs[] = {
      {PixelRgb48, 37, 23, 101, 67, 0, 0, 0, 0, Smooth},
      {PixelArgb64, 29, 31, 83, 95, 0, 0, 0, 0, Noise},
      {PixelGray16, 130, 9, 533, 37, 0, 0, 0, 0, Blocks},
      {PixelBgr48, 300, 12, 1031, 41, 0, 0, 0, 0, Noise},
      {PixelGrayAlpha16, 23, 19, 61, 47, 0, 0, 0, 0, Blocks},
      {PixelCmyk64, 41, 33, 17, 13, 0, 0, 0, 0, Noise},
      {PixelGray16, 20, 300, 9, 70, 0, 0, 0, 0, Blocks},  // reduction: short batches
      // A reduction across: a group of a row's samples reads taps spread wider than one vector.
      {PixelRgb48, 230, 21, 43, 30, 0, 0, 0, 0, Noise},
      {PixelRgb48, 50, 40, 97, 70, 3.25, 5.5, 31.7, 22.1, Blocks},
      {PixelRgb48, 43, 29, 131, 88, 0, 0, 0, 0, CleanBlocks},
      {PixelGray16, 31, 27, 74, 61, 0, 0, 0, 0, CleanBlocks},
  };
  for (const Input& in : inputs) {
    MemAccessor src(in.sw, in.sh, in.type);
    if (in.picture == Smooth)
      Picture(src, 11);
    else
      NoisePicture(src, uint32_t(in.sw * 31 + in.sh), in.picture);
    const FloatRect rect = in.cw > 0 ? FloatRect(in.cx, in.cy, in.cw, in.ch) : FloatRect(0, 0, in.sw, in.sh);
    for (const char* preset : kPresetNames) {
      std::vector<uint8_t> expected;
      for (const Path& path : kPaths) {
        SetParallelThreadCount(path.threads);
        std::unique_ptr<FilterTesselXl> f = MakeMethod(preset);
        const mgMethodPreset* p = FindPreset(g_registry->index, wxString::FromUTF8(preset));
        f->SetFrom(5, p->values[5]);  // the preset's grain
        f->referencePath = path.reference;
        MemAccessor dst(in.dw, in.dh, in.type);
        ASSERT_TRUE(f->Process(&src, rect, &dst, IntRect(0, 0, in.dw, in.dh), nullptr, false, 0));
        EXPECT_FALSE(dst.foreignThread || src.foreignThread) << path.name;
        EXPECT_FLOAT_EQ(f->GetProgress(), 1.0f);
        if (path.reference) {
          expected = dst.pixels;
          continue;
        }
        size_t differ = 0;
        for (size_t i = 0; i < expected.size(); ++i) differ += expected[i] != dst.pixels[i];
        EXPECT_EQ(differ, 0u) << preset << ", " << path.name << ", " << in.dw << " x " << in.dh << " type " << in.type;
      }
    }
  }
}

// A stop request in the middle of a batch with several threads: exactly the rows before it are
// written, in order and on the calling thread, and resuming from the progress counter
// completes the same picture as one whole run.
TEST(TesselXlPaths, StopAndResumeWithSeveralThreads) {
  PathSettings restore;
  SetParallelThreadCount(3);
  MemAccessor src(40, 30, PixelRgb48), dst(120, 90, PixelRgb48), whole(120, 90, PixelRgb48);
  NoisePicture(src, 5, Blocks);
  MphViewImageAccessor sv(&src), dv(&dst), wv(&whole);
  std::vector<TesselXlTaps> columns;
  std::atomic<int64_t> progress{0};
  int asked = 0;
  EXPECT_EQ(RunTesselXl(sv, dv, 0, 0, 40, 30, 0, 0, 120, 90, true, columns, 1.3, 0.5, 0.4, progress,
                        [&] { return ++asked > 45; }),
            TesselXlDone);
  std::vector<int> first(45);
  for (int i = 0; i < 45; ++i) first[size_t(i)] = i;
  EXPECT_EQ(dst.writes, first);
  EXPECT_EQ(progress.load(), 45 * 120);
  EXPECT_EQ(RunTesselXl(sv, dv, 0, 0, 40, 30, 0, 0, 120, 90, true, columns, 1.3, 0.5, 0.4, progress, {}), TesselXlDone);
  std::atomic<int64_t> p2{0};
  EXPECT_EQ(RunTesselXl(sv, wv, 0, 0, 40, 30, 0, 0, 120, 90, true, columns, 1.3, 0.5, 0.4, p2, {}, true), TesselXlDone);
  EXPECT_EQ(dst.writes.size(), 90u);
  EXPECT_EQ(dst.pixels, whole.pixels);
  EXPECT_FALSE(dst.foreignThread || src.foreignThread);
}

MAGNORA_EVERY_SIMD_LEVEL(TesselXlPathsAtLevel);

}  // namespace
