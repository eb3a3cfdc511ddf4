// Source caches: row-cache sizing, span clipping and direct mapping; the decoded-image list;
// selecting sources in the stored-pixel caches; and the oriented view's rows against rotated
// copies made here.
#include <memory>

#include "resize/decodedimages.h"
#include "resize/imagecache.h"
#include "resize/linecache.h"
#include "image/duzimage.h"
#include "resize/sourcepixels.h"
#include "sourcetest.h"

namespace {

// Both formats are built from the pixel-type constant widened to the 64-bit value the PixelFormat
// constructor takes; the tests compare them with formats read back from caches and records.
const PixelFormat kRgb24{uint64_t(PixelRgb24)};
const PixelFormat kArgb32{uint64_t(PixelArgb32)};

// ---- Row cache --------------------------------------------------------------------------------

TEST(LineCache, SlotsFollowTheBudgetUpToTheMaximum) {
  // One cache is reconfigured for every case, so each Configure must replace the previous sizing
  // completely rather than add to it.
  auto cache = std::make_unique<LineCache>();
  // Row bytes are width times bytes per pixel, rounded up for sub-byte formats (3 one-bit pixels
  // still take 1 byte). The slot count shrinks as rows grow under the unchanged default budget,
  // and short rows stop at 4096 slots.
  struct Case {
    uint32_t width;
    int type;
    uint32_t rowBytes, slots;
  } cases[] = {
      {3000, PixelArgb32, 12000, 350},
      {40000, PixelArgb64, 320000, 14},
      {500, PixelGray8, 500, 4096},
      {3, PixelGray1, 1, 4096},
  };
  for (const Case& c : cases) {
    cache->Configure(c.width, 0, PixelFormat(uint64_t(c.type)));
    EXPECT_EQ(cache->RowBytes(), c.rowBytes) << c.width;
    EXPECT_EQ(cache->GetCount(), c.slots) << c.width;
    EXPECT_EQ(cache->GetBudget(), LineCache::kDefaultBudget);
  }
  // An invalid format leaves the cache empty and forgets the width.
  cache->Configure(3000, 0, PixelFormat());
  EXPECT_EQ(cache->GetCount(), 0u);
  EXPECT_EQ(cache->GetWidth(), 0u);
}

// ClipRequest narrows the request to the part the slot lacks and keeps a single contiguous span.
// For example, with span 150..299 and a request for 10..19, it reads 10..149, filling the gap, and
// the span becomes 10..299 (length 290). A request starting at or past the span's end replaces the
// span.
TEST(LineCache, ClipRequestReadsOnlyTheMissingPiece) {
  struct Case {
    const char* what;
    // The value -1 marks an empty slot.
    int32_t slotRow;
    uint32_t start, length;  // the slot's span before
    uint32_t x, count;       // request for row 5
    bool read;
    // The narrowed request expected when a read is needed, then the slot's span after the call.
    uint32_t readX, readCount, spanStart, spanLength;
  } cases[] = {
      {"other row", 4, 150, 150, 100, 100, true, 100, 100, 100, 100},
      {"empty slot", -1, 0, 0, 100, 100, true, 100, 100, 100, 100},
      {"inside", 5, 150, 150, 160, 40, false, 160, 40, 150, 150},
      {"left overlap", 5, 150, 150, 100, 100, true, 100, 50, 100, 200},
      {"left with gap", 5, 150, 150, 10, 10, true, 10, 140, 10, 290},
      {"both sides", 5, 150, 150, 100, 300, true, 100, 300, 100, 300},
      {"right overlap", 5, 150, 150, 250, 100, true, 300, 50, 150, 200},
      {"at the end", 5, 100, 200, 300, 100, true, 300, 100, 300, 100},
      {"past the end", 5, 150, 150, 320, 10, true, 320, 10, 320, 10},
  };
  for (const Case& c : cases) {
    LineCacheInfo slot;
    slot.row = c.slotRow;
    slot.start = c.start;
    slot.length = c.length;
    LineRequest request;
    request.row = 5;
    request.x = c.x;
    request.count = c.count;
    EXPECT_EQ(slot.ClipRequest(request), c.read) << c.what;
    // When no read is needed, the request's contents are not checked.
    if (c.read) {
      EXPECT_EQ(request.x, c.readX) << c.what;
      EXPECT_EQ(request.count, c.readCount) << c.what;
    }
    // After every case, including the empty and other-row slots, the slot belongs to the requested
    // row.
    EXPECT_EQ(slot.row, 5) << c.what;
    EXPECT_EQ(slot.start, c.spanStart) << c.what;
    EXPECT_EQ(slot.length, c.spanLength) << c.what;
  }
}

// Records every span it is asked to read and writes pixel values made from row and column.
class CountingLineCache : public LineCache {
public:
  // Values are written at absolute column piece.x within the slot's data, so pieces read at
  // different times line up. Each value encodes its row and column: row 360, column 5 gives
  // 36000005.
  uint8_t* ReadSpan(SourceImage&, LineCacheInfo* slot, const LineRequest& piece) override {
    reads.push_back(piece);
    if (fail) return nullptr;
    uint32_t* row = reinterpret_cast<uint32_t*>(slot->data);
    for (uint32_t i = 0; i < piece.count; ++i) row[piece.x + i] = piece.row * 100000 + piece.x + i;
    return slot->data;
  }
  // Fetch's pointer starts at the requested column, as the p[0] checks show. Reading it as
  // uint32_t holds only for the 32-bit formats these tests configure.
  const uint32_t* Get(uint32_t row, uint32_t x, uint32_t count) {
    LineRequest request;
    request.row = row;
    request.x = x;
    request.count = count;
    return reinterpret_cast<const uint32_t*>(Fetch(source, request));
  }
  std::vector<LineRequest> reads;
  bool fail = false;
  // A default record passed through to Fetch. ReadSpan here never looks at it.
  SourceImage source;
};

TEST(LineCache, DirectMappedRowsDisplaceEachOtherAndSpansGrowByTheMissingPiece) {
  auto cache = std::make_unique<CountingLineCache>();
  cache->Configure(3000, 0, kArgb32);
  // Same sizing as the 3000-pixel 32-bit case above.
  ASSERT_EQ(cache->GetCount(), 350u);
  // Rows 10 and 360 share a slot: each fetch reads again.
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(cache->Get(10, 0, 3000), nullptr);
    const uint32_t* p = cache->Get(360, 5, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 360u * 100000 + 5);
  }
  EXPECT_EQ(cache->reads.size(), 6u);
  // The slot now holds row 360 with span 5..14. A request for 0..9 is a left overlap: it reads
  // 0..4, and the span grows to 0..14.
  cache->Get(360, 0, 10);  // 0 ... 4 missing from the span 5 ... 14
  ASSERT_EQ(cache->reads.size(), 7u);
  EXPECT_EQ(cache->reads.back().x, 0u);
  EXPECT_EQ(cache->reads.back().count, 5u);
  // Rows in other slots stay. A piece starting at the span's end replaces the span; one
  // reaching into it from the left reads only up to it.
  cache->reads.clear();
  // Row 1 lives in its own slot. It first holds 0..99, then 100..199 replaces it, since that piece
  // starts at the span's end.
  cache->Get(1, 0, 100);
  cache->Get(1, 100, 100);
  // Reaching into 100..199 from the left reads only 50..99, leaving the span 50..199.
  const uint32_t* p = cache->Get(1, 50, 100);
  ASSERT_EQ(cache->reads.size(), 3u);
  EXPECT_EQ(cache->reads[2].x, 50u);
  EXPECT_EQ(cache->reads[2].count, 50u);
  // The served row joins pixels from two separate reads: 50..99 from the third read and 100..149
  // from the second.
  EXPECT_EQ(p[0], 100000u + 50);
  EXPECT_EQ(p[99], 100000u + 149);
  // Both of these lie inside held spans (50..199 of row 1 and 0..14 of row 360), so neither reads.
  EXPECT_EQ(cache->Get(1, 60, 10)[0], 100000u + 60);
  EXPECT_EQ(cache->Get(360, 0, 14)[13], 360u * 100000 + 13);
  EXPECT_EQ(cache->reads.size(), 3u);
}

