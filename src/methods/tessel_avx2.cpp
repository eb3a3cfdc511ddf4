// The Tessel engine's kernels for processors with AVX2: the sampler, the row pairing, the
// envelopes and the edge map, and the table of AVX2 kernels with the detail stage's
// (detail_avx2.cpp) and the staircase search's (steppattern_avx2.cpp). Only this unit is
// compiled for AVX2 (the pragma below, after every include); the engine takes the table only at
// the AVX2 level or above (util/simdlevel.h), so the program still runs on any x86-64.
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

// Weights of the x phase `phase` with the y weights of the row (see TesselPixelWeights); yl2
// holds the row's Lanczos weights doubled, or is null when they cannot be.
inline void MakeWeights(const TesselSpanView& v, int32_t phase, const __m256i yb[2], const __m256i yl[3],
                        const __m256i* yl2, TesselPixelWeights* w) {
  const int32_t* lx = v.lanczos + size_t(phase) * 6;
  MakeBsplineWeights(v.bspline + size_t(phase) * 4, yb, w->bspline);
  auto store = [w](int q, int h, __m256i value) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(w->lanczos[q * 3 + h]), value);
  };
  if (yl2 && LanczosWeightsDouble(lx, 6)) {
    for (int h = 0; h < 3; ++h) {
      const __m256i x2 = HalvesOf(2 * lx[2 * h], 2 * lx[2 * h + 1]);
      for (int q = 0; q < 3; ++q) store(q, h, _mm256_mulhi_epi16(x2, yl2[q]));
    }
    return;
  }
  for (int h = 0; h < 3; ++h) {
    const __m256i x = HalvesOf(lx[2 * h], lx[2 * h + 1]);
    for (int q = 0; q < 3; ++q) store(q, h, Mul14(x, yl[q]));
  }
}

// Rounds sums of 14-bit fractions and clamps them to 0 ... 255.
inline __m256i Round14(__m256i s) {
  s = _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(8192)), 14);
  return _mm256_min_epi32(_mm256_max_epi32(s, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}
inline __m128i Round14(__m128i s) {
  s = _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(8192)), 14);
  return _mm_min_epi32(_mm_max_epi32(s, _mm_setzero_si128()), _mm_set1_epi32(255));
}

