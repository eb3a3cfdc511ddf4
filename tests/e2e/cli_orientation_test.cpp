// Photographs stored sideways with an EXIF orientation, through the built magnora-cli: by
// default the output is the picture a viewer shows (turned here by the test itself), tagged
// upright and without the thumbnail of the stored picture; with --keep-orientation the pixels
// stay as stored and every output format carries the source's orientation.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include <wx/filefn.h>

#include "formats/metadata_testutil.h"

namespace {

const std::string kCli = std::string(MAGNORA_BUILD_DIR) + "/magnora-cli";

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the tool; answers its exit status (its messages go to err.txt for the failure text).
int RunCli(const std::vector<std::string>& args, std::string& err) {
  std::string command = Quote(kCli);
  for (const std::string& a : args) command += " " + Quote(a);
  const std::string errPath = TempPath("orientation.err");
  command += " >/dev/null 2>" + Quote(errPath);
  const int raw = std::system(command.c_str());
  const Bytes text = ReadWholeFile(errPath);
  err.assign(text.begin(), text.end());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The stored picture: 48 x 32 pixels in six flat 16 x 16 blocks of clearly different colours
// (0xRRGGBB), so that every mirror and turn gives another arrangement.
const int kWidth = 48, kHeight = 32, kBlock = 16;
const uint32_t kColors[2][3] = {{0xE02020, 0x20E020, 0x2020E0}, {0xE0E020, 0xE020E0, 0x20E0E0}};

uint32_t StoredColor(int x, int y) {
  return kColors[y / kBlock][x / kBlock];
}

std::vector<Bytes> StoredRows() {
  std::vector<Bytes> rows;
  for (int y = 0; y < kHeight; ++y) {
    Bytes row;
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t c = StoredColor(x, y);
      PutBytes(row, {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});  // B, G, R
    }
    rows.push_back(row);
  }
  return rows;
}

// Where pixel (x, y) of the picture a viewer shows lies in the stored picture, for each EXIF
// orientation (W x H stored): the tag's own definition, written out independently of the
// program's mirror-and-turn.
void ViewerToStored(int orientation, int x, int y, int& sx, int& sy) {
  const int W = kWidth, H = kHeight;
  switch (orientation) {
    case 2:
      sx = W - 1 - x, sy = y;
      break;
    case 3:
      sx = W - 1 - x, sy = H - 1 - y;
      break;
    case 4:
      sx = x, sy = H - 1 - y;
      break;
    case 5:
      sx = y, sy = x;
      break;
    case 6:
      sx = y, sy = H - 1 - x;
      break;
    case 7:
      sx = W - 1 - y, sy = H - 1 - x;
      break;
    case 8:
      sx = W - 1 - y, sy = x;
      break;
    default:
      sx = x, sy = y;
      break;
  }
}

bool Sideways(int orientation) {
  return orientation >= 5;
}

// Checks the middle of every block of a result enlarged twice from a view of the stored
// picture: viewerOrientation 1 for the stored pixels, the tag's value for the upright view.
void ExpectBlocks(const Decoded& d, int viewerOrientation, const std::string& what) {
  const int viewW = Sideways(viewerOrientation) ? kHeight : kWidth;
  const int viewH = Sideways(viewerOrientation) ? kWidth : kHeight;
  ASSERT_EQ(d.info.width, uint32_t(viewW * 2)) << what;
  ASSERT_EQ(d.info.height, uint32_t(viewH * 2)) << what;
  for (int by = 0; by < viewH / kBlock; ++by)
    for (int bx = 0; bx < viewW / kBlock; ++bx) {
      int sx = 0, sy = 0;
      ViewerToStored(viewerOrientation, bx * kBlock + kBlock / 2, by * kBlock + kBlock / 2, sx, sy);
      const uint32_t expected = StoredColor(sx, sy);
      // The average of the block's middle, away from edges that the enlargement softens.
      const int x0 = bx * kBlock * 2 + 10, y0 = by * kBlock * 2 + 10, side = 12;
      for (int channel = 0; channel < 3; ++channel) {
        double sum = 0;
        for (int y = y0; y < y0 + side; ++y)
          for (int x = x0; x < x0 + side; ++x) sum += d.rows[size_t(y)][size_t(x * 3 + channel)];
        const double want = (expected >> (8 * channel)) & 0xFF;
        EXPECT_NEAR(sum / (side * side), want, 40) << what << ": block " << bx << "," << by << " channel " << channel;
      }
    }
}

bool HasThumbnail(const Exiv2::ExifData& exif) {
  Exiv2::ExifThumbC thumbnail(exif);
  return thumbnail.copy().size_ > 0;
}

class CliOrientationTest : public LibCodecTest {
protected:
  void SetUp() override {
    LibCodecTest::SetUp();
    ASSERT_TRUE(wxFileExists(wxString::FromUTF8(kCli.c_str()))) << "build magnora-cli first";
    // The camera's small preview, as stored (sideways).
    const std::string small = TempPath("thumbnail.jpg");
    const PixelFormat format{uint64_t(PixelRgb24)};
    ASSERT_TRUE(EncodeToFile(small, "jpg", MakeInfo(12, 8, format), MakeRows(12, 8, format), format));
    thumbnail = ReadWholeFile(small);
  }

