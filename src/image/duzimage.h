// The in-memory raster: a rectangle of pixels in one memory block, described by width, height,
// signed row stride (negative for rows stored bottom-up) and pixel format. The image either owns
// its block or is a view on memory that someone else owns and that must outlive it.
#pragma once

#include <cstdint>

#include "image/pixelformat.h"

// Drawing flags shared by the pixel access and drawing operations.
enum DrawFlags : uint32_t {
  DrawOpMask = 0x0F,      // raster operation, 0 = plain copy
  DrawBlend = 0x10,       // weigh the drawn colour by its own alpha
  DrawSampleMask = 0xE0,  // sampling mode for filtered samples and scaled drawing
  DrawSampleNearest = 0x00,
  DrawSampleLinear = 0x20,
  DrawSampleCubic = 0x40,    // four-point cubic interpolation
  DrawSampleBSpline = 0x60,  // cubic B-spline (0x60 ... 0xE0)
  DrawWrap = 0x100,          // outside coordinates wrap (reads otherwise clamp, writes drop)
  DrawFill = 0x200,          // rectangles: fill instead of outline
};

// Raster operations (bits 0-3 of the drawing flags).
enum RasterOp : uint32_t {
  RopCopy = 0,
  RopAddSaturate = 1,
  RopSubtractSaturate = 2,
  RopAverage = 3,
  RopAdd = 4,
  RopSubtract = 5,
  RopOr = 6,
  RopAnd = 7,
  RopXor = 8,
  RopMultiply = 9,
  RopMin = 10,
  RopMax = 11,
};

class DuzImage {
public:
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  uint8_t* bits = nullptr;  // first byte of row 0
  PixelFormat format;
  uint8_t* buffer = nullptr;  // the block the image owns, or null for a view

  DuzImage() = default;
  explicit DuzImage(const PixelFormat& f) : format(f) {}
  // Allocates (stride 0 = default stride); on failure the image has no memory.
  DuzImage(int32_t w, int32_t h, int32_t rowStride, const PixelFormat& f);
  // A view on outside memory.
  DuzImage(void* pixels, int32_t w, int32_t h, int32_t rowStride, const PixelFormat& f);
  // A view on another image's memory, or an own copy of its pixels (default stride).
  DuzImage(const DuzImage& other, bool ownCopy);
  DuzImage(const DuzImage&) = delete;
  DuzImage& operator=(const DuzImage&) = delete;
  virtual ~DuzImage();

  // A new image, or null when the memory cannot be had.
  static DuzImage* New(int32_t w, int32_t h, int32_t rowStride, const PixelFormat& f);
  // Bytes per row by default: whole bytes below 8 bits per pixel, else padded to 4 bytes. 0 when
  // the row does not fit a 32-bit stride.
  static int32_t DefaultStride(int32_t w, const PixelFormat& f);

  // Re-shapes the image. Keeps the buffer when the byte size (|stride| x height) is unchanged,
  // else allocates anew (zeroed). A zero size leaves no memory. False when the memory cannot be
  // had or the geometry is invalid; the image is then empty.
  bool Create(int32_t w, int32_t h, int32_t rowStride, const PixelFormat& f);
  bool Create(int32_t w, int32_t h, int32_t rowStride = 0);
  // Frees any owned buffer and becomes a view on the given memory.
  void Attach(void* pixels, int32_t w, int32_t h, int32_t rowStride, const PixelFormat& f);
  // Becomes a view on a rectangle of another image (regions of sub-byte images start on a
  // byte). The rectangle is cut to the other image; answers false when it had to be cut.
  bool AttachRegion(const DuzImage& other, int32_t x, int32_t y, int32_t w, int32_t h);
  // A view gets its own copy of its rows (stride 0 = default). Nothing happens to an image that
  // owns its memory or has none. False when the memory cannot be had (the view stays).
  bool MakeOwnCopy(int32_t rowStride = 0);

  bool IsOwner() const { return buffer != nullptr; }
  bool IsEmpty() const { return bits == nullptr || width <= 0 || height <= 0; }
  // The meaningful bytes of a row: (width x bits per pixel + 7) / 8.
  int32_t GetRowBytes() const;
  uint8_t* GetRow(int32_t y) const { return bits + int64_t(y) * stride; }

  // Raw pixel value (up to 32 bits). Outside coordinates clamp to the edge, or wrap with
  // DrawWrap; 0 for an empty image.
  uint32_t GetPixel(int32_t x, int32_t y, uint32_t flags = 0) const;
  // Writes a raw value; sub-byte pixels are merged into their byte. Outside coordinates are
  // dropped unless DrawWrap wraps them.
  void SetPixel(int32_t x, int32_t y, uint32_t value, uint32_t flags = 0);
  // 48- and 64-bit pixels: the raw value. Smaller pixels: their ARGB colour widened to 16 bits
  // per channel by x 256.
  uint64_t GetPixel64(int32_t x, int32_t y, uint32_t flags = 0) const;

  // Drawing and sampling.
  // ARGB colour of a pixel (edge rule of GetPixel).
  uint32_t GetPixelArgb(int32_t x, int32_t y, uint32_t flags = 0) const;
  // Stores a 64-bit value: raw into pixels wider than 4 bytes, else as a 64-bit ARGB colour.
  void SetPixel64(int32_t x, int32_t y, uint64_t value, uint32_t flags = 0);
  // Draws one pixel with the raster operation and alpha blending of the flags.
  void DrawPixel(int32_t x, int32_t y, uint32_t argb, uint32_t flags = 0);
  void DrawPixel64(int32_t x, int32_t y, uint64_t argb64, uint32_t flags = 0);
  // Bresenham line, both end points included.
  void DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t argb, uint32_t flags = 0);
  // Fills (DrawFill) or outlines a rectangle.
  void DrawRect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb, uint32_t flags = 0);
  // Filtered samples at 16.16 fixed-point positions (64-bit, so that rows longer than 32767
  // pixels can be addressed), with the sampling mode and edge rule of the flags.
  uint32_t SampleArgb(int64_t x, int64_t y, uint32_t flags) const;
  // Images with 16-bit samples: in the image's raw 64-bit layout; smaller samples: SampleArgb
  // as a raw value of the image's format.
  uint64_t Sample64(int64_t x, int64_t y, uint32_t flags) const;
  // Mean over an area given in 1/1024 pixel.
  uint32_t AreaAverageArgb(int32_t x, int32_t y, int32_t w, int32_t h) const;
  uint64_t AreaAverage64(int32_t x, int32_t y, int32_t w, int32_t h) const;

  // Maps a coordinate pair into a non-empty image for reading: clamped, or wrapped with DrawWrap.
  void ClampOrWrap(int32_t& x, int32_t& y, uint32_t flags) const;
  // Maps a coordinate pair for writing: false when it lies outside and DrawWrap is not set, or
  // the image is empty.
  bool MapForWrite(int32_t& x, int32_t& y, uint32_t flags) const;

private:
  void FreeBuffer();
};
