// AVX2 kernels of the byte moves of pixel rows (spreadbytes.cpp, wordconvert.cpp), in a unit of
// their own compiled for AVX2 (bytesimd_avx2.cpp). Call them only at the AVX2 level or above
// (util/simdlevel.h). Each takes whole blocks of pixels and answers the first pixel it left
// undone, for the caller's plain code to finish.
#pragma once

#include <cstdint>

// Pixels [from, to) of a row of `width` three-byte pixels into the four-byte pixels from dst
// (pixel `from` at dst), their fourth bytes kept.
int32_t SpreadThreeBytesAvx2(const uint8_t* row, int32_t width, int32_t from, int32_t to, uint8_t* dst);

// The first `count` three-byte pixels of src into dst with each pixel's bytes reversed; src and
// dst do not overlap.
int32_t ReverseThreeBytesAvx2(const uint8_t* src, uint8_t* dst, int32_t count);
