// Conversion of single colour values and of pixel runs between pixel formats.
//
// 32-bit ARGB colours are 0xAARRGGBB; 64-bit ARGB colours hold four 16-bit channels (alpha in
// bits 48-63, red 32-47, green 16-31, blue 0-15), the layout of type 27 "64 bit ARGB".
#pragma once

#include <cstdint>

#include "image/pixelformat.h"

class DuzThreadLock;

// Raw pixel value of a format (up to 32 bits) to 0xAARRGGBB; 0 for formats without a rule.
uint32_t ColorToArgb(uint32_t raw, const PixelFormat& format);
// 0xAARRGGBB to the raw pixel value of a format; 0 for formats without a rule.
uint32_t ArgbToColor(uint32_t argb, const PixelFormat& format);
// Raw pixel value (up to 64 bits) from one format to another, through 16-bit ARGB.
uint64_t ConvertColor64(uint64_t raw, const PixelFormat& from, const PixelFormat& to);

// Converts one run of count pixels. Equal formats are copied; 8 <-> 16-bit samples, grey-alpha
// to ARGB and layouts described by format words have direct paths; everything else goes pixel
// by pixel through colours, which only happens when allowGeneric is set. Answers whether the
// destination was written. Every conversion that is not a plain copy holds globalLcmsLock.
bool ConvertPixels(const PixelFormat& srcFormat, const void* src, void* dst, const PixelFormat& dstFormat, int count,
                   bool allowGeneric);
// The same with a palette of 32-bit ARGB entries for paletted sources (indices at or beyond
// paletteSize read as opaque black). Without a palette: the call above with the generic path.
bool ConvertPixels(const PixelFormat& srcFormat, const void* src, void* dst, const PixelFormat& dstFormat, int count,
                   const uint32_t* palette, int paletteSize);

// The plain per-pixel path through colours that the fast paths of ConvertPixels must match
// byte for byte (kept for tests and benchmarks). Answers false when either format is word-only
// without a built-in twin.
bool ConvertPixelsReference(const PixelFormat& srcFormat, const void* src, void* dst, const PixelFormat& dstFormat,
                            int count);

// Serialises every pixel conversion that is not a plain copy, and with it the one cached
// colour transform.
extern DuzThreadLock globalLcmsLock;
