// The Tessel engine's kernels for processors with AVX2: the grouped sampler, the cubic sampler
// and the row pairing it and the detail levels read, the envelopes and the edge map, and the
// table of AVX2 kernels with the detail stage's (detail_avx2.cpp) and the staircase search's
// (steppattern_avx2.cpp). Only this unit is compiled for AVX2 (the pragma below, after every
// include); the engine takes the table only at the AVX2 level or above (util/simdlevel.h), so
// the program still runs on any x86-64.
// Everything here has internal linkage and uses no library templates, so no function compiled
// for AVX2 can stand in for a portable one.
//
// Every sum is the plain code's integer sum in another order, so the bytes are the same.
#include <cstddef>
#include <cstdint>

#include "methods/tesselsimd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

#include "methods/tessel_avx2.h"
#include "methods/tesseledgerow.h"

namespace {

// Rounds sums of 14-bit fractions and clamps them to 0 ... 255.
inline __m128i Round14(__m128i s) {
  s = _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(8192)), 14);
  return _mm_min_epi32(_mm_max_epi32(s, _mm_setzero_si128()), _mm_set1_epi32(255));
}

// ---- The grouped sampler ----
//
// A group's eight pixels are the eight 32-bit lanes of a register, one register per channel
// (see TesselColumnGroup): one 16-bit multiply-add weights a column pair of a map's row for
// one channel of all eight pixels, and every lane ends with its pixel's whole sum. Each quad
// picks its lanes' pairs of samples from the 16 bytes (four pixels) loaded at its column plus
// the pair's first tap, so a quad's pixels lie at most 2 columns apart.

// The sums below start at 8192, the rounding of their 14-bit fractions.
const int32_t kHalf14 = 8192;

// A group's weights at the row with y weights by (B-spline) and ly (Lanczos), repeated: the
// plain code's (x weight x y weight) >> 14, the B-spline ones as the high half of the unsigned
// product of 4 x the x weight (which fits 16 bits unsigned: at most 16384 x 2 / 3).
inline void MakeGroupWeights(const TesselGroupPhases& x, const __m256i* by, const __m256i* ly, TesselGroupWeights* w) {
  for (int h = 0; h < 2; ++h) {
    const __m256i x4 = _mm256_slli_epi16(W(x.bspline[h]), 2);
    for (int j = 0; j < 4; ++j)
      _mm256_store_si256(reinterpret_cast<__m256i*>(w->bspline[j][h]), _mm256_mulhi_epu16(x4, by[j]));
  }
  for (int h = 0; h < 3; ++h) {
    const __m256i lx = W(x.lanczos[h]);
    for (int j = 0; j < 6; ++j) _mm256_store_si256(reinterpret_cast<__m256i*>(w->lanczos[j][h]), Mul14(lx, ly[j]));
  }
}

// The 16 bytes of a map row from each quad's column + `at` on (within the window's 32 columns
// of margin: `at` is -2 ... 2 and a quad's pixels lie at most 2 right of its column); Shared:
// both quads take the group's column, and one load serves both.
template <bool Shared>
inline __m256i QuadBytes(const uint8_t* row, const TesselColumnGroup& g, int at) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + ptrdiff_t(g.column + at) * 4));
  if (Shared) return _mm256_broadcastsi128_si256(low);
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + ptrdiff_t(g.secondColumn + at) * 4));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// acc + the multiply-add of a and b, in this order: the step is opaque to the compiler, which
// would otherwise regroup a group's long runs of such sums, make all their products first and
// keep them on the stack (a third more instructions).
inline __m256i AddProducts(__m256i acc, __m256i a, __m256i b) {
  __m256i sum = _mm256_add_epi32(acc, _mm256_madd_epi16(a, b));
  asm("" : "+x"(sum));
  return sum;
}

// Each lane's pair of samples of one channel, widened to 16 bits, by a pick of `bytes`.
inline __m256i Taps(__m256i bytes, __m256i pick) {
  return _mm256_shuffle_epi8(bytes, pick);
}

// A group's sums per channel, each lane 0 ... 255.
struct ChannelSums {
  __m256i hi[4], lo[4], edge[4], smooth[4], sharp[4];
};

