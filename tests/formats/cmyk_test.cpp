// CMYK JPEG and TIFF files read as RGB: through their own CMYK profile to sRGB as Little CMS
// converts them, or without a profile by the multiplicative rule; Adobe-inverted JPEGs and plain
// ones. The profile is Ghostscript's CMYK output profile (Debian's libgs-common).
#include "metadata_testutil.h"

#include <jpeglib.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

const char kCmykProfilePath[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

Bytes CmykProfile() {
  std::ifstream in(kCmykProfilePath, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A CMYK JPEG of plain ink values (0 no ink, 255 full ink), as Photoshop writes them (inverted,
// with an Adobe marker) or as they are (without the marker), with an optional profile.
Bytes CmykJpeg(int width, int height, const Bytes& inks, bool adobe, const Bytes& profile) {
  jpeg_compress_struct c;
  jpeg_error_mgr error;
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  c.write_Adobe_marker = adobe ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  if (!profile.empty()) jpeg_write_icc_profile(&c, profile.data(), unsigned(profile.size()));
  Bytes row(size_t(width) * 4);
  for (int y = 0; y < height; ++y) {
    for (size_t i = 0; i < row.size(); ++i) {
      const uint8_t v = inks[size_t(y) * row.size() + i];
      row[i] = adobe ? uint8_t(255 - v) : v;
    }
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&c, &line, 1);
  }
  jpeg_finish_compress(&c);
  Bytes file(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return file;
}

// The ink values libjpeg decodes from such a file (undoing the inversion), for the references.
Bytes DecodedInks(const Bytes& file, bool adobe) {
  jpeg_decompress_struct d;
  jpeg_error_mgr error;
  d.err = jpeg_std_error(&error);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_CMYK;
  jpeg_start_decompress(&d);
  Bytes inks(size_t(d.output_width) * d.output_height * 4);
  while (d.output_scanline < d.output_height) {
    JSAMPROW line = inks.data() + size_t(d.output_scanline) * d.output_width * 4;
    jpeg_read_scanlines(&d, &line, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  if (adobe)
    for (uint8_t& v : inks) v = uint8_t(255 - v);
  return inks;
}

// What Little CMS makes of ink values through a CMYK profile into sRGB (perceptual, with
// black-point compensation), as R, G, B; 8- or 16-bit samples.
template <typename Sample>
std::vector<Sample> LcmsToSrgb(const Bytes& profileBytes, const std::vector<Sample>& inks) {
  cmsHPROFILE cmyk = cmsOpenProfileFromMem(profileBytes.data(), cmsUInt32Number(profileBytes.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  const bool wide = sizeof(Sample) == 2;
  cmsHTRANSFORM t = cmsCreateTransform(cmyk, wide ? TYPE_CMYK_16 : TYPE_CMYK_8, srgb, wide ? TYPE_RGB_16 : TYPE_RGB_8,
                                       INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION);
  EXPECT_NE(t, nullptr);
  std::vector<Sample> rgb(inks.size() / 4 * 3);
  if (t) cmsDoTransform(t, inks.data(), rgb.data(), cmsUInt32Number(inks.size() / 4));
  if (t) cmsDeleteTransform(t);
  cmsCloseProfile(cmyk);
  cmsCloseProfile(srgb);
  return rgb;
}

// The multiplicative rule at a sample size: (full - ink) x (full - black) / full, rounded.
template <typename Sample>
std::vector<Sample> Multiplicative(const std::vector<Sample>& inks) {
  const uint64_t full = sizeof(Sample) == 1 ? 255 : 65535;
  std::vector<Sample> rgb;
  for (size_t i = 0; i < inks.size(); i += 4)
    for (int c = 0; c < 3; ++c) rgb.push_back(Sample(((full - inks[i + c]) * (full - inks[i + 3]) + full / 2) / full));
  return rgb;
}

// Inks with every combination the profile's table has to interpolate: ramps of each ink over
// the others and over black.
Bytes InkPattern(int width, int height) {
  Bytes inks;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      inks.push_back(uint8_t(x * 255 / (width - 1)));
      inks.push_back(uint8_t((y * 255 / (height - 1) + x * 40) % 256));
      inks.push_back(uint8_t((x * 13 + y * 29) % 256));
      inks.push_back(uint8_t(y < height / 2 ? 0 : (x * 7 + y * 11) % 256));
    }
  return inks;
}

// Largest difference between the decoded rows (B, G, R samples of types 20 / 25) and R, G, B
// references.
template <typename Sample>
int LargestDifference(const std::vector<Bytes>& rows, const std::vector<Sample>& rgb, int width) {
  int worst = 0;
  for (size_t y = 0; y < rows.size(); ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        Sample got;
        std::memcpy(&got, rows[y].data() + (size_t(x) * 3 + size_t(2 - c)) * sizeof(Sample), sizeof(Sample));
        const Sample want = rgb[(y * size_t(width) + size_t(x)) * 3 + size_t(c)];
        worst = std::max(worst, std::abs(int(got) - int(want)));
      }
  return worst;
}

bool IsProfileOf(const ImageInfo& info, cmsColorSpaceSignature space) {
  if (!info.HasIccProfile()) return false;
  cmsHPROFILE p = cmsOpenProfileFromMem(info.GetIccProfile(), info.GetIccProfileSize());
  const bool is = p && cmsGetColorSpace(p) == space;
  if (p) cmsCloseProfile(p);
  return is;
}

using CmykTest = LibCodecTest;

TEST_F(CmykTest, JpegThroughItsProfileOrByTheMultiplicativeRule) {
  const Bytes profile = CmykProfile();
  ASSERT_FALSE(profile.empty()) << kCmykProfilePath << " is missing (scripts/deps.sh installs libgs-common)";
  const int w = 24, h = 16;
  const Bytes inks = InkPattern(w, h);
  struct Case {
    bool adobe, withProfile;
  } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.adobe ? "Adobe-inverted" : "plain") + (c.withProfile ? ", profile" : ", no profile"));
    const Bytes file = CmykJpeg(w, h, inks, c.adobe, c.withProfile ? profile : Bytes());
    const Decoded d = DecodeBytes(file, "jpg");
    ASSERT_TRUE(d.complete) << d.message;
    ASSERT_TRUE(d.info.GetPixelFormat().IsType(PixelRgb24));
    const Bytes decoded = DecodedInks(file, c.adobe);
    const std::vector<uint8_t> want = c.withProfile ? LcmsToSrgb(profile, decoded) : Multiplicative(decoded);
    EXPECT_LE(LargestDifference(d.rows, want, w), 1);
    // The rows are sRGB now, and the output says so; without a profile none is made up.
    EXPECT_EQ(IsProfileOf(d.info, cmsSigRgbData), c.withProfile);
    EXPECT_EQ(d.info.HasIccProfile(), c.withProfile);
  }
}

TEST_F(CmykTest, TiffOfEightAndSixteenBits) {
  const Bytes profile = CmykProfile();
  ASSERT_FALSE(profile.empty()) << kCmykProfilePath;
  const int w = 20, h = 12;
  const Bytes inks8 = InkPattern(w, h);
  for (int bits : {8, 16})
    for (bool withProfile : {true, false}) {
      SCOPED_TRACE(std::to_string(bits) + (withProfile ? " bits, profile" : " bits, no profile"));
      const std::string path = TempPath("cmyk" + std::to_string(bits) + (withProfile ? "p" : "") + ".tif");
      TIFF* tif = TIFFOpen(path.c_str(), "w");
      ASSERT_NE(tif, nullptr);
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_SEPARATED));
      TIFFSetField(tif, TIFFTAG_INKSET, uint16_t(INKSET_CMYK));
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(4));
      if (withProfile) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data());
      // 16-bit inks spread over the whole range, low bytes included.
      std::vector<uint16_t> inks16;
      for (size_t i = 0; i < inks8.size(); ++i) inks16.push_back(uint16_t(inks8[i] * 257 ^ (i * 37 % 256)));
      for (int y = 0; y < h; ++y) {
        void* line = bits == 8 ? static_cast<void*>(const_cast<uint8_t*>(inks8.data() + size_t(y) * w * 4))
                               : static_cast<void*>(inks16.data() + size_t(y) * w * 4);
        ASSERT_EQ(TIFFWriteScanline(tif, line, uint32_t(y), 0), 1);
      }
      TIFFClose(tif);

      const Decoded d = DecodeFile(path);
      ASSERT_TRUE(d.complete) << d.message;
      EXPECT_TRUE(d.info.GetPixelFormat().IsType(bits == 8 ? PixelRgb24 : PixelRgb48));
      EXPECT_EQ(IsProfileOf(d.info, cmsSigRgbData), withProfile);
      if (bits == 8) {
        const std::vector<uint8_t> want = withProfile ? LcmsToSrgb(profile, inks8) : Multiplicative(inks8);
        EXPECT_LE(LargestDifference(d.rows, want, w), 1);
      } else {
        const std::vector<uint16_t> want = withProfile ? LcmsToSrgb(profile, inks16) : Multiplicative(inks16);
        EXPECT_LE(LargestDifference(d.rows, want, w), 1);
      }
    }
}

