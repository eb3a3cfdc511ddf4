// PNG: round trips through files for every written type, the colour-type table on files made
// with libpng, resolution in pHYs, interlaced files, damaged files.
#include <png.h>

#include "metadata_testutil.h"

namespace {

using PngTest = LibCodecTest;

// A PNG made with libpng from rows in PNG's own layout (big-endian samples, sub-byte pixels from
// the most significant bit).
struct PngSpec {
  // Size as written to IHDR; rows must then hold height entries, each already packed for the
  // colour type and depth, because MakePng passes them to libpng untouched.
  uint32_t width = 0, height = 0;
  int colorType = PNG_COLOR_TYPE_GRAY;
  int bitDepth = 8;
  bool interlaced = false;
  // Written as a PLTE chunk only when non-empty.
  std::vector<png_color> palette;
  // One alpha per palette index, written as tRNS when non-empty; by the PNG rules, indices past
  // its end stay opaque, which the palette case relies on by giving two values for three indices.
  Bytes transparency;
  int physUnit = -1;  // -1: no pHYs chunk
  // Pixels per unit: per metre with unit 1, a bare aspect ratio with unit 0.
  uint32_t physX = 0, physY = 0;
  std::vector<Bytes> rows;
};

// libpng's write callback: the io pointer is the Bytes that MakePng registered, so every piece
// libpng emits is appended in the order it is written.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Builds the whole file in memory. Every chunk setter runs before png_write_info, which writes the
// header chunks, and png_write_image does the Adam7 passes itself, so the same rows serve both
// plain and interlaced files.
Bytes MakePng(const PngSpec& spec) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendBytes, nullptr);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), int(spec.palette.size()));
  if (!spec.transparency.empty())
    png_set_tRNS(png, info, spec.transparency.data(), int(spec.transparency.size()), nullptr);
  if (spec.physUnit >= 0) png_set_pHYs(png, info, spec.physX, spec.physY, spec.physUnit);
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  // png_write_image wants non-const row pointers; it only reads the rows.
  for (const Bytes& row : spec.rows) pointers.push_back(const_cast<png_bytep>(row.data()));
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The data of the first chunk of the type.
Bytes FindChunk(const Bytes& png, const char* type) {
  // Chunks start after the 8-byte signature; each is a 4-byte big-endian length, a 4-byte type,
  // the data and a 4-byte CRC, hence the step of 12 plus the length.
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const uint32_t length = ReadTiffNumber(png, at, 4, true);
    if (std::memcmp(&png[at + 4], type, 4) == 0) return Bytes(png.begin() + at + 8, png.begin() + at + 8 + length);
    at += 12 + length;
  }
  // No chunk of that type: an empty result, which then fails the size check on pHYs.
  return Bytes();
}

// For each written type: encode with a profile built for its colour model, then decode asking for
// the same format and compare rows, resolution, profile and the raw pHYs bytes.
TEST_F(PngTest, RoundTripOfEveryWrittenTypeThroughFiles) {
  for (PixelType type : {PixelGray8, PixelGray16, PixelGrayAlpha8, PixelGrayAlpha16, PixelBgr24, PixelRgb24,
                         PixelArgb32, PixelRgb48, PixelArgb64}) {
    SCOPED_TRACE(type);
    const PixelFormat format(type);
    ImageInfo info = MakeInfo(37, 11, format, 300);
    const Bytes profile = ProfileFor(format);
    info.SetIccProfile(profile.data(), uint32_t(profile.size()), "Test profile");
    const std::vector<Bytes> rows = MakeRows(37, 11, format);
    const std::string path = TempPath("roundtrip.png");
    ASSERT_TRUE(EncodeToFile(path, "png", info, rows, format));
    const Bytes bytes = ReadWholeFile(path);

    // No extension is given, so the registry has to pick the PNG codec from the bytes.
    Decoded d = DecodeBytes(bytes, "", format);
    ASSERT_TRUE(d.complete) << d.message;
    // 24-bit BGR is stored as plain RGB and read back in the blue-first layout.
    EXPECT_TRUE(d.info.GetPixelFormat().IsType(type == PixelBgr24 ? PixelRgb24 : type));
    // Rows match byte for byte because PNG is lossless and the decoder is asked for the format the
    // rows were made in.
    EXPECT_EQ(d.rows, rows);
    EXPECT_EQ(d.info.xRes, 300);
    EXPECT_EQ(d.info.yRes, 300);
    // The profile goes wherever the framework finds it fits the format.
    if (ProfileMatchesFormat(info)) {
      ASSERT_EQ(d.info.GetIccProfileSize(), profile.size());
      EXPECT_TRUE(std::equal(profile.begin(), profile.end(), d.info.GetIccProfile()));
      EXPECT_EQ(d.info.GetIccProfileName(), "Test profile");
    } else {
      EXPECT_FALSE(d.info.HasIccProfile());
    }
    // 300 dots per inch are 11811 pixels per metre.
    const Bytes phys = FindChunk(bytes, "pHYs");
    // The pHYs data is nine bytes: x and y pixels per unit, big-endian, then the unit byte, where
    // 1 means metre; 300 / 0.0254 is 11811.02, which gives 11811.
    ASSERT_EQ(phys.size(), 9u);
    EXPECT_EQ(ReadTiffNumber(phys, 0, 4, true), 11811u);
    EXPECT_EQ(ReadTiffNumber(phys, 4, 4, true), 11811u);
    EXPECT_EQ(phys[8], 1);
  }
}