TEST(LineCache, FailedReadsAndRequestsOutsideTheWidthServeNothing) {
  auto cache = std::make_unique<CountingLineCache>();
  cache->Configure(100, 0, kArgb32);
  // Columns 90 + 11 reach past width 100, so nothing is served and nothing is read; a zero count
  // behaves the same.
  EXPECT_EQ(cache->Get(0, 90, 11), nullptr);
  EXPECT_EQ(cache->Get(0, 0, 0), nullptr);
  EXPECT_TRUE(cache->reads.empty());
  cache->fail = true;
  EXPECT_EQ(cache->Get(3, 0, 10), nullptr);
  cache->fail = false;
  // The failed piece is not taken as held.
  const uint32_t* p = cache->Get(3, 0, 10);
  ASSERT_NE(p, nullptr);
  // Row 3 and column 9 encode to 3 * 100000 + 9.
  EXPECT_EQ(p[9], 300009u);
  // One failed read plus one retry: the failed piece left nothing counted as held.
  EXPECT_EQ(cache->reads.size(), 2u);
}

// ---- Decoded-image list -----------------------------------------------------------------------

// An image view that claims the given byte size without holding it.
DuzImage* ImageOfSize(int64_t bytes) {
  // All views share one static 4-byte buffer. The third and fourth arguments multiply back to the
  // size in whole MiB, which is all the list's accounting sees; callers pass only whole MiB, since
  // the shift drops any remainder.
  static uint8_t pixel[4];
  return new DuzImage(pixel, 1, int32_t(bytes >> 20), 1 << 20, PixelFormat(uint64_t(PixelGray8)));
}

