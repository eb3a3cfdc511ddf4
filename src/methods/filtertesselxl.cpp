/*
 * Runs the Tessel XL method: a fixed table of eight settings and seven presets defines it, and
 * Process turns the settings into the core's numbers, wraps source and destination in 8-bit views
 * and runs RunTesselXl. Output rows are sharpened by the unsharp-mask post-process when it is on,
 * otherwise grain goes straight into the destination view. When caching is asked for, the view
 * reports each row to RowWritten, which files finished rows in the preview cache. progressDone and
 * progressTotal are shared with GetProgress.
 */
#include "methods/filtertesselxl.h"

#include <cmath>
#include <memory>
#include <vector>

#include "image/previewcache.h"
#include "methods/mphview.h"
#include "methods/registry.h"
#include "methods/tesselxl.h"
#include "methods/unsharpmask.h"
#include "methods/runcontext.h"

namespace {

const int kSettingCount = 8;

const FilterSettingInfo* SettingInfos() {
  static const FilterSettingInfo infos[kSettingCount] = {
      {"Unsharp masking", SettingGroupSwitch, -1, 1, "nousm", "disable-unsharpmasking"},
      {"Intensity", SettingNumber, 0, 5, "in", "intensity"},
      {"Radius", SettingNumber, 0, 10, "ra", "radius"},
      {"Fine-tuning", SettingGroupHeading, -1, 1, "", ""},
      {"Sharpness", SettingNumber, 0, 100, "sh", "sharpness"},
      {"Artificial Detail", SettingNumber, 0, 100, "de", "detail"},
      {"Edge Boost", SettingNumber, 0, 100, "eb", "edgeboost"},
      {"Detail Boost", SettingNumber, 0, 100, "db", "detailboost"},
  };
  return infos;
}

// Presets with unsharp masking off keep their intensity and radius, switched off.
const uint32_t kUnsharpOff = 0x7;

// Values follow the order of SettingInfos, so the first one fills "nousm".
const mgBuiltInPreset kPresets[] = {
    {"Generic", {0, 1, 2.5f, 1, 90, 20, 40, 30}, kUnsharpOff},
    {"Photo - Soft", {1, 1, 2.5f, 1, 75, 20, 10, 10}, 0},
    {"Photo - Detailed", {1, 1, 2.5f, 1, 95, 20, 35, 45}, 0},
    {"Graphics", {0, 1, 2.5f, 1, 100, 0, 80, 10}, kUnsharpOff},
    {"Reduce noise/artifacts", {0, 1, 2.5f, 1, 0, 15, 0, 60}, kUnsharpOff},
    {"Text", {0, 1, 2.5f, 1, 100, 0, 100, 0}, kUnsharpOff},
    {"Downsize", {0, 1, 2.5f, 1, 10, 0, 0, 0}, kUnsharpOff},
};

}  // namespace

void FilterTesselXl::DefineSettings() {
  DefineFromTables(SettingInfos(), kSettingCount, kPresets, int(sizeof(kPresets) / sizeof(kPresets[0])));
}

float FilterTesselXl::GetProgress() {
  const int64_t total = progressTotal.load();
  // An empty destination gives a total of 0, so 0 is returned instead of dividing by zero.
  if (total == 0) return 0;
  return static_cast<float>(static_cast<double>(progressDone.load()) / total);
}

bool FilterTesselXl::StopRequested(RunContext* run) {
  return run && run->StopRequested();
}

void FilterTesselXl::RowWritten(int32_t row) {
  // The row is made relative to destRect. cachedRows then holds the next row count to file. With
  // cachedRows 0, row 0 files 1 row and sets 17, so rows 17, 34, ... file next. With unsharp
  // masking, only the last row files.
  const int32_t r = row - destRect.y;
  if (r + 1 <= cachedRows || (unsharp && r + 1 != destRect.height)) return;
  PreviewCache* cache = GetPreviewCache();
  if (cache && previewDest)
    cache->Store(previewDest, IntRect{destRect.x, destRect.y, destRect.width, r + 1}, previewKey);
  cachedRows = r + 17;
}

bool FilterTesselXl::Process(ImageAccessor* source, const FloatRect& srcRect, ImageAccessor* dest,
                             const IntRect& dstRect, RunContext* run, bool usePreviewCache, uint32_t key) {
  if (!source || !dest) return false;
  // Settings that are switched off give their neutral value 0 (GetEffective): a sharpness
  // of 0 is the smooth cubic B-spline, and no grain, edge or detail boost or sharpening.
  unsharp = GetBool("nousm");
  // A sharpness of 100 gives sqrt(100) x 0.15 = 1.5, and 25 gives 0.75.
  const double sharpness = std::sqrt(static_cast<double>(GetEffective("sh"))) * 0.15;
  const double grain = GetEffective("de") * 0.01;
  const double edgeBoost = GetEffective("eb") * 0.01;
  const double detailBoost = GetEffective("db") * 0.01;

  TesselXlMphViewImageAccessor srcView(source);
  TesselXlMphViewImageAccessor dstView(dest);
  std::unique_ptr<UnsharpMaskPostProcess> post;
  if (unsharp) {
    post.reset(new UnsharpMaskPostProcess(dest));
    post->SetAmount(0.75 * GetEffective("in"));
    post->SetRadius(0.75 * GetEffective("ra"));
    post->SetGrain(grain);
    // A failed Init ends the run before the cache or progress is touched.
    if (!post->Init(dstRect, dest->GetFormat())) return false;
    dstView.SetPostProcess(post.get());
  } else if (grain > 0) {
    // A detail of 20 gives an amplitude of 0.2 x 256.9 = 51, so noise within about ±3 (51 x 4000
    // >> 16).
    dstView.SetGrain(static_cast<int32_t>(grain * 256.9));
  }

  cachedRows = 0;
  if (usePreviewCache) {
    // Only then does the view forward rows to RowWritten.
    dstView.owner = this;
    destRect = dstRect;
    previewKey = key;
    previewDest = dest;
    if (PreviewCache* cache = GetPreviewCache()) cachedRows = cache->Restore(dest, dstRect.x, dstRect.y, key);
    if (cachedRows > dstRect.height) cachedRows = dstRect.height;
  }
  const int64_t width = dstRect.width > 0 ? dstRect.width : 0;
  // Restored rows count as done from the start.
  progressDone = width * cachedRows;
  progressTotal = width * (dstRect.height > 0 ? dstRect.height : 0);

  std::vector<TesselXlTaps> columns;
  const int result = RunTesselXl(
      srcView, dstView, srcRect.x, srcRect.y, srcRect.width, srcRect.height, dstRect.x, dstRect.y, dstRect.width,
      dstRect.height, true, columns, sharpness, edgeBoost, detailBoost, progressDone,
      [this, run] { return StopRequested(run); }, referencePath);
  // The post-process is released before the unique_ptr deletes it.
  if (post) post->Release();
  return result != TesselXlFailed;
}