// The B-spline sums of one map's 4 x 4 taps from (column - 1, row - 1): pairs from column - 1
// and column + 1. They need no clamping: each row of four rounded weights sums to at most 16386
// and the products' weights are at least 0 and sum to at most 16386^2 / 16384 < 16388, so a sum
// of samples up to 255 stays below 255 x 16388 + 8192 < 256 x 16384.
template <int Samples, bool Shared>
inline void SumBspline(const uint8_t* top, size_t stride, const TesselColumnGroup& g, const __m256i* pick,
                       const TesselGroupWeights& w, __m256i* out) {
  __m256i acc[Samples];
  for (int c = 0; c < Samples; ++c) acc[c] = _mm256_set1_epi32(kHalf14);
// Unrolled whole, so that every tap's weights and row are at constant offsets.
#pragma GCC unroll 8
  for (int j = 0; j < 4; ++j)
    for (int h = 0; h < 2; ++h) {
      const __m256i bytes = QuadBytes<Shared>(top + size_t(j + 1) * stride, g, 2 * h - 1);
      const __m256i weights = W(w.bspline[j][h]);
      for (int c = 0; c < Samples; ++c) acc[c] = AddProducts(acc[c], Taps(bytes, pick[c]), weights);
    }
  for (int c = 0; c < Samples; ++c) out[c] = _mm256_srai_epi32(acc[c], 14);
}

template <int Samples, bool Shared>
inline void SumGroup(const TesselSampleRow& r, const TesselColumnGroup& g, const __m256i* pick,
                     const TesselGroupWeights& w, ChannelSums* s) {
  SumBspline<Samples, Shared>(r.maxTop, r.stride, g, pick, w, s->hi);
  SumBspline<Samples, Shared>(r.minTop, r.stride, g, pick, w, s->lo);
  SumBspline<Samples, Shared>(r.edgeTop, r.stride, g, pick, w, s->edge);
  // The picture: the 6 x 6 Lanczos taps from (column - 2, row - 2), pairs from column - 2, column
  // and column + 2, and on the middle four rows the B-spline's.
  __m256i smooth[Samples], sharp[Samples];
  for (int c = 0; c < Samples; ++c) smooth[c] = sharp[c] = _mm256_set1_epi32(kHalf14);
// Unrolled whole, as above.
#pragma GCC unroll 8
  for (int j = 0; j < 6; ++j) {
    const uint8_t* row = r.workTop + size_t(j) * r.stride;
    for (int h = 0; h < 3; ++h) {
      const __m256i bytes = QuadBytes<Shared>(row, g, 2 * h - 2);
      const __m256i weights = W(w.lanczos[j][h]);
      for (int c = 0; c < Samples; ++c) sharp[c] = AddProducts(sharp[c], Taps(bytes, pick[c]), weights);
    }
    if (j == 0 || j == 5) continue;
    for (int h = 0; h < 2; ++h) {
      const __m256i bytes = QuadBytes<Shared>(row, g, 2 * h - 1);
      const __m256i weights = W(w.bspline[j - 1][h]);
      for (int c = 0; c < Samples; ++c) smooth[c] = AddProducts(smooth[c], Taps(bytes, pick[c]), weights);
    }
  }
  for (int c = 0; c < Samples; ++c) {
    s->smooth[c] = _mm256_srai_epi32(smooth[c], 14);
    s->sharp[c] = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(sharp[c], 14), _mm256_setzero_si256()),
                                   _mm256_set1_epi32(255));
  }
}

