// JPEG: round trips through files for every written type, ICC profiles in APP2 markers,
// the resolution rules of JFIF and EXIF, CMYK in and out, truncated and damaged files.
#include "image/convert.h"
#include "metadata_testutil.h"

namespace {

using JpgTest = LibCodecTest;

// The markers of a JPEG file up to the start of scan: (marker, data length without the length
// field) in file order.
std::vector<std::pair<int, size_t>> Markers(const Bytes& jpeg) {
  std::vector<std::pair<int, size_t>> markers;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const int marker = jpeg[at + 1];
    const size_t length = (size_t(jpeg[at + 2]) << 8) | jpeg[at + 3];
    markers.push_back({marker, length - 2});
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return markers;
}

// Where the JFIF APP0 segment's unit byte is (densities follow it), or 0.
size_t JfifUnitOffset(const Bytes& jpeg) {
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const size_t length = (size_t(jpeg[at + 2]) << 8) | jpeg[at + 3];
    if (jpeg[at + 1] == 0xE0 && std::memcmp(&jpeg[at + 4], "JFIF", 5) == 0) return at + 11;
    at += 2 + length;
  }
  return 0;
}

void SetJfifDensity(Bytes& jpeg, int unit, int x, int y) {
  const size_t at = JfifUnitOffset(jpeg);
  ASSERT_NE(at, 0u);
  jpeg[at] = uint8_t(unit);
  jpeg[at + 1] = uint8_t(x >> 8);
  jpeg[at + 2] = uint8_t(x);
  jpeg[at + 3] = uint8_t(y >> 8);
  jpeg[at + 4] = uint8_t(y);
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  wxDuzFileSys fs;
  DuzFile* file = fs.Create(path.c_str(), 0, 0);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->Write(bytes.data(), uint32_t(bytes.size())), bytes.size());
  CloseFile(file);
}

TEST_F(JpgTest, RoundTripOfEveryWrittenTypeThroughFiles) {
  // Measured maximum sample differences at quality 100 on this picture: grey 1, RGB 3 (the
  // colour channels are subsampled), CMYK 1 (stored without colour transform or subsampling).
  struct Case {
    PixelType type;
    int maxDifference;
  };
  for (const Case& c : {Case{PixelGray8, 1}, Case{PixelBgr24, 3}, Case{PixelCmyk32, 1}}) {
    SCOPED_TRACE(c.type);
    const PixelFormat format(c.type);
    ImageInfo info = MakeInfo(64, 48, format, 299.6);
    const Bytes profile = ProfileFor(format);
    info.SetIccProfile(profile.data(), uint32_t(profile.size()));
    const std::vector<Bytes> rows = MakeRows(64, 48, format);
    const std::string path = TempPath("roundtrip.jpg");
    ASSERT_TRUE(EncodeToFile(path, "jpg", info, rows, format));
    const Bytes bytes = ReadWholeFile(path);

    const bool cmyk = c.type == PixelCmyk32;
    // A CMYK picture comes back as RGB; its rows in the file's own format come from ReadRow.
    Decoded d = DecodeBytes(bytes, "", cmyk ? PixelFormat() : format);
    ASSERT_TRUE(d.complete) << d.message;
    EXPECT_EQ(d.info.width, 64u);
    EXPECT_EQ(d.info.height, 48u);
    EXPECT_TRUE(d.info.GetPixelFormat().IsType(c.type == PixelGray8 ? PixelGray8 : PixelRgb24));
    ASSERT_EQ(d.info.GetIccProfileSize(), profile.size());
    EXPECT_TRUE(std::equal(profile.begin(), profile.end(), d.info.GetIccProfile()));
    EXPECT_EQ(d.info.GetIccProfileName(), "ICC Profile");
    std::vector<Bytes> got = d.rows;
    if (cmyk) {
      got.clear();
      ASSERT_TRUE(WithOpenDecoder(bytes, "jpg", [&](FormatDecoder* decoder) {
        EXPECT_TRUE(decoder->m_nativeFormat.IsType(PixelCmyk32));
        for (uint32_t y = 0; y < 48; ++y) {
          PixelRow row(64, format);
          ASSERT_TRUE(decoder->ReadRow(int(y), row));
          got.emplace_back(row.data, row.data + row.GetByteCount());
        }
      }));
    }
    int worst = 0;
    for (size_t y = 0; y < rows.size(); ++y) worst = std::max(worst, MaxDifference(rows[y], got[y]));
    EXPECT_LE(worst, c.maxDifference);

    if (cmyk) {
      // No JFIF header: the resolution travels in the EXIF block the encoder adds to every
      // CMYK file, together with the digitisation date.
      EXPECT_NEAR(d.info.xRes, 299.6, 1e-3);
      ExivRead m = ReadMetadataWithExiv2(path);
      EXPECT_EQ(ExifText(m.exif, "Exif.Image.XResolution"), "2996000/10000");
      EXPECT_NE(IptcText(m.iptc, "Iptc.Application2.DigitizationDate"), "<none>");
    } else {
      // 299.6 dpi is stored as density 300; without source metadata nothing else is written.
      EXPECT_EQ(d.info.xRes, 300);
      EXPECT_EQ(d.info.yRes, 300);
      EXPECT_EQ(d.info.metadata, nullptr);
      ExivRead m = ReadMetadataWithExiv2(path);
      EXPECT_TRUE(m.exif.empty() && m.iptc.empty() && m.xmp.empty());
    }
  }
}

