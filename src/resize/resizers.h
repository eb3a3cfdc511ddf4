// The two concrete resize jobs: WizardResizer writes the enlarged picture to the output file on
// a worker thread while the wizard shows a progress dialog; PreviewResizer renders the region
// the navigator shows into an in-memory image on the navigator's render thread and tells the
// navigator how many rows are ready.
//
// Both reach their user interface only through the small interfaces below, so the jobs stay
// in the engine library: the wizard's progress dialog and the navigator implement them.
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "image/pixelformat.h"
#include "resize/resizebase.h"

// What WizardResizer needs of a progress dialog (handed to StartJob as the user data).
class JobProgressDialog {
public:
  virtual ~JobProgressDialog() = default;
  // Shows value out of 1000 with the message; false when the user pressed Cancel.
  virtual bool Update(int value, const wxString& message) = 0;
  // A yes/no question; true for yes.
  virtual bool AskYesNo(const wxString& question) = 0;
  // Lets the dialog go on after a Cancel that was not confirmed.
  virtual void Resume() = 0;
};

// What PreviewResizer needs of the navigator that owns it.
class PreviewNavigator {
public:
  virtual ~PreviewNavigator() = default;
  // The preview-abort flag (read under the navigator's lock).
  virtual bool IsAborted() = 0;
  // The pixel format of the preview image.
  virtual PixelFormat GetPreviewFormat() = 0;
  // Rows 0 ... rows - 1 of the view are finished; exactRows is the unrounded count. Called on
  // the GUI thread.
  virtual void OnRenderProgress(int32_t rows, double exactRows) = 0;
};

class WizardResizer : public ResizeSaveBase {
public:
  // Threaded, with a progress timer that is never enabled: the page polls the job.
  WizardResizer();

  // Keeps the user data as the progress dialog (may be null).
  bool Prepare(FilterDoc* document, void* userData) override;
  bool IsCancelled() override { return false; }
  bool UsePreviewCache(ImageAccessor*, const FloatRect&, ImageAccessor*, const IntRect&, uint32_t&) override {
    return false;
  }
  void OnStart() override {}
  void OnStop() override {}
  void OnFinished() override {}
  // Moves the dialog; a confirmed Cancel aborts.
  bool OnProgress(float overall, float pass) override;
  virtual bool ShouldRefresh(float) { return false; }

private:
  JobProgressDialog* m_dialog = nullptr;
  wxString m_textAbortQuestion;
};

class PreviewResizer : public ResizeBase {
public:
  // Not threaded (it runs on the navigator's render thread), with a progress timer; made on
  // the GUI thread. Calls ResetForRun once.
  explicit PreviewResizer(PreviewNavigator* navigator);

  // The view height in rows, the image that receives them and the rectangles of the next run.
  void SetupPreview(uint32_t rows, DuzImage* image, const FloatRect& srcRect, const IntRect& dstRect);

  // Row y of the destination image itself, so converted rows land directly in it.
  PixelRow* GetRow(int32_t y) override;
  bool IsCancelled() override;
  void DoProcessCleanUp() override {}
  // The preview cache may be used, keyed by the job fingerprint.
  bool UsePreviewCache(ImageAccessor*, const FloatRect&, ImageAccessor*, const IntRect&, uint32_t& value) override {
    value = 0;
    return true;
  }
  PixelFormat ChooseFormat() override;
  // Starts every run with fresh progress bookkeeping.
  bool Prepare(FilterDoc* document, void* userData) override;
  void OnStart() override {}
  void OnStop() override {}
  void OnFinished() override {}
  // Tells the navigator about finished rows, at most every 24 rows; aborts once the navigator
  // raised its flag.
  bool OnProgress(float overall, float pass) override;
  // Whether a step of the fraction is worth a refresh: always before the first one, else when
  // it covers more than 24 rows.
  virtual bool ShouldRefresh(float step);

private:
  PreviewNavigator* m_navigator;
  uint32_t m_rows = 0;
  float m_lastOverall = 0;
  float m_lastRefresh = 0;
  uint64_t m_skipCount = 0;
};
