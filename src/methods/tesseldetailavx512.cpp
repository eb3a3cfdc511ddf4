// The detail stage's kernel for processors with AVX-512 (F, BW, VL, DQ) and VNNI. Only this unit
// and the AVX-512 sampler unit are compiled for them (the pragma below, after every include);
// the engine asks the processor before it uses the kernel (see tesselavx512.cpp). Everything
// here has internal linkage and uses no library templates, so no function compiled for
// AVX-512 can stand in for another.
//
// It does what the AVX2 kernel does, sixteen pixels at a time: per chunk of columns first the
// noise gradients of its cells, then the textures of each level, then the noise. Every sum is
// the plain code's integer sum in another order, so the bytes are the same.
#include <cstddef>
#include <cstdint>

#include "methods/detail.h"
#include "methods/tesselsimd.h"

#if defined(__x86_64__)
// GCC 12 warns of the placeholder operands inside its own AVX-512 intrinsics (the "undefined"
// registers of unmasked forms); the warning points into the intrinsics header, so it is switched
// off before that header.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl,avx512dq,avx512vnni")

#include "methods/tesselweightsimd.h"

namespace {

#define DETAIL_INLINE inline __attribute__((always_inline))

// Output columns whose noise gradients are looked up together, and the cells whose gradients a
// chunk holds: its columns see at most kNoiseChunk cells, and a block of sixteen columns reads
// 17 from its first cell on.
const int kNoiseChunk = 256;
const int kNoiseRow = kNoiseChunk + 32;
// The gradient table's entries rounded up to whole registers.
const int kGradientCount = kDetailGradientCount;
const int kPackedGradients = (kGradientCount + 15) / 16 * 16;

// The lanes [a0, a1, b0, b1] of a x b: shorthand for the 128-bit lane shuffles below.
constexpr int kLow = _MM_SHUFFLE(1, 0, 1, 0), kHigh = _MM_SHUFFLE(3, 2, 3, 2);
constexpr int kEven = _MM_SHUFFLE(2, 0, 2, 0), kOdd = _MM_SHUFFLE(3, 1, 3, 1);

// (p x q) >> 14 of the 16-bit products of a multiply-add: exact where one of each pair is 0.
inline __m512i Mul14(__m512i a, __m512i b) { return _mm512_srai_epi32(_mm512_madd_epi16(a, b), 14); }

// s mod 4051, made non-negative, for any 32-bit s: the quotient through doubles (off by at most
// one below), then one correction either way.
inline __m512i Mod4051(__m512i s) {
  const __m512d inverse = _mm512_set1_pd(1.0 / 4051.0);
  const int down = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
  auto quotient = [&](__m256i half) {
    return _mm512_cvt_roundpd_epi32(_mm512_mul_pd(_mm512_cvtepi32_pd(half), inverse), down);
  };
  const __m256i qlo = quotient(_mm512_castsi512_si256(s)), qhi = quotient(_mm512_extracti64x4_epi64(s, 1));
  const __m512i m = _mm512_set1_epi32(4051);
  __m512i h = _mm512_sub_epi32(s, _mm512_mullo_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(qlo), qhi, 1), m));
  h = _mm512_mask_add_epi32(h, _mm512_cmplt_epi32_mask(h, _mm512_setzero_si512()), h, m);
  return _mm512_mask_sub_epi32(h, _mm512_cmpgt_epi32_mask(h, _mm512_set1_epi32(4050)), h, m);
}

// The hashes of cells (ix, iy) (h0) and (ix, iy + 1) (h1) of a level, from s0, the hash sum of
// (ix, iy): neighbouring cells add 14633 to it, and without a 32-bit wrap the remainder simply
// moves on by that modulo 4051.
inline void CellHashes(__m512i s0, __m512i* h0, __m512i* h1) {
  *h0 = Mod4051(s0);
  if (_mm512_cmpgt_epi32_mask(s0, _mm512_set1_epi32(0x7fffffff - 14633)) == 0) {
    const __m512i h = _mm512_add_epi32(*h0, _mm512_set1_epi32(14633 % 4051));
    *h1 = _mm512_mask_sub_epi32(h, _mm512_cmpgt_epi32_mask(h, _mm512_set1_epi32(4050)), h, _mm512_set1_epi32(4051));
  } else {
    *h1 = Mod4051(_mm512_add_epi32(s0, _mm512_set1_epi32(14633)));
  }
}

