// Opening source images: identification by content, the messages, paletted storage, the cache
// choice, the full information, decoding under a cancellable progress phase.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "resize/decodedimages.h"
#include "resize/imagecache.h"
#include "resize/sourcecaches.h"
#include "resize/progressphase.h"
#include "resize/sourcepixels.h"
#include "util/memorylimit.h"
#include "sourcetest.h"

namespace {

const PixelFormat kRgb24{uint64_t(PixelRgb24)};

using SourceImageTest = SourceTest;

Bytes ViewRow(SourceImage& record, uint32_t y) {
  const IntSize view = GetCroppedSize(record);
  Bytes row(size_t(view.x) * size_t(record.deliveryFormat.GetBytesPerPixel()));
  EXPECT_TRUE(ReadSourcePixels(record, 0, y, uint32_t(view.x), row.data()));
  return row;
}

TEST_F(SourceImageTest, ContentDecidesUnlessAFormatIsNamed) {
  const std::vector<Bytes> rows = PatternRows(5, 3);
  const std::string path = WriteRgbFile("really-a-bitmap.tga", "bmp", rows, 5);
  SourceImage record = CreateSourceImage(path.c_str(), "");
  ASSERT_FALSE(record.IsEmpty());
  EXPECT_EQ(record.info.width, 5u);
  EXPECT_EQ(record.info.height, 3u);
  EXPECT_TRUE(record.headerRead);
  EXPECT_FALSE(record.fullRead);
  EXPECT_EQ(record.fileSize, int64_t(ReadWholeFile(path).size()));
  EXPECT_EQ(record.crop.pixelCrop, IntRect(0, 0, 5, 3));
  ASSERT_TRUE(SetDeliveryFormat(record, PixelFormat()));
  EXPECT_EQ(ViewRow(record, 2), rows[2]);
  EXPECT_TRUE(log.errors.empty());

  EXPECT_TRUE(CreateSourceImage(path.c_str(), "tga").IsEmpty());
  EXPECT_TRUE(CreateSourceImage(path.c_str(), "plugin").IsEmpty());
  const std::string missing = TempPath("missing.png");
  EXPECT_TRUE(CreateSourceImage(missing.c_str(), "").IsEmpty());
  ASSERT_EQ(log.errors.size(), 3u);
  EXPECT_EQ(log.errors[0], "Could not open document.");
  EXPECT_EQ(log.errors[1], "Could not open document.");
  EXPECT_EQ(log.errors[2], "The file '" + wxString::FromUTF8(missing.c_str()) + "' does not exist.");
  SourceImage empty;
  EXPECT_FALSE(SetDeliveryFormat(empty, PixelFormat()));
}

TEST_F(SourceImageTest, PalettedSourcesAreStoredAndDeliveredAsRgb) {
  // A GIF and an 8-bit BMP with a colour table, both 3 x 2.
  const Bytes colors = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
  const Bytes indices = {0, 1, 2, 3, 2, 1};
  GifBuilder gif(3, 2, colors);
  gif.Image(3, 2, indices).Trailer();
  WriteBytes(TempPath("paletted.gif"), gif.bytes);
  Bytes bmp = BmpHeader(3, 2, 8, 0, 4, 4);
  for (int i = 0; i < 4; ++i) PutBytes(bmp, {colors[i * 3 + 2], colors[i * 3 + 1], colors[i * 3], 0});
  for (int y = 1; y >= 0; --y) PutBytes(bmp, {indices[y * 3], indices[y * 3 + 1], indices[y * 3 + 2], 0});
  WriteBytes(TempPath("paletted.bmp"), bmp);

  for (const char* name : {"paletted.gif", "paletted.bmp"}) {
    SourceImage record = CreateSourceImage(TempPath(name).c_str(), "");
    ASSERT_FALSE(record.IsEmpty()) << name;
    EXPECT_EQ(record.storageFormat, kRgb24) << name;
    EXPECT_EQ(record.deliveryFormat, kRgb24) << name;
    EXPECT_EQ(record.info.GetPixelFormat(), kRgb24) << name;
    ASSERT_TRUE(SetDeliveryFormat(record, PixelFormat())) << name;
    for (uint32_t y = 0; y < 2; ++y) {
      Bytes expected;
      for (int x = 0; x < 3; ++x) {
        const uint8_t* c = colors.data() + indices[y * 3 + x] * 3;
        PutBytes(expected, {c[2], c[1], c[0]});
      }
      EXPECT_EQ(ViewRow(record, y), expected) << name << " row " << y;
    }
  }
}

TEST_F(SourceImageTest, LargePicturesGoToTheLineImageCache) {
  // Headers alone tell the size: 6000 x 4000 x 24 bits is 72 MB, 3000 x 2000 18 MB.
  WriteBytes(TempPath("big.tga"), TgaHeader(0, 0, 2, 0, 0, 0, 6000, 4000, 24, 0x20));
  WriteBytes(TempPath("small.tga"), TgaHeader(0, 0, 2, 0, 0, 0, 3000, 2000, 24, 0x20));
  EXPECT_EQ(CreateSourceImage(TempPath("big.tga").c_str(), "").cacheKind, SourceCacheLines);
  EXPECT_EQ(CreateSourceImage(TempPath("small.tga").c_str(), "").cacheKind, SourceCacheWhole);
  // The limit is 32 MiB of decoded pixels (the half byte of rounding included).
  const PixelFormat gray{uint64_t(PixelGray8)};
  EXPECT_EQ(ChooseSourceCache(0x1FFFFFE, 1, gray), SourceCacheWhole);
  EXPECT_EQ(ChooseSourceCache(0x1FFFFFF, 1, gray), SourceCacheLines);  // 0x1FFFFFF.5 bytes
  EXPECT_EQ(ChooseSourceCache(8192, 4096, gray), SourceCacheLines);
}

TEST_F(SourceImageTest, OutOfMemoryMessageNamesSizeKindAndPicture) {
  const double bytes = DecodedByteCount(20000, 20000, kRgb24);
  EXPECT_EQ(OutOfMemoryMessage(bytes, true, 20000, 20000),
            "Out of memory (allocating 1.12 GB of lines, 20000 x 20000 pixels)");
  EXPECT_EQ(OutOfMemoryMessage(DecodedByteCount(3000, 2000, kRgb24), false, 3000, 2000),
            "Out of memory (allocating 17.17 MB, 3000 x 2000 pixels)");
}

TEST_F(SourceImageTest, FullInformationKeepsTheHeaderGeometryAndNeverFails) {
  const std::string path = WriteRgbFile("full.tga", "tga", PatternRows(4, 4), 4);
  SourceImage record = CreateSourceImage(path.c_str(), "");
  record.crop.SetPixelCrop(IntRect(1, 1, 2, 2));
  ASSERT_TRUE(ReadSourceInfo(record, false));
  EXPECT_TRUE(record.fullRead);
  EXPECT_EQ(record.info.width, 4u);
  EXPECT_EQ(record.info.GetPixelFormat(), kRgb24);
  EXPECT_EQ(record.crop.pixelCrop, IntRect(1, 1, 2, 2));  // the crop stays
  // Gone from disk: the job goes on without metadata, and nothing is tried again.
  SourceImage again = CreateSourceImage(path.c_str(), "");
  ASSERT_TRUE(wxRemoveFile(wxString::FromUTF8(path.c_str())));
  EXPECT_TRUE(ReadSourceInfo(again, false));
  EXPECT_TRUE(again.fullRead);
  EXPECT_TRUE(ReadSourceInfo(again, true));
}

TEST_F(SourceImageTest, AFileThatChangedSinceItsHeaderIsNotDecoded) {
  const std::string path = WriteRgbFile("changing.tga", "tga", PatternRows(4, 4), 4);
  SourceImage record = CreateSourceImage(path.c_str(), "");
  WriteRgbFile("changing.tga", "tga", PatternRows(9, 2), 9);
  EXPECT_FALSE(SetDeliveryFormat(record, PixelFormat()));
  EXPECT_EQ(ReadSourcePixels(record, 0, 0, 4, Bytes(16).data()), false);
  // Read anew, the record opens.
  record = CreateSourceImage(path.c_str(), "");
  ASSERT_TRUE(SetDeliveryFormat(record, PixelFormat()));
  EXPECT_EQ(ViewRow(record, 1), PatternRows(9, 2)[1]);
}

// ---- Progress ---------------------------------------------------------------------------------

class FakeDisplay : public ProgressDisplay {
public:
  void Show(const wxString& title_, const wxString& message_, int range_, bool cancellable_) override {
    ++shows;
    title = title_;
    message = message_;
    range = range_;
    cancellable = cancellable_;
  }
  bool Update(int value) override {
    values.push_back(value);
    return stopAt < 0 || int(values.size()) < stopAt;
  }
  void Hide() override { ++hides; }

