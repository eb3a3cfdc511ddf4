#include "resize/resizebase.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <wx/app.h>
#include <wx/log.h>

#include "formats/codec.h"
#include "formats/metadata.h"
#include "formats/pixelrow.h"
#include "formats/registry.h"
#include "i18n/language.h"
#include "image/duzimage.h"
#include "methods/filter.h"
#include "resize/filterdoc.h"
#include "resize/jobaccessors.h"
#include "resize/jobsignals.h"
#include "resize/sourceimage.h"
#include "util/memfile.h"
#include "util/replacefile.h"

namespace {

// Resolution of memory jobs, which have none of their own.
constexpr double kMemoryResolution = 99;

// The system's text for an error number, in the program's locale.
wxString ErrorText(int error) {
  return wxString(std::strerror(error));
}

}  // namespace

// ---- MyThread ----

MyThread::~MyThread() {
  // Entry uses m_job: wait for it before this object goes.
  Wait();
}

void MyThread::Entry() {
  m_job->RunAndFinish();
}

// ---- FilterTimer ----

FilterTimer::FilterTimer(ResizeBase* job) : m_job(job) {
  Start(kPeriodMs, wxTIMER_CONTINUOUS);
}

FilterTimer::~FilterTimer() {
  Stop();
}

void FilterTimer::Tick() {
  DUZ_LOCK(m_timerLock);
  if (!m_enabled || !m_job || m_job->IsPausing()) return;
  // Disabled while progress is handed on, so that a handler that lets events through does not
  // come back in here.
  m_enabled = false;
  m_job->UpdateProgress();
  m_enabled = true;
}

void FilterTimer::Enable(bool enable) {
  DUZ_LOCK(m_timerLock);
  m_enabled = enable;
}

void FilterTimer::Detach() {
  DUZ_LOCK(m_timerLock);
  m_job = nullptr;
  m_enabled = false;
}

void FilterTimer::Attach(ResizeBase* job) {
  DUZ_LOCK(m_timerLock);
  m_job = job;
  m_enabled = true;
}

bool FilterTimer::IsEnabled() {
  DUZ_LOCK(m_timerLock);
  return m_enabled && m_job;
}

// ---- ResizeBase ----

ResizeBase::ResizeBase(bool threaded, bool withTimer) : m_threaded(threaded) {
  // The job may log from its worker thread, where the catalogue must not be used.
  m_textNoCodec = Translate("Unable to find a suitable codec for format '%s'");
  m_textIsFolder = Translate("'%s' is a folder, not a file name; nothing was saved.");
  m_textNotAFile = Translate("'%s' is not an ordinary file; it was left alone and nothing was saved.");
  m_textCannotSave = Translate("Unable to save to '%s': %s.");
  m_textCannotCreate = Translate("Unable to create a temporary file in the folder '%s': %s.");
  m_textCannotWrite = Translate("Unable to write '%s': %s.");
  m_textCannotReplace = Translate("Unable to put the new file in place of '%s': %s.");
  m_textFolderNotFlushed = Translate("'%s' was saved, but its folder could not be flushed to disk: %s.");
  m_textKeptPrevious = Translate("The previous file was left unchanged.");
  m_textNothingSaved = Translate("No file was created.");
  if (withTimer) m_timer = new FilterTimer(this);
}

ResizeBase::~ResizeBase() {
  DeleteThread();
  delete m_sourceAccessor;
  delete m_destAccessor;
  delete m_rowBuffer;
  DeleteEncoder(m_encoder);
  delete m_timer;
  delete m_method;
}

PixelRow* ResizeBase::GetRow(int32_t) {
  return m_rowBuffer;
}

bool ResizeBase::IsCancelled() {
  return m_thread && m_thread->TestDestroy();
}

bool ResizeBase::Prepare(FilterDoc*, void*) {
  return true;
}

PixelFormat ResizeBase::ChooseFormat() {
  SourceImage* source = m_document ? m_document->GetSourceImage() : nullptr;
  if (!source || !m_encoder) return PixelFormat();
  return ChoosePixelFormat(source->storageFormat, m_encoder->GetFormats(), m_encoder->GetFormatCount(source->info));
}

wxString ResizeBase::GetTemporaryPath() const {
  return m_output ? wxString::FromUTF8(m_output->GetTemporaryPath().c_str()) : wxString();
}

void ResizeBase::SetMemoryDestination(DuzImage* image, const FloatRect& srcRect, const IntRect& dstRect) {
  m_destImage = image;
  m_srcRect = srcRect;
  m_dstRect = dstRect;
}

