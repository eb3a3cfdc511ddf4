// TIFF: round trips through files for every written type, the layout of written files, the
// reading table on files made with libtiff (min-is-white, planar, Lab, extra samples, float
// grey), resolution rules, Photoshop resources, messages once per file, damaged files.
#include "metadata_testutil.h"

namespace {

using TifTest = LibCodecTest;

// Rows of the picture in the file's own format (before any conversion for the caller).
std::vector<Bytes> NativeRows(const Bytes& bytes, const char* extension) {
  std::vector<Bytes> rows;
  WithOpenDecoder(bytes, extension, [&](FormatDecoder* decoder) {
    // Prefers the decoder's own format when it is valid, so CMYK and Lab files yield their stored
    // samples rather than the RGB rows DecodeBytes delivers; otherwise the format reported in the
    // info is used.
    const PixelFormat f =
        decoder->m_nativeFormat.IsValid() ? decoder->m_nativeFormat : decoder->m_info->GetPixelFormat();
    for (uint32_t y = 0; y < decoder->m_info->height; ++y) {
      PixelRow row(decoder->m_info->width, f);
      // Stops at the first row that fails to read, so a read failure shows up as a shorter vector
      // when compared with the expected rows.
      if (!decoder->ReadRow(int(y), row)) break;
      rows.emplace_back(row.data, row.data + row.GetByteCount());
    }
  });
  return rows;
}

TEST_F(TifTest, RoundTripOfEveryWrittenTypeThroughFiles) {
  const PixelFormat lab8 = PixelFormat::FromWord(FormatWord::Lab8), lab16 = PixelFormat::FromWord(FormatWord::Lab16);
  for (const PixelFormat& format : {PixelFormat(PixelGray8), PixelFormat(PixelBgr24), PixelFormat(PixelArgb32),
                                    PixelFormat(PixelCmyk32), PixelFormat(PixelGray16), PixelFormat(PixelBgr48),
                                    PixelFormat(PixelArgb64), PixelFormat(PixelCmyk64), lab8, lab16}) {
    SCOPED_TRACE(format.GetTypeCode());
    // The last argument is the resolution, which is checked to come back as 300 for both xRes and
    // yRes.
    ImageInfo info = MakeInfo(300, 9, format, 300);
    // Set for every format, but it is only checked for formats that have alpha.
    info.alphaKind = 2;
    const Bytes profile = ProfileFor(format);
    // Whether this profile survives depends on ProfileMatchesFormat below; a mismatched profile
    // must vanish rather than come back.
    info.SetIccProfile(profile.data(), uint32_t(profile.size()));
    const std::vector<Bytes> rows = MakeRows(300, 9, format);
    const std::string path = TempPath("roundtrip.tif");
    ASSERT_TRUE(EncodeToFile(path, "tif", info, rows, format));
    const Bytes bytes = ReadWholeFile(path);

    // Big-endian, uncompressed, one strip per 8192 bytes of rows.
    ASSERT_GT(bytes.size(), 8u);
    // "MM" marks big-endian byte order in the TIFF header.
    EXPECT_EQ(bytes[0], 'M');
    EXPECT_EQ(bytes[1], 'M');
    TiffDirectory dir = ReadTiffDirectory(bytes);
    EXPECT_EQ(dir.entries[TIFFTAG_COMPRESSION].value, uint32_t(COMPRESSION_NONE));
    // Rows per strip is 8192 divided by the row size. For 300 pixels of Bgr24 that is 8192 / 900 =
    // 9, for Gray8 8192 / 300 = 27, and for Argb64 8192 / 2400 = 3. The max keeps it at 1 for rows
    // wider than 8192 bytes.
    EXPECT_EQ(dir.entries[TIFFTAG_ROWSPERSTRIP].value, std::max<uint32_t>(1, uint32_t(8192 / rows[0].size())));

    Decoded d = DecodeBytes(bytes);
    ASSERT_TRUE(d.complete) << d.message;
    EXPECT_EQ(d.info.xRes, 300);
    EXPECT_EQ(d.info.yRes, 300);
    if (ProfileMatchesFormat(info)) {
      ASSERT_EQ(d.info.GetIccProfileSize(), profile.size());
      EXPECT_TRUE(std::equal(profile.begin(), profile.end(), d.info.GetIccProfile()));
    } else {
      EXPECT_FALSE(d.info.HasIccProfile());
    }
    if (format.HasAlpha()) {
      EXPECT_EQ(d.info.alphaKind, 2);
    }
    const int model = format.GetColorModel();
    // CMYK and Lab are converted for the caller, so only the model and sample size can be checked
    // on the delivered rows. Exact samples are compared through NativeRows.
    if (model == ColorModelCmyk || model == ColorModelLab) {
      // Delivered as RGB of the same sample size; the file's own samples come back exactly.
      EXPECT_EQ(d.info.GetPixelFormat().GetColorModel(), ColorModelRgb);
      EXPECT_EQ(d.info.GetPixelFormat().GetBitsPerSample(), format.GetBitsPerSample());
      EXPECT_EQ(NativeRows(bytes, "tif"), rows);
    } else {
      EXPECT_TRUE(d.info.GetPixelFormat() == format);
      EXPECT_EQ(d.rows, rows);
    }
  }
}

// Each case builds a file with libtiff through MakeTiff and names the expected pixel type and
// first row. PixelNone with an empty row means only the colour model and approximate values are
// checked.
TEST_F(TifTest, ReadingTable) {
  struct Case {
    const char* name;
    TiffSpec spec;
    PixelType type;
    Bytes firstRow;
  };
  std::vector<Case> cases;
  {
    // Pixels 1,0,1,1,0,0,0,0 | 0,1 with white as zero: bit order reversed and values inverted.
    TiffSpec s;
    s.width = 10, s.height = 1, s.bits = 1, s.photometric = PHOTOMETRIC_MINISWHITE;
    // 0xB0 inverts to 0x4F and bit-reverses to 0xF2, and 0x40 becomes 0xBF and then 0xFD. The
    // padding bits after the tenth pixel come out as ones.
    s.rows = {{0xB0, 0x40}};
    cases.push_back({"min-is-white 1-bit", s, PixelGray1, {0xF2, 0xFD}});
  }
  {
    TiffSpec s;
    s.width = 3, s.height = 1, s.bits = 4;
    // Pixels 1, 2, 3 plus a zero pad nibble. Expected 0x21, 0x03 puts each byte's first pixel in
    // its low nibble.
    s.rows = {{0x12, 0x30}};
    cases.push_back({"4-bit grey", s, PixelGray4, {0x21, 0x03}});
  }
  {
    // 8-bit grey with white as zero is turned around too, or it would show as a negative.
    TiffSpec s;
    s.width = 3, s.height = 1, s.photometric = PHOTOMETRIC_MINISWHITE;
    // Each value becomes 255 minus itself: 0 gives 255, 255 gives 0, and 100 gives 155.
    s.rows = {{0, 255, 100}};
    cases.push_back({"min-is-white 8-bit", s, PixelGray8, {255, 0, 155}});
  }
  {
    TiffSpec s;
    // Two samples per pixel with associated alpha come through byte for byte.
    s.width = 2, s.height = 1, s.samples = 2, s.extra = {EXTRASAMPLE_ASSOCALPHA};
    s.rows = {{10, 20, 30, 40}};
    cases.push_back({"grey with alpha", s, PixelGrayAlpha8, {10, 20, 30, 40}});
  }
  {
    // RGBA samples become B, G, R, A.
    TiffSpec s;
    s.width = 1, s.height = 1, s.samples = 4, s.photometric = PHOTOMETRIC_RGB, s.extra = {EXTRASAMPLE_UNASSALPHA};
    // R, G, B = 1, 2, 3 and A = 4 are expected as 3, 2, 1, 4.
    s.rows = {{1, 2, 3, 4}};
    cases.push_back({"RGBA", s, PixelArgb32, {3, 2, 1, 4}});
  }
  {
    // Two extra samples are not alpha: both are dropped.
    TiffSpec s;
    s.width = 2, s.height = 1, s.samples = 5, s.photometric = PHOTOMETRIC_RGB, s.extra = {0, 0};
    // Each pixel has five samples. The first three of each pixel are kept (1, 2, 3 and 6, 7, 8),
    // while 4, 5 and 9, 10 are dropped.
    s.rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    cases.push_back({"RGB with two extra samples", s, PixelBgr24, {1, 2, 3, 6, 7, 8}});
  }
  {
    // Samples of separate planes go through libtiff's RGBA reader.
    TiffSpec s;
    s.width = 2, s.height = 1, s.samples = 3, s.photometric = PHOTOMETRIC_RGB, s.planar = PLANARCONFIG_SEPARATE;
    // One row per plane. The planes interleave to 10, 20, 30 for the first pixel and 11, 21, 31
    // for the second.
    s.rows = {{10, 11}, {20, 21}, {30, 31}};
    cases.push_back({"planar RGB", s, PixelBgr24, {10, 20, 30, 11, 21, 31}});
  }
  {
    // 32-bit floating-point grey becomes 16-bit grey, clamped.
    TiffSpec s;
    s.width = 3, s.height = 1, s.bits = 32, s.sampleFormat = SAMPLEFORMAT_IEEEFP;
    const float values[3] = {-5.0f, 1234.7f, 1e9f};
    Bytes row(12);
    // The floats are copied in host byte order, which MakeTiff is given as the sample bytes.
    std::memcpy(row.data(), values, 12);
    s.rows = {row};
    // -5 clamps to 0. 1234.7 gives 1234 = 0x04D2, stored little-endian as D2 04. 1e9 clamps to
    // 65535.
    cases.push_back({"float grey", s, PixelGray16, {0, 0, 0xD2, 0x04, 0xFF, 0xFF}});
  }
  {
    // CIE Lab: white and black arrive as RGB.
    TiffSpec s;
    s.width = 2, s.height = 1, s.samples = 3, s.photometric = PHOTOMETRIC_CIELAB;
    s.rows = {{255, 0, 0, 0, 0, 0}};
    cases.push_back({"Lab", s, PixelNone, {}});
  }
  for (const Case& c : cases) {
    Decoded d = DecodeBytes(MakeTiff(c.spec));
    ASSERT_TRUE(d.complete) << c.name << ": " << d.message;
    if (c.type == PixelNone) {
      EXPECT_EQ(d.info.GetPixelFormat().GetColorModel(), ColorModelRgb) << c.name;
    } else {
      EXPECT_TRUE(d.info.GetPixelFormat().IsType(c.type)) << c.name << ": " << d.info.GetPixelFormat().GetTypeCode();
    }
    if (!c.firstRow.empty()) {
      EXPECT_EQ(d.rows[0], c.firstRow) << c.name;
    } else {
      EXPECT_GE(*std::min_element(d.rows[0].begin(), d.rows[0].begin() + 3), 245) << c.name;
      EXPECT_LE(*std::max_element(d.rows[0].begin() + 3, d.rows[0].end()), 10) << c.name;
    }
  }
}

// A small RGB file with the given resolution fields.
Bytes ResolutionTiff(float x, float y, int unit) {
  TiffSpec s;
  s.width = 2, s.height = 1, s.samples = 3, s.photometric = PHOTOMETRIC_RGB;
  s.rows = {Bytes(6, 7)};
  // A negative x or y leaves that resolution field unset, and a unit of 0 leaves the unit unset.
  s.fields = [=](TIFF* tif) {
    if (x >= 0) TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(x));
    if (y >= 0) TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(y));
    if (unit) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(unit));
  };
  return MakeTiff(s);
}