void SampleSpanAvx2(const TesselSpanView& v, int64_t y, const int64_t* xs, int32_t first, int32_t end, uint8_t* out) {
  const int pb = v.phaseBits;
  const int64_t mask = (int64_t(1) << pb) - 1;
  const int row = int(y >> pb) - v.winTop;
  const int32_t* by = v.bspline + size_t(y & mask) * 4;
  const int32_t* ly = v.lanczos + size_t(y & mask) * 6;
  const __m256i yb[2] = {PairOf(by[0], by[1]), PairOf(by[2], by[3])};
  const __m256i yl[3] = {PairOf(ly[0], ly[1]), PairOf(ly[2], ly[3]), PairOf(ly[4], ly[5])};
  const __m256i yl2[3] = {PairOf(2 * ly[0], 2 * ly[1]), PairOf(2 * ly[2], 2 * ly[3]), PairOf(2 * ly[4], 2 * ly[5])};
  const __m256i* doubled = LanczosWeightsDouble(ly, 6) ? yl2 : nullptr;
  if (v.cacheWeights)
    for (int32_t s = 0; s < v.slotCount; ++s) MakeWeights(v, v.slotPhase[s], yb, yl, doubled, &v.weights[s]);

  const size_t stride = v.pairedStride;
  const uint8_t* maxTop = v.pairedMax + size_t(row - 1) * stride;
  const uint8_t* minTop = v.pairedMin + size_t(row - 1) * stride;
  const uint8_t* edgeTop = v.pairedEdge + size_t(row - 1) * stride;
  const uint8_t* workTop = v.pairedWork + size_t(row - 1) * stride;
  const uint8_t* sharpTop = v.pairedWork + size_t(row - 2) * stride;
  const __m256i curveEntries = _mm256_set1_epi32((1 << pb) + 1);
  const __m256i shift = _mm256_set1_epi32(14 - pb);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi32(1);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // Eight pixels at a time: first their interpolations, then the contrast curve of two pixels
  // (eight samples) at once, so that the curve's long chains of dependent steps overlap.
  // Three-channel pictures keep only their three samples per pixel for the curve.
  const int samples = v.channels == 3 ? 3 : 4;
  const __m256i order3 = _mm256_setr_epi32(0, 4, 1, 3, 5, 2, 6, 7);
  const __m256i spread3 = _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128, 0, 1, 2, -128,
                                           3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
  alignas(32) int32_t blend[36], lower[36], upper[36], edges[36];
  alignas(32) uint8_t bytes[32];

  for (int32_t c0 = first; c0 < end; c0 += 8) {
    const int count = end - c0 < 8 ? end - c0 : 8;
    for (int i = 0; i < count; ++i) {
      const int32_t c = c0 + i;
      const int64_t x = xs[c];
      const int col = int(x >> pb) - v.winLeft;
      const TesselPixelWeights* w;
      if (v.cacheWeights) {
        w = &v.weights[v.columnSlot[c]];
      } else {
        MakeWeights(v, int32_t(x & mask), yb, yl, doubled, v.weights);
        w = v.weights;
      }
      // Smooth interpolations of the envelopes, the edge map and the picture.
      const size_t ob = size_t(col - 1) * kPair;
      const __m256i aMax = Sum4(maxTop, stride, ob, w);
      const __m256i aMin = Sum4(minTop, stride, ob, w);
      const __m256i aEdge = Sum4(edgeTop, stride, ob, w);
      const __m256i aWork = Sum4(workTop, stride, ob, w);
      // Sharp interpolation of the picture: 6 x 6 taps as three row pairs of three pixel pairs.
      const size_t ol = size_t(col - 2) * kPair;
      __m256i aSharp = _mm256_setzero_si256();
      for (int q = 0; q < 3; ++q) {
        const uint8_t* r = sharpTop + size_t(2 * q) * stride + ol;
        aSharp = _mm256_add_epi32(aSharp, _mm256_madd_epi16(Load2(r), W(w->lanczos[q * 3])));
        aSharp = _mm256_add_epi32(aSharp, _mm256_madd_epi16(Load2(r + 2 * kPair), W(w->lanczos[q * 3 + 1])));
        aSharp = _mm256_add_epi32(aSharp, _mm256_madd_epi16(Load2(r + 4 * kPair), W(w->lanczos[q * 3 + 2])));
      }
      // Halves to whole sums: [max | min] and [edge | work], rounded. B-spline sums need no
      // clamping: each row of four rounded weights sums to at most 16386 and the products' weights
      // are at least 0 and sum to less than 16388, so a sum of samples up to 255 stays below
      // 255 x 16388 + 8192 < 256 x 16384.
      const __m256i half = _mm256_set1_epi32(8192);
      const __m256i envelopes =
          _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_permute2x128_si256(aMax, aMin, 0x20), half),
                                             _mm256_permute2x128_si256(aMax, aMin, 0x31)),
                            14);
      const __m256i edgeWork =
          _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_permute2x128_si256(aEdge, aWork, 0x20), half),
                                             _mm256_permute2x128_si256(aEdge, aWork, 0x31)),
                            14);
      const __m128i e = _mm256_castsi256_si128(edgeWork);
      const __m128i smooth = _mm256_extracti128_si256(edgeWork, 1);
      const __m128i sharp = Round14(_mm_add_epi32(_mm256_castsi256_si128(aSharp), _mm256_extracti128_si256(aSharp, 1)));
      // Flat areas take the sharp value, edges the smooth one: (smooth - sharp) x edge + sharp x 256
      // as one multiply-add of 16-bit pairs (every factor fits 16 bits).
      const __m128i pairs = _mm_blend_epi16(_mm_sub_epi32(smooth, sharp), _mm_slli_epi32(sharp, 16), 0xaa);
      const __m128i val = _mm_srai_epi32(_mm_madd_epi16(pairs, _mm_or_si128(e, _mm_set1_epi32(256 << 16))), 8);
      // Pixel by pixel, `samples` apart (a fourth sample is overwritten by the next pixel's).
      const int at = samples * i;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(blend + at), val);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(upper + at), _mm256_castsi256_si128(envelopes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lower + at), _mm256_extracti128_si256(envelopes, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(edges + at), e);
    }
    // Pixels past the span's end: empty envelopes, which the curve leaves alone.
    for (int i = count; i < 8; ++i) {
      const int at = samples * i;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(blend + at), _mm_setzero_si128());
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lower + at), _mm_setzero_si128());
      _mm_storeu_si128(reinterpret_cast<__m128i*>(upper + at), _mm_setzero_si128());
      _mm_storeu_si128(reinterpret_cast<__m128i*>(edges + at), _mm_setzero_si128());
    }

    __m256i result[4] = {zero, zero, zero, zero};
    for (int k = 0; k < samples; ++k) {
      auto load = [k](const int32_t* a) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 8 * k)); };
      const __m256i val = load(blend), lo = load(lower), hi = load(upper);
      // The S-curve where lo <= v <= hi and lo < hi.
      const __m256i inside = _mm256_andnot_si256(
          _mm256_or_si256(_mm256_cmpgt_epi32(lo, val), _mm256_cmpgt_epi32(val, hi)), _mm256_cmpgt_epi32(hi, lo));
      if (_mm256_movemask_epi8(inside) == 0) {
        result[k] = val;
        continue;
      }
      const __m256i range = _mm256_sub_epi32(hi, lo);
      // t = (v - lo) x 16384 / (hi - lo), at most 16384: the quotient of integers below 2^22 by
      // at most 255 is never within 2^-9 of an integer it is not, so the rounded single-precision
      // quotient truncates to the integer one. Lanes outside get 0 / 1.
      const __m256i num = _mm256_and_si256(_mm256_slli_epi32(_mm256_sub_epi32(val, lo), 14), inside);
      const __m256i den = _mm256_blendv_epi8(ones, range, inside);
      __m256i t = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(num), _mm256_cvtepi32_ps(den)));
      const __m256i edge = load(edges);
      // n = ((64 e + 32768) (64 e + 1638)) >> 14 = (e (32 e + 17203) + 419328) >> 7, one 16-bit
      // multiply-add (e at most 255).
      __m256i n = _mm256_srai_epi32(
          _mm256_add_epi32(
              _mm256_madd_epi16(edge, _mm256_add_epi32(_mm256_slli_epi32(edge, 5), _mm256_set1_epi32(17203))),
              _mm256_set1_epi32(419328)),
          7);
      // The extra steps m = (n - 1) >> 14 (n is at least 3276; edges of at most 255 give at most
      // 3), each taking 16384 off n, and their folded lookup: entry m (N + 1) + (t >> shift),
      // the product a 16-bit multiply-add (N + 1 is at most 16385).
      const __m256i m = _mm256_srli_epi32(_mm256_sub_epi32(n, ones), 14);
      n = _mm256_sub_epi32(n, _mm256_slli_epi32(m, 14));
      const __m256i folded = _mm256_i32gather_epi32(
          v.curve, _mm256_add_epi32(_mm256_srav_epi32(t, shift), _mm256_madd_epi16(m, curveEntries)), 4);
      const __m256i u = _mm256_srli_epi32(folded, 16);
      t = _mm256_blendv_epi8(_mm256_and_si256(folded, _mm256_set1_epi32(0xffff)), t, _mm256_cmpeq_epi32(m, zero));
      // The products as multiply-adds of 16-bit values whose second factor's high half is 0: n
      // lies within 1 ... 16384, u - t within -16384 ... 16384 (its high half is then multiplied
      // by 0), range within 0 ... 255 and t within 0 ... 16384. t stays between t and u, within
      // 0 ... 16384, so lo + ((hi - lo) t) >> 14 lies within lo ... hi and needs no clamping.
      t = _mm256_add_epi32(t, _mm256_srai_epi32(_mm256_madd_epi16(_mm256_sub_epi32(u, t), n), 14));
      const __m256i curved = _mm256_add_epi32(lo, _mm256_srai_epi32(_mm256_madd_epi16(range, t), 14));
      result[k] = _mm256_blendv_epi8(val, curved, inside);
    }
    // Packing interleaves the halves: four samples at a time, the dwords hold samples 0, 8, 16,
    // 24 | 4, 12, 20, 28 onwards. Back into pixel order, three-sample pixels spread to four.
    const __m256i packed =
        _mm256_packus_epi16(_mm256_packus_epi32(result[0], result[1]), _mm256_packus_epi32(result[2], result[3]));
    const __m256i pixels = samples == 4 ? _mm256_permutevar8x32_epi32(packed, order)
                                        : _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(packed, order3), spread3);
    if (count == 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(c0) * 4), pixels);
    } else {
      _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), pixels);
      __builtin_memcpy(out + size_t(c0) * 4, bytes, size_t(count) * 4);
    }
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

const TesselSimdKernels kAvx2 = {false,        SampleSpanAvx2,  PairRowsAvx2, AddDetailSpanAvx2,
                                 StepLineAvx2, EnvelopeRowAvx2, EdgeRowAvx2};

}  // namespace

#pragma GCC pop_options

const TesselSimdKernels* TesselAvx2Kernels() {
  static const TesselSimdKernels* const kernels = [] {
    static TesselSimdKernels k = kAvx2;
    k.level = SimdLevel::Avx2;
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