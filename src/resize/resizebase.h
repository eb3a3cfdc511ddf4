// The resize job: takes a document's current request, runs its method over the source and
// streams every finished output row straight into an encoder. Nothing of the output is held
// whole in memory. A file job checks first that its output path can take a new file, writes to a
// temporary file of its own beside the output ("<name>.<random>.part") and renames it over the
// output only when the whole job, the flush to disk and the close have succeeded; after any
// failure or abort the temporary file goes and the output stays as it was. A memory job renders
// into a DuzImage through the hidden "duzimage" codec.
//
// ResizeBase is the driver (set-up, run, progress, pause, abort, clean-up); ResizeSaveBase adds
// the file handling at the end. The concrete jobs are WizardResizer and PreviewResizer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <wx/string.h>
#include <wx/timer.h>

#include "image/pixelformat.h"
#include "methods/runcontext.h"
#include "resize/jobstopwatch.h"
#include "util/duzthread.h"
#include "util/geometry.h"

class DuzImage;
class FileReplacement;
class FilterDoc;
class Filter;
class FormatEncoder;
class ImageAccessor;
class ImageAccessorDestEncoder;
class ImageAccessorSourceImage;
class PixelRow;
class ResizeBase;

// The worker thread of a threaded job: runs the job, then tells it that it finished.
class MyThread : public DuzThread {
public:
  explicit MyThread(ResizeBase* job) : m_job(job) {}
  ~MyThread() override;
  void Entry() override;

private:
  ResizeBase* m_job;
};

// The job's progress timer: every 250 ms on the GUI thread it asks the job for progress while
// it is enabled and the job is not paused. Tick is the whole of a timer event, so code without
// an event loop can drive it too.
class FilterTimer : public wxTimer {
public:
  static constexpr int kPeriodMs = 250;

  // Starts repeating at once; it stays disabled until Enable.
  explicit FilterTimer(ResizeBase* job);
  ~FilterTimer() override;

  void Notify() override { Tick(); }
  void Tick();
  void Enable(bool enable);
  // Binds the job and enables the timer.
  void Attach(ResizeBase* job);
  // Clears the job and disables the timer (the run's last step).
  void Detach();
  bool IsEnabled();

private:
  ResizeBase* m_job;
  bool m_enabled = false;
  DuzThreadLock m_timerLock{"ft"};
};

class ResizeBase : public RunContext {
public:
  // Milliseconds between yields to the GUI of a job that runs on the GUI thread.
  static constexpr int64_t kYieldIntervalMs = 100;

  // threaded: the run happens on a MyThread. withTimer: a progress timer is made (still
  // disabled). Must be made on the GUI thread when a timer is asked for.
  ResizeBase(bool threaded, bool withTimer);
  ResizeBase(const ResizeBase&) = delete;
  ResizeBase& operator=(const ResizeBase&) = delete;

  // The row object the destination accessor fills for output row y: the row buffer.
  virtual PixelRow* GetRow(int32_t y);
  // Waits for a remaining worker thread; frees the method copy and the timer.
  virtual ~ResizeBase();
  // Whether the run was asked to end from outside: the worker thread exists and was asked to.
  virtual bool IsCancelled();
  // End-of-run file handling.
  virtual void DoProcessCleanUp() = 0;
  // Whether the method may use the preview cache; value is folded into the cache key.
  virtual bool UsePreviewCache(ImageAccessor* source, const FloatRect& srcRect, ImageAccessor* dest,
                               const IntRect& dstRect, uint32_t& value) = 0;
  // The pixel format output rows are produced in: the encoder's choice for the source's format.
  virtual PixelFormat ChooseFormat();
  virtual void OnStart() = 0;
  // Overall and pass fractions; true aborts the run.
  virtual bool OnProgress(float overall, float pass) = 0;
  virtual void OnStop() = 0;
  virtual void OnFinished() = 0;
  // A chance to refuse the run.
  virtual bool Prepare(FilterDoc* document, void* userData);

  // Stores document and user data and runs the job: at once on this thread, or on a new worker
  // thread at priority level 3. The caller watches IsJobRunning or waits for OnFinished.
  void StartJob(FilterDoc* document, void* userData);
  // Restarts the stopwatch, enables the progress timer and calls OnStart (made-once jobs).
  void ResetForRun();
  // A worker thread exists and has not finished (a paused one included).
  bool IsJobRunning();
  // Asked by the method between pieces of work: whether to stop. A paused worker halts in here.
  // A process-wide stop request (see jobsignals.h) stops every job, whatever IsCancelled says.
  bool TestAbort();
  // The methods' stop test: TestAbort.
  bool StopRequested() override { return TestAbort(); }
  // Hands the running method's progress to OnProgress.
  void UpdateProgress();
  // The running method's overall and pass fractions; false when no method runs.
  bool GetProgress(float& overall, float& pass);