using DecodedImageListTest = SourceTest;

TEST_F(DecodedImageListTest, FoundByFullPathAndModificationTimeOnly) {
  // A real file is needed because Find compares the file's current modification time with the one
  // stored at Add.
  const std::string path = WriteRgbFile("listed.tga", "tga", PatternRows(2, 2), 2);
  DecodedImageList list;
  DuzImage* image = ImageOfSize(1 << 20);
  list.Add(path.c_str(), "", image);
  EXPECT_EQ(list.Find(path.c_str(), ""), image);
  // The same file named another way is found; a named format never is.
  const std::string indirect = TestTempRoot() + "/./listed.tga";
  EXPECT_EQ(list.Find(indirect.c_str(), ""), image);
  EXPECT_EQ(list.Find(path.c_str(), "tga"), nullptr);
  // An empty path matches nothing, not even an entry for a missing file.
  EXPECT_EQ(list.Find("", ""), nullptr);
  // Moving the file's time by 5 makes the stored entry stale, so Find no longer returns it.
  ShiftModificationTime(path, 5);
  EXPECT_EQ(list.Find(path.c_str(), ""), nullptr);
  // An entry made for a named format is never found either.
  list.Add(path.c_str(), "plugin", ImageOfSize(1 << 20));
  EXPECT_EQ(list.Find(path.c_str(), ""), nullptr);
}

// The cases show a 42 MiB budget. 20 + 20 + 2 fits exactly. Adding 1 more evicts the oldest entry,
// a, leaving 20 + 2 + 1 = 23. A 50 MiB image evicts everything else and is kept alone even over
// the budget.
TEST_F(DecodedImageListTest, OldestEntriesMakeRoomAndAnOversizedImageStaysAlone) {
  DecodedImageList list;
  const int64_t mib = 1 << 20;
  DuzImage* a = ImageOfSize(20 * mib);
  DuzImage* b = ImageOfSize(20 * mib);
  list.Add("a", "", a);
  list.Add("b", "", b);
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetBytesInUse(), 40 * mib);
  list.Add("c", "", ImageOfSize(2 * mib));  // exactly 42 MiB: fits
  EXPECT_EQ(list.GetCount(), 3);
  list.Add("d", "", ImageOfSize(1 * mib));  // a goes
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetEntry(0)->image, b);
  EXPECT_EQ(list.GetBytesInUse(), 23 * mib);
  DuzImage* big = ImageOfSize(50 * mib);
  list.Add("e", "", big);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetEntry(0)->image, big);
  EXPECT_EQ(list.GetBytesInUse(), 50 * mib);
}