TEST_F(PngTest, BgrAndRgbPicturesGiveTheSameFile) {
  const PixelFormat bgr(PixelBgr24), rgb(PixelRgb24);
  const std::vector<Bytes> rows = MakeRows(20, 6, bgr);
  std::vector<Bytes> swapped = rows;
  // Swapping bytes 0 and 2 of each pixel gives the same colours in the other layout, so both
  // encodes must produce identical files.
  for (Bytes& row : swapped)
    for (size_t i = 0; i < row.size(); i += 3) std::swap(row[i], row[i + 2]);
  ASSERT_TRUE(EncodeToFile(TempPath("bgr.png"), "png", MakeInfo(20, 6, bgr), rows, bgr));
  ASSERT_TRUE(EncodeToFile(TempPath("rgb.png"), "png", MakeInfo(20, 6, rgb), swapped, rgb));
  EXPECT_EQ(ReadWholeFile(TempPath("bgr.png")), ReadWholeFile(TempPath("rgb.png")));
}

TEST_F(PngTest, ColourTypesAndDepthsMapOntoPixelTypes) {
  struct Case {
    const char* name;
    PngSpec spec;
    PixelType type;
    Bytes firstRow;  // as delivered
  };
  std::vector<Case> cases;
  {
    // 10 pixels 1,0,1,1,0,0,0,0 | 0,1: pixel 0 ends in the least significant bit.
    PngSpec s;
    s.width = 10, s.height = 1, s.bitDepth = 1;
    s.rows = {{0xB0, 0x40}};
    cases.push_back({"1-bit grey", s, PixelGray1, {0x0D, 0x02}});
  }
  {
    PngSpec s;
    s.width = 3, s.height = 1, s.bitDepth = 4;
    s.rows = {{0x12, 0x30}};
    // Pixels 1, 2, 3, packed high nibble first, come back as 0x21, 0x03: pixel 0 sits in the low
    // nibble.
    cases.push_back({"4-bit grey", s, PixelGray4, {0x21, 0x03}});
  }
  {
    PngSpec s;
    s.width = 2, s.height = 1, s.bitDepth = 16;
    s.rows = {{0x12, 0x34, 0xAB, 0xCD}};
    // Each 16-bit sample arrives with its bytes swapped to low byte first.
    cases.push_back({"16-bit grey", s, PixelGray16, {0x34, 0x12, 0xCD, 0xAB}});
  }
  {
    // Index 1 is fully transparent, yet the picture is delivered opaque with its colour.
    PngSpec s;
    s.width = 3, s.height = 1, s.colorType = PNG_COLOR_TYPE_PALETTE, s.bitDepth = 2;
    s.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    s.transparency = {255, 0};
    s.rows = {{0x18}};  // 0, 1, 2
    // 0x18 is 00 01 10 00 in 2-bit fields, giving indices 0, 1, 2; each palette colour comes back
    // with its three bytes reversed.
    cases.push_back({"palette with transparency", s, PixelRgb24, {30, 20, 10, 60, 50, 40, 90, 80, 70}});
  }
  {
    PngSpec s;
    s.width = 1, s.height = 1, s.colorType = PNG_COLOR_TYPE_RGB, s.bitDepth = 16;
    s.rows = {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}};
    // Samples become low byte first and their order is reversed, so all six bytes come back in
    // reverse.
    cases.push_back({"16-bit RGB", s, PixelRgb48, {0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12}});
  }
  {
    PngSpec s;
    s.width = 1, s.height = 1, s.colorType = PNG_COLOR_TYPE_GRAY_ALPHA, s.bitDepth = 16;
    s.rows = {{0x12, 0x34, 0x56, 0x78}};
    cases.push_back({"16-bit grey with alpha", s, PixelGrayAlpha16, {0x34, 0x12, 0x78, 0x56}});
  }
  {
    PngSpec s;
    s.width = 1, s.height = 1, s.colorType = PNG_COLOR_TYPE_RGB_ALPHA, s.bitDepth = 8;
    s.rows = {{1, 2, 3, 4}};
    cases.push_back({"8-bit RGBA", s, PixelArgb32, {3, 2, 1, 4}});
  }
  for (const Case& c : cases) {
    Decoded d = DecodeBytes(MakePng(c.spec));
    ASSERT_TRUE(d.complete) << c.name << ": " << d.message;
    EXPECT_TRUE(d.info.GetPixelFormat().IsType(c.type)) << c.name;
    EXPECT_EQ(d.rows[0], c.firstRow) << c.name;
    // No pHYs chunk was written, so the resolution is the default of 96.
    EXPECT_EQ(d.info.xRes, 96) << c.name;
  }
}