  // A JPEG of the stored picture with the orientation in EXIF, XMP or both, and a thumbnail.
  std::string Photo(const std::string& name, int orientation, bool exif, bool xmp) {
    const std::string path = TempPath(name);
    const PixelFormat format{uint64_t(PixelRgb24)};
    EXPECT_TRUE(EncodeToFile(path, "jpg", MakeInfo(kWidth, kHeight, format, 72), StoredRows(), format));
    WriteMetadataWithExiv2(path, [&](Exiv2::Image& image) {
      image.exifData()["Exif.Image.Make"] = "Magnora Test Camera";
      if (exif) image.exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
      if (xmp) image.xmpData()["Xmp.tiff.Orientation"] = std::to_string(orientation);
      Exiv2::ExifThumb(image.exifData()).setJpegThumbnail(thumbnail.data(), long(thumbnail.size()));
    });
    return path;
  }

  // A TIFF of the stored picture with the orientation in its tag 274; planar (one plane per
  // sample) goes through libtiff's whole-picture reader, which turns by the tag on its own.
  std::string TiffPhoto(const std::string& name, int orientation, bool planar = false) {
    TiffSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.samples = 3;
    spec.photometric = PHOTOMETRIC_RGB;
    spec.fields = [orientation](TIFF* tif) { TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(orientation)); };
    std::vector<Bytes> rows;
    for (Bytes row : StoredRows()) {
      for (size_t i = 0; i + 2 < row.size(); i += 3) std::swap(row[i], row[i + 2]);  // to R, G, B
      rows.push_back(row);
    }
    if (planar) {
      spec.planar = PLANARCONFIG_SEPARATE;
      for (int sample = 0; sample < 3; ++sample)
        for (const Bytes& row : rows) {
          Bytes plane;
          for (size_t i = size_t(sample); i < row.size(); i += 3) plane.push_back(row[i]);
          spec.rows.push_back(plane);
        }
    } else {
      spec.rows = rows;
    }
    const std::string path = TempPath(name);
    const Bytes bytes = MakeTiff(spec);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }

  // Enlarges the input twice into the output; answers the output decoded as B, G, R bytes.
  Decoded Enlarge(const std::string& input, const std::string& output, std::vector<std::string> more = {}) {
    std::vector<std::string> args{input, "--width", "200%", "-o", TempPath(output), "--force", "--quiet"};
    args.insert(args.end(), more.begin(), more.end());
    std::string err;
    EXPECT_EQ(RunCli(args, err), 0) << err;
    return DecodeFile(TempPath(output), PixelFormat(uint64_t(PixelRgb24)));
  }

  Bytes thumbnail;
};