// ---- Stored-pixel caches ----------------------------------------------------------------------

using ImageCacheTest = SourceTest;

// The row is sized from the cropped view and the delivery format. A failed read is reported
// through EXPECT, but the row is still returned, so the caller's comparison shows the difference.
Bytes ViewRow(SourceImage& record, uint32_t y) {
  const IntSize view = GetCroppedSize(record);
  Bytes row(size_t(view.x) * size_t(record.deliveryFormat.GetBytesPerPixel()));
  EXPECT_TRUE(ReadSourcePixels(record, 0, y, uint32_t(view.x), row.data()));
  return row;
}

TEST_F(ImageCacheTest, GoingBackToAnUnchangedFileTakesItsPixelsFromTheList) {
  const std::string pathA = WriteRgbFile("a.tga", "tga", PatternRows(8, 6), 8);
  const std::string pathB = WriteRgbFile("b.bmp", "bmp", PatternRows(5, 4, 1), 5);
  SourceImage a = CreateSourceImage(pathA.c_str(), "");
  SourceImage b = CreateSourceImage(pathB.c_str(), "");
  // The small picture goes to the whole-image cache; only that path puts decoded images into the
  // list.
  ASSERT_EQ(a.cacheKind, SourceCacheWhole);
  DecodedImageList& list = GetDecodedImageList();

  ASSERT_TRUE(SetDeliveryFormat(a, PixelFormat()));
  DuzImage* decodedA = GetDuzImageCache().Entry().GetImage();
  ASSERT_TRUE(SetDeliveryFormat(b, PixelFormat()));
  // Each source was decoded once and listed once.
  EXPECT_EQ(list.GetCount(), 2);
  ASSERT_TRUE(SetDeliveryFormat(a, PixelFormat()));
  EXPECT_EQ(list.GetCount(), 2);  // no second decoding
  // Reselecting a takes the very image listed before, not a copy.
  EXPECT_EQ(GetDuzImageCache().Entry().GetImage(), decodedA);
  EXPECT_EQ(ViewRow(a, 0), PatternRows(8, 6)[0]);

  // Rewritten on disk (new modification time): decoded again.
  WriteRgbFile("a.tga", "tga", PatternRows(8, 6, 50), 8);
  // Shifting the time guarantees it differs from the listed one, even if the rewrite happens
  // within the same clock tick.
  ShiftModificationTime(pathA, 10);
  ASSERT_TRUE(SetDeliveryFormat(b, PixelFormat()));
  ASSERT_TRUE(SetDeliveryFormat(a, PixelFormat()));
  // The stale entry for a stays listed; the new decoding adds a third.
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(ViewRow(a, 0), PatternRows(8, 6, 50)[0]);
  EXPECT_TRUE(log.errors.empty());
}

TEST_F(ImageCacheTest, AFailedOpenIsTriedAgainAtTheNextSelect) {
  const std::string path = WriteRgbFile("gone.tga", "tga", PatternRows(4, 3), 4);
  SourceImage record = CreateSourceImage(path.c_str(), "");
  ASSERT_FALSE(record.IsEmpty());
  // The header was read before removal, so the record is valid but its file can no longer be
  // opened.
  ASSERT_TRUE(wxRemoveFile(wxString::FromUTF8(path.c_str())));
  EXPECT_FALSE(SetDeliveryFormat(record, PixelFormat()));
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0], wxString::Format("Could not open file '%s'.", wxString::FromUTF8(path.c_str())));
  // After the failure the cache remembers no path, so the next select opens the file again instead
  // of treating it as current.
  EXPECT_TRUE(GetDuzImageCache().Entry().m_path.IsEmpty());
  WriteRgbFile("gone.tga", "tga", PatternRows(4, 3), 4);
  EXPECT_TRUE(SetDeliveryFormat(record, PixelFormat()));
  EXPECT_EQ(ViewRow(record, 2), PatternRows(4, 3)[2]);
}

