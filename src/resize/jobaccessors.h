// The accessors a resize job gives its method: one reading the document's source image through
// the source caches, one writing finished rows into the job's encoder (and, for memory jobs,
// into an image that can be read back). Both speak the 16-bit-per-sample form of the format
// the source delivers its rows in.
//
// When the encoder stores rows bottom-up (BMP), the source accessor serves the source upside
// down and the destination reads its image back upside down: the method then works on the
// mirrored picture and its rows reach the encoder in the order the file stores them.
#pragma once

#include <cstdint>

#include "image/imageaccessor.h"

class DuzImage;
class FormatEncoder;
class ResizeBase;
struct SourceImage;

class ImageAccessorBase : public ImageAccessor {
public:
  // Working format: sourceFormat with 16-bit samples (grey as 16-bit grey, RGB as 48-bit RGB,
  // RGB with alpha as 64-bit ARGB, CMYK as 64-bit CMYK, format words with 2-byte samples).
  ImageAccessorBase(ResizeBase* job, FormatEncoder* encoder, const PixelFormat& sourceFormat);

  // Clamps y into the image, then reads through ReadRowClamped.
  bool ReadPixels(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client) override;

  // The 16-bit working format for rows delivered in format.
  static PixelFormat WorkingFormatFor(const PixelFormat& format);

  ResizeBase* GetJob() const { return m_job; }
  FormatEncoder* GetEncoder() const { return m_encoder; }

protected:
  bool BottomUp() const;

  ResizeBase* m_job;
  FormatEncoder* m_encoder;
};

class ImageAccessorSourceImage : public ImageAccessorBase {
public:
  // The record must stay in place and current in its cache for the accessor's life.
  ImageAccessorSourceImage(ResizeBase* job, FormatEncoder* encoder, SourceImage* source);

  // The size of the source's oriented view (0 x 0 without a source).
  int32_t GetWidth() override;
  int32_t GetHeight() override;
  // A source cannot be written: does nothing.
  bool WritePixels(int32_t x, int32_t y, int32_t count, const uint8_t* src,
                   const void* client) override;
  // Row y of the view (mirrored for bottom-up encoders) in the working format; columns left
  // of 0 repeat pixel 0, columns past the width repeat the last pixel.
  bool ReadRowClamped(int32_t x, int32_t y, int32_t count, uint8_t* dst,
                      const void* client) override;

private:
  SourceImage* m_source;
};

class ImageAccessorDestEncoder : public ImageAccessorBase {
public:
  // image, when given, receives the rows too (through the job's row objects) and serves
  // read-back; it is not owned.
  ImageAccessorDestEncoder(ResizeBase* job, FormatEncoder* encoder, const PixelFormat& sourceFormat,
                           DuzImage* image);

  // The encoder's picture size.
  int32_t GetWidth() override;
  int32_t GetHeight() override;
  // Converts the row into the job's row object for y and hands that to the encoder; a failed
  // write marks the job failed (the call itself answers normally).
  bool WritePixels(int32_t x, int32_t y, int32_t count, const uint8_t* src,
                   const void* client) override;
  // Reads back from the image (mirrored for bottom-up encoders); false without an image.
  bool ReadRowClamped(int32_t x, int32_t y, int32_t count, uint8_t* dst,
                      const void* client) override;

  DuzImage* GetImage() const { return m_image; }

private:
  DuzImage* m_image;
};
