// Metadata: EXIF, IPTC and XMP of a JPEG source through a resize-like path (decode, new info of
// another size, encode) into every output format; the size and resolution updates; the TIFF
// writer's blocks; the I/O object over an open file; the inputs kept from fuzzing written into
// every output format.
#include "metadata_testutil.h"

#include <wx/dir.h>

namespace {

using MetadataTest = LibCodecTest;

const PixelFormat kRgb(PixelBgr24);

// A small JPEG made by the encoder, optionally with metadata added by exiv2's own API.
Bytes MakeJpeg(uint32_t width, uint32_t height, const std::function<void(Exiv2::Image&)>& edit = nullptr) {
  const std::string path = TempPath("source.jpg");
  EXPECT_TRUE(EncodeToFile(path, "jpg", MakeInfo(width, height, kRgb, 300), MakeRows(width, height, kRgb), kRgb));
  if (edit) WriteMetadataWithExiv2(path, edit);
  return ReadWholeFile(path);
}

// A camera-like set of metadata: main-directory fields, EXIF with interoperability, GPS, a
// thumbnail, IPTC, XMP and a comment.
void AddFullMetadata(Exiv2::Image& image, const Bytes& thumbnail) {
  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = std::string("Magnora Test");
  exif["Exif.Image.Model"] = std::string("Generated");
  exif["Exif.Image.ImageDescription"] = std::string("A generated picture");
  exif["Exif.Image.Artist"] = std::string("Nobody");
  exif["Exif.Image.Copyright"] = std::string("Public domain");
  exif["Exif.Image.DateTime"] = std::string("2020:01:02 03:04:05");
  exif["Exif.Image.HostComputer"] = std::string("Not in the table");
  exif["Exif.Image.Orientation"] = uint16_t(6);
  exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
  exif["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
  exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
  Exiv2::URationalValue whitePoint;
  whitePoint.read("313/1000 329/1000");
  exif["Exif.Image.WhitePoint"] = whitePoint;
  exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
  exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
  exif["Exif.Photo.DateTimeOriginal"] = std::string("2020:01:02 03:04:05");
  exif["Exif.Photo.PixelXDimension"] = uint32_t(48);
  exif["Exif.Photo.PixelYDimension"] = uint32_t(32);
  // A maker note whose inner offsets count from its old file's start, as many cameras write it.
  Exiv2::DataValue makerNote(Exiv2::undefined);
  makerNote.read("77 78 0 1 0 0 0 8 0 0 0 42");
  exif["Exif.Photo.MakerNote"] = makerNote;
  exif["Exif.Iop.InteroperabilityIndex"] = std::string("R98");
  Exiv2::Value::AutoPtr version = Exiv2::Value::create(Exiv2::unsignedByte);
  version->read("2 3 0 0");
  exif["Exif.GPSInfo.GPSVersionID"] = *version;
  exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string("N");
  Exiv2::URationalValue latitude;
  latitude.read("48/1 51/1 2400/100");
  exif["Exif.GPSInfo.GPSLatitude"] = latitude;
  Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.data(), long(thumbnail.size()));
  image.setExifData(exif);

  Exiv2::IptcData iptc;
  iptc["Iptc.Application2.Caption"] = std::string("A caption");
  for (const char* keyword : {"one", "two"}) {
    Exiv2::Iptcdatum datum(Exiv2::IptcKey("Iptc.Application2.Keywords"));
    datum.setValue(keyword);
    iptc.add(datum);
  }
  image.setIptcData(iptc);

  Exiv2::XmpData xmp;
  xmp["Xmp.dc.title"] = "lang=\"x-default\" Generated";
  xmp["Xmp.tiff.XResolution"] = "300/1";
  xmp["Xmp.exif.PixelXDimension"] = "48";
  image.setXmpData(xmp);
  image.setComment("A comment");
}

int CountIptc(const Exiv2::IptcData& iptc, const char* key) {
  return int(std::count_if(iptc.begin(), iptc.end(), [&](const Exiv2::Iptcdatum& d) { return d.key() == key; }));
}

TEST_F(MetadataTest, SourceMetadataReachesJpegTiffAndPngOutputs) {
  const Bytes thumbnail = MakeJpeg(8, 8);
  const Bytes source = MakeJpeg(48, 32, [&](Exiv2::Image& image) { AddFullMetadata(image, thumbnail); });
  Decoded d = DecodeBytes(source);
  ASSERT_TRUE(d.complete) << d.message;
  ASSERT_TRUE(d.info.metadata);
  EXPECT_TRUE(d.info.metadata->HasExif() && d.info.metadata->HasIptc() && d.info.metadata->HasXmp());

  // What a resize makes of it: the source's info at another size and resolution.
  ImageInfo out = d.info;
  out.width = 96;
  out.height = 64;
  out.xRes = out.yRes = 72;
  const std::vector<Bytes> rows = MakeRows(96, 64, kRgb);
  for (const char* extension : {"jpg", "tif", "png", "tga", "bmp"}) {
    SCOPED_TRACE(extension);
    const std::string path = TempPath(std::string("resized.") + extension);
    ASSERT_TRUE(EncodeToFile(path, extension, out, rows, kRgb));
    ExivRead m = ReadMetadataWithExiv2(path);
    const std::string ext = extension;
    if (ext != "jpg" && ext != "tif" && ext != "png") {
      EXPECT_TRUE(m.exif.empty());
      EXPECT_TRUE(m.iptc.empty());
      EXPECT_TRUE(m.xmp.empty());
      continue;
    }
    // libtiff keeps the main directory's rationals as numbers and writes them reduced.
    EXPECT_EQ(ExifText(m.exif, "Exif.Image.XResolution"), ext != "tif" ? "720000/10000" : "72/1");
    EXPECT_EQ(ExifText(m.exif, "Exif.Image.YResolution"), ext != "tif" ? "720000/10000" : "72/1");
    EXPECT_EQ(ExifText(m.exif, "Exif.Image.ResolutionUnit"), "2");
    EXPECT_EQ(ExifText(m.exif, "Exif.Photo.PixelXDimension"), "96");
    EXPECT_EQ(ExifText(m.exif, "Exif.Photo.PixelYDimension"), "64");
    EXPECT_EQ(ExifText(m.exif, "Exif.Image.Make"), "Magnora Test");
    EXPECT_EQ(ExifText(m.exif, "Exif.Image.Copyright"), "Public domain");
    auto whitePoint = m.exif.findKey(Exiv2::ExifKey("Exif.Image.WhitePoint"));
    ASSERT_NE(whitePoint, m.exif.end());
    EXPECT_NEAR(whitePoint->toFloat(0), 0.313, 1e-6);
    EXPECT_NEAR(whitePoint->toFloat(1), 0.329, 1e-6);
    EXPECT_EQ(ExifText(m.exif, "Exif.Photo.ExposureTime"), "1/125");
    EXPECT_EQ(ExifText(m.exif, "Exif.Photo.DateTimeOriginal"), "2020:01:02 03:04:05");
    // In a TIFF the maker note would sit at another offset than its contents assume: left out.
    if (ext == "tif") {
      EXPECT_EQ(ExifText(m.exif, "Exif.Photo.MakerNote"), "<none>");
    }
    EXPECT_EQ(ExifText(m.exif, "Exif.Iop.InteroperabilityIndex"), "R98");
    EXPECT_EQ(ExifText(m.exif, "Exif.GPSInfo.GPSLatitudeRef"), "N");
    EXPECT_EQ(ExifText(m.exif, "Exif.GPSInfo.GPSLatitude"), "48/1 51/1 2400/100");
    EXPECT_EQ(ExifText(m.exif, "Exif.GPSInfo.GPSVersionID"), "2 3 0 0");
    // PNG has no place for IPTC data.
    EXPECT_EQ(IptcText(m.iptc, "Iptc.Application2.Caption"), ext == "png" ? "<none>" : "A caption");
    EXPECT_EQ(CountIptc(m.iptc, "Iptc.Application2.Keywords"), ext == "png" ? 0 : 2);
    EXPECT_EQ(XmpText(m.xmp, "Xmp.dc.title"), "lang=\"x-default\" Generated");
    EXPECT_EQ(XmpText(m.xmp, "Xmp.tiff.XResolution"), "720000/10000");
    EXPECT_EQ(XmpText(m.xmp, "Xmp.exif.PixelXDimension"), "96");
    // Properties the source did not have are not added.
    EXPECT_EQ(XmpText(m.xmp, "Xmp.tiff.YResolution"), "<none>");
    if (ext != "tif") {
      // Everything else as it was: orientation, fields outside the TIFF table, the comment (in a
      // JPEG) and the thumbnail.
      EXPECT_EQ(ExifText(m.exif, "Exif.Image.Orientation"), "6");
      EXPECT_EQ(ExifText(m.exif, "Exif.Image.HostComputer"), "Not in the table");
      EXPECT_EQ(m.comment, ext == "jpg" ? "A comment" : "");
      Exiv2::DataBuf thumb = Exiv2::ExifThumbC(m.exif).copy();
      ASSERT_EQ(size_t(thumb.size_), thumbnail.size());
      EXPECT_TRUE(std::equal(thumbnail.begin(), thumbnail.end(), thumb.pData_));
    } else {
      // Only the fields of the table reach a TIFF's main directory; the pixels stay readable.
      EXPECT_EQ(ExifText(m.exif, "Exif.Image.HostComputer"), "<none>");
      Decoded back = DecodeFile(path, kRgb);
      ASSERT_TRUE(back.complete) << back.message;
      EXPECT_EQ(back.rows, rows);
      EXPECT_EQ(back.info.xRes, 72);
    }
  }
}

TEST_F(MetadataTest, WhatTheSourceLacksStaysAbsent) {
  // EXIF without pixel dimensions: none appear.
  Bytes source = MakeJpeg(16, 8, [](Exiv2::Image& image) {
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = std::string("Maker");
    image.setExifData(exif);
  });
  ImageInfo out = DecodeBytes(source).info;
  ASSERT_TRUE(HasMetadata(out));
  out.width = 32;
  out.xRes = out.yRes = 299.99999;
  ASSERT_TRUE(EncodeToFile(TempPath("nodim.jpg"), "jpg", out, MakeRows(32, 8, kRgb), kRgb));
  ExivRead m = ReadMetadataWithExiv2(TempPath("nodim.jpg"));
  EXPECT_EQ(ExifText(m.exif, "Exif.Photo.PixelXDimension"), "<none>");
  EXPECT_EQ(ExifText(m.exif, "Exif.Image.Make"), "Maker");
  // Truncated, not rounded up to 300.
  EXPECT_EQ(ExifText(m.exif, "Exif.Image.XResolution"), "2999999/10000");

  // IPTC alone: the resolution fields are added all the same.
  source = MakeJpeg(16, 8, [](Exiv2::Image& image) {
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.City"] = std::string("Paris");
    image.setIptcData(iptc);
  });
  out = DecodeBytes(source).info;
  ASSERT_TRUE(HasMetadata(out));
  ASSERT_TRUE(EncodeToFile(TempPath("iptc.jpg"), "jpg", out, MakeRows(16, 8, kRgb), kRgb));
  m = ReadMetadataWithExiv2(TempPath("iptc.jpg"));
  EXPECT_EQ(ExifText(m.exif, "Exif.Image.XResolution"), "3000000/10000");
  EXPECT_EQ(ExifText(m.exif, "Exif.Image.ResolutionUnit"), "2");
  EXPECT_EQ(IptcText(m.iptc, "Iptc.Application2.City"), "Paris");

  // XMP alone makes no metadata, so the output carries none.
  source = MakeJpeg(16, 8, [](Exiv2::Image& image) {
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.format"] = "image/jpeg";
    image.setXmpData(xmp);
  });
  EXPECT_TRUE(ReadMetadataWithExiv2(TempPath("source.jpg")).xmp.count() > 0);
  out = DecodeBytes(source).info;
  EXPECT_EQ(out.metadata, nullptr);
  ASSERT_TRUE(EncodeToFile(TempPath("xmp.jpg"), "jpg", out, MakeRows(16, 8, kRgb), kRgb));
  m = ReadMetadataWithExiv2(TempPath("xmp.jpg"));
  EXPECT_TRUE(m.xmp.empty() && m.exif.empty());
}

// Inputs kept from fuzzing (tests/data/fuzz, damaged profiles and metadata among them): each one
// that opens goes the way of a resize, turned upright by its orientation and written with its
// profile and metadata into every output format, and each output opens and decodes again.
TEST_F(MetadataTest, FuzzFindingsWriteIntoEveryOutput) {
  wxArrayString files;
  wxDir::GetAllFiles(MAGNORA_TEST_DATA "/fuzz", &files, wxEmptyString, wxDIR_FILES);
  int written = 0;
  for (const wxString& file : files) {
    const std::string name(file.utf8_str());
    // The header and metadata only: no rows are read.
    const Decoded source = DecodeBytes(ReadWholeFile(name), "", PixelFormat(), 1);
    if (!source.opened) continue;
    ImageInfo info = source.info;
    if (GetStoredOrientation(info.metadata) > 1) MarkUpright(info.metadata);
    const PixelFormat format(info.GetPixelFormat().GetColorModel(false) == ColorModelGray ? PixelGray8 : PixelBgr24);
    info.width = 8;
    info.height = 4;
    info.SetPixelFormat(format);
    for (const char* extension : {"jpg", "tif", "png"}) {
      const std::string output = TempPath(std::string("finding.") + extension);
      ASSERT_TRUE(EncodeToFile(output, extension, info, MakeRows(8, 4, format), format)) << name << ", " << extension;
      EXPECT_TRUE(DecodeFile(output).complete) << name << ", " << extension;
    }
    ++written;
  }
  EXPECT_GT(written, 0);
}

TEST_F(MetadataTest, UpdateFromInfoAndLookups) {
  kdExiv metadata;
  metadata.Exif()["Exif.Photo.PixelYDimension"] = uint16_t(10);
  metadata.Exif()["Exif.Thumbnail.XResolution"] = Exiv2::URational(150, 1);
  metadata.Xmp()["Xmp.exif.PixelYDimension"] = "10";

  // Lookups take the first field with the tag whatever its directory.
  float x = -1;
  EXPECT_TRUE(metadata.GetExifFloat(282, x));
  EXPECT_EQ(x, 150);
  int16_t unit = -7;
  EXPECT_FALSE(metadata.GetExifShort(296, unit));
  EXPECT_EQ(unit, -7);

  ImageInfo info = MakeInfo(640, 480, kRgb, 72);
  info.yRes = 96.5;
  metadata.UpdateFromInfo(info);
  const Exiv2::ExifData& exif = metadata.Exif();
  EXPECT_EQ(ExifText(exif, "Exif.Image.XResolution"), "720000/10000");
  EXPECT_EQ(ExifText(exif, "Exif.Image.YResolution"), "965000/10000");
  EXPECT_EQ(ExifText(exif, "Exif.Image.ResolutionUnit"), "2");
  EXPECT_EQ(ExifText(exif, "Exif.Photo.PixelXDimension"), "<none>");
  EXPECT_EQ(ExifText(exif, "Exif.Photo.PixelYDimension"), "480");
  EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension"))->typeId(), Exiv2::unsignedLong);
  EXPECT_EQ(XmpText(metadata.Xmp(), "Xmp.exif.PixelYDimension"), "480");
  EXPECT_EQ(XmpText(metadata.Xmp(), "Xmp.tiff.XResolution"), "<none>");
  EXPECT_TRUE(metadata.GetExifShort(296, unit));
  EXPECT_EQ(unit, 2);

  // Copies through the info carry everything.
  ImageInfo owner;
  owner.metadata = metadata.Clone();
  ImageInfo copy = owner;
  ASSERT_TRUE(copy.metadata && copy.metadata != owner.metadata);
  EXPECT_TRUE(copy.metadata->GetExifFloat(282, x));
  EXPECT_EQ(x, 150);
  EXPECT_TRUE(copy.metadata->HasXmp());
}

TEST_F(MetadataTest, TiffBlocksForIptcAndGps) {
  // Only GPS besides the main directory: 34853 points at the GPS directory itself.
  kdExiv metadata;
  Exiv2::URationalValue latitude;
  latitude.read("1/1 2/1 3/1");
  metadata.Exif()["Exif.GPSInfo.GPSLatitude"] = latitude;
  metadata.Exif()["Exif.GPSInfo.GPSLatitudeRef"] = std::string("S");
  // One IPTC data set of 5 bytes: a 10-byte block, padded to 12.
  metadata.Iptc()["Iptc.Application2.City"] = std::string("Paris");
  metadata.Xmp()["Xmp.dc.format"] = "image/tiff";
  ImageInfo info = MakeInfo(8, 4, PixelFormat(PixelGray8));
  info.metadata = metadata.Clone();
  const std::string path = TempPath("blocks.tif");
  ASSERT_TRUE(EncodeToFile(path, "tif", info, MakeRows(8, 4, PixelFormat(PixelGray8)), PixelFormat(PixelGray8)));
  const Bytes bytes = ReadWholeFile(path);
  TiffDirectory dir = ReadTiffDirectory(bytes);
  EXPECT_EQ(dir.entries.count(TIFFTAG_EXIFIFD), 0u);
  ASSERT_EQ(dir.entries.count(TIFFTAG_GPSIFD), 1u);
  TiffDirectory gps = ReadTiffDirectory(bytes, dir.entries[TIFFTAG_GPSIFD].value);
  EXPECT_EQ(gps.entries.size(), 2u);
  EXPECT_EQ(gps.entries[1].count, 2u);  // GPSLatitudeRef "S\0"
  EXPECT_EQ(gps.entries[2].count, 3u);

  ASSERT_EQ(dir.entries.count(TIFFTAG_RICHTIFFIPTC), 1u);
  const TiffEntry& iptc = dir.entries[TIFFTAG_RICHTIFFIPTC];
  EXPECT_EQ(iptc.type, 7);  // UNDEFINED, counted in bytes
  ASSERT_EQ(iptc.count, 12u);
  const Bytes block(bytes.begin() + iptc.value, bytes.begin() + iptc.value + 12);
  EXPECT_EQ(block, (Bytes{0x1C, 2, 90, 0, 5, 'P', 'a', 'r', 'i', 's', 0, 0}));

  // The XMP packet in its wrapper, without the editing padding.
  ASSERT_EQ(dir.entries.count(TIFFTAG_XMLPACKET), 1u);
  const TiffEntry& xmp = dir.entries[TIFFTAG_XMLPACKET];
  const std::string packet(bytes.begin() + xmp.value, bytes.begin() + xmp.value + xmp.count);
  EXPECT_EQ(packet.rfind("<?xpacket begin=", 0), 0u);
  EXPECT_NE(packet.find("</x:xmpmeta><?xpacket end="), std::string::npos) << packet;

  ExivRead m = ReadMetadataWithExiv2(path);
  EXPECT_EQ(XmpText(m.xmp, "Xmp.dc.format"), "image/tiff");
  EXPECT_EQ(ExifText(m.exif, "Exif.GPSInfo.GPSLatitude"), "1/1 2/1 3/1");
  EXPECT_EQ(IptcText(m.iptc, "Iptc.Application2.City"), "Paris");
}

TEST_F(MetadataTest, TiffSourceFieldsOutsideTheTableStayBehind) {
  TiffSpec s;
  s.width = 6, s.height = 20;
  for (uint32_t y = 0; y < 20; ++y) s.rows.push_back(Bytes(6, uint8_t(y * 10)));
  s.fields = [](TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "Source software");
    TIFFSetField(tif, TIFFTAG_HOSTCOMPUTER, "Source host");
    TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, "Source document");
  };
  Decoded d = DecodeBytes(MakeTiff(s));
  ASSERT_TRUE(d.complete) << d.message;
  ASSERT_TRUE(HasMetadata(d.info));
  // A third of the rows, so the source's strip layout would not fit the output.
  ImageInfo out = d.info;
  out.height = 7;
  const std::vector<Bytes> rows(d.rows.begin(), d.rows.begin() + 7);
  const std::string path = TempPath("fromtiff.tif");
  ASSERT_TRUE(EncodeToFile(path, "tif", out, rows, out.GetPixelFormat()));
  ExivRead m = ReadMetadataWithExiv2(path);
  EXPECT_EQ(ExifText(m.exif, "Exif.Image.Software"), "Source software");
  EXPECT_EQ(ExifText(m.exif, "Exif.Image.HostComputer"), "<none>");
  EXPECT_EQ(ExifText(m.exif, "Exif.Image.DocumentName"), "<none>");
  Decoded back = DecodeFile(path);
  ASSERT_TRUE(back.complete) << back.message;
  EXPECT_EQ(back.rows, rows);
}

