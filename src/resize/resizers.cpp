/*
 * Holds the two concrete jobs. WizardResizer is a threaded file job with a timer that takes its
 * progress dialog as user data. PreviewResizer is an unthreaded memory job: it writes rows
 * straight into the navigator's image and thins out its refresh calls.
 */
#include "resize/resizers.h"

#include "formats/pixelrow.h"
#include "i18n/language.h"
#include "image/duzimage.h"

// ---- WizardResizer ----

WizardResizer::WizardResizer() : ResizeSaveBase(true, true) {
  m_textAbortQuestion = Translate("Are you sure you want to abort?");
}

bool WizardResizer::Prepare(FilterDoc*, void* userData) {
  m_dialog = static_cast<JobProgressDialog*>(userData);
  return true;
}

bool WizardResizer::OnProgress(float overall, float) {
  if (!m_dialog) return false;
  // A false answer from Update leads to the abort question: yes ends the run, and no resumes the
  // dialog and goes on.
  if (m_dialog->Update(int(overall * 1000), wxString())) return false;
  if (m_dialog->AskYesNo(m_textAbortQuestion)) return true;
  m_dialog->Resume();
  return false;
}

// ---- PreviewResizer ----

PreviewResizer::PreviewResizer(PreviewNavigator* navigator) : ResizeBase(false, true), m_navigator(navigator) {
  // ResetForRun here sets m_timerWanted, so every later StartJob attaches the timer again.
  ResetForRun();
}

void PreviewResizer::SetupPreview(uint32_t rows, DuzImage* image, const FloatRect& srcRect, const IntRect& dstRect) {
  m_rows = rows;
  SetMemoryDestination(image, srcRect, dstRect);
}

PixelRow* PreviewResizer::GetRow(int32_t y) {
  if (!m_rowBuffer || !m_destImage || y < 0 || y >= m_destImage->height) return nullptr;
  // The one row object is pointed at image row y, so the method writes into the image itself.
  m_rowBuffer->SetData(m_destImage->GetRow(y));
  return m_rowBuffer;
}

bool PreviewResizer::IsCancelled() {
  return m_navigator && m_navigator->IsAborted();
}

PixelFormat PreviewResizer::ChooseFormat() {
  return m_navigator ? m_navigator->GetPreviewFormat() : PixelFormat(uint64_t(PixelArgb32));
}

bool PreviewResizer::Prepare(FilterDoc*, void*) {
  // Progress reports only start once the method runs (under the job lock), so these are not
  // being read while they are reset.
  m_lastOverall = 0;
  m_lastRefresh = 0;
  m_skipCount = 0;
  return true;
}

bool PreviewResizer::ShouldRefresh(float step) {
  if (m_lastOverall == 0) return true;
  // The first report always refreshes. After that the step must cover more than 24 rows; with 480
  // rows that is more than 0.05. With zero rows only the first report refreshes.
  return m_rows > 0 && step > 24.0f / float(m_rows);
}

bool PreviewResizer::OnProgress(float overall, float pass) {
  if (m_navigator && m_navigator->IsAborted()) return true;
  if (!ShouldRefresh(overall - m_lastOverall)) {
    // One report in two goes through even when the step is small.
    if (m_skipCount++ == 0) return false;
  }
  m_skipCount = 0;
  if (ShouldRefresh(pass - m_lastRefresh)) {
    // A pass of 0.5 over 480 rows reports 240 finished rows.
    const double exact = double(m_rows) * double(pass);
    if (m_navigator) m_navigator->OnRenderProgress(int32_t(exact), exact);
    m_lastRefresh = pass;
  }
  m_lastOverall = overall;
  return false;
}