TEST_F(TifTest, ResolutionRules) {
  struct Case {
    const char* name;
    Bytes file;
    double x, y;
  };
  Bytes zeroDenominator = ResolutionTiff(300, 300, RESUNIT_INCH);
  {
    const TiffDirectory dir = ReadTiffDirectory(zeroDenominator);
    // The entry's value is the file offset of the 8-byte rational. Zeroing its last four bytes
    // makes the denominator zero while the numerator stays 300.
    const uint32_t at = dir.entries.at(TIFFTAG_XRESOLUTION).value;  // numerator, then denominator
    std::fill(zeroDenominator.begin() + at + 4, zeroDenominator.begin() + at + 8, 0);
  }
  const std::vector<Case> cases = {
      {"inches", ResolutionTiff(300, 150, RESUNIT_INCH), 300, 150},
      {"centimetres", ResolutionTiff(118, 118, RESUNIT_CENTIMETER), 299.72, 299.72},
      {"no unit means inches", ResolutionTiff(200, 200, 0), 200, 200},
      {"unit none", ResolutionTiff(300, 300, RESUNIT_NONE), 96, 96},
      {"only one of the two", ResolutionTiff(300, -1, RESUNIT_INCH), 96, 96},
      {"zero denominator", zeroDenominator, 96, 96},
  };
  for (const Case& c : cases) {
    Decoded d = DecodeBytes(c.file);
    ASSERT_TRUE(d.complete) << c.name << ": " << d.message;
    EXPECT_NEAR(d.info.xRes, c.x, 1e-3) << c.name;
    EXPECT_NEAR(d.info.yRes, c.y, 1e-3) << c.name;
    // None of these resolution cases may leave a message behind.
    EXPECT_EQ(d.message, "") << c.name;
  }
}