// The contrast curve of eight samples, as the plain code's: each result 0 ... 255 in its lane.
// The inputs are 0 ... 255.
inline __m256i Curve(__m256i hi, __m256i lo, __m256i edge, __m256i smooth, __m256i sharp, const int32_t* curve,
                     __m256i shift, __m256i entries) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi32(1);
  // Flat areas take the sharp value, edges the smooth one: (smooth - sharp) x edge + sharp x 256
  // as one multiply-add of 16-bit pairs (every factor fits 16 bits).
  const __m256i pairs = _mm256_blend_epi16(_mm256_sub_epi32(smooth, sharp), _mm256_slli_epi32(sharp, 16), 0xaa);
  const __m256i val =
      _mm256_srai_epi32(_mm256_madd_epi16(pairs, _mm256_or_si256(edge, _mm256_set1_epi32(256 << 16))), 8);
  // The S-curve where lo <= v <= hi and lo < hi.
  const __m256i inside = _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(lo, val), _mm256_cmpgt_epi32(val, hi)),
                                             _mm256_cmpgt_epi32(hi, lo));
  if (_mm256_movemask_epi8(inside) == 0) return val;
  const __m256i range = _mm256_sub_epi32(hi, lo);
  // t = (v - lo) x 16384 / (hi - lo), at most 16384: the quotient of integers below 2^22 by
  // at most 255 is never within 2^-9 of an integer it is not, so the rounded single-precision
  // quotient truncates to the integer one. Lanes outside divide by at least 1 and give values
  // that the lookup skips and the end drops.
  const __m256i num = _mm256_slli_epi32(_mm256_sub_epi32(val, lo), 14);
  const __m256i den = _mm256_max_epi32(range, ones);
  __m256i t = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(num), _mm256_cvtepi32_ps(den)));
  // n = ((64 e + 32768) (64 e + 1638)) >> 14 = (e (32 e + 17203) + 419328) >> 7, one 16-bit
  // multiply-add (e at most 255).
  __m256i n = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(edge, _mm256_add_epi32(_mm256_slli_epi32(edge, 5), _mm256_set1_epi32(17203))),
                       _mm256_set1_epi32(419328)),
      7);
  // The extra steps m = (n - 1) >> 14 (n is at least 3276; edges of at most 255 give at most
  // 3), each taking 16384 off n, and their folded lookup: entry m (N + 1) + (t >> shift),
  // the product a 16-bit multiply-add (N + 1 is at most 16385).
  const __m256i m = _mm256_srli_epi32(_mm256_sub_epi32(n, ones), 14);
  n = _mm256_sub_epi32(n, _mm256_slli_epi32(m, 14));
  const __m256i folded = _mm256_mask_i32gather_epi32(
      zero, curve, _mm256_add_epi32(_mm256_srav_epi32(t, shift), _mm256_madd_epi16(m, entries)), inside, 4);
  const __m256i u = _mm256_srli_epi32(folded, 16);
  t = _mm256_blendv_epi8(_mm256_and_si256(folded, _mm256_set1_epi32(0xffff)), t, _mm256_cmpeq_epi32(m, zero));
  // The products as multiply-adds of 16-bit values whose second factor's high half is 0: n
  // lies within 1 ... 16384, u - t within -16384 ... 16384 (its high half is then multiplied
  // by 0), range within 0 ... 255 and t within 0 ... 16384. t stays between t and u, within
  // 0 ... 16384, so lo + ((hi - lo) t) >> 14 lies within lo ... hi and needs no clamping.
  t = _mm256_add_epi32(t, _mm256_srai_epi32(_mm256_madd_epi16(_mm256_sub_epi32(u, t), n), 14));
  const __m256i curved = _mm256_add_epi32(lo, _mm256_srai_epi32(_mm256_madd_epi16(range, t), 14));
  return _mm256_blendv_epi8(val, curved, inside);
}

