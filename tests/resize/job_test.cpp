// Resize jobs through real files: every writable format as output against the method run
// straight over the same pixels, abort and clean-up of the temporary file, a format without an
// encoder, pausing and stopping the wizard's worker, and the preview job rendering into memory.
// (How the output is put in place, and what a failure keeps: output_test.cpp.)
#include <atomic>
#include <cstdlib>

#include <wx/dir.h>

#include "jobtest.h"
#include "resize/imagecache.h"
#include "resize/sourcecaches.h"
#include "resize/sourceimage.h"
#include "support/waitfor.h"
#include "util/duzthread.h"

namespace {

// 40 x 30 scaled to 100 x 75 is a factor of 2.5 on both axes.
const int kSourceWidth = 40, kSourceHeight = 30;
const int kOutWidth = 100, kOutHeight = 75;

// Waits (bounded) for a threaded job's worker and collects what it logged; a worker that does
// not end fails the test and is stopped.
void WaitForJob(ResizeBase& job) {
  // `WaitFor` bounds the wait; a worker still running after it is stopped, so a hung job cannot
  // block the remaining tests.
  if (!WaitFor([&] { return !job.IsJobRunning(); })) {
    ADD_FAILURE() << "the job's worker did not end within 20 s";
    job.StopJob();
  }
  // Flushes pending log messages so that `log.errors` holds everything the worker logged before
  // the caller checks it.
  wxLog::FlushActive();
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  wxArrayString files;
  // With `wxDIR_DIRS` the search descends into subfolders, so a leftover temporary file anywhere
  // below the folder is counted.
  wxDir::GetAllFiles(wxString::FromUTF8(folder.c_str()), &files, wxEmptyString, wxDIR_FILES | wxDIR_DIRS);
  for (const wxString& f : files) names.push_back(std::string(f.utf8_str()));
  return names;
}

class ResizeJobTest : public JobTest {
protected:
  void SetUp() override {
    JobTest::SetUp();
    // A fresh 40 x 30 PNG pattern is written for every test.
    source = WriteRgbFile("source.png", "png", PatternRows(kSourceWidth, kSourceHeight), kSourceWidth);
  }
  std::string source;
};

// `lossless` selects an exact row comparison; otherwise the mean absolute difference per sample is
// checked.
struct OutputCase {
  const char* format;
  int method;
  bool lossless;
};

TEST_F(ResizeJobTest, EveryWritableFormatReceivesTheMethodsRows) {
  const OutputCase cases[] = {{"tif", 0, true}, {"png", 0, true},  {"bmp", 0, true},
                              {"tga", 0, true}, {"jpg", 0, false}, {"png", 1, true}};
  int n = 0;
  for (const OutputCase& c : cases) {
    // Each case gets its own folder, so the one-entry check below sees only that case's output.
    const std::string folder = NewFolder("formats" + std::to_string(n++));
    const std::string output = folder + "/out." + c.format;
    auto doc = MakeDocument(source, kOutWidth, kOutHeight, output, c.format, c.method);
    InlineFileJob job;
    SeedDetailRandom(kDetailSeed);
    // The result is read right after `StartJob`, without `WaitForJob`, unlike the wizard job
    // below.
    job.StartJob(doc.get(), nullptr);
    ASSERT_TRUE(job.Succeeded()) << c.format;
    EXPECT_EQ(job.finished, 1);
    // Exactly one entry means the output exists and no temporary file was left beside it.
    EXPECT_EQ(FolderEntries(folder).size(), 1u) << c.format;

    const PixelFormat delivered = doc->GetSourceRecord().deliveryFormat;
    const Decoded written = DecodeBytes(ReadWholeFile(output), "", delivered);
    ASSERT_TRUE(written.complete) << c.format;
    EXPECT_EQ(written.info.width, uint32_t(kOutWidth));
    EXPECT_EQ(written.info.height, uint32_t(kOutHeight));
    const auto expected =
        DirectRun(*doc->GetMethod(), source, delivered, kOutWidth, kOutHeight, std::string(c.format) == "bmp");
    const std::vector<Bytes> rows = ImageRows(*expected);
    if (c.lossless) {
      EXPECT_EQ(FirstDifference(written.rows, rows), "") << c.format << " method " << c.method;
    } else {
      double total = 0;
      size_t count = 0;
      for (int y = 0; y < kOutHeight; ++y)
        for (size_t i = 0; i < rows[size_t(y)].size(); ++i, ++count)
          total += std::abs(int(written.rows[size_t(y)][i]) - int(rows[size_t(y)][i]));
      // For JPEG, the written samples may differ from the reference by less than 4 on average.
      EXPECT_LT(total / double(count), 4.0) << c.format;
    }
  }
  EXPECT_TRUE(log.errors.empty());
}

TEST_F(ResizeJobTest, SourceRowsAsBytesAreTheHighBytesOfTheWorkingRows) {
  // Sources of every kind of 8-bit pixel, one of 16-bit samples (no bytes to give), and a
  // bottom-up destination (the rows served mirrored); reads reaching past both ends of the row.
  struct Case {
    const char* extension;
    int type;
    bool bytes;
    bool bottomUp;
  } cases[] = {{"png", PixelRgb24, true, false},
               {"jpg", PixelRgb24, true, true},
               {"png", PixelGray8, true, false},
               {"png", PixelArgb32, true, false},
               {"png", PixelRgb48, false, false}};
  const int width = 37, height = 5;
  int n = 0;
  for (const Case& c : cases) {
    const PixelFormat format{uint64_t(c.type)};
    std::vector<Bytes> rows(size_t(height), Bytes(size_t(width) * size_t(format.GetBytesPerPixel())));
    for (int y = 0; y < height; ++y)
      for (size_t i = 0; i < rows[size_t(y)].size(); ++i) rows[size_t(y)][i] = uint8_t(i * 37 + size_t(y) * 101 + 7);
    ImageInfo info;
    info.width = uint32_t(width);
    info.height = uint32_t(height);
    info.SetPixelFormat(format);
    const std::string path = TempPath("bytes" + std::to_string(n++) + "." + c.extension);
    ASSERT_TRUE(EncodeToFile(path, c.extension, info, rows, format));
    SourceImage record = CreateSourceImage(path.c_str(), "");
    ASSERT_TRUE(SetDeliveryFormat(record, PixelFormat()));
    std::unique_ptr<FormatEncoder> encoder(NewEncoderForExtension(c.bottomUp ? "bmp" : "png"));
    ImageAccessorSourceImage accessor(nullptr, encoder.get(), &record);
    const PixelFormat& working = accessor.GetFormat();
    const int channels = working.GetChannels();
    // Byte rows are offered only for the 8-bit sources; the 16-bit case stops after this check.
    ASSERT_EQ(accessor.CanReadRowBytes(channels), c.bytes) << c.extension << " " << c.type;
    if (!c.bytes) continue;
    const int wide = working.GetBitsPerSample() == 16 ? 2 : 1, bpp = working.GetBytesPerPixel();
    for (int y = 0; y < height; ++y)
      for (const int x : {-3, 0, 30}) {
        const int count = 11;
        Bytes wideRow(size_t(count) * size_t(bpp));
        ASSERT_TRUE(accessor.ReadRowClamped(x, y, count, wideRow.data(), this));
        // Bytes past the channels keep what they held.
        Bytes expected(size_t(count) * 4, 0xa5), got = expected;
        for (int i = 0; i < count; ++i)
          for (int ch = 0; ch < channels; ++ch)
            expected[size_t(i) * 4 + size_t(ch)] = wideRow[size_t(i) * size_t(bpp) + size_t(ch * wide + wide - 1)];
        ASSERT_TRUE(accessor.ReadRowBytes(x, y, count, channels, got.data(), this));
        EXPECT_EQ(got, expected) << c.extension << " " << c.type << " row " << y << " from " << x;
      }
  }
  EXPECT_TRUE(log.errors.empty());
}

TEST_F(ResizeJobTest, WizardJobReplacesTheOutputOnItsWorker) {
  const std::string folder = NewFolder("wizard");
  const std::string output = folder + "/out.png";
  // An existing file at the output path, which the job must replace.
  WriteBytes(output, Bytes{'o', 'l', 'd'});
  auto doc = MakeDocument(source, kOutWidth, kOutHeight, output, "png");
  WizardResizer job;
  job.StartJob(doc.get(), nullptr);
  // The wizard job runs on a worker thread, so the test waits before reading the result.
  WaitForJob(job);
  EXPECT_TRUE(job.Succeeded());
  const Decoded written = DecodeBytes(ReadWholeFile(output));
  ASSERT_TRUE(written.complete);
  EXPECT_EQ(written.info.width, uint32_t(kOutWidth));
  // The old file is replaced, not kept beside the new one.
  EXPECT_EQ(FolderEntries(folder).size(), 1u);
  EXPECT_TRUE(log.errors.empty());
}

TEST_F(ResizeJobTest, AbortHalfWayLeavesNoPartFileAndTheOldOutput) {
  const Bytes old = {'k', 'e', 'e', 'p'};
  int n = 0;
  for (const char* format : {"jpg", "png", "tif", "bmp", "tga"}) {
    const std::string folder = NewFolder("abort" + std::to_string(n++));
    const std::string output = folder + "/out." + format;
    WriteBytes(output, old);
    auto doc = MakeDocument(source, kOutWidth, kOutHeight, output, format);
    InlineFileJob job;
    // The job stops at row 37 of 75.
    job.stopAtRow = kOutHeight / 2;
    job.StartJob(doc.get(), nullptr);
    EXPECT_FALSE(job.Succeeded()) << format;
    EXPECT_TRUE(job.IsAborted()) << format;
    // An aborted job still finishes exactly once.
    EXPECT_EQ(job.finished, 1);
    // The existing output keeps its bytes, and the single folder entry shows no part file remains.
    EXPECT_EQ(ReadWholeFile(output), old) << format;
    EXPECT_EQ(FolderEntries(folder).size(), 1u) << format;
  }
  EXPECT_TRUE(log.errors.empty());
}

TEST_F(ResizeJobTest, AFormatWithoutEncoderFailsWithoutWriting) {
  const std::string folder = NewFolder("gif");
  auto doc = MakeDocument(source, kOutWidth, kOutHeight, folder + "/out.gif", "gif");
  InlineFileJob job;
  job.StartJob(doc.get(), nullptr);
  EXPECT_FALSE(job.Succeeded());
  // No file is created, and the failure logs no error.
  EXPECT_TRUE(FolderEntries(folder).empty());
  EXPECT_TRUE(log.errors.empty());
}

TEST_F(ResizeJobTest, PausedTimeIsNotCounted) {
  int64_t now = 5000;
  InlineFileJob job;
  // Elapsed time is read from this fake clock, which the test advances by hand.
  job.SetClock([&now] { return now; });
  now += 1500;
  // 1500 ms have run before the first pause.
  job.PauseJob();
  EXPECT_TRUE(job.IsPausing());
  now += 10000;
  // Pauses nest, so a second pause needs a second resume.
  job.PauseJob();
  now += 5000;
  job.ResumeJob();  // still paused once
  EXPECT_TRUE(job.IsPausing());
  now += 1000;
  job.ResumeJob();
  EXPECT_FALSE(job.IsPausing());
  // The 16000 ms spent paused (10000 + 5000 + 1000) are left out, leaving 1500.
  EXPECT_EQ(job.GetElapsedMs(), 1500);
  now += 200;
  // Time counts again after the last resume: 1500 + 200 = 1700.
  EXPECT_EQ(job.GetElapsedMs(), 1700);
  job.ResumeJob();  // an unbalanced resume changes nothing
  EXPECT_EQ(job.GetElapsedMs(), 1700);
}

// Holds the worker in its first stop check until the test lets it go, and counts the checks.
class HeldWizardJob : public WizardResizer {
public:
  // The first check blocks until the test sets `release`; later checks return at once. Both
  // counters are atomic because the worker thread and the test thread touch them.
  bool IsCancelled() override {
    if (++checks == 1) {
      EXPECT_TRUE(WaitFor([&] { return release.load(); })) << "never released";
    }
    return false;
  }
  std::atomic<int> checks{0};
  std::atomic<bool> release{false};
};

TEST_F(ResizeJobTest, StopJobEndsAPausedJob) {
  const std::string folder = NewFolder("stop");
  const std::string output = folder + "/out.png";
  // A 400 x 300 output.
  auto doc = MakeDocument(source, 400, 300, output, "png");
  HeldWizardJob job;
  job.StartJob(doc.get(), nullptr);
  // The worker is now blocked in its first check, so the pause lands while the job is in progress.
  ASSERT_TRUE(WaitFor([&] { return job.checks > 0; })) << "the worker never asked whether to stop";
  job.PauseJob();
  job.release = true;
  // The worker halts at its next check and stays there while paused.
  ASSERT_TRUE(WaitFor([&] { return job.IsWorkerHalted(); })) << "the paused worker did not halt";
  // `checks` is still 1, so the worker halted without calling `IsCancelled` a second time.
  EXPECT_EQ(job.checks, 1);
  EXPECT_TRUE(job.IsPausing());
  EXPECT_TRUE(job.IsJobRunning());
  // Stopping ends the paused job at once: not running, not successful, no longer pausing, and no
  // file written.
  job.StopJob();
  EXPECT_FALSE(job.IsJobRunning());
  EXPECT_FALSE(job.Succeeded());
  EXPECT_FALSE(job.IsPausing());
  EXPECT_TRUE(FolderEntries(folder).empty());
}

class FakeDialog : public JobProgressDialog {
public:
  // Returning false signals that the user cancelled.
  bool Update(int value, const wxString&) override {
    values.push_back(value);
    return !cancel;
  }
  bool AskYesNo(const wxString& question) override {
    asked = question;
    return answer;
  }
  void Resume() override { ++resumed; }
  bool cancel = false, answer = false;
  std::vector<int> values;
  wxString asked;
  int resumed = 0;
};

TEST_F(ResizeJobTest, WizardProgressAsksBeforeAborting) {
  struct Case {
    bool cancel, answer, aborts;
    int resumed;
  } cases[] = {{false, false, false, 0}, {true, false, false, 1}, {true, true, true, 0}};
  for (const Case& c : cases) {
    FakeDialog dialog;
    dialog.cancel = c.cancel;
    dialog.answer = c.answer;
    WizardResizer job;
    job.Prepare(nullptr, &dialog);
    // 0.25 is passed on to the dialog as 250.
    EXPECT_EQ(job.OnProgress(0.25f, 0.5f), c.aborts);
    EXPECT_EQ(dialog.values, std::vector<int>{250});
    EXPECT_EQ(dialog.resumed, c.resumed);
    EXPECT_EQ(dialog.asked, c.cancel ? "Are you sure you want to abort?" : "");
  }
}

// The navigator side of a preview job: the abort flag, the preview format, the rows reported.
// Every abort check also ticks the job's progress timer, as the GUI thread would meanwhile.
class FakeNavigator : public PreviewNavigator {
public:
  // Each abort check advances the job's progress timer whenever the job has one.
  bool IsAborted() override {
    if (job && job->GetTimer()) job->GetTimer()->Tick();
    return aborted;
  }
  PixelFormat GetPreviewFormat() override { return PixelFormat(uint64_t(PixelArgb32)); }
  // The rows passed must equal `exact` truncated to an integer.
  void OnRenderProgress(int32_t rows, double exact) override {
    reported.push_back(rows);
    EXPECT_EQ(rows, int32_t(exact));
  }
  ResizeBase* job = nullptr;
  bool aborted = false;
  std::vector<int32_t> reported;
};

TEST_F(ResizeJobTest, PreviewJobFillsItsImageAndWritesNoFile) {
  const std::string folder = NewFolder("preview");
  auto doc = MakeDocument(source, kOutWidth, kOutHeight, folder + "/out.png", "png");
  FakeNavigator navigator;
  // The job is created with `new` and ended through `AbortAndDestroy` at the end of the test.
  PreviewResizer* job = new PreviewResizer(&navigator);
  navigator.job = job;
  // The reference renders the whole 40 x 30 source at 64 x 48 in ARGB32, the preview format.
  const auto expected = DirectRun(*doc->GetMethod(), source, PixelFormat(uint64_t(PixelArgb32)), 64, 48);
  // The second run finds the rows in the preview cache.
  for (int run = 0; run < 2; ++run) {
    DuzImage image(64, 48, 0, PixelFormat(uint64_t(PixelArgb32)));
    job->SetupPreview(48, &image, FloatRect(0, 0, kSourceWidth, kSourceHeight), IntRect(0, 0, 64, 48));
    navigator.reported.clear();
    SeedDetailRandom(kDetailSeed);
    job->StartJob(doc.get(), nullptr);
    EXPECT_TRUE(job->Succeeded()) << run;
    EXPECT_EQ(FirstDifference(ImageRows(image), ImageRows(*expected)), "") << run;
    // Reported row counts never go down and never exceed the 48 preview rows.
    for (size_t i = 1; i < navigator.reported.size(); ++i) EXPECT_GE(navigator.reported[i], navigator.reported[i - 1]);
    for (int32_t rows : navigator.reported) EXPECT_LE(rows, 48);
  }
  // A preview job renders into memory only, so the output folder stays empty.
  EXPECT_TRUE(FolderEntries(folder).empty());

  // Raised before the run: it stops at once and the navigator hears nothing more.
  navigator.aborted = true;
  navigator.reported.clear();
  DuzImage image(64, 48, 0, PixelFormat(uint64_t(PixelArgb32)));
  // With the abort flag raised before the start, the run fails and reports no rows.
  job->SetupPreview(48, &image, FloatRect(10, 0, 20, 30), IntRect(0, 0, 64, 48));
  job->StartJob(doc.get(), nullptr);
  EXPECT_FALSE(job->Succeeded());
  EXPECT_TRUE(navigator.reported.empty());
  job->AbortAndDestroy();
  EXPECT_TRUE(log.errors.empty());
}

TEST_F(ResizeJobTest, PreviewReportsAtMostEvery24Rows) {
  FakeNavigator navigator;
  PreviewResizer* job = new PreviewResizer(&navigator);
  DuzImage image(8, 480, 0, PixelFormat(uint64_t(PixelArgb32)));
  job->SetupPreview(480, &image, FloatRect(0, 0, 8, 8), IntRect(0, 0, 8, 480));
  // 100 steps of 1% over 480 rows advance 4.8 rows per step.
  for (int i = 1; i <= 100; ++i) EXPECT_FALSE(job->OnProgress(i / 100.0f, i / 100.0f));
  ASSERT_GE(navigator.reported.size(), 15u);
  EXPECT_LE(navigator.reported.size(), 20u);
  for (size_t i = 1; i < navigator.reported.size(); ++i)
    EXPECT_GT(navigator.reported[i] - navigator.reported[i - 1], 24) << i;
  navigator.aborted = true;
  navigator.reported.clear();
  // Once the navigator is aborted, progress returns true and reports nothing.
  EXPECT_TRUE(job->OnProgress(1, 1));
  EXPECT_TRUE(navigator.reported.empty());
  job->AbortAndDestroy();
}

// A source read once (as magnora-cli reads its inputs) is decoded while the job runs, keeping a
// band of rows far smaller than the picture: both methods, enlarging and reducing, read it in
// one pass and write what a job over the whole decoded picture writes; a turned view keeps the
// whole picture.
TEST_F(ResizeJobTest, ASourceReadOnceIsDecodedInOnePassWhileTheJobRuns) {
  // 300 rows decoded in bands of 40 when read once.
  const int width = 200, height = 300, band = 40;
  const std::string tall = WriteRgbFile("tall.png", "png", PatternRows(width, height), width);
  struct Case {
    int method, outWidth, outHeight;
    bool turned;
  };
  // Enlarging to 96 x 600, reducing to 20 x 125, each with both methods, plus a turned 150 x 24.
  const Case cases[] = {
      {0, 96, 600, false}, {0, 20, 125, false}, {1, 96, 600, false}, {1, 20, 125, false}, {0, 150, 24, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + " to " + std::to_string(c.outWidth) + " x " +
                 std::to_string(c.outHeight) + (c.turned ? " turned" : ""));
    // Indexed by `once`: `[0]` holds the output of the normal read and `[1]` the output of the
    // read-once pass.
    std::vector<Bytes> written[2];
    uint32_t starts = 0, bandRows = 0;
    for (bool once : {false, true}) {
      // Caches are released before each run, so the read-once pass cannot reuse rows from the
      // normal run.
      ReleaseSourceCaches();
      SetSourcesReadOnce(once, band);
      const std::string output = NewFolder("once" + std::to_string(n++)) + "/out.png";
      auto doc = MakeDocument(tall, c.outWidth, c.outHeight, output, "png", c.method);
      if (c.turned) doc->RotateRight();
      InlineFileJob job;
      SeedDetailRandom(kDetailSeed);
      job.StartJob(doc.get(), nullptr);
      EXPECT_TRUE(job.Succeeded());
      if (once) {
        // The source cache lock is held while the stream's counters are read.
        DUZ_LOCK(SourceCacheLock());
        const SourceRowStream* stream = GetLineImageCache().Entry().GetStream();
        starts = stream ? stream->Starts() : 0;
        bandRows = stream ? stream->BandRows() : 0;
      }
      // Read-once is switched back off before the next run or case.
      SetSourcesReadOnce(false);
      written[once] = DecodeBytes(ReadWholeFile(output)).rows;
    }
    ReleaseSourceCaches();
    EXPECT_FALSE(written[0].empty());
    EXPECT_EQ(FirstDifference(written[1], written[0]), "");
    // One start means the source was decoded in a single pass.
    EXPECT_EQ(starts, 1u);
    // The band holds 40 rows, but a turned view keeps all 300.
    EXPECT_EQ(bandRows, c.turned ? uint32_t(height) : uint32_t(band));
  }
  EXPECT_TRUE(log.errors.empty());
}

}  // namespace