TEST_F(TifTest, AlphaKindIsKeptWhenWrittenAgain) {
  // Each ExtraSamples kind must be reported as alphaKind, written back unchanged by the encoder,
  // and read again to identical rows.
  for (uint16_t kind :
       {uint16_t(EXTRASAMPLE_UNSPECIFIED), uint16_t(EXTRASAMPLE_ASSOCALPHA), uint16_t(EXTRASAMPLE_UNASSALPHA)}) {
    TiffSpec s;
    s.width = 2, s.height = 2, s.samples = 4, s.photometric = PHOTOMETRIC_RGB, s.extra = {kind};
    s.rows = {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}};
    Decoded d = DecodeBytes(MakeTiff(s));
    ASSERT_TRUE(d.complete) << d.message;
    EXPECT_EQ(d.info.alphaKind, kind);
    const std::string path = TempPath("alpha.tif");
    ASSERT_TRUE(EncodeToFile(path, "tif", d.info, d.rows, d.info.GetPixelFormat()));
    TiffDirectory dir = ReadTiffDirectory(ReadWholeFile(path));
    EXPECT_EQ(dir.entries[TIFFTAG_EXTRASAMPLES].value, kind);
    EXPECT_EQ(DecodeFile(path).rows, d.rows);
  }
}

TEST_F(TifTest, PhotoshopResourcesCarryTheOutputResolution) {
  // Builds one 8BIM resource: a big-endian 16-bit id, a Pascal name padded so length byte plus
  // name is even, a big-endian 32-bit size, and data padded to even length. The name "ab" takes 3
  // bytes plus one pad byte; the empty name takes 2 bytes.
  auto resource = [](uint16_t id, const char* name, const Bytes& data) {
    Bytes r;
    PutText(r, "8BIM");
    Put8(r, id >> 8);
    Put8(r, id & 0xFF);
    const size_t nameLength = std::strlen(name);
    Put8(r, unsigned(nameLength));
    PutText(r, name);
    if ((nameLength + 1) % 2) Put8(r, 0);
    for (int shift = 24; shift >= 0; shift -= 8) Put8(r, unsigned(data.size() >> shift) & 0xFF);
    PutBytes(r, data);
    if (data.size() % 2) Put8(r, 0);
    return r;
  };
  // Three bytes of data get one pad byte, so this resource is not a multiple of 16 bytes but the
  // block still ends exactly with the resolution data.
  const Bytes other = {1, 2, 3};
  Bytes resolution(16, 0);
  resolution[1] = 72;  // 72.0 in 16.16 fixed point
  resolution[9] = 72;
  Bytes block = resource(0x0404, "ab", other);
  PutBytes(block, resource(0x03ED, "", resolution));

  const PixelFormat rgb(PixelBgr24);
  ImageInfo info = MakeInfo(4, 2, rgb, 250.5);
  info.SetPhotoshopResources(block.data(), uint32_t(block.size()));
  const std::string path = TempPath("resources.tif");
  ASSERT_TRUE(EncodeToFile(path, "tif", info, MakeRows(4, 2, rgb), rgb));
  Decoded d = DecodeFile(path);
  ASSERT_TRUE(d.complete) << d.message;
  ASSERT_EQ(d.info.GetPhotoshopResourcesSize(), block.size());
  Bytes expected = block;
  // The 16-byte resolution data has no padding, so it is the last 16 bytes. The horizontal value
  // sits at its start and the vertical value 8 bytes later. Both are rewritten to the picture's
  // 250.5, where 0xFA is 250 and 0x8000 is one half.
  const size_t data = block.size() - 16;
  // 250.5 dpi = 0x00FA8000.
  for (size_t at : {data, data + 8}) {
    expected[at] = 0x00;
    expected[at + 1] = 0xFA;
    expected[at + 2] = 0x80;
    expected[at + 3] = 0x00;
  }
  EXPECT_EQ(Bytes(d.info.GetPhotoshopResources(), d.info.GetPhotoshopResources() + block.size()), expected);
}

