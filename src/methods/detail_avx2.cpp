// The detail stage's kernel for processors with AVX2. Only this unit is compiled for AVX2 (the
// pragma below, after every include); the engine picks it by the processor's level (see
// util/simdlevel.h). Everything here has internal linkage but the kernel, and uses no library
// templates, so no function compiled for AVX2 can stand in for a portable one.
//
// Per chunk of columns it first looks up the noise gradients of the chunk's cells, then adds
// eight pixels at a time the levels' textures times their noise. Every sum is the plain code's
// integer sum in another order, so the bytes are the same.
#include <cstddef>
#include <climits>
#include <cstdint>

#include "methods/detail.h"
#include "methods/tesselsimd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

#include "methods/detailnoise.h"
#include "methods/tessel_avx2.h"

namespace {

// The noise's vector type (see detailnoise.h): eight 32-bit lanes.
struct NoiseVec256 {
  using V = __m256i;
  static V Set1(int32_t x) { return _mm256_set1_epi32(x); }
  static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  static V And(V a, V b) { return _mm256_and_si256(a, b); }
  // (p x q) >> 14 of the 16-bit products of a multiply-add: exact where one of each pair is 0.
  static V Mul14(V a, V b) { return _mm256_srai_epi32(_mm256_madd_epi16(a, b), 14); }
};

// s mod 4051, made non-negative, for any 32-bit s: the quotient through doubles (off by at most
// one below), then one correction either way.
inline __m256i Mod4051(__m256i s) {
  const __m256d inverse = _mm256_set1_pd(1.0 / 4051.0);
  const __m128i qlo =
      _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(s)), inverse)));
  const __m128i qhi =
      _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(s, 1)), inverse)));
  const __m256i m = _mm256_set1_epi32(4051);
  __m256i h = _mm256_sub_epi32(s, _mm256_mullo_epi32(_mm256_setr_m128i(qlo, qhi), m));
  h = _mm256_add_epi32(h, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), h), m));
  return _mm256_sub_epi32(h, _mm256_and_si256(_mm256_cmpgt_epi32(h, _mm256_set1_epi32(4050)), m));
}

// h + step mod 4051 for h in 0 ... 4050 and step in 0 ... 4050.
inline __m256i AddMod4051(__m256i h, int step) {
  h = _mm256_add_epi32(h, _mm256_set1_epi32(step));
  return _mm256_sub_epi32(h, _mm256_and_si256(_mm256_cmpgt_epi32(h, _mm256_set1_epi32(4050)), _mm256_set1_epi32(4051)));
}

// Output columns whose noise gradients are looked up together (see AddDetailSpanAvx2), and the
// cells whose gradients a chunk holds.
const int kNoiseChunk = 256;
// A chunk's columns and the seven read past its end (262 steps from one column to the next, any
// seven of them moving on by at most 15 cells) see at most 38 x 15 + 1 cells, and the blocks'
// loads reach 17 cells further.
const int kNoiseRow = 640;
static_assert(38 * 15 + 1 + 17 <= kNoiseRow && kNoiseChunk == 256, "a chunk's cells overflow its table");

// The hashes of cells (ix, iy) (h0) and (ix, iy + 1) (h1) of a level, from s0, the hash sum of
// (ix, iy): neighbouring cells add 14633 to it, and without a 32-bit wrap the remainder simply
// moves on by that modulo 4051.
inline void CellHashes(__m256i s0, __m256i* h0, __m256i* h1) {
  *h0 = Mod4051(s0);
  if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(s0, _mm256_set1_epi32(0x7fffffff - 14633))) == 0)
    *h1 = AddMod4051(*h0, 14633 % 4051);
  else
    *h1 = Mod4051(_mm256_add_epi32(s0, _mm256_set1_epi32(14633)));
}

// One level's row-paired taps at one level column (see Sum4), kept while neighbouring output
// columns read the same level column.
struct LevelTaps {
  size_t offset = ~size_t(0);
  __m256i t[4] = {};
  void At(const uint8_t* top, size_t stride, size_t o) {
    if (o == offset) return;
    offset = o;
    const uint8_t* r0 = top + o;
    const uint8_t* r1 = r0 + 2 * stride;
    t[0] = Load2(r0);
    t[1] = Load2(r0 + 2 * kPair);
    t[2] = Load2(r1);
    t[3] = Load2(r1 + 2 * kPair);
  }
  // The 4 x 4 B-spline sum: low and high halves hold partial sums per channel.
  __m256i Sum(const TesselPixelWeights* w) const {
    const __m256i a =
        _mm256_add_epi32(_mm256_madd_epi16(t[0], W(w->bspline[0])), _mm256_madd_epi16(t[1], W(w->bspline[1])));
    const __m256i b =
        _mm256_add_epi32(_mm256_madd_epi16(t[2], W(w->bspline[2])), _mm256_madd_epi16(t[3], W(w->bspline[3])));
    return _mm256_add_epi32(a, b);
  }
};