void ResizeBase::StartJob(FilterDoc* document, void* userData) {
  m_document = document;
  m_userData = userData;
  m_aborted = false;
  // A job made once and run many times starts every run afresh.
  m_succeeded = true;
  m_stopwatch.Start();
  m_nextYieldMs = 0;
  if (m_timer && m_timerWanted) m_timer->Attach(this);
  if (!m_threaded) {
    RunAndFinish();
    return;
  }
  DeleteThread();
  m_thread = new (std::nothrow) MyThread(this);
  if (!m_thread || m_thread->Start(3) != 0) {
    delete m_thread;
    m_thread = nullptr;
    m_succeeded = false;
    OnFinished();
  }
}

void ResizeBase::ResetForRun() {
  m_stopwatch.Start();
  m_nextYieldMs = 0;
  m_aborted = false;
  if (m_timer) {
    m_timerWanted = true;
    m_timer->Attach(this);
  }
  OnStart();
}

bool ResizeBase::IsJobRunning() {
  // A paused worker has not finished: it still counts as running.
  return m_thread && (m_thread->IsRunning() || m_thread->IsPaused());
}

void ResizeBase::RunAndFinish() {
  RunJob();
  OnFinished();
}

bool ResizeBase::TestAbort() {
  if (!m_threaded && DuzThread::IsMainThread() && m_stopwatch.Time() >= m_nextYieldMs) {
    if (!m_timer) UpdateProgress();
    if (wxTheApp) wxTheApp->Yield(true);
    m_nextYieldMs = m_stopwatch.Time() + kYieldIntervalMs;
  }
  // A paused worker halts here until it is resumed, whatever IsCancelled answers. Methods ask
  // between pixels, and the toolkit's check takes a lock, so it is made only while a pause is
  // pending: PauseJob raises the pausing flag before it pauses the thread, so the check that
  // halts the worker cannot be missed.
  if (m_thread && m_pausing.load(std::memory_order_acquire)) m_thread->TestDestroy();
  if (!m_aborted && (GetJobStopSignal() != 0 || IsCancelled())) m_aborted = true;
  return m_aborted;
}

bool ResizeBase::IsWorkerHalted() const {
  return m_thread && m_thread->IsHaltedInPause();
}

void ResizeBase::UpdateProgress() {
  DUZ_LOCK(m_jobLock);
  if (!m_method || !m_methodRunning) return;
  if (OnProgress(m_method->GetProgress(), m_method->GetSubProgress())) MarkFailed();
}

bool ResizeBase::GetProgress(float& overall, float& pass) {
  DUZ_LOCK(m_jobLock);
  if (!m_method || !m_methodRunning) return false;
  overall = m_method->GetProgress();
  pass = m_method->GetSubProgress();
  return true;
}

void ResizeBase::MarkFailed() {
  m_succeeded = false;
  m_aborted = true;
}

void ResizeBase::PauseJob() {
  m_pausing = true;
  if (m_thread) m_thread->Pause();
  if (m_pauseCount++ == 0) m_pausedAtMs = m_stopwatch.Time();
}

void ResizeBase::ResumeJob() {
  if (m_pauseCount <= 0 || --m_pauseCount > 0) return;
  // Count on from where the first pause stopped: the paused time is not counted.
  m_stopwatch.Start(m_pausedAtMs);
  if (m_thread) m_thread->Resume();
  m_pausing = false;
}

void ResizeBase::DeleteThread() {
  MyThread* thread = m_thread;
  if (!thread) return;
  // The worker may still look at m_thread until it has ended, so the pointer goes afterwards.
  thread->Wait();
  m_thread = nullptr;
  delete thread;
}

void ResizeBase::StopJob() {
  if (!m_aborted) MarkFailed();
  // Waiting resumes a paused worker first, so that it sees the abort at its next TestAbort.
  DeleteThread();
  m_pauseCount = 0;
  m_pausing = false;
}

void ResizeBase::AbortAndDestroy() {
  if (m_destroyed) return;
  m_destroyed = true;
  m_aborted = true;
  // The worker takes the job lock itself, so it is waited for before the lock is taken.
  DeleteThread();
  {
    DUZ_LOCK(m_jobLock);
    OnStop();
    delete m_timer;
    m_timer = nullptr;
    m_succeeded = false;
    delete m_method;
    m_method = nullptr;
  }
  delete this;
}