TEST_F(MetadataTest, ReadingKeepsTheFilePositionAndMappings) {
  const Bytes thumbnail = MakeJpeg(8, 8);
  const Bytes jpeg = MakeJpeg(16, 16, [&](Exiv2::Image& image) { AddFullMetadata(image, thumbnail); });
  const std::string tiffPath = TempPath("mapped.tif");
  ImageInfo info = MakeInfo(4, 4, kRgb);
  info.metadata = DecodeBytes(jpeg).info.metadata->Clone();
  ASSERT_TRUE(EncodeToFile(tiffPath, "tif", info, MakeRows(4, 4, kRgb), kRgb));

  // A memory file part-way through.
  Bytes copy = jpeg;
  MemFile* memory = new MemFile(copy.data(), int64_t(copy.size()));
  memory->Seek(123, SeekStart);
  kdExiv fromMemory;
  EXPECT_TRUE(fromMemory.ReadFromFile(memory));
  EXPECT_EQ(memory->Tell(), 123);
  EXPECT_EQ(fromMemory.Comment(), "A comment");
  CloseFile(memory);

  // A disk file that its codec has mapped: the library maps it too, and only its own mapping
  // is undone.
  wxDuzFileSys fs;
  DuzFile* disk = fs.OpenRead(tiffPath.c_str());
  ASSERT_TRUE(disk);
  ASSERT_TRUE(MapFile(disk));
  disk->Seek(40, SeekStart);
  kdExiv fromDisk;
  EXPECT_TRUE(fromDisk.ReadFromFile(disk));
  EXPECT_EQ(disk->GetMapCount(), 1);
  EXPECT_EQ(disk->Tell(), 40);
  EXPECT_TRUE(fromDisk.HasExif() && fromDisk.HasIptc() && fromDisk.HasXmp());
  CloseFile(disk);

  // Files cut anywhere, even inside the metadata, end the reading.
  for (size_t cut = 0; cut < jpeg.size(); cut += 97) {
    Bytes part(jpeg.begin(), jpeg.begin() + cut);
    part.push_back(0);
    MemFile* file = new MemFile(part.data(), int64_t(cut));
    kdExiv cutShort;
    cutShort.ReadFromFile(file);
    EXPECT_EQ(file->Tell(), 0);
    CloseFile(file);
  }
}

