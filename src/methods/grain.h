// Film-like grain: one noise value per pixel from a fixed table, added to the colour samples of
// a row. The unsharp-mask post-process adds it to every output row it writes, and the Tessel XL
// row view (mphview.h) to the rows it widens.
#pragma once

#include <cstdint>

// Number of entries of the grain table.
constexpr int kGrainTableSize = 32768;
// The process-wide grain table: kGrainTableSize values uniform over -4000 ... 4000, drawn once
// from a fixed-seed generator, so every run adds the same grain.
const int32_t* GrainTable();

// Adds one noise value per pixel to the first `channels` samples of each pixel (8- or 16-bit
// samples), limited to the sample range; other samples are copied. Pixel i takes
// (amplitude x table[(seed + i + 1) mod 32768]) >> 16. `in` and `out` may be the same.
void AddGrain(const uint8_t* in, uint8_t* out, int32_t count, int bitsPerSample, int channels, int bytesPerPixel,
              int32_t amplitude, int32_t seed);

// AddGrain's kernel for processors with AVX-512 (grain_avx512.cpp), for 8-bit pixels of three
// colour samples: adds values[i] to the samples of pixel i, limited to 0 … 255, for the
// leading pixels in whole groups, and answers how many it did (0 where it is not built). Call
// it only at the AVX-512 level.
int32_t AddGrainRgb8Avx512(const uint8_t* in, uint8_t* out, const int32_t* values, int32_t count);
