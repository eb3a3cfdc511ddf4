// The JPEG decoder's colour rows against libjpeg's own R, G, B output: the same values in the
// order B, G, R, for 4:2:0 and 4:4:4 files of odd sizes.
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "metadata_testutil.h"
#include "util/memorylimit.h"

namespace {

using JpgDecodeTest = LibCodecTest;

// The picture as libjpeg decodes it with its default settings: rows of R, G, B.
std::vector<Bytes> LibjpegRows(const Bytes& file) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  std::vector<Bytes> rows;
  while (cinfo.output_scanline < cinfo.output_height) {
    Bytes row(size_t(cinfo.output_width) * cinfo.output_components);
    JSAMPROW line = row.data();
    jpeg_read_scanlines(&cinfo, &line, 1);
    rows.push_back(row);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return rows;
}

// A JPEG written by libjpeg itself with the given chroma sampling, in one scan or progressive.
Bytes LibjpegFile(int width, int height, int sampling, bool progressive = false) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = sampling;
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  Bytes row(size_t(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      row[size_t(x) * 3] = uint8_t(x * 5 + y);
      row[size_t(x) * 3 + 1] = uint8_t((x ^ y) * 3);
      row[size_t(x) * 3 + 2] = uint8_t(y * 7 - x);
    }
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

TEST_F(JpgDecodeTest, ColourRowsAreLibjpegsRgbInTheOrderBgr) {
  for (int sampling : {1, 2})
    for (auto size : {std::make_pair(37, 23), std::make_pair(64, 48), std::make_pair(1, 1)}) {
      const Bytes file = LibjpegFile(size.first, size.second, sampling);
      const std::vector<Bytes> expected = LibjpegRows(file);
      const Decoded decoded = DecodeBytes(file);
      ASSERT_TRUE(decoded.complete);
      ASSERT_TRUE(decoded.info.GetPixelFormat().IsType(PixelRgb24));
      ASSERT_EQ(decoded.rows.size(), expected.size());
      for (size_t y = 0; y < expected.size(); ++y)
        for (int x = 0; x < size.first; ++x)
          for (int c = 0; c < 3; ++c)
            ASSERT_EQ(decoded.rows[y][size_t(x) * 3 + c], expected[y][size_t(x) * 3 + 2 - c])
                << "sampling " << sampling << ", " << size.first << " x " << size.second << ", pixel " << x << ", "
                << y;
    }
}

// A progressive file is held whole as DCT coefficients (128 bytes a block): within the memory
// left to the decoder it decodes as libjpeg does; beyond it, it is refused before the library
// allocates them.
TEST_F(JpgDecodeTest, AProgressiveFileMustFitTheDecodersMemory) {
  const Bytes file = LibjpegFile(64, 48, 1, true);
  const uint64_t coefficients = 3 * (64 / 8) * (48 / 8) * 128;
  {
    DecodeBudgetScope budget(coefficients);
    const Decoded decoded = DecodeBytes(file);
    ASSERT_TRUE(decoded.complete);
    EXPECT_EQ(decoded.rows.size(), LibjpegRows(file).size());
  }
  DecodeBudgetScope budget(coefficients - 1);
  const Decoded decoded = DecodeBytes(file);
  EXPECT_TRUE(decoded.identified);
  EXPECT_FALSE(decoded.opened);
  EXPECT_EQ(decoded.message, "Image too large for the memory limit");
  EXPECT_EQ(DecodeBudgetExceeded(), coefficients);
}

}  // namespace
