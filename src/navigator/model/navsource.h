// What the navigator shows: an adapter over an in-memory picture (kdNavSourceImage) or over the
// document's source image, decoded on demand (mgNavSourceImage).
#pragma once

#include <cstdint>

#include "image/pixelformat.h"
#include "util/geometry.h"

class DuzImage;
struct SourceImage;

// Draw flag: blend the source's alpha over the destination (0 copies).
constexpr uint32_t kNavBlend = 16;

class kdNavSourceImage {
public:
  // The image is not owned.
  explicit kdNavSourceImage(const DuzImage* image = nullptr) : m_image(image) {}
  virtual ~kdNavSourceImage() = default;

  virtual kdNavSourceImage* Clone() const { return new kdNavSourceImage(m_image); }
  virtual bool IsValid() const;
  virtual int32_t GetWidth() const;
  virtual int32_t GetHeight() const;
  virtual PixelFormat GetFormat() const;
  // An unscaled copy of a region to (x, y) of the destination.
  virtual bool CopyRegion(const IntRect& region, DuzImage& dst, int32_t x, int32_t y, uint32_t flags);
  // A region drawn scaled into a rectangle of the destination.
  virtual bool DrawScaled(const FloatRect& region, DuzImage& dst, const IntRect& dstRect, uint32_t flags);
  // The whole image scaled into a rectangle.
  virtual bool DrawThumbnail(DuzImage& dst, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags);
  virtual bool IsReady() const { return true; }

private:
  const DuzImage* m_image;
};

// The document's source image: size and format of its oriented view; pixels through the source
// caches, which decode the file when needed. The record is not owned.
class mgNavSourceImage : public kdNavSourceImage {
public:
  explicit mgNavSourceImage(SourceImage* source) : m_source(source) {}

  kdNavSourceImage* Clone() const override { return new mgNavSourceImage(m_source); }
  bool IsValid() const override;
  int32_t GetWidth() const override;
  int32_t GetHeight() const override;
  PixelFormat GetFormat() const override;
  bool CopyRegion(const IntRect& region, DuzImage& dst, int32_t x, int32_t y, uint32_t flags) override;
  bool DrawScaled(const FloatRect& region, DuzImage& dst, const IntRect& dstRect, uint32_t flags) override;
  // Large sources go through an intermediate of at most 1200 x 800 pixels.
  bool DrawThumbnail(DuzImage& dst, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags) override;
  // The pixels can be had (decoding them when needed).
  bool IsReady() const override;

  SourceImage* GetSourceImage() const { return m_source; }

private:
  SourceImage* m_source;
};
