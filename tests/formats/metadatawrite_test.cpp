// Metadata in JPEG files without exiv2 holding the whole file: written into a finished file, and
// put into the head by the encoder as it writes; the same bytes as exiv2's own rewrite of the
// finished file, for files with and without metadata of their own, and the fallback for files
// that are not JPEGs or whose markers are damaged.
#include "metadata_testutil.h"

#include <wx/dir.h>

#include <cstdio>

namespace {

using MetadataWriteTest = LibCodecTest;

const PixelFormat kRgb(PixelBgr24);

std::string CopyTo(const Bytes& bytes, const std::string& name) {
  const std::string path = TempPath(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// Metadata of every kind, with an XMP packet big enough to need more than one buffer of markers.
kdExiv FullMetadata() {
  kdExiv m;
  m.Exif()["Exif.Image.Make"] = std::string("Magnora Test");
  m.Exif()["Exif.Image.Orientation"] = uint16_t(1);
  m.Exif()["Exif.Photo.PixelXDimension"] = uint32_t(48);
  m.Iptc()["Iptc.Application2.Caption"] = std::string("A caption");
  m.Xmp()["Xmp.dc.title"] = "lang=\"x-default\" Generated";
  m.Xmp()["Xmp.dc.description"] = "lang=\"x-default\" " + std::string(30000, 'x');
  m.SetComment("A comment");
  ImageInfo info = MakeInfo(640, 480, kRgb, 240);
  m.UpdateFromInfo(info);
  return m;
}

TEST_F(MetadataWriteTest, JpegGetsTheBytesOfExiv2sOwnRewrite) {
  const uint32_t w = 96, h = 64;
  const std::string plain = TempPath("plain.jpg");
  ASSERT_TRUE(EncodeToFile(plain, "jpg", MakeInfo(w, h, kRgb, 300), MakeRows(w, h, kRgb), kRgb));
  const Bytes plainBytes = ReadWholeFile(plain);
  // The same picture with metadata of its own, which the new metadata replaces.
  const std::string tagged = TempPath("tagged.jpg");
  ASSERT_TRUE(EncodeToFile(tagged, "jpg", MakeInfo(w, h, kRgb, 300), MakeRows(w, h, kRgb), kRgb));
  WriteMetadataWithExiv2(tagged, [](Exiv2::Image& image) {
    Exiv2::ExifData exif;
    exif["Exif.Image.Model"] = std::string("Old model");
    image.setExifData(exif);
    image.setComment("Old comment");
  });
  const Bytes taggedBytes = ReadWholeFile(tagged);

  kdExiv empty;
  const kdExiv full = FullMetadata();
  struct Case {
    const char* name;
    const Bytes* file;
    const kdExiv* metadata;
  } cases[] = {{"plain, full", &plainBytes, &full},
               {"tagged, full", &taggedBytes, &full},
               {"tagged, empty", &taggedBytes, &empty}};
  for (const Case& c : cases) {
    const std::string streamed = CopyTo(*c.file, "streamed.jpg");
    const std::string whole = CopyTo(*c.file, "whole.jpg");
    ASSERT_TRUE(c.metadata->WriteToJpegFile(streamed.c_str())) << c.name;
    ASSERT_TRUE(c.metadata->WriteToFileWhole(whole.c_str())) << c.name;
    const Bytes result = ReadWholeFile(streamed);
    EXPECT_EQ(result, ReadWholeFile(whole)) << c.name;
    EXPECT_NE(result, *c.file) << c.name;
    // The rewrite's temporary file is gone.
    EXPECT_EQ(wxDir::FindFirst(wxString::FromUTF8(TestTempRoot().c_str()), "streamed.jpg.*", wxDIR_FILES), "");
  }
}

// The encoder puts the metadata into the head as it writes: the file is the one that exiv2's
// rewrite of the same picture without metadata gives, with an ICC profile in the head too.
TEST_F(MetadataWriteTest, EncoderWritesTheBytesOfExiv2sRewrite) {
  const uint32_t w = 120, h = 90;
  ImageInfo info = MakeInfo(w, h, kRgb, 240);
  // Larger than the encoder's output buffer, so the head is kept back over several buffers.
  const Bytes profile = ProfileFor(kRgb, 9000);
  for (bool withProfile : {false, true}) {
    ImageInfo plainInfo = info;
    if (withProfile) plainInfo.SetIccProfile(profile.data(), uint32_t(profile.size()));
    const std::string plain = TempPath("encoder-plain.jpg");
    ASSERT_TRUE(EncodeToFile(plain, "jpg", plainInfo, MakeRows(w, h, kRgb), kRgb));
    kdExiv expected = FullMetadata();
    expected.UpdateFromInfo(plainInfo);
    ASSERT_TRUE(expected.WriteToFileWhole(plain.c_str()));

    ImageInfo tagged = plainInfo;
    const kdExiv source = FullMetadata();
    tagged.metadata = CloneMetadata(&source);
    const std::string inline_ = TempPath("encoder-inline.jpg");
    ASSERT_TRUE(EncodeToFile(inline_, "jpg", tagged, MakeRows(w, h, kRgb), kRgb));
    const Bytes written = ReadWholeFile(inline_);
    EXPECT_EQ(written, ReadWholeFile(plain)) << (withProfile ? "with profile" : "");
    const std::string text(written.begin(), written.end());
    EXPECT_EQ(text.find("ICC_PROFILE") != std::string::npos, withProfile);
    EXPECT_NE(text.find("Magnora Test"), std::string::npos);
  }
}

TEST_F(MetadataWriteTest, OtherAndDamagedFilesFallBackToExiv2) {
  const uint32_t w = 40, h = 30;
  const std::string png = TempPath("picture.png");
  ASSERT_TRUE(EncodeToFile(png, "png", MakeInfo(w, h, kRgb, 300), MakeRows(w, h, kRgb), kRgb));
  const std::string jpg = TempPath("picture.jpg");
  ASSERT_TRUE(EncodeToFile(jpg, "jpg", MakeInfo(w, h, kRgb, 300), MakeRows(w, h, kRgb), kRgb));
  Bytes damaged = ReadWholeFile(jpg);
  // The length of the first segment after the start marker now runs past the end of the file.
  ASSERT_EQ(damaged[2], 0xFF);
  damaged[4] = 0xFF;
  damaged[5] = 0xF0;
  const kdExiv full = FullMetadata();
  for (const Bytes& file : {ReadWholeFile(png), damaged}) {
    const std::string streamed = CopyTo(file, "fallback-streamed");
    const std::string whole = CopyTo(file, "fallback-whole");
    EXPECT_FALSE(full.WriteToJpegFile(streamed.c_str()));
    EXPECT_EQ(ReadWholeFile(streamed), file);
    const bool a = full.WriteToFile(streamed.c_str());
    const bool b = full.WriteToFileWhole(whole.c_str());
    EXPECT_EQ(a, b);
    EXPECT_EQ(ReadWholeFile(streamed), ReadWholeFile(whole));
  }
  EXPECT_FALSE(full.WriteToFile(TempPath("missing.jpg").c_str()));
}

}  // namespace