bool ResizeBase::RunJob() {
  if (!Prepare(m_document, m_userData)) {
    m_succeeded = false;
    return false;
  }
  // A stop requested before the run: nothing is made at all.
  if (GetJobStopSignal() != 0) {
    m_aborted = true;
    m_succeeded = false;
    return false;
  }
  if (!DoProcessInit()) {
    m_succeeded = false;
    CleanUp();
    return false;
  }
  Filter* method = nullptr;
  if (Filter* original = m_document->GetMethod()) {
    method = original->Clone();
    if (method) original->CopySettingsTo(*method);
  }
  {
    DUZ_LOCK(m_jobLock);
    delete m_method;
    m_method = method;
    m_methodRunning = method != nullptr;
  }
  if (!method) {
    m_succeeded = false;
  } else {
    uint32_t value = 0;
    const bool useCache = UsePreviewCache(m_sourceAccessor, m_srcRect, m_destAccessor, m_dstRect, value);
    const uint32_t key = useCache ? m_document->GetJobFingerprint(m_srcRect, m_dstRect) ^ value : 0;
    // A method that could not run at all (memory exhausted) fails the job.
    if (!method->Process(m_sourceAccessor, m_srcRect, m_destAccessor, m_dstRect, this, useCache, key))
      m_succeeded = false;
    DUZ_LOCK(m_jobLock);
    m_methodRunning = false;
  }
  if (m_timer) m_timer->Detach();
  if (m_aborted) m_succeeded = false;
  CleanUp();
  return m_succeeded;
}

void ResizeBase::CleanUp() {
  // Rows still on their way to the encoder get there (or are dropped after a failure) first.
  if (m_destAccessor) m_destAccessor->FinishWrites();
  // A file that will be removed need not reach the disk first.
  if (!m_succeeded && m_output) m_output->Abandon();
  if (m_encoder) {
    // An unfinished picture gets no end and no metadata written: its file is removed anyway.
    if (!m_succeeded && m_encoder->m_state == FormatBase::Open) m_encoder->m_state = FormatBase::Failed;
    CloseEncoder(m_encoder);
    DeleteEncoder(m_encoder);
    m_encoder = nullptr;
  }
  delete m_rowBuffer;
  m_rowBuffer = nullptr;
  DoProcessCleanUp();
  delete m_sourceAccessor;
  m_sourceAccessor = nullptr;
  delete m_destAccessor;
  m_destAccessor = nullptr;
}

