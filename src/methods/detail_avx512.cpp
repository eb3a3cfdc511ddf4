// The detail stage's kernel for processors with AVX-512 (F, BW, VL, DQ) and VNNI. Only this unit
// and the AVX-512 sampler unit are compiled for them (the pragma below, after every include);
// the engine takes the kernel only at the AVX-512 level (util/simdlevel.h, tessel_avx512.cpp).
// Everything here but the kernel has internal linkage, and nothing uses library templates, so no
// function compiled for AVX-512 can stand in for another.
//
// It does what the AVX2 kernel does, sixteen pixels at a time: per chunk of columns first where
// the noise gradients of its cells are, then the textures of each level, then the noise. A row
// of cells reads the gradient table in walking order (see kDetailWalkStep), where its cells'
// gradients follow one another, so nothing is looked up per cell but where sums wrap. The textures
// read the levels column-paired (pixel c with pixel c + 1, as the AVX-512 sampler reads its
// maps) by the engine's column groups: a group's four pixels take one 32-bit lane per channel,
// so each lane ends with its whole rounded sum and nothing is reduced across lanes. Every sum
// is the plain code's integer sum in another order, so the bytes are the same.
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

#include "methods/detailnoise.h"

namespace {

#define DETAIL_INLINE inline __attribute__((always_inline))

// Output columns whose noise gradients are looked up together, and the cells whose gradients a
// chunk holds: its columns see at most kNoiseChunk cells, and a block of sixteen columns reads
// 17 from its first cell on (any sixteen neighbouring columns see at most sixteen cells: the
// engine makes sure).
const int kNoiseChunk = 256;
const int kNoiseRow = kNoiseChunk + 32;
static_assert(kNoiseRow <= kDetailWalkPad, "a chunk's cells read past the walking order's end");

// The noise's vector type (see detailnoise.h): sixteen 32-bit lanes.
struct NoiseVec512 {
  using V = __m512i;
  static V Set1(int32_t x) { return _mm512_set1_epi32(x); }
  static V Add(V a, V b) { return _mm512_add_epi32(a, b); }
  static V Sub(V a, V b) { return _mm512_sub_epi32(a, b); }
  static V And(V a, V b) { return _mm512_and_si512(a, b); }
  // (p x q) >> 14 of the 16-bit products of a multiply-add: exact where one of each pair is 0.
  static V Mul14(V a, V b) { return _mm512_srai_epi32(_mm512_madd_epi16(a, b), 14); }
};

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

const int kPair = kTesselPairedPixelBytes;

// A level's column-paired tap rows and column groups for one output row.
struct LevelRow {
  const uint8_t* rows[4];  // tap rows from row - 1
  const TesselColumnGroup* groups;
  const int32_t* groupOf;
  const TesselDetailPhases* phases;
  const TesselDetailWeights* cached;  // weight sets by slot, or null
  __m512i yRepeated[4];               // the row's B-spline weights, each over a register
};

// A group's weights at the row, as the plain code's (x weight x y weight) >> 14 per tap: B-spline
// weights are 0 ... 16384 x 2 / 3, so 4 x the x weight fits 16 bits unsigned and the product's
// high half is the quotient.
// Made as they are used, from the group's x weights and the row's y weights (repeated).
struct MadeDetailWeights {
  __m512i x4[2];     // 4 x the x weights
  const __m512i* y;  // [4]
  DETAIL_INLINE MadeDetailWeights(const TesselDetailPhases& x, const __m512i* yRepeated) : y(yRepeated) {
    for (int h = 0; h < 2; ++h) x4[h] = _mm512_slli_epi16(_mm512_load_si512(x.bspline[h]), 2);
  }
  DETAIL_INLINE __m512i Bspline(int j, int h) const { return _mm512_mulhi_epu16(x4[h], y[j]); }
};

// Made before, by slot.
struct CachedDetailWeights {
  const TesselDetailWeights& w;
  DETAIL_INLINE __m512i Bspline(int j, int h) const { return _mm512_load_si512(w.bspline[j][h]); }
};

DETAIL_INLINE void MakeGroupWeights(const TesselDetailPhases& x, const __m512i* yRepeated, TesselDetailWeights* w) {
  const MadeDetailWeights made(x, yRepeated);
  for (int h = 0; h < 2; ++h)
    for (int j = 0; j < 4; ++j) _mm512_store_si512(w->bspline[j][h], made.Bspline(j, h));
}

// The rounded 4 x 4 B-spline sums of a group's four pixels, one channel of one pixel per lane,
// where the pixels lie at different level columns: each lane picks its pixel's pair from the four
// from the tap's column on. B-spline weights are positive and sum to about 16384 and level
// samples are at most 252, so the rounded values stay within 0 ... 255 without clamping.
template <typename Weights>
DETAIL_INLINE __m512i GroupTexture(const LevelRow& r, const TesselColumnGroup& g, const Weights& w, __m512i laneShift,
                                   __m512i laneChannel) {
  __m512i sum = _mm512_set1_epi32(8192);  // rounds
  const ptrdiff_t at = ptrdiff_t(g.column - 1) * kPair;
  const __m512i offsets =
      _mm512_and_si512(_mm512_srlv_epi32(_mm512_set1_epi32(int32_t(g.offsets)), laneShift), _mm512_set1_epi32(3));
  const __m512i laneDwords = _mm512_add_epi32(_mm512_slli_epi32(offsets, 2), laneChannel);
  for (int j = 0; j < 4; ++j)
    for (int h = 0; h < 2; ++h) {
      const __m512i pairs = _mm512_loadu_si512(r.rows[j] + at + 2 * h * kPair);
      sum = _mm512_dpwssd_epi32(sum, _mm512_permutexvar_epi32(laneDwords, pairs), w.Bspline(j, h));
    }
  return _mm512_srai_epi32(sum, 14);
}

// The rounded sums of a group whose pixels share one level column, from that column's taps (one
// pair for all lanes each), in two sums, rows 0 and 1 and rows 2 and 3, so that the chains of
// dependent multiply-adds stay short.
template <typename Weights>
DETAIL_INLINE __m512i SharedTapsTexture(const __m512i (&taps)[4][2], const Weights& w) {
  __m512i sums[2] = {_mm512_set1_epi32(8192), _mm512_setzero_si512()};
  for (int j = 0; j < 4; ++j)
    for (int h = 0; h < 2; ++h) sums[j / 2] = _mm512_dpwssd_epi32(sums[j / 2], taps[j][h], w.Bspline(j, h));
  return _mm512_srai_epi32(_mm512_add_epi32(sums[0], sums[1]), 14);
}

// Amplitudes before the chunk's first column and past its last, where groups that cross its
// ends store theirs.
const int kAmpPad = 16;

// The textures of a level at the chunk's columns [chunk, chunkEnd), times 64 and averaged over
// the channels (16 x the sum of the channels' rounded sums), into amps[c - chunk + kAmpPad].
DETAIL_INLINE void LevelTextures(const LevelRow& r, int32_t chunk, int32_t chunkEnd, __m512i channelOnes,
                                 int32_t* amps) {
  const __m512i laneShift = _mm512_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6);
  const __m512i laneChannel = _mm512_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
  // Dword 4j + i of the channel sums below is pixel j of group i; this puts group i's pixels
  // at dwords 4i ... 4i + 3.
  const __m512i byGroup = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  int32_t* at = amps + kAmpPad - chunk;
  const int32_t firstGroup = r.groupOf[chunk], last = r.groupOf[chunkEnd - 1];
  // First every group's sums, then their channels added up four groups at a time: the sums of
  // the groups depend on none of each other and overlap. The chunk's columns lie in at most
  // kNoiseChunk groups, rounded up to four.
  __m512i sums[kNoiseChunk + 3];
  const int32_t groups = last - firstGroup + 1;
  for (int32_t i = 0; i < groups;) {
    const TesselColumnGroup& lead = r.groups[firstGroup + i];
    if (lead.offsets != 0) {
      sums[i++] =
          r.cached ? GroupTexture(r, lead, CachedDetailWeights{r.cached[lead.slot]}, laneShift, laneChannel)
                   : GroupTexture(r, lead, MadeDetailWeights(r.phases[lead.slot], r.yRepeated), laneShift, laneChannel);
      continue;
    }
    // Neighbouring groups at one level column (all their pixels at it) share its taps.
    const ptrdiff_t tapAt = ptrdiff_t(lead.column - 1) * kPair;
    __m512i taps[4][2];
    for (int j = 0; j < 4; ++j)
      for (int h = 0; h < 2; ++h)
        taps[j][h] = _mm512_broadcast_i32x4(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.rows[j] + tapAt + 2 * h * kPair)));
    do {
      const TesselColumnGroup& group = r.groups[firstGroup + i];
      sums[i++] = r.cached ? SharedTapsTexture(taps, CachedDetailWeights{r.cached[group.slot]})
                           : SharedTapsTexture(taps, MadeDetailWeights(r.phases[group.slot], r.yRepeated));
    } while (i < groups && r.groups[firstGroup + i].column == lead.column && r.groups[firstGroup + i].offsets == 0);
  }
  // Past the chunk's last group, that one again.
  for (int32_t i = groups; i % 4 != 0; ++i) sums[i] = sums[groups - 1];
  for (int32_t i = 0; i < groups; i += 4) {
    // The channels added up (those past the channel count weigh 0).
    const __m512i pairs01 = _mm512_madd_epi16(_mm512_packs_epi32(sums[i], sums[i + 1]), channelOnes);
    const __m512i pairs23 = _mm512_madd_epi16(_mm512_packs_epi32(sums[i + 2], sums[i + 3]), channelOnes);
    const __m512i total = _mm512_madd_epi16(_mm512_packs_epi32(pairs01, pairs23), _mm512_set1_epi16(1));
    const __m512i amp = _mm512_slli_epi32(_mm512_permutexvar_epi32(byGroup, total), 4);
    // Each group's four lanes at its first column, in order: lanes past a group's pixels land
    // where the next group's go and are overwritten by them (or in the padding).
    for (int k = 0; k < 4; ++k) {
      const int32_t g = firstGroup + (i + k < groups ? i + k : groups - 1);
      _mm512_mask_storeu_epi32(at + r.groups[g].first - 4 * k, __mmask16(0xf << (4 * k)), amp);
    }
  }
}