TEST_F(ImageCacheTest, RowsSurviveReselectionInTheSameFormatOnly) {
  const std::string path = WriteRgbFile("rows.tga", "tga", PatternRows(6, 4), 6);
  SourceImage record = CreateSourceImage(path.c_str(), "");
  ASSERT_TRUE(SetDeliveryFormat(record, kRgb24));
  ViewRow(record, 0);
  LineCache& rows = GetLineCache();
  // Reading view row 0 filled slot 0.
  EXPECT_EQ(rows.SlotAt(0)->row, 0);
  ASSERT_TRUE(SetDeliveryFormat(record, kRgb24));
  EXPECT_EQ(rows.SlotAt(0)->row, 0);
  // A new delivery format empties every slot (row -1) and reconfigures the cache for that format.
  ASSERT_TRUE(SetDeliveryFormat(record, kArgb32));
  EXPECT_EQ(rows.SlotAt(0)->row, -1);
  EXPECT_EQ(rows.GetFormat(), kArgb32);
}

TEST_F(ImageCacheTest, SourcesInTheTwoCachesNeverShareRows) {
  const std::string pathA = WriteRgbFile("whole.tga", "tga", PatternRows(6, 4), 6);
  const std::string pathB = WriteRgbFile("lines.tga", "tga", PatternRows(6, 4, 9), 6);
  SourceImage a = CreateSourceImage(pathA.c_str(), "");
  SourceImage b = CreateSourceImage(pathB.c_str(), "");
  // This forces b into the row cache even though it is small enough for the whole-image cache.
  b.cacheKind = SourceCacheLines;
  // Both sources read row 1 from pictures with different seeds, alternately over two rounds. Rows
  // leaking from one source to the other would therefore show up as a mismatch.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(SetDeliveryFormat(a, kRgb24));
    EXPECT_EQ(ViewRow(a, 1), PatternRows(6, 4)[1]);
    ASSERT_TRUE(SetDeliveryFormat(b, kRgb24));
    EXPECT_EQ(ViewRow(b, 1), PatternRows(6, 4, 9)[1]);
  }
}

// ---- The oriented view ------------------------------------------------------------------------

// A picture of 24-bit values, transformed here the plain way: every pixel moved to its place.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  // Row-major, with no bounds checks: callers must keep x and y within the picture.
  uint32_t& At(int x, int y) { return pixels[size_t(y) * width + x]; }
  uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
  static Picture Sized(int w, int h) {
    Picture p;
    p.width = w;
    p.height = h;
    p.pixels.assign(size_t(w) * h, 0);
    return p;
  }
};

// Bytes 0, 1 and 2 become the low, middle and high bytes of the value, matching how the test
// decodes delivered pixels, so no channel meaning is assumed.
Picture FromRows(const std::vector<Bytes>& rows, int width) {
  Picture p = Picture::Sized(width, int(rows.size()));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* b = rows[size_t(y)].data() + x * 3;
      p.At(x, y) = b[0] | (b[1] << 8) | (b[2] << 16);
    }
  return p;
}

// r must lie within p, since At does not check bounds.
Picture CutOut(const Picture& p, const IntRect& r) {
  Picture out = Picture::Sized(r.width, r.height);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) out.At(x, y) = p.At(r.x + x, r.y + y);
  return out;
}

Picture MirrorLeftRight(const Picture& p) {
  Picture out = Picture::Sized(p.width, p.height);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) out.At(p.width - 1 - x, y) = p.At(x, y);
  return out;
}

