// Helpers of the JPEG, PNG, TIFF and metadata tests: registration of the three codecs, generated
// pictures, ICC profiles made with Little CMS, metadata written with exiv2's own API, and a small
// reader of TIFF directories for checks on the written bytes.
#pragma once

#include <exiv2/exiv2.hpp>
#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "codectest.h"
#include "formats/jpgcodec.h"
#include "formats/metadata.h"
#include "formats/pngcodec.h"
#include "formats/tifcodec.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Registers every codec; TIFF, PNG and JPEG are added when the registry does not have them yet.
class LibCodecTest : public CodecTest {
protected:
  void SetUp() override {
    InitMetadataLibrary();
    CodecTest::SetUp();
    if (!FindCodecByExtension("tif")) RegisterCodec(NewTifCodec);
    if (!FindCodecByExtension("png")) RegisterCodec(NewPngCodec);
    if (!FindCodecByExtension("jpg")) RegisterCodec(NewJpgCodec);
  }
};

// Rows of a smooth picture with some detail, in any 8- or 16-bit layout: sample s of pixel x in
// row y. Smooth content keeps JPEG's loss small; the detail catches swapped samples.
inline std::vector<Bytes> MakeRows(uint32_t width, uint32_t height, const PixelFormat& format) {
  const size_t rowBytes = PixelRow::ByteCount(width, format);
  const int sampleBits = format.GetBitsPerSample();
  const int channels = format.GetChannels();
  std::vector<Bytes> rows;
  for (uint32_t y = 0; y < height; ++y) {
    Bytes row(rowBytes, 0);
    if (sampleBits < 8) {
      for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t((y * 37 + i * 101) ^ 0x5A);
    } else {
      // Each channel is a different gradient, so swapped or misplaced samples show.
      static const double kX[4] = {0.7, 0.2, 0.5, 0.3}, kY[4] = {0.25, 0.7, 0.1, 0.6};
      const double fy = height > 1 ? double(y) / (height - 1) : 0;
      for (uint32_t x = 0; x < width; ++x)
        for (int s = 0; s < channels; ++s) {
          const double fx = width > 1 ? double(x) / (width - 1) : 0;
          const uint32_t value = uint32_t(255 * (kX[s % 4] * fx + kY[s % 4] * fy) + 0.5);
          if (sampleBits == 8) {
            row[(size_t(x) * channels + s)] = uint8_t(value);
          } else {
            const uint16_t v16 = uint16_t(value * 256 + (x * 13 + y * 7 + s) % 256);
            row[(size_t(x) * channels + s) * 2] = uint8_t(v16);
            row[(size_t(x) * channels + s) * 2 + 1] = uint8_t(v16 >> 8);
          }
        }
    }
    rows.push_back(row);
  }
  return rows;
}

inline ImageInfo MakeInfo(uint32_t width, uint32_t height, const PixelFormat& format, double dpi = 300) {
  ImageInfo info;
  info.width = width;
  info.height = height;
  info.xRes = info.yRes = dpi;
  info.SetPixelFormat(format);
  return info;
}

