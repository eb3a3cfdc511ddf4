// An accessor over an in-memory image: rows are read from and written into a DuzImage,
// converted between the image's pixel format and the accessor's working format. Tests use it as
// a source or destination, and the preview reads its rendered rows back through it.
#pragma once

#include "image/imageaccessor.h"

class DuzImage;

class ImageAccessorImage : public ImageAccessor {
public:
  // Working format: the 16-bit-per-sample form of the image's format (the image's own format
  // when that has none). The image is not owned and must outlive the accessor.
  explicit ImageAccessorImage(DuzImage* image);
  ImageAccessorImage(DuzImage* image, const PixelFormat& working);

  int32_t GetWidth() override;
  int32_t GetHeight() override;
  // Rows above and below the image read as its first and last row; columns are clamped too.
  bool ReadPixels(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client) override;
  // Pixels outside the image are dropped; false when none lies inside.
  bool WritePixels(int32_t x, int32_t y, int32_t count, const uint8_t* src, const void* client) override;
  bool ReadRowClamped(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client) override;

  DuzImage* GetImage() const { return m_image; }

private:
  DuzImage* m_image;
};

// Reads count pixels of row y from column x of an image into the working format; the row and
// columns outside the image are clamped to its edges. False for an empty image or a conversion
// that has no path.
bool ReadImageRun(const DuzImage& image, int32_t x, int32_t y, int32_t count, uint8_t* dst, const PixelFormat& working);
// Writes count working-format pixels into row y from column x of an image, dropping what lies
// outside. False when nothing lies inside or the conversion has no path.
bool WriteImageRun(DuzImage& image, int32_t x, int32_t y, int32_t count, const uint8_t* src,
                   const PixelFormat& working);