// The noise of sixteen output columns from b (those in `mask`) of the chunk from `chunk`, added
// to their pixels with the amplitudes of the chunk's textures.
DETAIL_INLINE void DetailBlock(const TesselDetailView& v, const int32_t* const (*gradients)[2],
                               const int32_t* cellFirst, const int32_t (*amps)[kNoiseChunk + 2 * kAmpPad], int32_t b,
                               int32_t chunk, __mmask16 mask, uint8_t* out) {
  const size_t padded = size_t(v.width) + 8;
  __m512i acc = _mm512_setzero_si512();
  for (int k = 0; k < 3; ++k) {
    const size_t at = size_t(k) * padded + size_t(b);
    const __m512i amp = _mm512_load_si512(&amps[k][b - chunk + kAmpPad]);

    // Gradient noise of the level at the sixteen pixels.
    const __m512i ix = _mm512_maskz_loadu_epi32(mask, v.noiseCellX + at);
    // The block's cells from its first one on, as indexes into the chunk's gradients.
    const int32_t base = v.noiseCellX[at] - cellFirst[k];
    const __m512i index = _mm512_sub_epi32(ix, _mm512_set1_epi32(v.noiseCellX[at]));
    auto pick = [&](int table, int next) {
      return _mm512_permutexvar_epi32(index, _mm512_loadu_si512(gradients[k][table] + base + next));
    };
    const __m512i n = DetailNoise<NoiseVec512>(_mm512_maskz_loadu_epi32(mask, v.noiseFx + at),
                                               _mm512_maskz_loadu_epi32(mask, v.noiseSx + at), v.noiseFy[k],
                                               v.noiseSy[k], pick(0, 0), pick(0, 1), pick(1, 0), pick(1, 1));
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
  const __m512i lowOrder = _mm512_set_epi16(25, 25, 25, 25, 24, 24, 24, 24, 17, 17, 17, 17, 16, 16, 16, 16, 9, 9, 9, 9,
                                            8, 8, 8, 8, 1, 1, 1, 1, 0, 0, 0, 0);
  const __m512i highOrder = _mm512_add_epi16(lowOrder, _mm512_set1_epi16(2));
  uint8_t* px = out + size_t(b) * 4;
  const __m512i p = _mm512_maskz_loadu_epi32(mask, px);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i low = _mm512_adds_epi16(_mm512_unpacklo_epi8(p, zero), _mm512_permutexvar_epi16(lowOrder, d16));
  const __m512i high = _mm512_adds_epi16(_mm512_unpackhi_epi8(p, zero), _mm512_permutexvar_epi16(highOrder, d16));
  // Bytes past the channel count change too; the engine clears them afterwards.
  _mm512_mask_storeu_epi32(px, mask, _mm512_packus_epi16(low, high));
}

#undef DETAIL_INLINE

}  // namespace