// A Little CMS profile saved to memory; extraBytes of private tag data make it as large as
// wanted.
inline Bytes SaveProfile(cmsHPROFILE profile, size_t extraBytes = 0) {
  if (extraBytes) {
    Bytes filler(extraBytes);
    for (size_t i = 0; i < filler.size(); ++i) filler[i] = uint8_t(i * 31 + i / 256);
    cmsWriteRawTag(profile, cmsTagSignature(0x7A7A7A7A), filler.data(), cmsUInt32Number(filler.size()));
  }
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// A profile of the colour space that suits the format's colour model.
inline Bytes ProfileFor(const PixelFormat& format, size_t extraBytes = 0) {
  switch (format.GetColorModel(false)) {
    case ColorModelGray: {
      cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
      cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
      cmsFreeToneCurve(curve);
      return SaveProfile(p, extraBytes);
    }
    case ColorModelCmyk: {
      cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
      cmsSetProfileVersion(p, 4.3);
      cmsSetDeviceClass(p, cmsSigOutputClass);
      cmsSetColorSpace(p, cmsSigCmykData);
      cmsSetPCS(p, cmsSigLabData);
      return SaveProfile(p, extraBytes);
    }
    case ColorModelLab:
      return SaveProfile(cmsCreateLab4Profile(nullptr), extraBytes);
    default:
      return SaveProfile(cmsCreate_sRGBProfile(), extraBytes);
  }
}

// Decodes the file at path (read into memory) through the registry.
inline Decoded DecodeFile(const std::string& path, PixelFormat as = PixelFormat()) {
  return DecodeBytes(ReadWholeFile(path), "", as);
}

// Runs the decoder of a codec over bytes and hands the open decoder to check (rows in the
// file's own format through ReadRow, say).
inline bool WithOpenDecoder(const Bytes& bytes, const char* extension,
                            const std::function<void(FormatDecoder*)>& check) {
  Bytes copy = bytes;
  copy.push_back(0);
  MemFile* file = new MemFile(copy.data(), int64_t(bytes.size()));
  FormatDecoder* decoder = AttachDecoder(FindCodecByExtension(extension), file);
  const bool opened = decoder && OpenDecoder(decoder);
  if (opened) check(decoder);
  DeleteDecoder(decoder);
  CloseFile(file);
  return opened;
}

// The largest difference between two equally long byte runs.
inline int MaxDifference(const Bytes& a, const Bytes& b) {
  int worst = a.size() == b.size() ? 0 : 256;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// Replaces the metadata of the image file at path with exiv2's own API.
inline void WriteMetadataWithExiv2(const std::string& path, const std::function<void(Exiv2::Image&)>& edit) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
  ASSERT_TRUE(image.get());
  image->readMetadata();
  edit(*image);
  image->writeMetadata();
}

// Reads the metadata of the image file at path with exiv2's own API.
struct ExivRead {
  Exiv2::ExifData exif;
  Exiv2::IptcData iptc;
  Exiv2::XmpData xmp;
  std::string comment;
};

inline ExivRead ReadMetadataWithExiv2(const std::string& path) {
  ExivRead result;
  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    if (!image.get()) return result;
    image->readMetadata();
    result.exif = image->exifData();
    result.iptc = image->iptcData();
    result.xmp = image->xmpData();
    result.comment = image->comment();
  } catch (const std::exception& e) {
    ADD_FAILURE() << path << ": " << e.what();
  }
  return result;
}

inline std::string ExifText(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  return it == exif.end() ? std::string("<none>") : it->value().toString();
}

inline std::string XmpText(const Exiv2::XmpData& xmp, const char* key) {
  auto it = xmp.findKey(Exiv2::XmpKey(key));
  return it == xmp.end() ? std::string("<none>") : it->value().toString();
}

inline std::string IptcText(const Exiv2::IptcData& iptc, const char* key) {
  auto it = iptc.findKey(Exiv2::IptcKey(key));
  return it == iptc.end() ? std::string("<none>") : it->value().toString();
}

// A TIFF directory as stored: entries by tag with type, count and the value field (or the
// offset of the values).
struct TiffEntry {
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;      // the 4-byte field read as a number (offset for larger values)
  size_t fieldOffset = 0;  // where the 4-byte field is in the file
};

struct TiffDirectory {
  bool bigEndian = false;
  std::map<uint16_t, TiffEntry> entries;
};

inline uint32_t ReadTiffNumber(const Bytes& b, size_t at, int size, bool bigEndian) {
  uint32_t v = 0;
  if (at + size > b.size()) return 0;
  for (int i = 0; i < size; ++i) v |= uint32_t(b[at + i]) << (8 * (bigEndian ? size - 1 - i : i));
  return v;
}