// A quarter turn clockwise: the top row becomes the right column.
Picture TurnClockwise(const Picture& p) {
  // The output swaps width and height, and (x, y) moves to (height - 1 - y, x). In a 7 x 5
  // picture, (0, 0) goes to (4, 0).
  Picture out = Picture::Sized(p.height, p.width);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) out.At(p.height - 1 - y, x) = p.At(x, y);
  return out;
}

TEST_F(ImageCacheTest, OrientedRowsMatchACopyCutMirroredAndTurnedIndependently) {
  const int w = 7, h = 5;
  const std::vector<Bytes> rows = PatternRows(w, h);
  const std::string path = WriteRgbFile("oriented.tga", "tga", rows, w);
  const Picture full = FromRows(rows, w);
  // The crops are the whole picture, an interior piece, and the last column alone; the last gives
  // a one-pixel-wide view, where the half split below is 0.
  const IntRect crops[] = {IntRect(0, 0, w, h), IntRect(1, 2, 4, 3), IntRect(6, 0, 1, 5)};
  for (SourceCacheKind kind : {SourceCacheWhole, SourceCacheLines}) {
    for (const IntRect& c : crops) {
      for (int quarter = 0; quarter < 4; ++quarter) {
        for (bool mirrored : {false, true}) {
          // The expected view is built in a fixed order: crop, then mirror, then quarter turns
          // clockwise. The record must give the same result.
          Picture expected = CutOut(full, c);
          if (mirrored) expected = MirrorLeftRight(expected);
          for (int i = 0; i < quarter; ++i) expected = TurnClockwise(expected);

          SourceImage record = CreateSourceImage(path.c_str(), "");
          record.cacheKind = kind;
          record.crop.SetPixelCrop(c);
          record.crop.mirrored = mirrored;
          // Rotation is stored in degrees.
          record.crop.rotation = float(quarter * 90);
          const IntSize view = GetCroppedSize(record);
          ASSERT_EQ(view.x, expected.width);
          ASSERT_EQ(view.y, expected.height);
          const std::string what = "kind " + std::to_string(kind) + " crop x " + std::to_string(c.x) + " quarter " +
                                   std::to_string(quarter) + " mirrored " + std::to_string(mirrored);
          for (const PixelFormat& format : {kRgb24, kArgb32}) {
            ASSERT_TRUE(SetDeliveryFormat(record, format)) << what;
            const int bytes = format.GetBytesPerPixel();
            for (int y = 0; y < view.y; ++y) {
              // Right half first, then the left half: spans grow by the missing piece.
              Bytes row(size_t(view.x) * bytes);
              // For odd widths the right part is one pixel wider; for width 1 it is the whole row,
              // and the left read is skipped.
              const uint32_t half = uint32_t(view.x / 2);
              ASSERT_TRUE(
                  ReadSourcePixels(record, half, uint32_t(y), uint32_t(view.x) - half, row.data() + half * bytes));
              if (half) {
                ASSERT_TRUE(ReadSourcePixels(record, 0, uint32_t(y), half, row.data()));
              }
              for (int x = 0; x < view.x; ++x) {
                const uint8_t* b = row.data() + x * bytes;
                // Only the low three bytes are compared; with 4-byte pixels, the fourth byte must
                // be opaque.
                uint32_t value = b[0] | (b[1] << 8) | (b[2] << 16);
                ASSERT_EQ(value, expected.At(x, y)) << what << " at " << x << ", " << y;
                if (bytes == 4) {
                  ASSERT_EQ(b[3], 255) << what;
                }
              }
            }
          }
        }
      }
    }
  }
}