  int shows = 0, hides = 0, range = 0, stopAt = -1;
  bool cancellable = false;
  wxString title, message;
  std::vector<int> values;
};

uint64_t g_now = 0;
uint64_t TickingClock() {
  return ++g_now;
}

class ProgressTest : public SourceTest {
protected:
  void SetUp() override {
    SourceTest::SetUp();
    SetProgressDisplay(&display);
    SetProgressClock(TickingClock);
  }
  void TearDown() override {
    SetProgressDisplay(nullptr);
    SetProgressClock(nullptr);
    SourceTest::TearDown();
  }
  FakeDisplay display;
};

TEST_F(ProgressTest, CancellingLeavesNoImageAndTheNextRequestStartsOver) {
  const std::vector<Bytes> rows = PatternRows(3, 40);
  const std::string path = WriteRgbFile("slow.bmp", "bmp", rows, 3);
  SourceImage record = CreateSourceImage(path.c_str(), "");
  display.stopAt = 5;
  EXPECT_FALSE(SetDeliveryFormat(record, PixelFormat()));
  EXPECT_EQ(display.shows, 1);
  EXPECT_EQ(display.title, "Progress");
  EXPECT_EQ(display.message, "Opening image...");
  EXPECT_EQ(display.range, kProgressRange);
  EXPECT_TRUE(display.cancellable);
  EXPECT_EQ(display.values.size(), 5u);
  EXPECT_EQ(display.hides, 1);
  EXPECT_TRUE(log.errors.empty());  // the user's own choice
  EXPECT_EQ(GetDecodedImageList().GetCount(), 0);

  display.stopAt = -1;
  display.values.clear();
  ASSERT_TRUE(SetDeliveryFormat(record, PixelFormat()));
  ASSERT_GE(display.values.size(), 30u);
  for (size_t i = 1; i < display.values.size(); ++i) EXPECT_LT(display.values[i - 1], display.values[i]);
  EXPECT_LE(display.values.back(), kProgressRange);
  EXPECT_EQ(ViewRow(record, 39), rows[39]);
  EXPECT_EQ(display.hides, 2);
}

TEST_F(ProgressTest, NothingIsShownOffTheGuiThreadOrWithoutTimePassing) {
  SetProgressClock([]() -> uint64_t { return 7; });
  BeginProgressPhase("Opening image...", true);
  EXPECT_TRUE(ReportProgressPhase(0.5));
  EndProgressPhase();
  EXPECT_EQ(display.shows, 0);

  SetProgressClock(TickingClock);
  display.stopAt = 1;
  BeginProgressPhase("Opening image...", false);
  EXPECT_TRUE(ReportProgressPhase(0.1));  // shows
  EXPECT_TRUE(ReportProgressPhase(0.2));  // the display says stop, but nothing can be cancelled
  EXPECT_EQ(display.values.size(), 1u);
  bool onWorker = false;
  std::thread worker([&] { onWorker = ReportProgressPhase(0.3); });
  worker.join();
  EXPECT_TRUE(onWorker);
  EXPECT_EQ(display.values.size(), 1u);
  EndProgressPhase();
}

}  // namespace