template <int Samples>
void SampleGroups(const TesselSpanView& v, const TesselSampleRow& taps, const __m256i* by, const __m256i* ly,
                  int32_t first, int32_t end, uint8_t* out) {
  const __m256i shift = _mm256_set1_epi32(14 - v.phaseBits);
  const __m256i entries = _mm256_set1_epi32((1 << v.phaseBits) + 1);
  const __m256i laneShift = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
  const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  ChannelSums sums;
  for (int32_t gi = v.groupOfColumn[first], last = v.groupOfColumn[end - 1]; gi <= last; ++gi) {
    const TesselColumnGroup& g = v.groups[gi];
    const TesselGroupWeights* w = &v.groupWeights[g.slot];
    if (!v.cacheGroupWeights) {
      w = v.groupWeights;
      MakeGroupWeights(v.groupPhases[g.slot], by, ly, v.groupWeights);
    }
    // Lane i takes byte 4 x (its offset) + the channel and the byte four on (the same sample of
    // the next column) from its quad's bytes, widened to 16 bits (pick bytes of 0x80 give 0).
    const __m256i offsets =
        _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(int32_t(g.offsets)), laneShift), _mm256_set1_epi32(3));
    const __m256i at = _mm256_slli_epi32(offsets, 2);
    const __m256i both = _mm256_or_si256(at, _mm256_slli_epi32(at, 16));
    __m256i pick[Samples];
    for (int c = 0; c < Samples; ++c)
      pick[c] = _mm256_add_epi32(
          both, _mm256_set1_epi32(int32_t(uint32_t(c) | 0x80u << 8 | uint32_t(4 + c) << 16 | 0x80u << 24)));
    if (g.secondColumn == g.column)
      SumGroup<Samples, true>(taps, g, pick, *w, &sums);
    else
      SumGroup<Samples, false>(taps, g, pick, *w, &sums);
    // Channel c of pixel i is byte c of lane i; channels past the picture's stay 0.
    __m256i pixels = _mm256_setzero_si256();
    for (int c = 0; c < Samples; ++c) {
      const __m256i samples =
          Curve(sums.hi[c], sums.lo[c], sums.edge[c], sums.smooth[c], sums.sharp[c], v.curve, shift, entries);
      pixels = _mm256_or_si256(pixels, _mm256_slli_epi32(samples, 8 * c));
    }
    // Where the second quad begins before pixel 4, pixel p >= firstPart is lane p - firstPart + 4.
    if (g.firstPart < 4 && g.count > g.firstPart)
      pixels = _mm256_permutevar8x32_epi32(
          pixels, _mm256_add_epi32(laneIndex,
                                   _mm256_and_si256(_mm256_cmpgt_epi32(laneIndex, _mm256_set1_epi32(g.firstPart - 1)),
                                                    _mm256_set1_epi32(4 - g.firstPart))));
    // The group's pixels within the span.
    const int32_t from = g.first < first ? first : g.first;
    const int32_t to = g.first + g.count > end ? end : g.first + g.count;
    int* at0 = reinterpret_cast<int*>(out + size_t(g.first) * 4);
    if (from == g.first && to - from == 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(at0), pixels);
    } else {
      const __m256i keep = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(to - g.first), laneIndex),
                                            _mm256_cmpgt_epi32(laneIndex, _mm256_set1_epi32(from - g.first - 1)));
      _mm256_maskstore_epi32(at0, keep, pixels);
    }
  }
}

void SampleSpanAvx2(const TesselSpanView& v, int64_t y, const int64_t*, int32_t first, int32_t end, uint8_t* out) {
  if (first >= end) return;
  const TesselSampleRow taps = SampleRowAt(v, y);
  __m256i byRow[4], lyRow[6];
  for (int j = 0; j < 4; ++j) byRow[j] = _mm256_set1_epi16(int16_t(taps.bspline[j]));
  for (int j = 0; j < 6; ++j) lyRow[j] = _mm256_set1_epi16(int16_t(taps.lanczos[j]));
  if (v.cacheGroupWeights)
    for (int32_t s = 0; s < v.groupSlotCount; ++s) MakeGroupWeights(v.groupPhases[s], byRow, lyRow, &v.groupWeights[s]);
  switch (v.channels) {
    case 1:
      SampleGroups<1>(v, taps, byRow, lyRow, first, end, out);
      break;
    case 2:
      SampleGroups<2>(v, taps, byRow, lyRow, first, end, out);
      break;
    case 3:
      SampleGroups<3>(v, taps, byRow, lyRow, first, end, out);
      break;
    default:
      SampleGroups<4>(v, taps, byRow, lyRow, first, end, out);
      break;
  }
}