TEST_F(ImageCacheTest, PixelServicesClampOrWrapOutsideTheView) {
  const int w = 6, h = 4;
  const std::vector<Bytes> rows = PatternRows(w, h);
  const std::string path = WriteRgbFile("services.tga", "tga", rows, w);
  const Picture full = FromRows(rows, w);
  SourceImage record = CreateSourceImage(path.c_str(), "");
  record.crop.rotation = 90;  // view 4 x 6: view (x, y) shows stored (y, 3 - x)
  ASSERT_TRUE(SetDeliveryFormat(record, kRgb24));
  // View (0, 0) shows stored (0, 3).
  EXPECT_EQ(GetSourcePixel(record, 0, 0), full.At(0, 3));
  // Negative coordinates clamp to view (0, 0); (9, 9) clamps to view (3, 5), which shows stored
  // (5, 0).
  EXPECT_EQ(GetSourcePixel(record, -3, -2), full.At(0, 3));
  EXPECT_EQ(GetSourcePixel(record, 9, 9), full.At(5, 0));
  // With wrapping, x = -1 becomes view column 3, which shows stored (0, 0).
  EXPECT_EQ(GetSourcePixel(record, -1, 0, DrawWrap), full.At(0, 0));
  // View (1, 2) shows stored (2, 2), with alpha 0xFF added.
  EXPECT_EQ(GetSourcePixelArgb(record, 1, 2), 0xFF000000u | full.At(2, 2));
  // The nearest kernel at x = 2.5 takes pixel 3.
  EXPECT_EQ(SampleSourceArgb(record, 0x28000, 0x10000, DrawSampleNearest), 0xFF000000u | full.At(1, 0));

  // A region copy into a 32-bit image changes the delivery format to the destination's.
  DuzImage target(3, 2, 0, kArgb32);
  // The region covers view columns 2..4 of rows 4..5. Target (0, 0) is view (2, 4), which shows
  // stored (4, 1).
  ASSERT_TRUE(CopySourceRegion(record, IntRect(2, 4, 3, 2), target, 0, 0));
  EXPECT_EQ(record.deliveryFormat, kArgb32);
  EXPECT_EQ(target.GetPixelArgb(0, 0), 0xFF000000u | full.At(4, 1));
  EXPECT_EQ(target.GetPixelArgb(2, 1), 0xFF000000u | full.At(5, 0));  // column 4 clamped to 3
  // An unscaled draw of the whole view equals the view.
  DuzImage drawn(4, 6, 0, kArgb32);
  // The source rectangle matches the destination size, so every destination pixel maps to exactly
  // one view pixel.
  ASSERT_TRUE(DrawSourceScaled(record, FloatRect(0, 0, 4, 6), drawn, IntRect(0, 0, 4, 6)));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 4; ++x) ASSERT_EQ(drawn.GetPixelArgb(x, y), 0xFF000000u | full.At(y, 3 - x));
}