TEST_F(TifTest, VeryLargeOutputIsDeflated) {
  // Only the header is written: the compression is chosen from the picture's size.
  for (uint32_t height : {20000u, 2000u}) {
    const std::string path = TempPath("large.tif");
    wxDuzFileSys fs;
    FormatEncoder* encoder = NewEncoderForExtension("tif");
    ASSERT_TRUE(encoder);
    ASSERT_TRUE(OpenEncoder(encoder, fs.Create(path.c_str(), 0, 0), MakeInfo(60000, height, PixelFormat(PixelBgr24))));
    DeleteEncoder(encoder);
    TiffDirectory dir = ReadTiffDirectory(ReadWholeFile(path));
    EXPECT_EQ(dir.entries[TIFFTAG_COMPRESSION].value,
              uint32_t(height == 20000 ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE));
  }
}

TEST_F(TifTest, MessagesOfAFileAreShownOnce) {
  // A field unknown to libtiff draws a warning when the directory is read.
  TiffSpec s;
  s.width = 2, s.height = 1;
  s.rows = {{1, 2}};
  s.fields = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_COPYRIGHT, "(c)"); };
  Bytes bytes = MakeTiff(s);
  TiffDirectory dir = ReadTiffDirectory(bytes);
  // The value field sits 8 bytes into a 12-byte entry, after the 2-byte tag, 2-byte type and
  // 4-byte count. Subtracting 8 reaches the tag.
  const size_t entry = dir.entries.at(TIFFTAG_COPYRIGHT).fieldOffset - 8;
  bytes[entry] = 0xFD;  // tag 65000 in a little-endian file
  bytes[entry + 1] = 0xE8;
  // 65000 is 0xFDE8; after the swap the bytes are E8 FD, its little-endian form.
  std::swap(bytes[entry], bytes[entry + 1]);
  const std::string path = TempPath("warning.tif");
  {
    wxDuzFileSys fs;
    DuzFile* file = fs.Create(path.c_str(), 0, 0);
    file->Write(bytes.data(), uint32_t(bytes.size()));
    CloseFile(file);
  }
  std::vector<std::string> messages;
  // The same file is opened twice with fresh file systems, and the last message is cleared first
  // each time. The second read must add no message of its own, so the warning appears only on the
  // first.
  for (int i = 0; i < 2; ++i) {
    wxDuzFileSys fs;
    DuzFile* file = fs.OpenRead(path.c_str());
    ASSERT_TRUE(file);
    ClearLastCodecMessage();
    ImageInfo info;
    EXPECT_TRUE(ReadImageInfo(file, info, 1, ""));
    messages.push_back(GetLastCodecMessage().c_str());
    CloseFile(file);
  }
  EXPECT_NE(messages[0].find("65000"), std::string::npos) << messages[0];
  EXPECT_EQ(messages[1], "");
}