// The textures of level k at output columns [from, to) (a multiple of eight; columns past the
// row repeat its last one), times 64 and averaged over the channels (16 x the sum of the
// channels' rounded sums), into amps[c - from]. Per pixel the 4 x 4 sums of its channels, then
// rounded, and the channels added up. B-spline weights are positive and sum to about 16384 and
// level samples are at most 252, so the rounded values stay within 0 ... 255 without clamping.
void LevelTextures(const TesselDetailView& v, int k, int32_t from, int32_t to, TesselPixelWeights* levelWeights,
                   const __m256i yb[2], __m256i channelMask, int32_t* amps) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const size_t padded = size_t(v.width) + 8;
  const uint8_t* rowTop = v.levels[k] + size_t(v.levelRow[k]) * v.levelStride[k];
  const size_t stride = v.levelStride[k];
  LevelTaps taps;
  for (int32_t b = from; b < to; b += 8) {
    const int32_t* offsets = v.levelOffset + size_t(k) * padded + size_t(b);
    const int32_t* slots = v.levelSlot + size_t(k) * padded + size_t(b);
    __m256i pairs[4];
    for (int i = 0; i < 8; i += 2) {
      __m256i sum[2];
      for (int j = 0; j < 2; ++j) {
        const TesselPixelWeights* w;
        if (v.cacheWeights) {
          w = &levelWeights[slots[i + j]];
        } else {
          MakeBsplineWeights(v.bspline + size_t(v.slotPhase[k][slots[i + j]]) * 4, yb, levelWeights->bspline);
          w = levelWeights;
        }
        taps.At(rowTop, stride, size_t(offsets[i + j]));
        sum[j] = taps.Sum(w);
      }
      const __m256i both = _mm256_add_epi32(_mm256_permute2x128_si256(sum[0], sum[1], 0x20),
                                            _mm256_permute2x128_si256(sum[0], sum[1], 0x31));
      pairs[i / 2] =
          _mm256_and_si256(_mm256_srai_epi32(_mm256_add_epi32(both, _mm256_set1_epi32(8192)), 14), channelMask);
    }
    const __m256i hsum =
        _mm256_hadd_epi32(_mm256_hadd_epi32(pairs[0], pairs[1]), _mm256_hadd_epi32(pairs[2], pairs[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(amps + (b - from)),
                        _mm256_slli_epi32(_mm256_permutevar8x32_epi32(hsum, order), 4));
  }
}

}  // namespace