void AddDetailSpanAvx512(const TesselDetailView& v, int32_t first, int32_t end, uint8_t* out) {
  // Per level: the tap rows, y weights and groups of the row, and the weight sets of the
  // groups' x phases.
  LevelRow rows[3];
  int32_t offset = 0;
  for (int k = 0; k < 3; ++k) {
    const int32_t* by = v.bspline + size_t(v.levelRowPhase[k]) * 4;
    LevelRow& r = rows[k];
    for (int j = 0; j < 4; ++j) {
      r.rows[j] = v.levels[k] + size_t(v.levelRow[k] + j) * v.levelStride[k];
      r.yRepeated[j] = _mm512_set1_epi16(int16_t(by[j]));
    }
    r.groups = v.groups[k];
    r.groupOf = v.groupOfColumn[k];
    r.phases = v.groupPhases[k];
    r.cached = nullptr;
    if (v.cacheGroupWeights) {
      TesselDetailWeights* w = v.groupWeights + offset;
      for (int32_t s = 0; s < v.groupSlotCount[k]; ++s) MakeGroupWeights(r.phases[s], r.yRepeated, &w[s]);
      r.cached = w;
    }
    offset += v.groupSlotCount[k];
  }
  // 16-bit ones for the channels that count, per pixel of four.
  uint64_t ones = 0;
  for (int c = 0; c < 4 && c < v.channels; ++c) ones |= uint64_t(1) << (16 * c);
  const __m512i channelOnes = _mm512_set1_epi64(int64_t(ones));
  const __m512i laneIndex = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const int32_t padded = v.width + 8;
  // Per level: the gradients of the chunk's cells on the rows iy and iy + 1, from the chunk's
  // first cell on: in the walking order, or looked up into `looked` where hash sums wrap.
  const int32_t* gradients[3][2];
  alignas(64) int32_t looked[3][2][kNoiseRow];
  int32_t cellFirst[3] = {0, 0, 0};
  // Per level: the chunk's amplitudes.
  alignas(64) int32_t amps[3][kNoiseChunk + 2 * kAmpPad];

  for (int32_t chunk = first; chunk < end; chunk += kNoiseChunk) {
    const int32_t chunkEnd = end - chunk < kNoiseChunk ? end : chunk + kNoiseChunk;
    // Any sixteen neighbouring columns see at most sixteen cells (the engine makes sure), so the
    // chunk's columns see at most kNoiseChunk cells, looked up once here instead of four
    // times per pixel. A block reads sixteen cells from its first one and the next, so the
    // table holds 17 past the chunk's last cell.
    for (int k = 0; k < 3; ++k) {
      const int32_t* cells = v.noiseCellX + size_t(k) * size_t(padded);
      cellFirst[k] = cells[chunk];
      const int32_t count = cells[chunkEnd - 1] - cellFirst[k] + 17;
      if (DetailWalkRows(v.gradientWalk, cellFirst[k], v.noiseHashY[k], count, gradients[k])) continue;
      const __m512i hashY = _mm512_set1_epi32(v.noiseHashY[k]);
      for (int32_t j = 0; j < count; j += 16) {
        const __m512i ix = _mm512_add_epi32(_mm512_set1_epi32(cellFirst[k] + j), laneIndex);
        __m512i h0, h1;
        CellHashes(_mm512_add_epi32(_mm512_mullo_epi32(ix, _mm512_set1_epi32(14629)), hashY), &h0, &h1);
        _mm512_store_si512(&looked[k][0][j], _mm512_i32gather_epi32(h0, v.gradientPairs, 4));
        _mm512_store_si512(&looked[k][1][j], _mm512_i32gather_epi32(h1, v.gradientPairs, 4));
      }
      for (int t = 0; t < 2; ++t) gradients[k][t] = looked[k][t];
    }
    // The textures of the chunk's columns, level by level, then their noise.
    const int32_t full = chunk + (chunkEnd - chunk) / 16 * 16;
    for (int k = 0; k < 3; ++k) LevelTextures(rows[k], chunk, chunkEnd, channelOnes, amps[k]);
    for (int32_t b = chunk; b < full; b += 16) DetailBlock(v, gradients, cellFirst, amps, b, chunk, 0xffff, out);
    if (full < chunkEnd)
      DetailBlock(v, gradients, cellFirst, amps, full, chunk, __mmask16((1u << (chunkEnd - full)) - 1), out);
  }
}

#pragma GCC pop_options

#endif