TEST_F(JpgTest, CmykIsDeliveredAsConvertedRgb) {
  const PixelFormat cmyk(PixelCmyk32);
  ImageInfo info = MakeInfo(16, 4, cmyk);
  std::vector<Bytes> rows(4, Bytes(16 * 4));
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      // White, pure cyan, pure black and a mixture.
      const uint8_t inks[4][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 0, 255}, {40, 120, 200, 10}};
      std::memcpy(&rows[y][x * 4], inks[y], 4);
    }
  const std::string path = TempPath("cmyk.jpg");
  ASSERT_TRUE(EncodeToFile(path, "jpg", info, rows, cmyk));
  Decoded d = DecodeFile(path);
  ASSERT_TRUE(d.complete) << d.message;
  EXPECT_TRUE(d.info.GetPixelFormat().IsType(PixelRgb24));
  const PixelFormat rgb(PixelRgb24);
  for (uint32_t y = 0; y < 4; ++y) {
    Bytes expected(16 * 3);
    ASSERT_TRUE(ConvertPixels(cmyk, rows[y].data(), expected.data(), rgb, 16, true));
    EXPECT_LE(MaxDifference(d.rows[y], expected), 2) << "row " << y;
  }
  // White stays white and black stays dark.
  EXPECT_GE(d.rows[0][0], 250);
  EXPECT_LE(d.rows[2][0], 60);
}

TEST_F(JpgTest, LargeIccProfileTravelsInFourMarkers) {
  const size_t kSize = 200000;
  const size_t base = ProfileFor(PixelFormat(PixelBgr24)).size();
  Bytes profile = ProfileFor(PixelFormat(PixelBgr24), kSize - base - 12);
  ASSERT_EQ(profile.size(), kSize);
  ImageInfo info = MakeInfo(32, 8, PixelFormat(PixelBgr24));
  info.SetIccProfile(profile.data(), uint32_t(profile.size()), "");
  const std::string path = TempPath("icc.jpg");
  ASSERT_TRUE(EncodeToFile(path, "jpg", info, MakeRows(32, 8, PixelFormat(PixelBgr24)), PixelFormat(PixelBgr24)));
  const Bytes bytes = ReadWholeFile(path);

  // JFIF header, four APP2 markers of 65519, 65519, 65519 and 3443 profile bytes, then the
  // tables and the frame header.
  std::vector<std::pair<int, size_t>> markers = Markers(bytes);
  ASSERT_GE(markers.size(), 6u);
  EXPECT_EQ(markers[0].first, 0xE0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(markers[1 + i].first, 0xE2);
  EXPECT_EQ(markers[1].second, 14 + 65519u);
  EXPECT_EQ(markers[2].second, 14 + 65519u);
  EXPECT_EQ(markers[3].second, 14 + 65519u);
  EXPECT_EQ(markers[4].second, 14 + 3443u);
  auto frame = std::find_if(markers.begin(), markers.end(), [](const auto& m) { return m.first == 0xC0; });
  EXPECT_GT(frame - markers.begin(), 4);

  Decoded d = DecodeBytes(bytes);
  ASSERT_TRUE(d.opened) << d.message;
  ASSERT_EQ(d.info.GetIccProfileSize(), kSize);
  EXPECT_TRUE(std::equal(profile.begin(), profile.end(), d.info.GetIccProfile()));
}

TEST_F(JpgTest, IccMarkersAreJoinedBySequenceNumberOrRefused) {
  auto marker = [](int sequence, int count, const char* text) {
    Bytes m = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(sequence), uint8_t(count)};
    PutText(m, text);
    return m;
  };
  struct Case {
    const char* name;
    std::vector<Bytes> markers;
    const char* joined;  // null: no profile
  };
  const Bytes other = {'E', 'x', 'i', 'f', 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<Case> cases = {
      {"in order", {marker(1, 3, "ab"), marker(2, 3, "cd"), marker(3, 3, "ef")}, "abcdef"},
      {"any order", {marker(3, 3, "ef"), marker(1, 3, "ab"), marker(2, 3, "cd")}, "abcdef"},
      {"foreign APP2 ignored", {other, marker(1, 1, "xyz")}, "xyz"},
      {"counts differ", {marker(1, 2, "ab"), marker(2, 3, "cd")}, nullptr},
      {"sequence 0", {marker(0, 2, "ab"), marker(2, 2, "cd")}, nullptr},
      {"sequence above count", {marker(1, 2, "ab"), marker(3, 2, "cd")}, nullptr},
      {"repeated", {marker(1, 2, "ab"), marker(1, 2, "cd")}, nullptr},
      {"missing piece", {marker(1, 3, "ab"), marker(3, 3, "cd")}, nullptr},
      {"none", {other}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<IccMarker> markers;
    for (const Bytes& m : c.markers) markers.push_back({m.data(), m.size()});
    std::vector<uint8_t> out;
    const bool ok = JoinIccMarkers(markers, out);
    EXPECT_EQ(ok, c.joined != nullptr) << c.name;
    if (c.joined) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.joined) << c.name;
    }
  }
}

