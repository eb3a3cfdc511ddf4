// Spreading the samples of a row of packed pixels into four-byte pixels, as the resampling
// methods hold them.
#pragma once

#include <cstdint>

// The bytes of `channels` samples (`stride` bytes apart from the pixel's first) of `count`
// pixels (`pixelBytes` apart) of a row of `width` pixels, from column x on, into bytes 0 ...
// channels - 1 of four-byte pixels at dst; the other bytes of those pixels keep what they held.
// Columns left of 0 repeat pixel 0, columns past the width the last pixel. channels is 1 ... 4.
void SpreadClampedBytes(const uint8_t* row, int pixelBytes, int stride, int32_t width, int32_t x, int32_t count,
                        int32_t channels, uint8_t* dst);