// The 16-bit B-spline weights of one x phase at the row: [q * 2 + h][16] as TesselPixelWeights.
const int kSetSize = 64;
static_assert(sizeof(TesselPixelWeights) >= kSetSize * sizeof(int16_t), "weight sets fit the scratch");

// A level's row and tables for one output row.
struct LevelRow {
  const uint8_t* top;     // the paired rows of the two row pairs of taps
  const uint8_t* top2;
  const int16_t* cached;  // weight sets by slot (kSetSize each), or null
  const int32_t* bspline;
  const int32_t* slotPhase;
  __m512i y[2];           // the y weights of the row pairs, 16-bit pairs
};

// The 4 x 4 B-spline weights of one pixel, made in registers as MakeBsplineWeights makes them:
// 128-bit lane t holds tap t's weights for the row pair.
DETAIL_INLINE void PixelWeights(const LevelRow& r, int32_t slot, __m512i* w0, __m512i* w1) {
  if (r.cached) {
    const int16_t* set = r.cached + size_t(slot) * kSetSize;
    *w0 = _mm512_load_si512(set);
    *w1 = _mm512_load_si512(set + 32);
    return;
  }
  const int32_t* bx = r.bspline + size_t(r.slotPhase[slot]) * 4;
  const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  const __m128i taps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bx));
  __m512i x = _mm512_permutexvar_epi32(spread, _mm512_castsi128_si512(taps));
  x = _mm512_or_si512(_mm512_and_si512(x, _mm512_set1_epi32(0xffff)), _mm512_slli_epi32(x, 16));
  __m512i* w[2] = {w0, w1};
  for (int q = 0; q < 2; ++q) {
    // (x y) >> 14 per 16-bit lane: bits 14 ... 29 of the product.
    const __m512i hi = _mm512_mulhi_epi16(x, r.y[q]), lo = _mm512_mullo_epi16(x, r.y[q]);
    *w[q] = _mm512_or_si512(_mm512_slli_epi16(hi, 2), _mm512_srli_epi16(lo, 14));
  }
}

// The texture of a level at sixteen pixels, times 64 and averaged over the channels: 16 x the
// sum of the channels' rounded 4 x 4 B-spline sums. Pixels from `lanes` on repeat the last one.
// B-spline weights are positive and sum to about 16384 and level samples are at most 252, so
// the rounded values stay within 0 ... 255 without clamping.
DETAIL_INLINE __m512i LevelTexture(const LevelRow& r, const int32_t* offsets, const int32_t* slots, int lanes,
                                   __m512i channelOnes) {
  // Rounding: 8192 added to each channel's first tap.
  const __m512i round = _mm512_maskz_set1_epi32(0x000f, 8192);
  __m512i sums[4];
  // sums[g] holds pixels g, g + 4, g + 8 and g + 12 in its 128-bit lanes, so that the channel
  // sums below come out in pixel order.
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {
    __m512i taps[4];
    for (int i = 0; i < 4; ++i) {
      int p = g + 4 * i;
      if (p >= lanes) p = lanes - 1;
      __m512i w0, w1;
      PixelWeights(r, slots[p], &w0, &w1);
      const int32_t o = offsets[p];
      taps[i] = _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(round, _mm512_loadu_si512(r.top + o), w0),
                                    _mm512_loadu_si512(r.top2 + o), w1);
    }
    // Tap lanes to whole sums: [0 | 1 | 2 | 3] per pixel to one lane per pixel.
    const __m512i t01 = _mm512_add_epi32(_mm512_shuffle_i32x4(taps[0], taps[1], kLow),
                                         _mm512_shuffle_i32x4(taps[0], taps[1], kHigh));
    const __m512i t23 = _mm512_add_epi32(_mm512_shuffle_i32x4(taps[2], taps[3], kLow),
                                         _mm512_shuffle_i32x4(taps[2], taps[3], kHigh));
    const __m512i s = _mm512_add_epi32(_mm512_shuffle_i32x4(t01, t23, kEven), _mm512_shuffle_i32x4(t01, t23, kOdd));
    sums[g] = _mm512_srai_epi32(s, 14);
  }
  // The channels added up (those past the channel count weigh 0): per 128-bit lane j, pixels
  // 4j ... 4j + 3.
  const __m512i pairs01 = _mm512_madd_epi16(_mm512_packs_epi32(sums[0], sums[1]), channelOnes);
  const __m512i pairs23 = _mm512_madd_epi16(_mm512_packs_epi32(sums[2], sums[3]), channelOnes);
  const __m512i total = _mm512_madd_epi16(_mm512_packs_epi32(pairs01, pairs23), _mm512_set1_epi16(1));
  return _mm512_slli_epi32(total, 4);
}