bool ResizeBase::DoProcessInit() {
  FilterDoc* document = m_document;
  if (!document) return false;
  const bool memory = m_destImage != nullptr;
  m_output.reset();

  // 0. An output path that cannot take the picture fails before anything is computed.
  if (!memory) {
    const wxString output = document->GetOutputPath().GetFullPath();
    const std::string path(output.utf8_str());
    const OutputCheck check = CheckReplaceable(path);
    if (check.problem == OutputProblem::Folder) {
      wxLogError(m_textIsFolder, output);
      return false;
    }
    if (check.problem == OutputProblem::NotAFile) {
      wxLogError(m_textNotAFile, output);
      return false;
    }
    if (check.problem == OutputProblem::Error) {
      wxLogError("%s %s", wxString::Format(m_textCannotSave, output, ErrorText(check.error)),
                 check.exists ? m_textKeptPrevious : m_textNothingSaved);
      return false;
    }
    m_output.reset(new (std::nothrow) FileReplacement(path));
    if (!m_output) return false;
  }

  // 1. Output geometry and encoder.
  uint32_t width = 0, height = 0;
  double resolution = kMemoryResolution;
  wxString format = "duzimage";
  if (memory) {
    width = uint32_t(std::max(m_destImage->width, 0));
    height = uint32_t(std::max(m_destImage->height, 0));
  } else {
    unsigned w = 0, h = 0;
    document->GetOutputPixelSize(w, h);
    width = w;
    height = h;
    resolution = document->GetOutputResolution(UnitDpi);
    format = document->GetOutputFormat();
  }
  m_encoder = NewEncoderForExtension(format.utf8_str());
  if (!m_encoder) return false;

  // 2. The pixel format, and the source delivering its rows in it.
  SourceImage* source = document->GetSourceImage();
  if (!source || width == 0 || height == 0) return false;
  const PixelFormat pixelFormat = ChooseFormat();
  if (!pixelFormat.IsValid() || !SetDeliveryFormat(*source, pixelFormat)) return false;

  // 3. The output's description; the source lends profile, resources and metadata.
  ReadSourceInfo(*source, false);
  ImageInfo info(source->info);
  info.width = width;
  info.height = height;
  info.xRes = info.yRes = resolution;
  info.SetPixelFormat(pixelFormat);
  // Pixels turned upright by their orientation are tagged upright, and lose the thumbnail that
  // still shows them as stored.
  if (source->uprightFrom > 1) MarkUpright(info.metadata);

  // 4. Rectangles and the file.
  DuzFile* file = nullptr;
  if (!memory) {
    const IntSize view = GetCroppedSize(*source);
    m_srcRect = FloatRect(0, 0, float(view.x), float(view.y));
    m_dstRect = IntRect(0, 0, int32_t(width), int32_t(height));
    FormatCodec* codec = FindCodecByExtension(format.utf8_str());
    if (!codec) {
      wxLogError(m_textNoCodec, format);
      return false;
    }
    // Its failure is told with the clean-up's (DoProcessCleanUp).
    file = m_output->CreateTemporary();
    if (!file) return false;
  } else {
    // The encoder stores nothing; the memory file only stands for the image's pixel block.
    const int64_t stride = m_destImage->stride;
    uint8_t* first = stride < 0 ? m_destImage->bits + (int64_t(height) - 1) * stride : m_destImage->bits;
    file = new (std::nothrow) MemFile(first, (stride < 0 ? -stride : stride) * int64_t(height));
    if (!file) return false;
  }

  // 5. The encoder takes the file.
  if (!OpenEncoder(m_encoder, file, info)) return false;

  // 6. The row object: over the image's first row (in the image's format, since the rows land
  // there), or with a block of its own in the encoder's format.
  if (memory) {
    m_rowBuffer = new (std::nothrow) PixelRow(width, m_destImage->format, m_destImage->bits);
  } else {
    m_rowBuffer = new (std::nothrow) PixelRow(width, GetEncoderFormat(m_encoder));
    if (m_rowBuffer && !m_rowBuffer->IsValid()) {
      delete m_rowBuffer;
      m_rowBuffer = nullptr;
    }
  }
  if (!m_rowBuffer) return false;

  // 7. The accessors.
  m_sourceAccessor = new (std::nothrow) ImageAccessorSourceImage(this, m_encoder, source);
  m_destAccessor = new (std::nothrow) ImageAccessorDestEncoder(this, m_encoder, source->deliveryFormat, m_destImage);
  if (!m_sourceAccessor || !m_destAccessor) return false;
  // An enlargement keeps every thread of the pool busy with the method, whose batches of rows
  // take the encoding in on the thread that hands them over; a writer thread beside them would
  // only take turns with them on their cores and stall the hand-overs between their steps. A
  // reduction spends much of its time decoding on one thread, and a writer thread then encodes
  // on a core that would otherwise wait.
  m_destAccessor->SetWriterWanted(double(m_dstRect.width) * double(m_dstRect.height) <
                                  double(m_srcRect.width) * double(m_srcRect.height));
  return true;
}

void ResizeBase::LogOutputFailure() {
  if (!m_output) return;
  const wxString output = wxString::FromUTF8(m_output->GetTarget().c_str());
  const wxString error = ErrorText(m_output->GetError());
  const wxString& kept = m_output->TargetExisted() ? m_textKeptPrevious : m_textNothingSaved;
  switch (m_output->GetFailedStep()) {
    case ReplaceStep::None:
    case ReplaceStep::Check:
      return;
    case ReplaceStep::Create:
      wxLogError("%s %s", wxString::Format(m_textCannotCreate, wxFileName(output).GetPath(), error), kept);
      return;
    case ReplaceStep::Write:
    case ReplaceStep::Flush:
    case ReplaceStep::Close:
      wxLogError("%s %s", wxString::Format(m_textCannotWrite, output, error), kept);
      return;
    case ReplaceStep::Rename:
      wxLogError("%s %s", wxString::Format(m_textCannotReplace, output, error), kept);
      return;
    case ReplaceStep::FlushFolder:
      // The new file is in place already: nothing of the old one was kept.
      wxLogError(m_textFolderNotFlushed, output, error);
      return;
  }
}

// ---- ResizeSaveBase ----

void ResizeSaveBase::DoProcessCleanUp() {
  if (!m_output) return;
  // Every file of the run has been closed by now: the encoder's went with the encoder.
  if (Succeeded()) {
    if (!m_output->Commit()) m_succeeded = false;
  } else {
    m_output->Discard();
  }
  // A write that failed is told whether or not the codec noticed it; an abort is not a failure
  // to report.
  LogOutputFailure();
  m_output.reset();
}