TEST_F(CliOrientationTest, EachOrientationGivesTheUprightPictureTaggedUpright) {
  // Where the orientation is written: EXIF and XMP together, or only one of them.
  const struct {
    int orientation;
    bool exif, xmp;
  } kCases[] = {{1, true, true}, {2, true, true}, {3, true, true}, {4, true, true},  {5, true, true},
                {6, true, true}, {7, true, true}, {8, true, true}, {6, false, true}, {8, true, false}};
  for (const auto& c : kCases) {
    const std::string what =
        "orientation " + std::to_string(c.orientation) + (c.exif ? " exif" : "") + (c.xmp ? " xmp" : "");
    const std::string name = "o" + std::to_string(c.orientation) + (c.exif ? "e" : "") + (c.xmp ? "x" : "");
    const Decoded d = Enlarge(Photo(name + ".jpg", c.orientation, c.exif, c.xmp), name + "-out.jpg");
    ExpectBlocks(d, c.orientation, what);
    const ExivRead out = ReadMetadataWithExiv2(TempPath(name + "-out.jpg"));
    EXPECT_EQ(ExifText(out.exif, "Exif.Image.Orientation"), "1") << what;
    EXPECT_EQ(ExifText(out.exif, "Exif.Image.Make"), "Magnora Test Camera") << what;
    if (c.xmp) EXPECT_EQ(XmpText(out.xmp, "Xmp.tiff.Orientation"), "1") << what;
    // An upright picture may keep its thumbnail; a turned one must not keep the sideways one.
    EXPECT_EQ(HasThumbnail(out.exif), c.orientation == 1) << what;
  }
}

TEST_F(CliOrientationTest, TiffOrientationTagIsHonouredAndWrittenAsUpright) {
  for (int orientation : {2, 3, 4, 6, 7})
    for (bool planar : {false, true}) {
      const std::string what = "TIFF orientation " + std::to_string(orientation) + (planar ? " planar" : "");
      const std::string name = "t" + std::to_string(orientation) + (planar ? "p" : "");
      const Decoded d = Enlarge(TiffPhoto(name + ".tif", orientation, planar), name + "-out.tif");
      ExpectBlocks(d, orientation, what);
      const TiffDirectory dir = ReadTiffDirectory(ReadWholeFile(TempPath(name + "-out.tif")));
      ASSERT_TRUE(dir.entries.count(274)) << what;
      EXPECT_EQ(dir.entries.at(274).value, 1u) << what;
    }
}

TEST_F(CliOrientationTest, TurnsAskedForComeOnTopOfTheUprightPicture) {
  // Orientation 6 plus --rotate 90: the upright picture turned a quarter clockwise, which is
  // the stored picture turned half (orientation 3 of the stored pixels).
  const Decoded d = Enlarge(Photo("turned.jpg", 6, true, false), "turned-out.png", {"--rotate", "90"});
  ExpectBlocks(d, 3, "orientation 6 and --rotate 90");
}

TEST_F(CliOrientationTest, KeepOrientationLeavesThePixelsAndCarriesTheTag) {
  const std::string photo = Photo("keep.jpg", 6, true, true);
  const std::string tiff = TiffPhoto("keep.tif", 8);
  // Every format carries the source's orientation: JPEG and PNG in their EXIF, TIFF in its tag.
  const struct {
    std::string input, output;
    int orientation;
  } kCases[] = {{photo, "keep-out.jpg", 6},    {photo, "keep-out.png", 6},
                {photo, "keep-out.tif", 6},    {tiff, "keep-tif-out.tif", 8},
                {tiff, "keep-tif-out.jpg", 8}, {TiffPhoto("keep-planar.tif", 3, true), "keep-planar-out.tif", 3}};
  for (const auto& c : kCases) {
    const std::string what = c.output;
    const Decoded d = Enlarge(c.input, c.output, {"--keep-orientation"});
    ExpectBlocks(d, 1, what);
    const std::string path = TempPath(c.output);
    if (path.compare(path.size() - 4, 4, ".tif") == 0) {
      const TiffDirectory dir = ReadTiffDirectory(ReadWholeFile(path));
      ASSERT_TRUE(dir.entries.count(274)) << what;
      EXPECT_EQ(dir.entries.at(274).value, uint32_t(c.orientation)) << what;
    } else {
      const ExivRead out = ReadMetadataWithExiv2(path);
      EXPECT_EQ(ExifText(out.exif, "Exif.Image.Orientation"), std::to_string(c.orientation)) << what;
    }
  }
}

}  // namespace
