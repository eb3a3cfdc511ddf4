// Drawing between images: unscaled region copies and scaled draws. The single-image operations
// (pixels, lines, rectangles, filtered samples, area averages) are members of DuzImage; the
// flags are DrawFlags and RasterOp of duzimage.h.
#pragma once

#include <cstdint>

#include "image/duzimage.h"
#include "util/geometry.h"

// Copies a region unscaled to (x, y) of the destination, clipped against the destination (and
// against the source, whose rectangle should lie inside it). Alpha blending counts only when
// the source format has alpha.
void CopyRegion(const DuzImage& src, const IntRect& srcRect, DuzImage& dst, int32_t x, int32_t y, uint32_t flags = 0);
void CopyRegion(const DuzImage& src, DuzImage& dst, int32_t x, int32_t y, uint32_t flags = 0);

// Draws a source region into a destination rectangle with point sampling (mode 0 takes the
// pixel under each 16.16 source position, without half-pixel centring) or the filtered samples
// of the flags' sampling mode.
void DrawScaled(const DuzImage& src, const FloatRect& srcRect, DuzImage& dst, const IntRect& dstRect,
                uint32_t flags = 0);
void DrawScaled(const DuzImage& src, DuzImage& dst, const IntRect& dstRect, uint32_t flags = 0);

// Like DrawScaled when enlarging; an unscaled whole-pixel region is copied; shrinking averages
// areas (a fast path for 2^a x 2^b reductions of 32-bit images).
void DrawResampled(const DuzImage& src, const FloatRect& srcRect, DuzImage& dst, const IntRect& dstRect,
                   uint32_t flags = 0);
void DrawResampled(const DuzImage& src, DuzImage& dst, const IntRect& dstRect, uint32_t flags = 0);

// The power-of-two reduction without its fast loops, for tests and benchmarks: every
// destination pixel of the clipped rectangle is the truncated mean of its 2^b x 2^a source
// block, blended as DrawResampled blends. The arguments must satisfy the fast path's conditions
// (answers false otherwise, drawing nothing).
bool DrawReducedReference(const DuzImage& src, const FloatRect& srcRect, DuzImage& dst, const IntRect& dstRect,
                          uint32_t flags = 0);