TEST_F(ImageCacheTest, SubBytePixelsAreTurnedAndPackedBitByBit) {
  // A 1-bit grey picture, placed in the decoded-image list under a real file's name and time so
  // that the whole-image cache borrows it instead of decoding.
  const int w = 11, h = 3;
  // The file's single byte is never decoded; only its name and modification time let the list
  // entry be found.
  const std::string path = TempPath("bits.raw");
  WriteBytes(path, Bytes{0});
  const PixelFormat gray1{uint64_t(PixelGray1)};
  DuzImage* bits = DuzImage::New(w, h, 2, gray1);
  ASSERT_NE(bits, nullptr);
  Picture full = Picture::Sized(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Each value is 0 or 1, as a one-bit pixel holds.
      full.At(x, y) = (x * 3 + y * 5) % 7 < 3;
      bits->SetPixel(x, y, full.At(x, y));
    }
  GetDecodedImageList().Add(path.c_str(), "", bits);

  // The record is filled by hand with the header marked as read, so the one-byte file is never
  // parsed.
  SourceImage record;
  record.path = path.c_str();
  record.info.width = w;
  record.info.height = h;
  record.info.SetPixelFormat(gray1);
  record.storageFormat = record.deliveryFormat = gray1;
  record.headerRead = true;
  record.cacheKind = SourceCacheWhole;
  record.crop.Reset(w, h);
  record.crop.SetPixelCrop(IntRect(1, 0, 9, 3));
  record.crop.mirrored = true;
  // 270 degrees is three clockwise quarter turns, as built for the expected picture.
  record.crop.rotation = 270;
  Picture expected = MirrorLeftRight(CutOut(full, IntRect(1, 0, 9, 3)));
  for (int i = 0; i < 3; ++i) expected = TurnClockwise(expected);
  // A quarter turn makes the 9-pixel crop width the view height, with a view width of 3.
  ASSERT_EQ(GetCroppedSize(record).y, 9);

  for (const PixelFormat& format : {gray1, PixelFormat(uint64_t(PixelGray8))}) {
    ASSERT_TRUE(SetDeliveryFormat(record, format));
    for (int y = 0; y < 9; ++y) {
      // Pixel 1 on: the row's pieces start off a byte boundary.
      Bytes row(4, 0);
      // View pixels 1 and 2 go to the start of the buffer, then pixel 0 to byte 2. In one-bit
      // delivery, the first piece's pixels must land in bits 0 and 1 of byte 0, even though they
      // start at view column 1.
      ASSERT_TRUE(ReadSourcePixels(record, 1, uint32_t(y), 2, row.data()));
      ASSERT_TRUE(ReadSourcePixels(record, 0, uint32_t(y), 1, row.data() + 2));
      for (int x = 0; x < 3; ++x) {
        const uint32_t got =
            format == gray1 ? (x < 2 ? (row[0] >> x) & 1 : row[2] & 1) : (x < 2 ? row[x] : row[2]) / 255;
        // Buffer positions 0 and 1 hold view pixels 1 and 2, and position 2 holds view pixel 0. In
        // 8-bit delivery, pixels are 0 or 255, hence the division.
        ASSERT_EQ(got, expected.At(x == 2 ? 0 : x + 1, y)) << format.type << " at " << x << ", " << y;
      }
    }
  }
  // Only the hand-placed image is listed, so the whole-image cache borrowed it.
  EXPECT_EQ(GetDecodedImageList().GetCount(), 1);  // never decoded
}

// Reads every row of its source again and again, counting rows that differ from the expected.
class RowReader : public DuzThread {
public:
  RowReader(SourceImage* source_, const std::vector<Bytes>* rows_) : source(source_), rows(rows_) {}
  // Waiting here stops the thread before the record and row pointers it reads go away.
  ~RowReader() override { Wait(); }
  void Entry() override {
    for (int round = 0; round < 2000; ++round)
      for (size_t y = 0; y < rows->size(); ++y) {
        Bytes row((*rows)[y].size());
        // Rows are RGB24, so the pixel count is the byte size over 3. A failed read counts as a
        // wrong row.
        if (!ReadSourcePixels(*source, 0, uint32_t(y), uint32_t(row.size() / 3), row.data()) || row != (*rows)[y])
          ++wrong;
      }
  }
  SourceImage* source;
  const std::vector<Bytes>* rows;
  int wrong = 0;
};

TEST_F(ImageCacheTest, ThreadsTakeTurnsWithTheCaches) {
  // Two sources, one in each stored-pixel cache, with different views: without the lock the
  // threads would rebuild the row cache under each other's feet.
  const std::vector<Bytes> rowsA = PatternRows(40, 12), rowsB = PatternRows(33, 17, 3);
  SourceImage a = CreateSourceImage(WriteRgbFile("ta.tga", "tga", rowsA, 40).c_str(), "");
  SourceImage b = CreateSourceImage(WriteRgbFile("tb.bmp", "bmp", rowsB, 33).c_str(), "");
  b.cacheKind = SourceCacheLines;
  a.deliveryFormat = b.deliveryFormat = kRgb24;
  RowReader first(&a, &rowsA), second(&b, &rowsB);
  // Start returns 0 on success; both threads then run at the same time against the shared caches.
  ASSERT_EQ(first.Start(), 0);
  ASSERT_EQ(second.Start(), 0);
  // Both threads must finish before their counts are read.
  first.Wait();
  second.Wait();
  EXPECT_EQ(first.wrong, 0);
  EXPECT_EQ(second.wrong, 0);
}

}  // namespace