TEST_F(TifTest, TinyFileAnnouncingAHugePictureIsRefused) {
  // A planar file goes through the whole-picture reader; its size fields now promise 60000 x
  // 50000 pixels (12 GB of raster) that its few bytes of strips could never fill.
  TiffSpec s;
  s.width = 2, s.height = 1, s.samples = 3, s.photometric = PHOTOMETRIC_RGB, s.planar = PLANARCONFIG_SEPARATE;
  s.rows = {{1, 2}, {3, 4}, {5, 6}};
  Bytes bytes = MakeTiff(s);
  const TiffDirectory dir = ReadTiffDirectory(bytes);
  for (uint16_t tag : {uint16_t(TIFFTAG_IMAGEWIDTH), uint16_t(TIFFTAG_IMAGELENGTH)}) {
    const TiffEntry& e = dir.entries.at(tag);
    // A SHORT fits in the entry's value field, so its two little-endian bytes can be overwritten
    // in place. Both 60000 and 50000 fit in 16 bits.
    ASSERT_EQ(e.type, 3);  // SHORT, little-endian
    const uint16_t value = tag == TIFFTAG_IMAGEWIDTH ? 60000 : 50000;
    bytes[e.fieldOffset] = uint8_t(value);
    bytes[e.fieldOffset + 1] = uint8_t(value >> 8);
  }
  Decoded d = DecodeBytes(bytes);
  // The file is still recognised as TIFF; only opening it fails.
  EXPECT_TRUE(d.identified);
  EXPECT_FALSE(d.opened);
  EXPECT_EQ(d.message, "File truncated");
}