TEST_F(MetadataTest, IoObjectAnswersLikeTheLibraryExpects) {
  Bytes data = {1, 2, 3, 4, 5};
  MemFile* file = new MemFile(data.data(), 5);
  file->Seek(2, SeekStart);
  {
    DuzFileIo io(file);
    EXPECT_EQ(io.tell(), 0);
    EXPECT_EQ(io.size(), 5u);
    EXPECT_EQ(io.getb(), 1);
    Exiv2::DataBuf rest = io.read(100);  // no more than the file holds
    EXPECT_EQ(rest.size_, 4);
    EXPECT_EQ(io.getb(), EOF);
    EXPECT_TRUE(io.eof());
    EXPECT_NE(io.seek(10, Exiv2::BasicIo::beg), 0);
    EXPECT_EQ(io.seek(1, Exiv2::BasicIo::beg), 0);
    EXPECT_EQ(io.seek(-1, Exiv2::BasicIo::end), 0);
    EXPECT_EQ(io.tell(), 4);
    EXPECT_EQ(io.putb(9), 9);
    EXPECT_EQ(io.open(), 0);
    EXPECT_EQ(io.close(), 0);
    EXPECT_TRUE(io.isopen());
    EXPECT_EQ(io.error(), 0);
    EXPECT_TRUE(io.mmap() != nullptr);
    EXPECT_EQ(file->GetMapCount(), 1);
  }
  // Destroying it undid its mapping and put the file back.
  EXPECT_EQ(file->GetMapCount(), 0);
  EXPECT_EQ(file->Tell(), 2);
  EXPECT_EQ(data[4], 9);
  CloseFile(file);
}

}  // namespace