TEST_F(PngTest, InterlacedFileGivesTheSameRows) {
  PngSpec s;
  s.width = 13, s.height = 9, s.colorType = PNG_COLOR_TYPE_RGB;
  s.rows = MakeRows(13, 9, PixelFormat(PixelBgr24));  // R, G, B bytes as PNG stores them
  // Decoding as BGR24 returns the file's own byte order, so these rows need no reordering to
  // match.
  Decoded plain = DecodeBytes(MakePng(s), "", PixelFormat(PixelBgr24));
  s.interlaced = true;
  Decoded interlaced = DecodeBytes(MakePng(s), "", PixelFormat(PixelBgr24));
  ASSERT_TRUE(plain.complete && interlaced.complete) << interlaced.message;
  // The plain file and the Adam7 file must both give back exactly the rows written.
  EXPECT_EQ(plain.rows, s.rows);
  EXPECT_EQ(interlaced.rows, s.rows);
}

TEST_F(PngTest, ResolutionFromPhys) {
  struct Case {
    int unit;
    uint32_t x, y;
    double dpiX, dpiY;
  };
  // 2000 and 1000 pixels per metre times 0.0254 are 50.8 and 25.4, which round to 51 and 25.
  for (const Case& c : {Case{1, 11811, 11811, 300, 300}, Case{1, 2000, 1000, 51, 25},
                        // An aspect ratio alone rounds to zero dots: the default applies.
                        Case{0, 1, 1, 96, 96}}) {
    PngSpec s;
    s.width = 2, s.height = 1, s.rows = {{0, 0}};
    s.physUnit = c.unit, s.physX = c.x, s.physY = c.y;
    Decoded d = DecodeBytes(MakePng(s));
    ASSERT_TRUE(d.complete) << d.message;
    EXPECT_EQ(d.info.xRes, c.dpiX) << c.x;
    EXPECT_EQ(d.info.yRes, c.dpiY) << c.y;
  }
}

TEST_F(PngTest, DamagedFilesFailWithAMessage) {
  const PixelFormat rgb(PixelArgb32);
  const std::string path = TempPath("damaged.png");
  ASSERT_TRUE(EncodeToFile(path, "png", MakeInfo(40, 24, rgb), MakeRows(40, 24, rgb), rgb));
  // Damage is tried on a file from the codec's own encoder and on an interlaced file from libpng,
  // so the Adam7 path is also read while damaged.
  ExpectDamagedCopiesFailCleanly(ReadWholeFile(path), "png");
  PngSpec s;
  s.width = 13, s.height = 9, s.colorType = PNG_COLOR_TYPE_RGB, s.interlaced = true;
  s.rows = MakeRows(13, 9, PixelFormat(PixelBgr24));
  ExpectDamagedCopiesFailCleanly(MakePng(s), "png");
}

}  // namespace