// The directory at offset (the first one when offset is 0).
inline TiffDirectory ReadTiffDirectory(const Bytes& b, uint32_t offset = 0) {
  TiffDirectory dir;
  if (b.size() < 8) return dir;
  dir.bigEndian = b[0] == 'M';
  if (!offset) offset = ReadTiffNumber(b, 4, 4, dir.bigEndian);
  const uint32_t count = ReadTiffNumber(b, offset, 2, dir.bigEndian);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = offset + 2 + 12 * size_t(i);
    if (at + 12 > b.size()) break;
    TiffEntry e;
    const uint16_t tag = uint16_t(ReadTiffNumber(b, at, 2, dir.bigEndian));
    e.type = uint16_t(ReadTiffNumber(b, at + 2, 2, dir.bigEndian));
    e.count = ReadTiffNumber(b, at + 4, 4, dir.bigEndian);
    const bool shortValue = (e.type == 3 || e.type == 8) && e.count == 1;
    e.value = shortValue ? ReadTiffNumber(b, at + 8, 2, dir.bigEndian) : ReadTiffNumber(b, at + 8, 4, dir.bigEndian);
    e.fieldOffset = at + 8;
    dir.entries[tag] = e;
  }
  return dir;
}

// Copies of a valid file cut short or with one byte damaged, decoded with the codec of the
// extension: each either decodes completely or fails with a message (and never crashes).
inline void ExpectDamagedCopiesFailCleanly(const Bytes& valid, const char* extension) {
  std::vector<std::pair<std::string, Bytes>> damaged;
  for (size_t cut : {size_t(0), size_t(1), size_t(3), size_t(8), size_t(12), size_t(30), size_t(100), valid.size() / 4,
                     valid.size() / 2, valid.size() - 1})
    if (cut < valid.size())
      damaged.push_back({"cut at " + std::to_string(cut), Bytes(valid.begin(), valid.begin() + cut)});
  // Every byte of the first 200 (the headers), then bytes spread over the rest.
  std::vector<size_t> positions;
  for (size_t at = 0; at < std::min<size_t>(200, valid.size()); ++at) positions.push_back(at);
  for (size_t i = 1; i < 64; ++i) positions.push_back(valid.size() * i / 64);
  for (size_t at : positions) {
    for (uint8_t mask : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
      Bytes copy = valid;
      copy[at] ^= mask;
      damaged.push_back({"byte " + std::to_string(at) + " ^ " + std::to_string(mask), copy});
    }
  }
  int failures = 0;
  for (const auto& [label, bytes] : damaged) {
    Decoded d = DecodeBytes(bytes, extension, PixelFormat(), 64u << 20);
    if (d.complete) continue;
    ++failures;
    EXPECT_NE(d.message, "") << extension << ", " << label;
  }
  // The cut copies alone make sure some damage was seen.
  EXPECT_GT(failures, 0);
}

// A TIFF made with libtiff from rows in its own layout (one row per sample plane per
// picture row when planar).
struct TiffSpec {
  uint32_t width = 0, height = 0;
  uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
  std::vector<uint16_t> extra;
  std::function<void(TIFF*)> fields;
  std::vector<Bytes> rows;
};

inline Bytes MakeTiff(const TiffSpec& spec) {
  const std::string path = TempPath("made.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_TRUE(tif);
  if (!tif) return Bytes();
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, spec.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, spec.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, spec.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spec.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spec.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, spec.planar);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, spec.sampleFormat);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
  if (!spec.extra.empty()) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(spec.extra.size()), spec.extra.data());
  if (spec.fields) spec.fields(tif);
  if (spec.planar == PLANARCONFIG_SEPARATE) {
    for (uint16_t s = 0; s < spec.samples; ++s)
      for (uint32_t y = 0; y < spec.height; ++y) {
        Bytes row = spec.rows[size_t(s) * spec.height + y];
        TIFFWriteScanline(tif, row.data(), y, s);
      }
  } else {
    for (uint32_t y = 0; y < spec.height; ++y) {
      Bytes row = spec.rows[y];
      TIFFWriteScanline(tif, row.data(), y, 0);
    }
  }
  TIFFClose(tif);
  return ReadWholeFile(path);
}
