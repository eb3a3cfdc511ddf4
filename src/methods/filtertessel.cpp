#include "methods/filtertessel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/imageaccessor.h"
#include "image/previewcache.h"
#include "methods/registry.h"
#include "methods/unsharpmask.h"
#include "methods/runcontext.h"

namespace {

const int kSettingCount = 8;

const FilterSettingInfo* SettingInfos() {
  static const FilterSettingInfo infos[kSettingCount] = {
      // Despite its key, value 1 switches unsharp masking on.
      {"Unsharp masking", SettingGroupSwitch, -1, 1, "nousm", "disable-unsharpmasking"},
      {"Intensity", SettingNumber, 0, 5, "in", "intensity"},
      {"Radius", SettingNumber, 0, 10, "ra", "radius"},
      {"Fine-tuning", SettingGroupHeading, -1, 1, "", ""},
      {"Artificial Detail", SettingNumber, 0, 100, "de", "detail"},
      {"Strength", SettingNumber, 0, 100, "st", "strength"},
      {"Sensitivity", SettingNumber, 0, 100, "se", "sensitivity"},
      {"Use anti-aliasing", SettingCheckBox, 0, 1, "aa", "anti-aliasing"},
  };
  return infos;
}

const mgBuiltInPreset kPresets[] = {
    {"Generic", {1, 1, 2.5f, 1, 5, 50, 40, 0}, 0},
    {"Photo - Regular", {1, 2, 2, 1, 10, 50, 40, 0}, 0},
    {"Photo - Detailed", {1, 2.5f, 3, 1, 5, 65, 60, 0}, 0},
    {"Photo - Soft", {1, 1, 2, 1, 5, 30, 35, 0}, 0},
    {"Photo - Portrait", {1, 2.25f, 2.75f, 1, 15, 75, 65, 0}, 0},
    {"Photo - Grained", {1, 1.5f, 1.75f, 1, 30, 40, 25, 0}, 0},
    {"Graphics - Regular", {1, 1, 2.5f, 1, 10, 75, 70, 0}, 0},
    {"Graphics - Strong Edges", {1, 2.25f, 2.75f, 1, 10, 90, 85, 0}, 0},
    {"Text", {1, 3, 3.5f, 1, 0, 100, 100, 1}, 0},
};

// Sample slots per pixel of a working format with 8- or 16-bit samples; 0 for other layouts.
int SampleSlots(const PixelFormat& f) {
  const int bits = f.GetBitsPerSample();
  if (bits != 8 && bits != 16) return 0;
  return f.GetBytesPerPixel() / (bits / 8);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// MyParams

FilterTessel::MyParams::MyParams(FilterTessel* owner_, RunContext* run_) : run(run_), owner(owner_) {}

void FilterTessel::MyParams::SetSourceWindow(int x, int y, int width, int height) {
  windowX = x;
  windowY = y;
  windowWidth = width;
  windowHeight = height;
}

bool FilterTessel::MyParams::ReadSourceRow(int index, uint8_t* destination) {
  // Rows beyond the source rectangle repeat its last row (and the image's).
  const int32_t lastRow = std::min(int32_t(std::floor(srcY + srcHeight)), sourceAccessor->GetHeight() - 1);
  const int32_t s = std::max(0, std::min(index + windowY, lastRow));
  // The bytes straight from the source where it can give them; the reference path reads the
  // working format, which the fast one must match.
  if (m_readBytes < 0) m_readBytes = !TesselReferencePath() && sourceAccessor->CanReadRowBytes(channels) ? 1 : 0;
  const bool read =
      m_readBytes == 1
          ? sourceAccessor->ReadRowBytes(windowX, s, windowWidth, channels, destination, this)
          : sourceAccessor->ReadRowHighBytes(windowX, s, windowWidth, channels, destination, this, m_readRow);
  if (!read) {
    failed = true;
    return false;
  }
  return !owner->StopRequested(run);
}

bool FilterTessel::MyParams::WriteOutputRow(int row, const uint8_t* pixels) {
  rowProgress = float(row) / float(dstHeight);
  const PixelFormat& f = destAccessor->GetFormat();
  const int bpp = f.GetBytesPerPixel();
  const int slots = SampleSlots(f);
  const int count = std::min(channels, slots);
  bool written;
  if (f.GetBitsPerSample() == 16 && TesselReferencePath()) {
    // The rows as 16-bit samples (x 257), handed over as such.
    m_writeRow.resize(size_t(dstWidth) * size_t(bpp), 0);  // slots past the channels stay 0
    uint16_t* d = reinterpret_cast<uint16_t*>(m_writeRow.data());
    const size_t step = size_t(bpp) / 2;
    for (int32_t i = 0; i < dstWidth; ++i)
      for (int c = 0; c < count; ++c)
        d[size_t(i) * step + size_t(c)] = uint16_t(pixels[size_t(i) * 4 + size_t(c)] * 257);
    written = postProcess->WriteRow(dstY + row, dstWidth, m_writeRow.data());
  } else if (count == slots) {
    // The 8-bit samples, or the bytes the 16-bit samples repeat, which the post-process takes
    // as they are.
    written = postProcess->WriteRowBytes(dstY + row, dstWidth, pixels, 4);
  } else {
    // Slots past the channels are 0.
    m_writeRow.resize(size_t(dstWidth) * size_t(slots));
    uint8_t* d = m_writeRow.data();
    for (int32_t i = 0; i < dstWidth; ++i)
      for (int c = 0; c < slots; ++c)
        d[size_t(i) * slots + size_t(c)] = c < count ? pixels[size_t(i) * 4 + size_t(c)] : 0;
    written = postProcess->WriteRowBytes(dstY + row, dstWidth, d, slots);
  }
  if (!written) {
    failed = true;
    return false;
  }
  return !owner->StopRequested(run);
}

bool FilterTessel::MyParams::IsCancelled() {
  return owner->StopRequested(run);
}

// ---------------------------------------------------------------------------------------------
// FilterTessel

void FilterTessel::DefineSettings() {
  DefineFromTables(SettingInfos(), kSettingCount, kPresets, int(sizeof(kPresets) / sizeof(kPresets[0])));
}

float FilterTessel::GetProgress() {
  std::lock_guard<std::mutex> hold(paramsLock);
  if (!params) return 0;
  const float a = params->antiAlias ? 0.08f : 0.0f;
  const int64_t total = params->progressTotal.load();
  const double done = total > 0 ? double(params->progressDone.load()) / double(total) : 0;
  return float(a + (1 - a) * done);
}

float FilterTessel::GetSubProgress() {
  std::lock_guard<std::mutex> hold(paramsLock);
  return params ? params->rowProgress.load() : 0.0f;
}

bool FilterTessel::StopRequested(RunContext* run) {
  return run && run->StopRequested();
}

// Settings that are switched off give their neutral value 0 (GetEffective): no detail, no
// edge strength (plain Lanczos moved a fifth along the curve), no sensitivity (the envelopes
// shrink to the pixel and the curve has nothing to do), no sharpening.
void FilterTessel::ApplySettings(TesselParams* p) const {
  p->detail = int32_t(GetEffective("de") * 0.4);
  const double g = GetEffective("st") * 0.01;
  const double g2 = g + (g * g - g) * 0.5;
  p->laplaceWeight = float(g2);
  p->gradientWeight = float((g2 + std::sqrt(g2)) * 0.5);
  const double h = 1 - GetEffective("se") * 0.01;
  const double h2 = h + (h * h - h) * 0.5;
  p->coneSlope = float(h2 * h2);
  p->antiAlias = GetBool("aa") ? 1 : 0;
}

bool FilterTessel::Process(ImageAccessor* source, const FloatRect& srcRect, ImageAccessor* dest, const IntRect& dstRect,
                           RunContext* run, bool usePreviewCache, uint32_t previewKey) {
  if (!source || !dest) return false;
  if (dstRect.width <= 0 || dstRect.height <= 0) return true;  // nothing to produce
  const int channels = source->GetFormat().GetChannels();
  if (channels < 1 || channels > 4 || SampleSlots(source->GetFormat()) < channels ||
      SampleSlots(dest->GetFormat()) == 0)
    return false;

  BuildSharedTables();
  UnsharpMaskPostProcess post(dest);
  MyParams* p = new MyParams(this, run);
  p->channels = channels;
  p->srcX = srcRect.x;
  p->srcY = srcRect.y;
  p->srcWidth = srcRect.width;
  p->srcHeight = srcRect.height;
  p->dstX = dstRect.x;
  p->dstY = dstRect.y;
  p->dstWidth = dstRect.width;
  p->dstHeight = dstRect.height;
  // Alpha follows the colour channels in every working format with alpha.
  const PixelFormat& sourceFormat = source->GetFormat();
  p->alphaChannel = sourceFormat.HasAlpha() ? sourceFormat.GetColorChannels() : -1;
  p->sourceAccessor = source;
  p->destAccessor = dest;
  p->postProcess = &post;
  ApplySettings(p);
  p->progressTotal = int64_t(dstRect.width) * dstRect.height;

  const bool unsharp = GetBool("nousm");
  post.SetAmount(unsharp ? GetEffective("in") : 0);
  post.SetRadius(unsharp ? GetEffective("ra") : 0);
  bool ok = post.Init(dstRect, dest->GetFormat());
  if (ok) {
    // From here on other threads may read the progress; the run only changes its counters.
    {
      std::lock_guard<std::mutex> hold(paramsLock);
      params = p;
    }
    PreviewCache* cache = usePreviewCache ? GetPreviewCache() : nullptr;
    int32_t restored = 0;
    if (cache) restored = std::min(cache->Restore(dest, dstRect.x, dstRect.y, previewKey), dstRect.height);
    p->startRow = restored;
    ok = RunTessel(p, TesselSampler) && !p->failed;
    // Only completed rows are filed; with sharpening only a complete render, because the
    // sharpened rows at the lower edge of a partial one would differ.
    if (cache && p->startRow > restored && (p->startRow == dstRect.height || !unsharp))
      cache->Store(dest, IntRect(dstRect.x, dstRect.y, dstRect.width, p->startRow), previewKey);
  }

  FreeSharedTables();
  post.Release();
  {
    std::lock_guard<std::mutex> hold(paramsLock);
    params = nullptr;
  }
  delete p;
  return ok;
}