TEST_F(JpgTest, ResolutionFromJfifThenExif) {
  const PixelFormat grey(PixelGray8);
  const std::string base = TempPath("base.jpg");
  ASSERT_TRUE(EncodeToFile(base, "jpg", MakeInfo(8, 8, grey, 96), MakeRows(8, 8, grey), grey));

  struct Case {
    const char* name;
    int unit, xDensity, yDensity;
    int exifUnit;  // 0: no EXIF block
    double exifX, exifY;
    double x, y;
  };
  const std::vector<Case> cases = {
      {"dots per inch", 1, 200, 100, 0, 0, 0, 200, 100},
      {"dots per centimetre", 2, 118, 118, 0, 0, 0, 299.72, 299.72},
      {"aspect only, no EXIF", 0, 1, 1, 0, 0, 0, 96, 96},
      {"aspect only, EXIF inches", 0, 1, 1, 2, 300, 300, 300, 300},
      {"aspect only, EXIF centimetres", 0, 1, 1, 3, 118, 118, 299.72, 299.72},
      {"JFIF inches win over EXIF", 1, 72, 72, 2, 300, 300, 72, 72},
      {"unit 0 densities above 1", 0, 150, 150, 0, 0, 0, 150, 150},
  };
  for (const Case& c : cases) {
    const std::string path = TempPath("density.jpg");
    WriteBytes(path, ReadWholeFile(base));
    if (c.exifUnit) {
      WriteMetadataWithExiv2(path, [&](Exiv2::Image& image) {
        Exiv2::ExifData exif;
        exif["Exif.Image.ResolutionUnit"] = uint16_t(c.exifUnit);
        exif["Exif.Image.XResolution"] = Exiv2::URational(uint32_t(c.exifX * 100), 100);
        exif["Exif.Image.YResolution"] = Exiv2::URational(uint32_t(c.exifY * 100), 100);
        image.setExifData(exif);
      });
    }
    Bytes bytes = ReadWholeFile(path);
    SetJfifDensity(bytes, c.unit, c.xDensity, c.yDensity);
    Decoded d = DecodeBytes(bytes);
    ASSERT_TRUE(d.complete) << c.name << ": " << d.message;
    EXPECT_NEAR(d.info.xRes, c.x, 1e-3) << c.name;
    EXPECT_NEAR(d.info.yRes, c.y, 1e-3) << c.name;
  }
}

// A cut-off scan would be filled in grey by the library: the decoder fails at the row where the
// data ends, with the library's words. A file that lacks only its end marker is whole.
TEST_F(JpgTest, TruncatedScanFailsWhereTheDataEnds) {
  const PixelFormat rgb(PixelBgr24);
  const std::string path = TempPath("truncated.jpg");
  ASSERT_TRUE(EncodeToFile(path, "jpg", MakeInfo(64, 64, rgb), MakeRows(64, 64, rgb), rgb));
  const Bytes whole = ReadWholeFile(path);

  Bytes cut = whole;
  cut.resize(whole.size() * 6 / 10);
  Decoded d = DecodeBytes(cut);
  ASSERT_TRUE(d.opened) << d.message;
  EXPECT_FALSE(d.complete);
  EXPECT_LT(d.rows.size(), 64u);
  EXPECT_GT(d.rows.size(), 8u);
  EXPECT_NE(d.message.find("Corrupt JPEG data"), std::string::npos) << d.message;

  Bytes noEnd = whole;
  ASSERT_EQ(noEnd[noEnd.size() - 2], 0xFF);
  noEnd.resize(noEnd.size() - 2);
  Decoded e = DecodeBytes(noEnd);
  EXPECT_TRUE(e.complete) << e.message;
  EXPECT_EQ(e.rows.size(), 64u);
}

TEST_F(JpgTest, DamagedFilesFailWithAMessage) {
  const PixelFormat rgb(PixelBgr24);
  const std::string path = TempPath("damaged.jpg");
  ASSERT_TRUE(EncodeToFile(path, "jpg", MakeInfo(40, 24, rgb), MakeRows(40, 24, rgb), rgb));
  ExpectDamagedCopiesFailCleanly(ReadWholeFile(path), "jpg");
}

}  // namespace
