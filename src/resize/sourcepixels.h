// Pixel services over the oriented view of a source image (crop, mirror and rotation applied).
// Rows come from the process-wide row cache in the source's delivery format; every service
// takes the source-cache lock for its duration. Coordinates outside the view are clamped to the
// nearest edge, or wrapped with DrawWrap (0x100) in the flags.
#pragma once

#include <cstdint>
#include <vector>

#include "image/pixelformat.h"
#include "util/geometry.h"

class DuzImage;
struct SourceImage;

// The oriented span reader: writes count pixels of view row `row`, from pixel x on, converted
// to format, into a row whose pixel 0 is at rowStart (pixel x at rowStart + x x bits / 8, at its
// bit position for sub-byte formats). The source's stored pixels must be current in its cache.
// scratch is working memory kept by the caller. False when the span lies outside the view or
// the pixels are not at hand.
bool ReadOrientedSpan(const SourceImage& source, uint32_t row, uint32_t x, uint32_t count, const PixelFormat& format,
                      uint8_t* rowStart, std::vector<uint8_t>& scratch);

// count pixels of view row y from pixel x, in the delivery format, straight from the row cache
// (the byte holding pixel x for sub-byte formats). The caller holds SourceCacheLock() for as
// long as it uses the pointer, which the next fetch may invalidate. Null outside the view or
// when the pixels cannot be had.
const uint8_t* FetchSourcePixels(SourceImage& source, uint32_t x, uint32_t y, uint32_t count);
// The same copied to dst, packed from its first bit. False when nothing was copied.
bool ReadSourcePixels(SourceImage& source, uint32_t x, uint32_t y, uint32_t count, void* dst);

// Raw value of a pixel of up to 32 bits in the delivery format (0 when it cannot be read).
uint32_t GetSourcePixel(SourceImage& source, int32_t x, int32_t y, uint32_t flags = 0);
// 48- and 64-bit pixels raw; smaller ones as their ARGB colour widened to 16 bits per channel.
uint64_t GetSourcePixel64(SourceImage& source, int32_t x, int32_t y, uint32_t flags = 0);
// The pixel as a 32-bit ARGB colour.
uint32_t GetSourcePixelArgb(SourceImage& source, int32_t x, int32_t y, uint32_t flags = 0);
// A filtered sample at 16.16 fixed-point coordinates over the 4 x 4 neighbourhood, weighted by
// the kernel of the flags' sampling mode.
uint32_t SampleSourceArgb(SourceImage& source, int64_t x, int64_t y, uint32_t flags);

// Copies a region of the view unscaled to (x, y) of the destination with the drawing rules of
// CopyRegion. The delivery format first becomes 32-bit ARGB when the source has alpha, else the
// destination's format. False when the pixels cannot be had.
bool CopySourceRegion(SourceImage& source, const IntRect& region, DuzImage& dst, int32_t x, int32_t y,
                      uint32_t flags = 0);
// Draws a region of the view scaled into a rectangle of the destination with the drawing rules
// of DrawScaled, delivery format as for CopySourceRegion. Large regions are drawn in bands of
// destination rows so that no copy of the whole view is made.
bool DrawSourceScaled(SourceImage& source, const FloatRect& region, DuzImage& dst, const IntRect& dstRect,
                      uint32_t flags = 0);
