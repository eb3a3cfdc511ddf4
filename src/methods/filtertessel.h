// "Tessel": the main resampling method, with eight settings and nine built-in presets. Its run
// turns the settings into the Tessel core's parameters, feeds the core from the source accessor,
// sharpens the output rows with the unsharp-mask post-process, and reuses or fills the preview
// cache when the job asks for it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "methods/filter.h"
#include "methods/tesselcore.h"
#include "util/geometry.h"

class ImageAccessor;
class UnsharpMaskPostProcess;

class FilterTessel : public Filter {
public:
  // The core's connection to the accessors during one run.
  class MyParams : public TesselParams {
  public:
    MyParams(FilterTessel* owner, RunContext* run);

    void SetSourceWindow(int x, int y, int width, int height) override;
    // Reads a source row (clamped to the source rectangle's rows) in the accessor's working
    // format and keeps the high byte of each channel.
    bool ReadSourceRow(int index, uint8_t* destination) override;
    // Widens the row to the working format (x 257) and hands it to the post-process.
    bool WriteOutputRow(int row, const uint8_t* pixels) override;
    bool IsCancelled() override;

    int32_t windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;
    ImageAccessor* sourceAccessor = nullptr;
    ImageAccessor* destAccessor = nullptr;
    UnsharpMaskPostProcess* postProcess = nullptr;
    RunContext* run = nullptr;
    FilterTessel* owner = nullptr;
    // A row could not be read or written (as opposed to a stop request).
    bool failed = false;

  private:
    std::vector<uint8_t> m_readRow, m_writeRow;
    // Whether the source serves its rows as bytes (see ImageAccessor::ReadRowBytes): -1 until
    // the first row asks.
    int m_readBytes = -1;
  };

  FilterTessel() = default;

  void DefineSettings() override;
  uint32_t GetTypeCode() const override { return MakeTypeCode('t', 's', 'e', 'l'); }
  // 0 between runs; during a run the fraction of output pixels done, the first 8 % standing for
  // the anti-aliasing when it is on. Safe to call from any thread.
  float GetProgress() override;
  // The fraction of rows delivered; 0 between runs. Safe to call from any thread.
  float GetSubProgress() override;
  Filter* NewInstance() const override { return new FilterTessel; }
  bool Process(ImageAccessor* source, const FloatRect& srcRect, ImageAccessor* dest, const IntRect& dstRect,
               RunContext* run, bool usePreviewCache, uint32_t previewKey) override;
  wxString GetName() const override { return "Tessel"; }
  wxString GetKey() const override { return "tessel"; }

  // The core parameters the current settings give: edge weights from "st", the envelope slope
  // from "se", detail from "de" and anti-aliasing from "aa".
  void ApplySettings(TesselParams* p) const;
  // Whether the run's starter asks it to stop (never without one); asked between rows and
  // pixels.
  virtual bool StopRequested(RunContext* run);

  // The running parameters, or null between runs; guarded by paramsLock for progress readers.
  MyParams* params = nullptr;

private:
  std::mutex paramsLock;
};