void CubicSpanAvx2(const TesselSpanView& v, int64_t y, const int64_t* xs, int32_t first, int32_t end, uint8_t* out) {
  const int pb = v.phaseBits;
  const int64_t mask = (int64_t(1) << pb) - 1;
  const int row = int(y >> pb) - v.winTop;
  const int32_t* ty = v.cubic + size_t(y & mask) * 4;
  const __m256i yb[2] = {PairOf(ty[0], ty[1]), PairOf(ty[2], ty[3])};
  if (v.cacheWeights)
    for (int32_t s = 0; s < v.slotCount; ++s)
      MakeCubicWeights(v.cubic + size_t(v.slotPhase[s]) * 4, yb, v.weights[s].bspline);
  const size_t stride = v.pairedStride;
  const uint8_t* top = v.pairedWork + size_t(row - 1) * stride;
  for (int32_t c = first; c < end; c += 2) {
    __m128i sums[2];
    for (int i = 0; i < 2; ++i) {
      // A last odd pixel is computed twice.
      const int32_t column = c + i < end ? c + i : c;
      const int64_t x = xs[column];
      const TesselPixelWeights* w;
      if (v.cacheWeights) {
        w = &v.weights[v.columnSlot[column]];
      } else {
        MakeCubicWeights(v.cubic + size_t(x & mask) * 4, yb, v.weights->bspline);
        w = v.weights;
      }
      const __m256i s = Sum4(top, stride, size_t(int(x >> pb) - v.winLeft - 1) * kPair, w);
      sums[i] = Round14(_mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)));
    }
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(sums[0], sums[1]), _mm_setzero_si128());
    if (c + 1 < end)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size_t(c) * 4), bytes);
    else
      __builtin_memcpy(out + size_t(c) * 4, &bytes, 4);
  }
}

void PairRowsAvx2(const uint8_t* upper, const uint8_t* lower, uint8_t* out, int32_t pixels) {
  int32_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + size_t(i) * 4));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + size_t(i) * 4));
    const __m256i lo = _mm256_unpacklo_epi8(a, b);  // pixels 0, 1 | 4, 5
    const __m256i hi = _mm256_unpackhi_epi8(a, b);  // pixels 2, 3 | 6, 7
    __m256i* o = reinterpret_cast<__m256i*>(out + size_t(i) * kPair);
    _mm256_storeu_si256(o, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(lo)));
    _mm256_storeu_si256(o + 1, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(hi)));
    _mm256_storeu_si256(o + 2, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(lo, 1)));
    _mm256_storeu_si256(o + 3, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(hi, 1)));
  }
  for (; i < pixels; ++i)
    for (int c = 0; c < 4; ++c) {
      const uint16_t pair[2] = {upper[size_t(i) * 4 + size_t(c)], lower[size_t(i) * 4 + size_t(c)]};
      __builtin_memcpy(out + size_t(i) * kPair + size_t(c) * 4, pair, 4);
    }
}

// ---- Envelopes ----

void EnvelopeRowAvx2(const uint8_t* centre, ptrdiff_t stride, const int32_t* cone, uint8_t* lo, uint8_t* hi,
                     int32_t count) {
  const EnvelopeNeighbours near(cone, stride);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + i)));
    __m256i mn = _mm256_setzero_si256(), mx = mn;
    for (int n = 0; n < near.count; ++n) {
      const __m256i p =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + i + near.offsets[n])));
      const __m256i t =
          _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(p, c), 2), _mm256_set1_epi16(near.weights[n]));
      mn = _mm256_min_epi16(mn, t);
      mx = _mm256_max_epi16(mx, t);
    }
    const __m256i low = _mm256_add_epi16(c, mn), high = _mm256_add_epi16(c, mx);
    const __m256i both = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xd8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lo + i), _mm256_castsi256_si128(both));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi + i), _mm256_extracti128_si256(both, 1));
  }
  near.Tail(centre, lo, hi, i, count);
}

// ---- Edges ----

void EdgeRowAvx2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, int end, int32_t gw,
                 int32_t lw, int32_t h, int32_t k) {
  EdgeRow<int32_t>(up, mid, down, out, end, gw, lw, h, k);
}

const TesselSimdKernels kAvx2 = {SampleSpanAvx2, PairRowsAvx2,    AddDetailSpanAvx2,
                                 StepLineAvx2,   EnvelopeRowAvx2, EdgeRowAvx2};

}  // namespace

#pragma GCC pop_options

const TesselSimdKernels* TesselAvx2Kernels() {
  static const TesselSimdKernels* const kernels = [] {
    static TesselSimdKernels k = kAvx2;
    k.level = SimdLevel::Avx2;
    k.pixelLaneGroups = true;
    k.cubicSpan = CubicSpanAvx2;
    // The detail kernel's eight-column blocks pick from sixteen cells (see AddDetailSpanAvx2).
    k.detailReach = 16;
    if (!StepLineAvx2Exact()) k.stepLine = nullptr;
    return &k;
  }();
  return kernels;
}

#else

const TesselSimdKernels* TesselAvx2Kernels() {
  return nullptr;
}

#endif