// The noise of sixteen output columns from b (those in `mask`) of the chunk from `chunk`, added
// to their pixels with the amplitudes of the chunk's textures.
DETAIL_INLINE void DetailBlock(const TesselDetailView& v, const int32_t (*gradients)[2][kNoiseRow],
                               const int32_t* cellFirst, const int32_t (*amps)[kNoiseChunk], int32_t b, int32_t chunk,
                               __mmask16 mask, uint8_t* out) {
  const __m512i one14 = _mm512_set1_epi32(16384);
  const __m512i low16 = _mm512_set1_epi32(0xffff);
  const size_t padded = size_t(v.width) + 8;
  __m512i acc = _mm512_setzero_si512();
  for (int k = 0; k < 3; ++k) {
    const size_t at = size_t(k) * padded + size_t(b);
    const __m512i amp = _mm512_load_si512(&amps[k][b - chunk]);

    // Gradient noise of the level at the sixteen pixels. Every product (p x q) >> 14 is a 16-bit
    // multiply-add of which one operand's high half is 0: gradients are pairs (gx, gy) of
    // 16-bit values, so fx x gx takes fx (below 2^14) as it is and fy x gy takes fy << 16; a
    // and b (-16384 ... -1) have their high halves cleared; smooth steps and the corner weights
    // (0 ... 16384) and 16384 - fx or fy are as they are; the dot products stay within
    // +-23171 (gradients are unit vectors).
    const __m512i fx = _mm512_maskz_loadu_epi32(mask, v.noiseFx + at);
    const __m512i sx = _mm512_maskz_loadu_epi32(mask, v.noiseSx + at);
    const __m512i ix = _mm512_maskz_loadu_epi32(mask, v.noiseCellX + at);
    const int32_t fy = v.noiseFy[k];
    const __m512i fyHigh = _mm512_set1_epi32(int32_t(uint32_t(fy) << 16));
    const __m512i bHigh = _mm512_set1_epi32(int32_t(uint32_t(fy - 16384) << 16));
    const __m512i bLow = _mm512_set1_epi32((fy - 16384) & 0xffff);
    const __m512i na = _mm512_sub_epi32(one14, fx);
    const __m512i aLow = _mm512_and_si512(_mm512_sub_epi32(fx, one14), low16);
    const __m512i nb = _mm512_set1_epi32(16384 - fy), sy = _mm512_set1_epi32(v.noiseSy[k]);
    // The block's cells from its first one on, as indexes into the chunk's gradients.
    const int32_t base = v.noiseCellX[at] - cellFirst[k];
    const __m512i index = _mm512_sub_epi32(ix, _mm512_set1_epi32(v.noiseCellX[at]));
    auto pick = [&](int table, int next) {
      return _mm512_permutexvar_epi32(index, _mm512_loadu_si512(&gradients[k][table][base + next]));
    };
    const __m512i g00 = pick(0, 0), g10 = pick(0, 1), g01 = pick(1, 0), g11 = pick(1, 1);
    const __m512i t00 = Mul14(_mm512_add_epi32(Mul14(fx, g00), Mul14(fyHigh, g00)), Mul14(aLow, bLow));
    const __m512i t10 = Mul14(_mm512_add_epi32(Mul14(aLow, g10), Mul14(fyHigh, g10)), Mul14(nb, sx));
    const __m512i t01 = Mul14(_mm512_add_epi32(Mul14(fx, g01), Mul14(bHigh, g01)), Mul14(na, sy));
    const __m512i t11 = Mul14(_mm512_add_epi32(Mul14(aLow, g11), Mul14(bHigh, g11)), Mul14(sx, sy));
    const __m512i n = _mm512_add_epi32(_mm512_add_epi32(t00, t10), _mm512_add_epi32(t01, t11));
    // (2 n amplitude) >> 14 as (n amplitude) >> 13: |n| <= 2^17 and amplitude < 2^14.
    acc = _mm512_add_epi32(acc, _mm512_srai_epi32(_mm512_mullo_epi32(n, amp), 13));
  }
  // Each sample p becomes clamp(((p << 14) + detail acc) >> 14) = clamp(p + delta), with the
  // same delta = (detail acc) >> 14 for every channel of a pixel (|acc| < 3 x 2^18 and
  // |detail| <= 1000, which the engine makes sure of, keep the product within 32 bits).
  // Saturating to 16 bits on the way changes no clamped result.
  const __m512i delta = _mm512_srai_epi32(_mm512_mullo_epi32(acc, _mm512_set1_epi32(v.detail)), 14);
  // Per 128-bit lane j: words 8j ... 8j + 3 hold the deltas of pixels 4j ... 4j + 3.
  const __m512i d16 = _mm512_packs_epi32(delta, delta);
  // Each delta four times, for pixels 4j, 4j + 1 (low) and 4j + 2, 4j + 3 (high) of lane j.
  const __m512i lowOrder = _mm512_set_epi16(25, 25, 25, 25, 24, 24, 24, 24, 17, 17, 17, 17, 16, 16, 16, 16,
                                            9, 9, 9, 9, 8, 8, 8, 8, 1, 1, 1, 1, 0, 0, 0, 0);
  const __m512i highOrder = _mm512_add_epi16(lowOrder, _mm512_set1_epi16(2));
  uint8_t* px = out + size_t(b) * 4;
  const __m512i p = _mm512_maskz_loadu_epi32(mask, px);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i low = _mm512_adds_epi16(_mm512_unpacklo_epi8(p, zero), _mm512_permutexvar_epi16(lowOrder, d16));
  const __m512i high = _mm512_adds_epi16(_mm512_unpackhi_epi8(p, zero), _mm512_permutexvar_epi16(highOrder, d16));
  // Bytes past the channel count change too; the engine clears them afterwards.
  _mm512_mask_storeu_epi32(px, mask, _mm512_packus_epi16(low, high));
}