TEST_F(TifTest, DamagedFilesFailWithAMessage) {
  const PixelFormat rgb(PixelArgb32);
  ImageInfo info = MakeInfo(40, 24, rgb);
  // An RGB profile is attached to an ARGB picture, so the damaged copies start from a file
  // carrying a profile.
  const Bytes profile = ProfileFor(PixelFormat(PixelBgr24));
  info.SetIccProfile(profile.data(), uint32_t(profile.size()));
  const std::string path = TempPath("damaged.tif");
  ASSERT_TRUE(EncodeToFile(path, "tif", info, MakeRows(40, 24, rgb), rgb));
  ExpectDamagedCopiesFailCleanly(ReadWholeFile(path), "tif");
  // Header and directory at the front, as other writers lay them out.
  TiffSpec s;
  s.width = 30, s.height = 20, s.samples = 3, s.photometric = PHOTOMETRIC_RGB, s.planar = PLANARCONFIG_SEPARATE;
  // 60 rows are 20 picture rows for each of the 3 planes, each 30 bytes of value i * 4.
  for (int i = 0; i < 60; ++i) s.rows.push_back(Bytes(30, uint8_t(i * 4)));
  ExpectDamagedCopiesFailCleanly(MakeTiff(s), "tif");
}

}  // namespace