void AddDetailSpanAvx2(const TesselDetailView& v, int32_t first, int32_t end, uint8_t* out) {
  // The row's y weights per level, and the weight sets of the levels' x phases.
  __m256i yb[3][2];
  TesselPixelWeights* levelWeights[3];
  int32_t offset = 0;
  for (int k = 0; k < 3; ++k) {
    const int32_t* by = v.bspline + size_t(v.levelRowPhase[k]) * 4;
    yb[k][0] = PairOf(by[0], by[1]);
    yb[k][1] = PairOf(by[2], by[3]);
    levelWeights[k] = v.weights + (v.cacheWeights ? offset : k);
    offset += v.slotCount[k];
    if (v.cacheWeights)
      for (int32_t s = 0; s < v.slotCount[k]; ++s)
        MakeBsplineWeights(v.bspline + size_t(v.slotPhase[k][s]) * 4, yb[k], levelWeights[k][s].bspline);
  }
  const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i firstChannels = _mm_cmpgt_epi32(_mm_set1_epi32(v.channels), _mm_setr_epi32(0, 1, 2, 3));
  const __m256i channelMask = _mm256_setr_m128i(firstChannels, firstChannels);
  const int32_t padded = v.width + 8;
  // Per level: the gradients of the chunk's cells on the rows iy and iy + 1 as 16-bit pairs (gx
  // low, gy high), from the chunk's first cell on: in the walking order (see kDetailWalkStep),
  // or looked up into `looked` where hash sums wrap.
  const int32_t* gradients[3][2];
  alignas(32) int32_t looked[3][2][kNoiseRow];
  // Per level: the chunk's amplitudes.
  alignas(32) int32_t amps[3][kNoiseChunk];
  int32_t cellFirst[3] = {0, 0, 0};

  for (int32_t chunk = first; chunk < end; chunk += kNoiseChunk) {
    const int32_t chunkEnd = end - chunk < kNoiseChunk ? end : chunk + kNoiseChunk;
    // Any eight neighbouring columns see at most sixteen cells, in order (the engine makes sure),
    // so the chunk's eight-column blocks (reading up to 7 columns past its end) see fewer than
    // kNoiseRow cells, looked up once here instead of four times per pixel. A block loads eight
    // or sixteen gradients from its first cell and the next, so 16 more are counted.
    for (int k = 0; k < 3; ++k) {
      const int32_t* cells = v.noiseCellX + size_t(k) * size_t(padded);
      cellFirst[k] = cells[chunk];
      const int32_t count = cells[chunkEnd + 6] - cellFirst[k] + 18;
      if (count <= kDetailWalkPad && DetailWalkRows(v.gradientWalk, cellFirst[k], v.noiseHashY[k], count, gradients[k]))
        continue;
      const __m256i hashY = _mm256_set1_epi32(v.noiseHashY[k]);
      for (int32_t j = 0; j < count; j += 8) {
        const __m256i ix = _mm256_add_epi32(_mm256_set1_epi32(cellFirst[k] + j), laneIndex);
        __m256i h0, h1;
        CellHashes(_mm256_add_epi32(_mm256_mullo_epi32(ix, _mm256_set1_epi32(14629)), hashY), &h0, &h1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(&looked[k][0][j]),
                           _mm256_i32gather_epi32(v.gradientPairs, h0, 4));
        _mm256_store_si256(reinterpret_cast<__m256i*>(&looked[k][1][j]),
                           _mm256_i32gather_epi32(v.gradientPairs, h1, 4));
      }
      for (int t = 0; t < 2; ++t) gradients[k][t] = looked[k][t];
    }

    const int32_t blocksEnd = chunk + (chunkEnd - chunk + 7) / 8 * 8;
    for (int k = 0; k < 3; ++k) LevelTextures(v, k, chunk, blocksEnd, levelWeights[k], yb[k], channelMask, amps[k]);
    for (int32_t b = chunk; b < chunkEnd; b += 8) {
      const int lanes = chunkEnd - b < 8 ? chunkEnd - b : 8;
      __m256i acc = _mm256_setzero_si256();
      for (int k = 0; k < 3; ++k) {
        // The texture of the level at the eight pixels.
        const __m256i amp = _mm256_load_si256(reinterpret_cast<const __m256i*>(&amps[k][b - chunk]));

        // Gradient noise of the level at the eight pixels.
        const size_t at = size_t(k) * size_t(padded) + size_t(b);
        auto load = [&](const int32_t* table) {
          return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + at));
        };
        // The block's cells from its first one on, as indexes into the chunk's gradients: 0 ... 7,
        // or up to 15 where the block sees more than eight cells (then the indexes from 8 on pick
        // from the next eight gradients; the permute reads only an index's low three bits).
        const int32_t base = v.noiseCellX[at] - cellFirst[k];
        const __m256i index = _mm256_sub_epi32(load(v.noiseCellX), _mm256_set1_epi32(v.noiseCellX[at]));
        const bool wide = v.noiseCellX[at + 7] - v.noiseCellX[at] > 7;
        const __m256i upper = _mm256_cmpgt_epi32(index, _mm256_set1_epi32(7));
        auto pick = [&](int table, int next) {
          const int32_t* from = gradients[k][table] + base + next;
          const __m256i low =
              _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)), index);
          if (!wide) return low;
          const __m256i high =
              _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 8)), index);
          return _mm256_blendv_epi8(low, high, upper);
        };
        const __m256i n = DetailNoise<NoiseVec256>(load(v.noiseFx), load(v.noiseSx), v.noiseFy[k], v.noiseSy[k],
                                                   pick(0, 0), pick(0, 1), pick(1, 0), pick(1, 1));
        // (2 n amplitude) >> 14 as (n amplitude) >> 13: |n| <= 2^17 and amplitude < 2^14.
        acc = _mm256_add_epi32(acc, _mm256_srai_epi32(_mm256_mullo_epi32(n, amp), 13));
      }
      // Each sample p becomes clamp(((p << 14) + detail acc) >> 14) = clamp(p + delta), with the
      // same delta = (detail acc) >> 14 for every channel of a pixel (|acc| < 3 x 2^18 and
      // |detail| <= 1000, which the engine makes sure of, keep the product within 32 bits).
      // Saturating to 16 bits on the way changes no clamped result.
      const __m256i delta = _mm256_srai_epi32(_mm256_mullo_epi32(acc, _mm256_set1_epi32(v.detail)), 14);
      const __m256i d16 = _mm256_packs_epi32(delta, delta);        // d0-3 d0-3 | d4-7 d4-7
      const __m256i twice = _mm256_unpacklo_epi16(d16, d16);       // d0 d0 d1 d1 .. | d4 d4 ..
      const __m256i first4 = _mm256_unpacklo_epi32(twice, twice);  // d0 x4 d1 x4 | d4 x4 d5 x4
      const __m256i last4 = _mm256_unpackhi_epi32(twice, twice);   // d2 x4 d3 x4 | d6 x4 d7 x4
      const __m256i forPixels0to3 = _mm256_permute2x128_si256(first4, last4, 0x20);
      const __m256i forPixels4to7 = _mm256_permute2x128_si256(first4, last4, 0x31);
      uint8_t* px = out + size_t(b) * 4;
      alignas(32) uint8_t block[32];
      const uint8_t* in = px;
      if (lanes < 8) {
        __builtin_memcpy(block, px, size_t(lanes) * 4);
        in = block;
      }
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
      const __m256i low = _mm256_adds_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(p)), forPixels0to3);
      const __m256i high = _mm256_adds_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(p, 1)), forPixels4to7);
      // Bytes past the channel count change too; the engine clears them afterwards.
      const __m256i result = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xd8);
      if (lanes == 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(px), result);
      } else {
        _mm256_store_si256(reinterpret_cast<__m256i*>(block), result);
        __builtin_memcpy(px, block, size_t(lanes) * 4);
      }
    }
  }
}

#pragma GCC pop_options

#endif