// A photograph saved as CMYK with its profile reads back as Little CMS reads it, pixel for
// pixel (the subtractive rule read such files 11 to 13 levels darker, and left the profile out).
TEST_F(CmykTest, PhotographSavedAsCmykReadsAsLittleCmsReadsIt) {
  const Bytes profile = CmykProfile();
  ASSERT_FALSE(profile.empty()) << kCmykProfilePath;
  const Decoded photo = DecodeFile(std::string(MAGNORA_TEST_DATA) + "/ladybird.jpg");
  ASSERT_TRUE(photo.complete);
  const int w = int(photo.info.width), h = int(photo.info.height);
  Bytes rgb;  // R, G, B
  for (const Bytes& row : photo.rows)
    for (int x = 0; x < w; ++x)
      for (int c = 2; c >= 0; --c) rgb.push_back(row[size_t(x) * 3 + size_t(c)]);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE cmyk = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
  cmsHTRANSFORM toCmyk = cmsCreateTransform(srgb, TYPE_RGB_8, cmyk, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
  ASSERT_NE(toCmyk, nullptr);
  Bytes inks(size_t(w) * h * 4);
  cmsDoTransform(toCmyk, rgb.data(), inks.data(), cmsUInt32Number(w * h));
  cmsDeleteTransform(toCmyk);
  cmsCloseProfile(cmyk);
  cmsCloseProfile(srgb);

  const Bytes file = CmykJpeg(w, h, inks, true, profile);
  const Decoded d = DecodeBytes(file, "jpg");
  ASSERT_TRUE(d.complete) << d.message;
  EXPECT_LE(LargestDifference(d.rows, LcmsToSrgb(profile, DecodedInks(file, true)), w), 1);
  EXPECT_TRUE(IsProfileOf(d.info, cmsSigRgbData));
}

}  // namespace
