/*
 * Two adapters with the same interface: kdNavSourceImage draws from a DuzImage, and
 * mgNavSourceImage from source pixels seen through their crop. Both report 0 sizes or a default
 * format when nothing is attached. They copy or scale regions into a DuzImage, passing the
 * caller's flags through, and answer false when they have nothing to draw.
 */
#include "navigator/model/navsource.h"

#include <algorithm>
#include <memory>

#include "image/draw.h"
#include "image/duzimage.h"
#include "resize/sourceimage.h"
#include "resize/sourcepixels.h"

bool kdNavSourceImage::IsValid() const {
  // Only the width is tested; an image of zero height with non-zero width counts as valid.
  return m_image && m_image->width != 0;
}
int32_t kdNavSourceImage::GetWidth() const {
  return m_image ? m_image->width : 0;
}
int32_t kdNavSourceImage::GetHeight() const {
  return m_image ? m_image->height : 0;
}
PixelFormat kdNavSourceImage::GetFormat() const {
  return m_image ? m_image->format : PixelFormat();
}

bool kdNavSourceImage::CopyRegion(const IntRect& region, DuzImage& dst, int32_t x, int32_t y, uint32_t flags) {
  if (!IsValid()) return false;
  ::CopyRegion(*m_image, region, dst, x, y, flags);
  return true;
}

bool kdNavSourceImage::DrawScaled(const FloatRect& region, DuzImage& dst, const IntRect& dstRect, uint32_t flags) {
  if (!IsValid()) return false;
  ::DrawScaled(*m_image, region, dst, dstRect, flags);
  return true;
}

// The whole image scaled into the given rectangle.
bool kdNavSourceImage::DrawThumbnail(DuzImage& dst, int32_t x, int32_t y, int32_t width, int32_t height,
                                     uint32_t flags) {
  return DrawScaled(FloatRect(0, 0, float(GetWidth()), float(GetHeight())), dst, IntRect(x, y, width, height), flags);
}

bool mgNavSourceImage::IsValid() const {
  return m_source && !m_source->IsEmpty() && GetWidth() != 0;
}
int32_t mgNavSourceImage::GetWidth() const {
  // Sizes are those of the cropped source.
  return m_source ? GetCroppedSize(*m_source).x : 0;
}
int32_t mgNavSourceImage::GetHeight() const {
  return m_source ? GetCroppedSize(*m_source).y : 0;
}
PixelFormat mgNavSourceImage::GetFormat() const {
  return m_source ? m_source->storageFormat : PixelFormat();
}

bool mgNavSourceImage::IsReady() const {
  // Readiness is whether the source accepts its own delivery format again.
  return m_source && !m_source->IsEmpty() && SetDeliveryFormat(*m_source, m_source->deliveryFormat);
}

bool mgNavSourceImage::CopyRegion(const IntRect& region, DuzImage& dst, int32_t x, int32_t y, uint32_t flags) {
  // These test only for an attached source; an empty one is left to CopySourceRegion to refuse.
  return m_source && CopySourceRegion(*m_source, region, dst, x, y, flags);
}

bool mgNavSourceImage::DrawScaled(const FloatRect& region, DuzImage& dst, const IntRect& dstRect, uint32_t flags) {
  return m_source && DrawSourceScaled(*m_source, region, dst, dstRect, flags);
}

bool mgNavSourceImage::DrawThumbnail(DuzImage& dst, int32_t x, int32_t y, int32_t width, int32_t height,
                                     uint32_t flags) {
  if (!IsValid()) return false;
  const int32_t sw = GetWidth(), sh = GetHeight();
  const IntRect target(x, y, width, height);
  // A source no larger than the target is scaled into it directly.
  if (width >= sw && height >= sh) return DrawScaled(FloatRect(0, 0, float(sw), float(sh)), dst, target, flags);
  // A large source is first reduced into an intermediate of at most 1200 x 800 pixels, so the
  // thumbnail is drawn from a picture of bounded size.
  const int32_t iw = sw <= 1200 && sh <= 800 ? sw : std::min(sw, 1200);
  // Each axis is capped on its own, so the aspect may change: 3000x500 becomes 1200x500, and the
  // last scale restores the target's shape. A 1000x700 source stays at its own size and is copied.
  const int32_t ih = sw <= 1200 && sh <= 800 ? sh : std::min(sh, 800);
  PixelFormat format = m_source->storageFormat;
  // Alpha formats become ARGB32 so transparency survives; depths other than 24 or 32 bits become
  // RGB24.
  if (format.HasAlpha())
    format = PixelFormat(uint64_t(PixelArgb32));
  else if (format.GetBitsPerPixel() != 24 && format.GetBitsPerPixel() != 32)
    format = PixelFormat(uint64_t(PixelRgb24));
  DuzImage intermediate(iw, ih, 0, format);
  // An allocation that yields an empty image ends the draw with false.
  if (intermediate.IsEmpty()) return false;
  const bool drawn = iw == sw && ih == sh ? CopySourceRegion(*m_source, IntRect(0, 0, sw, sh), intermediate, 0, 0)
                                          : DrawSourceScaled(*m_source, FloatRect(0, 0, float(sw), float(sh)),
                                                             intermediate, IntRect(0, 0, iw, ih));
  if (!drawn) return false;
  ::DrawScaled(intermediate, FloatRect(0, 0, float(iw), float(ih)), dst, target, flags);
  return true;
}