void AddDetailSpanAvx512(const TesselDetailView& v, int32_t first, int32_t end, uint8_t* out) {
  // The row's y weights per level, and the weight sets of the levels' x phases.
  LevelRow rows[3];
  int32_t offset = 0;
  for (int k = 0; k < 3; ++k) {
    const int32_t* by = v.bspline + size_t(v.levelRowPhase[k]) * 4;
    const __m256i yb[2] = {PairOf(by[0], by[1]), PairOf(by[2], by[3])};
    LevelRow& r = rows[k];
    r.top = v.levels[k] + size_t(v.levelRow[k]) * v.levelStride[k];
    r.top2 = r.top + 2 * v.levelStride[k];
    r.bspline = v.bspline;
    r.slotPhase = v.slotPhase[k];
    r.y[0] = _mm512_set1_epi32(_mm256_cvtsi256_si32(yb[0]));
    r.y[1] = _mm512_set1_epi32(_mm256_cvtsi256_si32(yb[1]));
    r.cached = nullptr;
    if (v.cacheWeights) {
      // Only the B-spline weights, packed: the scratch holds a whole TesselPixelWeights per
      // slot, more than kSetSize values.
      int16_t* w = reinterpret_cast<int16_t*>(v.weights) + size_t(offset) * kSetSize;
      for (int32_t s = 0; s < v.slotCount[k]; ++s)
        MakeBsplineWeights(v.bspline + size_t(v.slotPhase[k][s]) * 4, yb,
                           reinterpret_cast<int16_t(*)[16]>(w + size_t(s) * kSetSize));
      r.cached = w;
    }
    offset += v.slotCount[k];
  }
  // 16-bit ones for the channels that count, per pixel of four.
  uint64_t ones = 0;
  for (int c = 0; c < 4 && c < v.channels; ++c) ones |= uint64_t(1) << (16 * c);
  const __m512i channelOnes = _mm512_set1_epi64(int64_t(ones));
  const __m512i laneIndex = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const int32_t padded = v.width + 8;
  // The gradient table as 16-bit pairs (gx, gy) (gradients are at most 16384 either way).
  alignas(64) int32_t packed[kPackedGradients];
  for (int i = 0; i < kPackedGradients; i += 16) {
    const __mmask16 in = __mmask16(i + 16 <= kGradientCount ? 0xffff : (1u << (kGradientCount - i)) - 1);
    const __m512i gx = _mm512_maskz_loadu_epi32(in, v.gradientX + i);
    const __m512i gy = _mm512_maskz_loadu_epi32(in, v.gradientY + i);
    // gy's low half moved up into the high half of each pair.
    _mm512_store_si512(packed + i, _mm512_mask_blend_epi16(0xaaaaaaaa, gx, _mm512_bslli_epi128(gy, 2)));
  }
  // Per level: the gradients of the chunk's cells on the rows iy and iy + 1.
  alignas(64) int32_t gradients[3][2][kNoiseRow];
  int32_t cellFirst[3] = {0, 0, 0};
  // Per level: the chunk's amplitudes.
  alignas(64) int32_t amps[3][kNoiseChunk];

  for (int32_t chunk = first; chunk < end; chunk += kNoiseChunk) {
    const int32_t chunkEnd = end - chunk < kNoiseChunk ? end : chunk + kNoiseChunk;
    // The cells of neighbouring columns are the same or the next one (the engine makes sure),
    // so the chunk's columns see at most kNoiseChunk cells, looked up once here instead of four
    // times per pixel. A block reads sixteen cells from its first one and the next, so the
    // table holds 17 past the chunk's last cell.
    for (int k = 0; k < 3; ++k) {
      const int32_t* cells = v.noiseCellX + size_t(k) * size_t(padded);
      cellFirst[k] = cells[chunk];
      const int32_t count = cells[chunkEnd - 1] - cellFirst[k] + 17;
      const __m512i hashY = _mm512_set1_epi32(v.noiseHashY[k]);
      for (int32_t j = 0; j < count; j += 16) {
        const __m512i ix = _mm512_add_epi32(_mm512_set1_epi32(cellFirst[k] + j), laneIndex);
        __m512i h0, h1;
        CellHashes(_mm512_add_epi32(_mm512_mullo_epi32(ix, _mm512_set1_epi32(14629)), hashY), &h0, &h1);
        _mm512_store_si512(&gradients[k][0][j], _mm512_i32gather_epi32(h0, packed, 4));
        _mm512_store_si512(&gradients[k][1][j], _mm512_i32gather_epi32(h1, packed, 4));
      }
    }
    // The textures of the chunk's columns, level by level, then their noise.
    const int32_t full = chunk + (chunkEnd - chunk) / 16 * 16;
    for (int k = 0; k < 3; ++k) {
      const size_t at = size_t(k) * size_t(padded);
      const int32_t* offsets = v.levelOffset + at;
      const int32_t* slots = v.levelSlot + at;
      for (int32_t b = chunk; b < full; b += 16)
        _mm512_store_si512(&amps[k][b - chunk], LevelTexture(rows[k], offsets + b, slots + b, 16, channelOnes));
      if (full < chunkEnd)
        _mm512_store_si512(&amps[k][full - chunk],
                           LevelTexture(rows[k], offsets + full, slots + full, chunkEnd - full, channelOnes));
    }
    for (int32_t b = chunk; b < full; b += 16) DetailBlock(v, gradients, cellFirst, amps, b, chunk, 0xffff, out);
    if (full < chunkEnd)
      DetailBlock(v, gradients, cellFirst, amps, full, chunk, __mmask16((1u << (chunkEnd - full)) - 1), out);
  }
}

#undef DETAIL_INLINE

}  // namespace

#pragma GCC pop_options

TesselDetailSpanFn TesselAvx512DetailSpan() { return AddDetailSpanAvx512; }

#else

TesselDetailSpanFn TesselAvx512DetailSpan() { return nullptr; }

#endif
