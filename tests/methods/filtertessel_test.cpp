// The Tessel method through accessors: settings and presets, the parameters they give, the row
// plumbing to and from 16-bit working rows, stopping, progress, the preview cache, and golden
// outputs of every preset.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "image/imageaccessor.h"
#include "image/previewcache.h"
#include "methods/detail.h"
#include "methods/filtertessel.h"
#include "methods/registry.h"
#include "methods/tesselimage.h"
#include "resize/resizebase.h"
#include "support/simdlevels.h"

#include "methods/memaccessor.h"

namespace {

// A 16-bit source holding a test image: the high bytes carry the picture, the low bytes noise
// that must not matter.
std::unique_ptr<MemAccessor> SourceOf(TestImage& img, int type) {
  std::unique_ptr<MemAccessor> a(new MemAccessor(img.width, img.height, type));
  const int slots = a->GetBytesPerPixel() / 2;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      for (int s = 0; s < slots; ++s) {
        a->At(x, y)[2 * s] = uint8_t(x * 31 + y * 7 + s);
        a->At(x, y)[2 * s + 1] = img.At(x, y)[s];
      }
  return a;
}

class Registered : public ::testing::Environment {
public:
  void SetUp() override { index = RegisterMethod(&prototype) - 1; }
  void TearDown() override { UnregisterAll(); }
  FilterTessel prototype;
  int index = -1;
};
Registered* g_registry = static_cast<Registered*>(::testing::AddGlobalTestEnvironment(new Registered));

const char* const kPresetNames[] = {
    "Generic",         "Photo - Regular",    "Photo - Detailed",        "Photo - Soft", "Photo - Portrait",
    "Photo - Grained", "Graphics - Regular", "Graphics - Strong Edges", "Text"};

template <class T = FilterTessel>
std::unique_ptr<T> MakeMethod(const char* preset) {
  std::unique_ptr<T> f(new T);
  f->methodIndex = g_registry->index;
  const mgMethodPreset* p = FindPreset(g_registry->index, wxString::FromUTF8(preset));
  EXPECT_NE(p, nullptr) << preset;
  if (p)
    for (int i = 0; i < p->GetValueCount(); ++i) f->values.push_back(p->values[size_t(i)]);
  return f;
}

// Stops as soon as `stopAt` rows have reached the destination, but only from a poll that comes
// after the row was handed over (that is, while the next row is being computed).
class StoppingTessel : public FilterTessel {
public:
  bool StopRequested(RunContext*) override {
    const int w = int(dest->writes.size());
    if (params) {
      samples.push_back(GetProgress());
      subSamples.push_back(GetSubProgress());
    }
    if (w != seen) {
      seen = w;
      return false;
    }
    return stopAt >= 0 && w >= stopAt;
  }
  MemAccessor* dest = nullptr;
  int stopAt = -1;
  int seen = 0;
  std::vector<float> samples, subSamples;
};

TEST(FilterTessel, SettingsAndPresets) {
  FilterTessel& f = g_registry->prototype;
  EXPECT_EQ(g_registry->index, 0);
  EXPECT_EQ(f.GetTypeCode(), MakeTypeCode('t', 's', 'e', 'l'));
  EXPECT_EQ(f.GetName(), "Tessel");
  EXPECT_EQ(f.GetKey(), "tessel");
  const DynList<FilterSettingInfo>* infos = GetSettingInfos(g_registry->index);
  ASSERT_NE(infos, nullptr);
  const char* keys[] = {"nousm", "in", "ra", "", "de", "st", "se", "aa"};
  const int kinds[] = {0, 2, 2, 1, 2, 2, 2, 3};
  ASSERT_EQ(int(infos->GetCount()), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(infos->Item(i)->key, keys[i]);
    EXPECT_EQ(infos->Item(i)->kind, kinds[i]);
  }
  EXPECT_EQ(infos->Item(7)->longKey, "anti-aliasing");
  const auto listed = ListedPresets(g_registry->index);
  ASSERT_EQ(listed.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(listed[i]->name, kPresetNames[i]);
    EXPECT_EQ(listed[i]->flags, 6);
    for (int s = 0; s < 8; ++s) EXPECT_EQ(listed[i]->GetValueState(s), 1);
  }
  EXPECT_FLOAT_EQ(listed[4]->GetValue(1), 2.25f);  // "Photo - Portrait" intensity
  EXPECT_FLOAT_EQ(listed[5]->GetValue(4), 30);     // "Photo - Grained" detail
  EXPECT_FLOAT_EQ(listed[8]->GetValue(7), 1);      // "Text" anti-aliasing
  // A new working object starts from "Generic".
  std::unique_ptr<Filter> made(CreateMethod(g_registry->index));
  ASSERT_NE(made, nullptr);
  EXPECT_FLOAT_EQ(made->GetFloat("st"), 50);
}

TEST(FilterTessel, ParametersFromSettings) {
  struct Case {
    const char* preset;
    float st, se;  // overrides when not negative
    double laplace, gradient, cone;
    int detail, aa;
  } cases[] = {
      {"Generic", -1, -1, 0.375, (0.375 + std::sqrt(0.375)) / 2, 0.2304, 2, 0},
      {"Text", -1, -1, 1, 1, 0, 0, 1},
      {"Photo - Grained", -1, -1, 0.28, (0.28 + std::sqrt(0.28)) / 2, 0.65625 * 0.65625, 12, 0},
      {"Generic", 0, -1, 0, 0, 0.2304, 2, 0},
      {"Generic", -1, 100, 0.375, (0.375 + std::sqrt(0.375)) / 2, 0, 2, 0},
  };
  for (const Case& c : cases) {
    auto f = MakeMethod(c.preset);
    if (c.st >= 0) f->SetValue(5, c.st);
    if (c.se >= 0) f->SetValue(6, c.se);
    FilterTessel::MyParams p(f.get(), nullptr);
    f->ApplySettings(&p);
    EXPECT_NEAR(p.laplaceWeight, c.laplace, 1e-6) << c.preset;
    EXPECT_NEAR(p.gradientWeight, c.gradient, 1e-6) << c.preset;
    EXPECT_NEAR(p.coneSlope, c.cone, 1e-6) << c.preset;
    EXPECT_EQ(p.detail, c.detail) << c.preset;
    EXPECT_EQ(p.antiAlias, c.aa) << c.preset;
  }
}

TEST(FilterTessel, RowsMatchTheCoreWithoutSharpening) {
  TestImage img = MakePicture(21, 15, 4);
  struct Case {
    int type, channels;
  } cases[] = {{27, 4}, {25, 3}, {11, 1}};
  for (const Case& c : cases) {
    auto source = SourceOf(img, c.type);
    MemAccessor dest(47, 33, c.type);
    auto f = MakeMethod("Graphics - Regular");
    f->SetValue(0, 0.0f);  // unsharp masking off
    f->SetValue(4, 0.0f);  // no detail
    ASSERT_TRUE(f->Process(source.get(), FloatRect(0, 0, 21, 15), &dest, IntRect(0, 0, 47, 33), nullptr, false, 0));
    EXPECT_EQ(f->params, nullptr);
    ImageParams core(img, 47, 33, c.channels);
    f->ApplySettings(&core);
    ASSERT_TRUE(RunTessel(&core, TesselSampler));
    const int slots = dest.GetBytesPerPixel() / 2;
    for (int y = 0; y < 33; ++y)
      for (int x = 0; x < 47; ++x)
        for (int s = 0; s < slots; ++s)
          ASSERT_EQ(dest.Sample(x, y, s), s < c.channels ? core.rows[size_t(y)][size_t(x) * 4 + s] * 257 : 0)
              << c.type << " " << x << "," << y << " " << s;
  }
}

TEST(FilterTessel, UnsharpSwitchNeedsStateAndValue) {
  TestImage img = MakePicture(16, 12, 8);
  auto source = SourceOf(img, 27);
  auto render = [&](float value, int32_t state) {
    MemAccessor dest(32, 24, 27);
    auto f = MakeMethod("Photo - Detailed");
    f->SetValue(0, state, value);
    f->SetValue(4, 0.0f);
    EXPECT_TRUE(f->Process(source.get(), FloatRect(0, 0, 16, 12), &dest, IntRect(0, 0, 32, 24), nullptr, false, 0));
    return dest.pixels;
  };
  const auto off = render(0, 1);
  EXPECT_EQ(render(1, 0), off);  // value 1 switched off by its state
  EXPECT_NE(render(1, 1), off);
}

TEST(FilterTessel, StopKeepsDeliveredRowsAndProgressStaysInRange) {
  TestImage img = MakePicture(30, 20, 2);
  auto source = SourceOf(img, 27);
  for (bool aa : {false, true}) {
    MemAccessor dest(60, 40, 27);
    auto f = MakeMethod<StoppingTessel>("Generic");
    f->SetValue(0, 0.0f);
    f->SetValue(7, aa ? 1.0f : 0.0f);
    f->dest = &dest;
    f->stopAt = 5;
    EXPECT_EQ(f->GetProgress(), 0);
    EXPECT_TRUE(f->Process(source.get(), FloatRect(0, 0, 30, 20), &dest, IntRect(0, 0, 60, 40), nullptr, false, 0));
    EXPECT_EQ(dest.writes, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(f->params, nullptr);
    EXPECT_EQ(f->GetProgress(), 0);
    EXPECT_EQ(f->GetSubProgress(), 0);
    ASSERT_FALSE(f->samples.empty());
    const float floor = aa ? 0.08f : 0.0f;
    EXPECT_FLOAT_EQ(f->samples.front(), floor);
    EXPECT_TRUE(std::is_sorted(f->samples.begin(), f->samples.end()));
    EXPECT_FLOAT_EQ(f->samples.back(), floor + (1 - floor) * 5 / 40);
    EXPECT_FLOAT_EQ(f->subSamples.back(), 4.0f / 40);
  }
}

// A job on this thread that asks to stop once the destination holds `stopAt` rows.
class StopJob : public ResizeBase {
public:
  StopJob() : ResizeBase(false, false) {}
  bool IsCancelled() override { return dest && int(dest->writes.size()) >= stopAt; }
  void DoProcessCleanUp() override {}
  bool UsePreviewCache(ImageAccessor*, const FloatRect&, ImageAccessor*, const IntRect&, uint32_t&) override {
    return false;
  }
  void OnStart() override {}
  bool OnProgress(float, float) override { return false; }
  void OnStop() override {}
  void OnFinished() override {}
  MemAccessor* dest = nullptr;
  int stopAt = 0;
};

TEST(FilterTessel, JobStopEndsTheRun) {
  TestImage img = MakePicture(20, 16, 3);
  auto source = SourceOf(img, 27);
  MemAccessor dest(40, 32, 27);
  StopJob job;
  job.dest = &dest;
  job.stopAt = 3;
  auto f = MakeMethod("Photo - Regular");
  f->SetValue(0, 0.0f);
  EXPECT_TRUE(f->Process(source.get(), FloatRect(0, 0, 20, 16), &dest, IntRect(0, 0, 40, 32), &job, false, 0));
  EXPECT_EQ(dest.writes, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(job.TestAbort());
}

TEST(FilterTessel, ProgressReadFromAnotherThread) {
  TestImage img = MakePicture(60, 60, 6);
  auto source = SourceOf(img, 27);
  MemAccessor dest(240, 240, 27);
  auto f = MakeMethod("Text");
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, seen{0};
  std::thread reader([&] {
    while (!done) {
      const float p = f->GetProgress(), s = f->GetSubProgress();
      bad += !(p >= 0 && p <= 1 && s >= 0 && s <= 1);
      seen += p > 0;
    }
  });
  EXPECT_TRUE(f->Process(source.get(), FloatRect(0, 0, 60, 60), &dest, IntRect(0, 0, 240, 240), nullptr, false, 0));
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(f->GetProgress(), 0);
  EXPECT_EQ(dest.writes.size(), 240u);
}

TEST(FilterTessel, PreviewCacheRestoresInsteadOfComputing) {
  PreviewCache* cache = GetPreviewCache();
  ASSERT_NE(cache, nullptr);
  TestImage img = MakePicture(25, 25, 1);
  auto source = SourceOf(img, 27);
  const IntRect rect(0, 0, 50, 50);
  const uint32_t key = 0x5e1;

  // Unsharp on: a complete render is stored...
  MemAccessor first(50, 50, 27);
  auto f = MakeMethod("Generic");
  f->SetValue(4, 0.0f);
  ASSERT_TRUE(f->Process(source.get(), FloatRect(0, 0, 25, 25), &first, rect, nullptr, true, key));
  ASSERT_GE(cache->GetCount(), 1);
  const PreviewCache::CacheImage* entry = cache->GetEntry(0);
  EXPECT_EQ(entry->key, key);
  EXPECT_EQ(entry->rowCount, 50);
  const uint8_t* stored = entry->pixels;

  // ...and a second render restores every row and computes none.
  const int readsBefore = source->reads;
  MemAccessor second(50, 50, 27);
  ASSERT_TRUE(f->Process(source.get(), FloatRect(0, 0, 25, 25), &second, rect, nullptr, true, key));
  EXPECT_EQ(source->reads, readsBefore);
  EXPECT_EQ(second.writes.size(), 50u);
  EXPECT_EQ(second.pixels, first.pixels);
  EXPECT_EQ(cache->GetEntry(0)->pixels, stored);  // nothing new stored
}

TEST(FilterTessel, PartialPreviewResumesWhereItStopped) {
  PreviewCache* cache = GetPreviewCache();
  TestImage img = MakePicture(20, 20, 12);
  auto source = SourceOf(img, 27);
  const IntRect rect(0, 0, 40, 40);

  MemAccessor whole(40, 40, 27);
  auto plain = MakeMethod("Photo - Soft");
  plain->SetValue(0, 0.0f);
  plain->SetValue(4, 0.0f);
  ASSERT_TRUE(plain->Process(source.get(), FloatRect(0, 0, 20, 20), &whole, rect, nullptr, false, 0));

  for (bool unsharp : {false, true}) {
    const uint32_t key = unsharp ? 0xabc2 : 0xabc1;
    MemAccessor partial(40, 40, 27);
    auto f = MakeMethod<StoppingTessel>("Photo - Soft");
    f->SetValue(0, unsharp ? 1.0f : 0.0f);
    f->SetValue(4, 0.0f);
    f->dest = &partial;
    f->stopAt = 18;
    const int entries = cache->GetCount();
    ASSERT_TRUE(f->Process(source.get(), FloatRect(0, 0, 20, 20), &partial, rect, nullptr, true, key));
    if (unsharp) {
      // Sharpened partial renders are not kept.
      EXPECT_EQ(cache->GetCount(), entries);
      continue;
    }
    EXPECT_EQ(partial.writes.size(), 18u);
    ASSERT_EQ(cache->GetEntry(0)->key, key);
    EXPECT_EQ(cache->GetEntry(0)->rowCount, 18);

    MemAccessor resumed(40, 40, 27);
    f->stopAt = -1;
    f->dest = &resumed;
    f->seen = 0;
    ASSERT_TRUE(f->Process(source.get(), FloatRect(0, 0, 20, 20), &resumed, rect, nullptr, true, key));
    ASSERT_EQ(resumed.writes.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(resumed.writes[size_t(i)], i);
    EXPECT_EQ(resumed.pixels, whole.pixels);
    EXPECT_EQ(cache->GetEntry(0)->rowCount, 40);
  }
}

uint32_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

// Index of the setting with the key.
int SettingIndex(const Filter& f, const char* key) {
  for (int i = 0; i < f.GetValueCount(); ++i)
    if (f.values[size_t(i)].info && f.values[size_t(i)].info->key == key) return i;
  ADD_FAILURE() << key;
  return -1;
}

// The picture enlarged 47 x 37 with a method object; the detail noise is seeded.
std::vector<uint8_t> Render(Filter& f, MemAccessor& source, int type) {
  MemAccessor dest(47, 37, type);
  SeedDetailRandom(7);
  EXPECT_TRUE(f.Process(&source, FloatRect(0, 0, float(source.width), float(source.height)), &dest,
                        IntRect(0, 0, 47, 37), nullptr, false, 0));
  return dest.pixels;
}

TEST(FilterTessel, DetailAndSharpeningLeaveAlphaAlone) {
  // Textured colour under a soft round mask: alpha is only interpolated, so every preset gives
  // the alpha it gives with detail and sharpening off, while its colour does change.
  TestImage img = MakePicture(20, 15, 3);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) {
      const double d = std::hypot(x - 9.5, y - 7.0);
      img.At(x, y)[3] = uint8_t(std::min(255.0, std::max(0.0, (8.0 - d) * 60)));
    }
  for (int type : {27, 13}) {
    const int alpha = type == 27 ? 3 : 1;
    if (type == 13)
      for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 20; ++x) img.At(x, y)[1] = img.At(x, y)[3];
    auto source = SourceOf(img, type);
    const int slots = type == 27 ? 4 : 2;
    for (const char* preset : kPresetNames) {
      auto f = MakeMethod(preset);
      const auto full = Render(*f, *source, type);
      f->SetValueState(SettingIndex(*f, "de"), 0);
      f->SetValueState(SettingIndex(*f, "nousm"), 0);
      const auto plain = Render(*f, *source, type);
      int alphaDiffers = 0, colourDiffers = 0;
      for (size_t i = 0; i < full.size(); i += 2) {
        const bool same = full[i] == plain[i] && full[i + 1] == plain[i + 1];
        ((int(i / 2) % slots == alpha) ? alphaDiffers : colourDiffers) += !same;
      }
      EXPECT_EQ(alphaDiffers, 0) << preset << " type " << type;
      EXPECT_GT(colourDiffers, 0) << preset << " type " << type;
    }
  }
}

TEST(FilterTessel, SwitchedOffSettingsActAsTheirNeutralValue) {
  // Every setting switched off renders as with its neutral value (0, or a switch off), and
  // unlike the preset where the preset's value does something. The settings fingerprint, which
  // keys the preview cache, agrees: equal exactly when the renders are.
  TestImage img = MakePicture(20, 15, 9);
  // A diagonal stroke, so that anti-aliasing has staircases to smooth.
  for (int i = 0; i < 15; ++i) img.Fill(i + 2, i, 10);
  auto source = SourceOf(img, 25);
  const struct {
    const char* key;
    const char* preset;
  } cases[] = {{"nousm", "Generic"}, {"in", "Generic"}, {"ra", "Generic"}, {"de", "Photo - Grained"},
               {"st", "Generic"},    {"se", "Generic"}, {"aa", "Text"}};
  for (const auto& c : cases) {
    auto preset = MakeMethod(c.preset), off = MakeMethod(c.preset), neutral = MakeMethod(c.preset);
    const int i = SettingIndex(*off, c.key);
    off->SetValueState(i, 0);
    neutral->SetValue(i, 1, 0.0f);
    Filter* methods[3] = {preset.get(), off.get(), neutral.get()};
    std::vector<uint8_t> renders[3];
    for (int k = 0; k < 3; ++k) renders[k] = Render(*methods[k], *source, 25);
    EXPECT_EQ(renders[1], renders[2]) << c.key << "=off";
    EXPECT_NE(renders[0], renders[1]) << c.key << "=off";
    for (int a = 0; a < 3; ++a)
      for (int b = a + 1; b < 3; ++b)
        EXPECT_EQ(methods[a]->SettingsFingerprint() == methods[b]->SettingsFingerprint(), renders[a] == renders[b])
            << c.key << " " << a << " " << b;
  }
}

// The tests below run at every instruction-set level of the kernels.
class FilterTesselAtLevel : public SimdLevelTest {};

TEST_P(FilterTesselAtLevel, GoldenOutputs) {
  // Two small inputs: a colour picture with texture (with alpha, and opaque) and a grey staircase
  // with lettering-like strokes; each enlarged 2x and by a non-integer factor with every preset. The noise of the
  // detail stage is seeded so that its output is reproducible.
  TestImage colour = MakePicture(17, 13, 21);
  TestImage strokes(15, 11);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 15; ++x) strokes.Fill(x, y, (x / 3 == y / 2 || x == 7 || (y == 5 && x > 2)) ? 20 : 235);
  struct Input {
    TestImage* image;
    int type;
  } inputs[] = {{&colour, 27}, {&strokes, 11}, {&colour, 25}};
  // Recorded from the plain path; a change here means the output bytes changed. The picture
  // with alpha (the first two columns) was recorded again when detail and sharpening stopped
  // touching alpha; the opaque pictures (grey, and the colour picture without alpha in the last
  // two columns, recorded before that change) kept their bytes.
  const uint32_t expected[9][6] = {
      {0x06941708u, 0xf2b134f0u, 0x6a28799fu, 0xd2ea202fu, 0xf588982au, 0xab51e6c9u},
      {0x8fe3da2au, 0x02812609u, 0x5c4de109u, 0xe933da4cu, 0x5ebf0cfdu, 0x01365be8u},
      {0x7af42250u, 0x0f35218cu, 0x55c8b9fcu, 0x2049c0bcu, 0xcc7a616du, 0x46002ae8u},
      {0x237d12d4u, 0x603bf711u, 0xe0aed182u, 0x416a80e6u, 0xd7bdc00du, 0xdf8fa992u},
      {0x1b520ec6u, 0xd97b3023u, 0x507dc503u, 0x31cbf5b1u, 0x81989d2au, 0x2256e0c5u},
      {0x0830ca16u, 0x0b6ea72cu, 0xf0f27a12u, 0xd489b3eeu, 0x43c61485u, 0x1e5b29edu},
      {0xce167129u, 0xa8229228u, 0xad6089cfu, 0xb31dc9e9u, 0x3323abf7u, 0x01dda1f1u},
      {0xaabaf345u, 0x49fd3894u, 0x660eafeau, 0xc3321c8du, 0xca5a3933u, 0xc576e430u},
      {0xc200226eu, 0xa5ac1610u, 0x80bdc4ddu, 0x8c6a6936u, 0x1fecaf90u, 0x40796914u},
  };
  // Every path gives them: the plain reference (run once, at the portable level), and the fast
  // path with one and several threads at the test's level.
  struct Path {
    bool reference;
    int threads;
  } paths[] = {{true, 1}, {false, 1}, {false, 3}};
  for (const Path& path : paths) {
    if (path.reference && GetParam() != SimdLevel::Portable) continue;
    TesselPathChoice choice(path.reference, path.threads);
    for (int p = 0; p < 9; ++p) {
      int column = 0;
      for (const Input& in : inputs) {
        auto source = SourceOf(*in.image, in.type);
        for (double factor : {2.0, 2.37}) {
          const int w = int(in.image->width * factor), h = int(in.image->height * factor);
          MemAccessor dest(w, h, in.type);
          auto f = MakeMethod(kPresetNames[p]);
          SeedDetailRandom(20240);
          ASSERT_TRUE(f->Process(source.get(), FloatRect(0, 0, float(in.image->width), float(in.image->height)), &dest,
                                 IntRect(0, 0, w, h), nullptr, false, 0));
          const uint32_t sum = Fnv1a(dest.pixels);
          EXPECT_EQ(sum, expected[p][column]) << kPresetNames[p] << " column " << column << " 0x" << std::hex << sum
                                              << " reference " << path.reference << " threads " << path.threads;
          ++column;
        }
      }
    }
  }
}

TEST_P(FilterTesselAtLevel, EveryPresetGivesTheSameBytesOnEveryPath) {
  // Random pictures of odd sizes in colour, with alpha and in grey, one tall enough that the
  // window moves; part of a picture as well.
  struct Input {
    int width, height, type;
    FloatRect src;
    int dstW, dstH;
  } inputs[] = {
      {23, 17, 27, FloatRect(0, 0, 23, 17), 71, 53},
      {19, 13, 25, FloatRect(1.5f, 0.75f, 15, 11), 47, 61},
      {13, 150, 11, FloatRect(0, 0, 13, 150), 33, 451},
  };
  uint32_t seed = 40;
  for (const Input& in : inputs) {
    TestImage img = MakeRandomPicture(in.width, in.height, seed++);
    auto source = SourceOf(img, in.type);
    for (const char* preset : kPresetNames) {
      auto render = [&](bool reference, int threads) {
        TesselPathChoice choice(reference, threads);
        MemAccessor dest(in.dstW, in.dstH, in.type);
        auto f = MakeMethod(preset);
        SeedDetailRandom(99);
        EXPECT_TRUE(f->Process(source.get(), in.src, &dest, IntRect(0, 0, in.dstW, in.dstH), nullptr, false, 0));
        return dest.pixels;
      };
      const auto reference = render(true, 1);
      EXPECT_EQ(render(false, 1), reference) << preset << " " << in.type;
      EXPECT_EQ(render(false, 3), reference) << preset << " " << in.type;
    }
  }
}

MAGNORA_EVERY_SIMD_LEVEL(FilterTesselAtLevel);

}  // namespace