namespace {

class OpeningFailureTest : public SourceTest {};

// Every reason a source cannot be opened has its own words; none blocks or crashes.
TEST_F(OpeningFailureTest, EachReasonHasItsOwnMessage) {
  const std::string folder = TempPath("a-folder");
  ASSERT_TRUE(wxFileName::Mkdir(wxString::FromUTF8(folder.c_str())));
  const std::string fifo = TempPath("silent.jpg");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer that stays silent: reading would wait for ever.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const std::string text = TempPath("text.png");
  WriteBytes(text, Bytes{'h', 'e', 'l', 'l', 'o'});

  struct Case {
    std::string path, expected;
  } cases[] = {
      {TempPath("missing.png"), "The file '%s' does not exist."},
      {folder, "'%s' is not a regular file (a folder, pipe or device) and cannot be opened."},
      {fifo, "'%s' is not a regular file (a folder, pipe or device) and cannot be opened."},
      {text, "'%s' is not an image in a format this program knows."},
  };
  for (const Case& c : cases) {
    log.errors.clear();
    EXPECT_TRUE(CreateSourceImage(c.path.c_str(), "").IsEmpty()) << c.path;
    ASSERT_EQ(log.errors.size(), 1u) << c.path;
    EXPECT_EQ(
        std::string(log.errors[0].utf8_str()),
        std::string(
            wxString::Format(wxString::FromUTF8(c.expected.c_str()), wxString::FromUTF8(c.path.c_str())).utf8_str()));
  }
  ::close(writer);
}

// TGA's decoder keeps the whole picture, so a TGA source over the limit cannot be read as a
// stream: it is refused with the memory message, before anything is decoded.
TEST_F(OpeningFailureTest, ASourceOverTheMemoryLimitThatCannotStreamIsRefused) {
  const std::string path = WriteRgbFile("big.tga", "tga", PatternRows(64, 64), 64);
  SetMemoryLimit(64 * 64 * 3 - 1);
  SourceImage record = CreateSourceImage(path.c_str(), "");
  ASSERT_FALSE(record.IsEmpty());
  EXPECT_FALSE(SetDeliveryFormat(record, PixelFormat()));
  SetMemoryLimit(0);
  ASSERT_EQ(log.errors.size(), 1u);  // no second, general message
  EXPECT_TRUE(log.errors[0].Contains("(64 x 64 pixels) needs 12 KB of memory, more than the limit of"))
      << log.errors[0];
  log.errors.clear();
  EXPECT_TRUE(SetDeliveryFormat(record, PixelFormat()));  // within the limit it opens
  EXPECT_TRUE(log.errors.empty());
}

// A JPEG whose scan data is cut off is damaged at a row, not a picture with grey rows: decoded
// whole, and read as a stream under a small memory limit.
TEST_F(OpeningFailureTest, ACutOffJpegIsDamagedAtARow) {
  Bytes bytes = ReadWholeFile(WriteRgbFile("whole.jpg", "jpg", PatternRows(64, 64), 64));
  bytes.resize(bytes.size() * 6 / 10);
  const std::string path = TempPath("cut.jpg");
  WriteBytes(path, bytes);
  for (uint64_t limit : {uint64_t(0), uint64_t(64 * 64)}) {
    SCOPED_TRACE(limit);
    log.errors.clear();
    SetMemoryLimit(limit);
    SourceImage record = CreateSourceImage(path.c_str(), "");
    ASSERT_FALSE(record.IsEmpty());
    std::vector<uint8_t> row(64 * 3);
    const bool ok = SetDeliveryFormat(record, PixelFormat()) && ReadSourcePixels(record, 0, 63, 64, row.data());
    SetMemoryLimit(0);
    EXPECT_FALSE(ok);
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_TRUE(log.errors[0].StartsWith("'" + wxString::FromUTF8(path.c_str()) + "' is damaged at row "))
        << log.errors[0];
    EXPECT_TRUE(log.errors[0].EndsWith("of 64: Corrupt JPEG data: premature end of data segment")) << log.errors[0];
  }
}

// Reads every row of the view of the file turned by the EXIF orientation; with a line-image
// source, also how many passes over the file its stream made (0 when it holds no stream).
std::vector<Bytes> ReadView(const std::string& path, int orientation, uint32_t* starts = nullptr) {
  std::vector<Bytes> rows;
  SourceImage record = CreateSourceImage(path.c_str(), "");
  record.crop.SetExifOrientation(orientation);
  EXPECT_TRUE(SetDeliveryFormat(record, PixelFormat()));
  const IntSize view = GetCroppedSize(record);
  for (int32_t y = 0; y < view.y; ++y) rows.push_back(ViewRow(record, uint32_t(y)));
  if (starts) {
    DUZ_LOCK(SourceCacheLock());
    const SourceRowStream* stream = GetLineImageCache().Entry().GetStream();
    *starts = stream ? stream->Starts() : 0;
  }
  return rows;
}

// A source over the memory limit is read as a stream from its file: every view (as stored,
// mirrored, turned half way, turned sideways either way) gives the rows of the whole decoding,
// and reading against the grain takes about (decoded size / window) passes, not one per row.
TEST_F(OpeningFailureTest, ASourceOverTheMemoryLimitIsReadAsAStream) {
  const int width = 61, height = 45;  // a width that is no multiple of a strip's 8 columns
  const std::vector<Bytes> pattern = PatternRows(width, height);
  const uint64_t decoded = uint64_t(width) * height * 3;
  for (const char* extension : {"bmp", "png", "jpg", "tif"}) {
    const std::string path = WriteRgbFile(std::string("stream.") + extension, extension, pattern, width);
    for (int orientation : {1, 2, 3, 6, 8}) {
      SCOPED_TRACE(std::string(extension) + " orientation " + std::to_string(orientation));
      const std::vector<Bytes> whole = ReadView(path, orientation);
      ReleaseSourceCaches();
      SetMemoryLimit(decoded / 3);  // a window of a sixth of the picture
      uint32_t starts = 0;
      const std::vector<Bytes> streamed = ReadView(path, orientation, &starts);
      SetMemoryLimit(0);
      ReleaseSourceCaches();
      EXPECT_EQ(streamed, whole);
      EXPECT_GE(starts, 1u);
      EXPECT_LE(starts, orientation <= 2 ? 1u : 8u);
    }
  }
  EXPECT_TRUE(log.errors.empty());
}

// A source read once (the command-line tool) that fits half the memory limit is decoded as its
// rows are asked for, through a stream whose window holds the whole picture: the rows are those
// of the whole decoding, and reading it sideways takes one more pass at most. One between half
// the limit and the limit is decoded whole, as before.
TEST_F(OpeningFailureTest, ASourceReadOnceIsDecodedAsItsRowsAreAskedFor) {
  const int width = 61, height = 45;
  const uint64_t decoded = uint64_t(width) * height * 3;
  for (const char* extension : {"jpg", "png", "tga"}) {
    const std::string path =
        WriteRgbFile(std::string("once.") + extension, extension, PatternRows(width, height), width);
    for (int orientation : {1, 3, 6}) {
      SCOPED_TRACE(std::string(extension) + " orientation " + std::to_string(orientation));
      const std::vector<Bytes> whole = ReadView(path, orientation);
      ReleaseSourceCaches();
      SetSourcesReadOnce(true);
      EXPECT_EQ(CreateSourceImage(path.c_str(), "").cacheKind, SourceCacheLines);
      uint32_t starts = 0;
      const std::vector<Bytes> streamed = ReadView(path, orientation, &starts);
      ReleaseSourceCaches();
      SetMemoryLimit(decoded + decoded / 2);
      const SourceCacheKind between = CreateSourceImage(path.c_str(), "").cacheKind;
      SetMemoryLimit(0);
      SetSourcesReadOnce(false);
      EXPECT_EQ(streamed, whole);
      EXPECT_EQ(starts, orientation == 6 ? 2u : 1u);
      EXPECT_EQ(between, SourceCacheWhole);
    }
  }
  EXPECT_TRUE(log.errors.empty());
}

}  // namespace