  // Pause counting: the worker halts at its next TestAbort, the stopwatch keeps no paused time.
  void PauseJob();
  void ResumeJob();
  // Ends the run as aborted and waits for the worker (not from the worker itself).
  void StopJob();
  // Aborts, waits for the worker, drops timer and method, and deletes the job. Acts once.
  void AbortAndDestroy();

  // The run itself (on the worker thread, or the caller's); answers and stores success.
  bool RunJob();
  // Output geometry, encoder, file, row buffer and accessors of one run.
  bool DoProcessInit();

  // An encoder write failed, or the user gave up: the run ends as a failure.
  void MarkFailed();
  bool Succeeded() const { return m_succeeded.load(); }
  bool IsAborted() const { return m_aborted.load(); }
  bool IsThreaded() const { return m_threaded; }
  bool IsPausing() const { return m_pausing.load(); }
  // Whether a paused worker has reached its pause point (it does nothing more until resumed).
  bool IsWorkerHalted() const;
  FilterDoc* GetDocument() const { return m_document; }
  void* GetUserData() const { return m_userData; }
  FormatEncoder* GetEncoder() const { return m_encoder; }
  FilterTimer* GetTimer() const { return m_timer; }
  // The temporary file of a running file job; empty before it is made and after the run.
  wxString GetTemporaryPath() const;

  // Milliseconds the job has run, paused time not counted.
  int64_t GetElapsedMs() const { return m_stopwatch.Time(); }
  // Replaces the stopwatch's clock (tests) and restarts it.
  void SetClock(JobStopwatch::Clock clock) { m_stopwatch.SetClock(std::move(clock)); }

  // Memory jobs: the image that receives the rows and the rectangles of the run.
  void SetMemoryDestination(DuzImage* image, const FloatRect& srcRect, const IntRect& dstRect);
  DuzImage* GetDestinationImage() const { return m_destImage; }
  const FloatRect& GetSourceRect() const { return m_srcRect; }
  const IntRect& GetDestRect() const { return m_dstRect; }

protected:
  // Runs RunJob and OnFinished; what the worker thread does.
  friend class MyThread;
  void RunAndFinish();
  // Closes and deletes the encoder, then the row buffer, DoProcessCleanUp, the accessors.
  void CleanUp();
  // Waits for the worker thread to end and deletes it.
  void DeleteThread();

  FilterDoc* m_document = nullptr;
  void* m_userData = nullptr;
  bool m_threaded;
  MyThread* m_thread = nullptr;
  DuzThreadLock m_jobLock{"rb:f"};
  FilterTimer* m_timer = nullptr;
  // ResetForRun asked for timer progress: every later run enables the timer again.
  bool m_timerWanted = false;
  Filter* m_method = nullptr;
  bool m_methodRunning = false;  // under m_jobLock
  FormatEncoder* m_encoder = nullptr;
  DuzImage* m_destImage = nullptr;
  PixelRow* m_rowBuffer = nullptr;
  ImageAccessorSourceImage* m_sourceAccessor = nullptr;
  ImageAccessorDestEncoder* m_destAccessor = nullptr;
  FloatRect m_srcRect{0, 0, 0, 0};
  IntRect m_dstRect;
  // The output file of a file job, from the check before the run to the rename at its end.
  std::unique_ptr<FileReplacement> m_output;
  std::atomic<bool> m_succeeded{true};
  std::atomic<bool> m_aborted{false};
  bool m_destroyed = false;
  std::atomic<bool> m_pausing{false};
  int m_pauseCount = 0;
  int64_t m_pausedAtMs = 0;
  JobStopwatch m_stopwatch;
  int64_t m_nextYieldMs = 0;

  // Logs why the output could not be written or put in place, and what was kept.
  void LogOutputFailure();

  // The logged errors, translated when the job is made (on the GUI thread).
  wxString m_textNoCodec, m_textIsFolder, m_textNotAFile, m_textCannotSave, m_textCannotCreate, m_textCannotWrite,
      m_textCannotReplace, m_textFolderNotFlushed, m_textKeptPrevious, m_textNothingSaved;
};

// A job whose result is a file: the temporary file replaces the output on success and is
// removed after a failure or an abort.
class ResizeSaveBase : public ResizeBase {
public:
  using ResizeBase::ResizeBase;
  void DoProcessCleanUp() override;
};
