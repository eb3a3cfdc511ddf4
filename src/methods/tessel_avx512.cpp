// The Tessel engine's kernels for processors with AVX-512 (F, BW, VL, DQ, VBMI, VBMI2) and VNNI. Only
// this unit and the AVX-512 detail unit are compiled for them (the pragma below, after every
// include); the engine takes them only at the AVX-512 level (util/simdlevel.h). Everything here has internal
// linkage but the table's entry and uses no library templates, so no function compiled for
// AVX-512 can stand in for another.
//
// The sampler computes groups of output pixels (see TesselColumnGroup) with one 32-bit lane per
// channel of each pixel: one 512-bit multiply-add with accumulation weights a column pair of a
// map's row for all the group's pixels at once, and every lane ends with its pixel's whole sum.
// Every sum is the plain code's integer sum in another order, so the bytes are the same.
#include <cstddef>
#include <cstdint>

#include "methods/tesselsimd.h"

#if defined(__x86_64__)
// GCC 12 warns of the placeholder operands inside its own AVX-512 intrinsics (the "undefined"
// registers of unmasked forms); the warning points into the intrinsics header, so it is switched
// off before that header.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl,avx512dq,avx512vnni,avx512vbmi,avx512vbmi2")

#include "methods/tesseledgerow.h"

namespace {

// The sums below start at 8192, the rounding of their 14-bit fractions.
const int32_t kHalf14 = 8192;

// A rounded sum of 14-bit fractions, clamped to 0 ... 255.
inline __m512i Clamp255(__m512i s) {
  s = _mm512_srai_epi32(s, 14);
  return _mm512_min_epi32(_mm512_max_epi32(s, _mm512_setzero_si512()), _mm512_set1_epi32(255));
}

// (a x b) >> 14 per 16-bit lane, for products whose result fits 16 bits: bits 14 ... 29 of the
// 32-bit product, its high half shifted left by 2 with the low half's top two bits.
inline __m512i Mul14(__m512i a, __m512i b) {
  return _mm512_shldi_epi16(_mm512_mulhi_epi16(a, b), _mm512_mullo_epi16(a, b), 2);
}

// (a x b) >> 14 for B-spline weights a and b (0 ... 16384 x 2 / 3) with a given as 4 a, which
// fits 16 bits unsigned: the high half of the unsigned product.
inline __m512i Mul14Bspline(__m512i a4, __m512i b) {
  return _mm512_mulhi_epu16(a4, b);
}

inline __m512i Load(const int16_t* w) {
  return _mm512_load_si512(w);
}

// A group's two-dimensional weights made as they are used, from its x weights and the row's y
// weights (each repeated over the register), as the plain code's (x weight x y weight) >> 14.
// Doubled: the x and y Lanczos weights all lie within -16384 ... 16383 and the row's are given
// doubled; the high half of (2 a) x (2 b) is then (a x b) >> 14, one multiply instead of three.
template <bool Doubled>
struct MadeWeights {
  __m512i bx4[2];     // 4 x the B-spline x weights
  __m512i lx[3];      // the Lanczos x weights, doubled when Doubled
  const __m512i* by;  // [4]
  const __m512i* ly;  // [6]
  MadeWeights(const TesselGroupPhases& x, const __m512i* byRow, const __m512i* lyRow) : by(byRow), ly(lyRow) {
    for (int h = 0; h < 2; ++h) bx4[h] = _mm512_slli_epi16(Load(x.bspline[h]), 2);
    for (int h = 0; h < 3; ++h) lx[h] = Doubled ? _mm512_slli_epi16(Load(x.lanczos[h]), 1) : Load(x.lanczos[h]);
  }
  __m512i Bspline(int j, int h) const { return Mul14Bspline(bx4[h], by[j]); }
  __m512i Lanczos(int j, int h) const { return Doubled ? _mm512_mulhi_epi16(lx[h], ly[j]) : Mul14(lx[h], ly[j]); }
};

// Whether every Lanczos x weight of the group lies within -16384 ... 16383, so that twice it
// fits 16 bits.
inline bool LanczosWeightsDouble(const TesselGroupPhases& x) {
  __mmask32 outside = 0;
  for (int h = 0; h < 3; ++h)
    outside |= _mm512_cmpgt_epu16_mask(_mm512_add_epi16(Load(x.lanczos[h]), _mm512_set1_epi16(16384)),
                                       _mm512_set1_epi16(32767));
  return outside == 0;
}

// A group's weights made before, by slot.
struct CachedWeights {
  const TesselGroupWeights& w;
  __m512i Bspline(int j, int h) const { return Load(w.bspline[j][h]); }
  __m512i Lanczos(int j, int h) const { return Load(w.lanczos[j][h]); }
};

// A group's weights at the row with y weights by (B-spline) and ly (Lanczos), repeated.
inline void MakeGroupWeights(const TesselGroupPhases& x, const __m512i* by, const __m512i* ly, TesselGroupWeights* w) {
  const MadeWeights<false> made(x, by, ly);
  for (int j = 0; j < 4; ++j)
    for (int h = 0; h < 2; ++h) _mm512_store_si512(w->bspline[j][h], made.Bspline(j, h));
  for (int j = 0; j < 6; ++j)
    for (int h = 0; h < 3; ++h) _mm512_store_si512(w->lanczos[j][h], made.Lanczos(j, h));
}

// The 64 bytes of a map row from window column `at` on (sixteen pixels; the taps of a group
// whose pixels lie at most 3 right of its column `at` + 2 reach pixel `at` + 8 at most, and the
// window's 32 columns of margin on either side of the picture hold the rest).
inline __m512i RowBytes(const uint8_t* row, int at) {
  return _mm512_loadu_si512(row + ptrdiff_t(at) * 4);
}

// The taps of a group's lanes from a row's bytes: each lane's pair of samples of its channel
// at two of its pixel's tap columns, widened to 16 bits, picked by `pick` (byte 0 and byte 2 of
// each lane: see SampleSpanAvx512).
inline __m512i Taps(__m512i bytes, __m512i pick) {
  return _mm512_maskz_permutexvar_epi8(0x5555555555555555ull, pick, bytes);
}

// The contrast curve of sixteen samples, as the plain code's: each result 0 ... 255 in its lane.
// The inputs are 0 ... 255.
inline __m512i Curve(__m512i hi, __m512i lo, __m512i edge, __m512i smooth, __m512i sharp, const int32_t* curve,
                     __m512i shift, __m512i entries, __mmask16 lanes) {
  const __m512i zero = _mm512_setzero_si512();
  // Flat areas take the sharp value, edges the smooth one: (sharp x 256 + (smooth - sharp) x
  // edge) >> 8, the product one multiply-add of 16-bit pairs whose high halves (of edge: 0)
  // add nothing.
  const __m512i val =
      _mm512_srai_epi32(_mm512_dpwssd_epi32(_mm512_slli_epi32(sharp, 8), _mm512_sub_epi32(smooth, sharp), edge), 8);
  // The S-curve where lo <= v <= hi and lo < hi (in the lanes that are stored): 0 <= v - lo <=
  // hi - lo as unsigned numbers, where hi - lo > 0.
  const __m512i range = _mm512_sub_epi32(hi, lo);
  const __m512i above = _mm512_sub_epi32(val, lo);
  const __mmask16 inside = _mm512_mask_cmple_epu32_mask(_mm512_mask_cmpgt_epi32_mask(lanes, range, zero), above, range);
  if (inside == 0) return val;
  // t = (v - lo) x 16384 / (hi - lo): the quotient of integers below 2^22 by at most 255 is
  // never within 2^-9 of an integer it is not, so the rounded single-precision quotient
  // truncates to the integer one. Lanes outside divide 0 by 1.
  const __m512 num = _mm512_cvtepi32_ps(_mm512_maskz_slli_epi32(inside, above, 14));
  __m512i t = _mm512_cvttps_epi32(
      _mm512_div_ps(num, _mm512_cvtepi32_ps(_mm512_mask_mov_epi32(_mm512_set1_epi32(1), inside, range))));
  // n from the edge; the extra steps m = (n - 1) >> 14 (n is at least 3276), each taking 16384
  // off n, and their folded lookup (see the engine's curve table).
  // n = ((64 e + 32768) (64 e + 1638)) >> 14 = (128 (32 e^2 + 17203 e + 419328)) >> 14, that is
  // (e (32 e + 17203) + 419328) >> 7, one 16-bit multiply-add (e at most 255).
  __m512i n =
      _mm512_srai_epi32(_mm512_dpwssd_epi32(_mm512_set1_epi32(419328), edge,
                                            _mm512_add_epi32(_mm512_slli_epi32(edge, 5), _mm512_set1_epi32(17203))),
                        7);
  const __m512i m = _mm512_srli_epi32(_mm512_sub_epi32(n, _mm512_set1_epi32(1)), 14);
  n = _mm512_sub_epi32(n, _mm512_slli_epi32(m, 14));
  // Entry m x (N + 1) + (t >> shift), with m (0 ... 3) x (N + 1) (at most 16385) one 16-bit
  // multiply-add.
  const __m512i index = _mm512_dpwssd_epi32(_mm512_srav_epi32(t, shift), m, entries);
  const __m512i folded = _mm512_mask_i32gather_epi32(zero, inside, index, curve, 4);
  const __m512i u = _mm512_srli_epi32(folded, 16);
  t = _mm512_mask_and_epi32(t, _mm512_cmpneq_epi32_mask(m, zero), folded, _mm512_set1_epi32(0xffff));
  // t + ((u - t) n) >> 14 and lo + ((hi - lo) t) >> 14 as multiply-adds of 16-bit pairs whose
  // second factor's high half is 0: n lies within 1 ... 16384, u - t within -16384 ... 16384
  // (its high half is then multiplied by 0), range within 1 ... 255 and t within 0 ... 16384.
  // t stays between t and u, within 0 ... 16384, so lo + ((hi - lo) t) >> 14 lies within lo ... hi
  // and needs no clamping.
  t = _mm512_add_epi32(t, _mm512_srai_epi32(_mm512_madd_epi16(_mm512_sub_epi32(u, t), n), 14));
  return _mm512_mask_add_epi32(val, inside, lo, _mm512_srai_epi32(_mm512_madd_epi16(range, t), 14));
}

// The sums one group's samples (sixteen, lane = pixel and channel) take the contrast curve of.
struct GroupSums {
  __m512i hi, lo, edge, smooth, sharp;
};

// One group's sums at window column `column`. Each map row is loaded once from column - 2 on,
// and its taps are picked in three pairs of columns: (column - 1, column) and (column + 1,
// column + 2), which the 4 x 4 B-spline takes, and (column - 2, column + 3), which the 6 x 6
// Lanczos takes besides, so that the picture's rows that both read serve both with the same
// picks.
template <typename Weights>
inline void SumGroup(const TesselSampleRow& r, int column, const __m512i pick[3], const Weights& w, GroupSums* out) {
  __m512i sumMax = _mm512_set1_epi32(kHalf14), sumMin = sumMax, sumEdge = sumMax, sumWork = sumMax;
  __m512i sharp[3] = {_mm512_set1_epi32(kHalf14), _mm512_setzero_si512(), _mm512_setzero_si512()};
  const int at = column - 2;
  // B-spline taps from (column - 1, row - 1): Lanczos tap rows 1 ... 4. The B-spline sums need
  // no clamping: each row of four rounded weights sums to at most 16386 and the products'
  // weights are at least 0 and sum to at most 16386^2 / 16384 < 16388, so a sum of samples up to
  // 255 stays below 255 x 16388 + 8192 < 256 x 16384.
  for (int j = 0; j < 4; ++j) {
    const size_t row = size_t(j + 1) * r.stride;
    const __m512i maxBytes = RowBytes(r.maxTop + row, at), minBytes = RowBytes(r.minTop + row, at);
    const __m512i edgeBytes = RowBytes(r.edgeTop + row, at), workBytes = RowBytes(r.workTop + row, at);
    for (int h = 0; h < 2; ++h) {
      const __m512i weights = w.Bspline(j, h);
      const __m512i work = Taps(workBytes, pick[h]);
      sumMax = _mm512_dpwssd_epi32(sumMax, Taps(maxBytes, pick[h]), weights);
      sumMin = _mm512_dpwssd_epi32(sumMin, Taps(minBytes, pick[h]), weights);
      sumEdge = _mm512_dpwssd_epi32(sumEdge, Taps(edgeBytes, pick[h]), weights);
      sumWork = _mm512_dpwssd_epi32(sumWork, work, weights);
      sharp[h] = _mm512_dpwssd_epi32(sharp[h], work, w.Lanczos(j + 1, h));
    }
    sharp[2] = _mm512_dpwssd_epi32(sharp[2], Taps(workBytes, pick[2]), w.Lanczos(j + 1, 2));
  }
  // The Lanczos taps of rows row - 2 and row + 3. The three sums stay apart so that the chains
  // of dependent additions stay short.
  for (int j = 0; j < 6; j += 5) {
    const __m512i workBytes = RowBytes(r.workTop + size_t(j) * r.stride, at);
    for (int h = 0; h < 3; ++h) sharp[h] = _mm512_dpwssd_epi32(sharp[h], Taps(workBytes, pick[h]), w.Lanczos(j, h));
  }
  out->hi = _mm512_srai_epi32(sumMax, 14);
  out->lo = _mm512_srai_epi32(sumMin, 14);
  out->edge = _mm512_srai_epi32(sumEdge, 14);
  out->smooth = _mm512_srai_epi32(sumWork, 14);
  out->sharp = Clamp255(_mm512_add_epi32(_mm512_add_epi32(sharp[0], sharp[1]), sharp[2]));
}

void SampleSpanAvx512(const TesselSpanView& v, int64_t y, const int64_t*, int32_t first, int32_t end, uint8_t* out) {
  if (first >= end) return;
  const int pb = v.phaseBits;
  const TesselSampleRow taps = SampleRowAt(v, y);
  const int32_t* by = taps.bspline;
  const int32_t* ly = taps.lanczos;
  __m512i byRow[4], lyRow[6], ly2Row[6];
  const bool rowDoubles = LanczosWeightsDouble(ly, 6);
  for (int j = 0; j < 4; ++j) byRow[j] = _mm512_set1_epi16(int16_t(by[j]));
  for (int j = 0; j < 6; ++j) {
    lyRow[j] = _mm512_set1_epi16(int16_t(ly[j]));
    ly2Row[j] = _mm512_set1_epi16(int16_t(2 * ly[j]));
  }
  if (v.cacheGroupWeights)
    for (int32_t s = 0; s < v.groupSlotCount; ++s) MakeGroupWeights(v.groupPhases[s], byRow, lyRow, &v.groupWeights[s]);

  const __m512i shift = _mm512_set1_epi32(14 - pb);
  const __m512i entries = _mm512_set1_epi32((1 << pb) + 1);
  // Lane l serves sample l % samples of the group's pixel l / samples (lanes past the last whole
  // pixel repeat it); from the bytes loaded at a tap column it takes byte 4 x (the pixel's
  // offset) + the channel and the byte four on, the same sample of the next column.
  const int samples = v.groupLanes;
  const int pixels = 16 / samples;
  alignas(64) int32_t shiftOfLane[16], channelOfLane[16];
  for (int lane = 0; lane < 16; ++lane) {
    const int pixel = lane / samples < pixels - 1 ? lane / samples : pixels - 1;
    shiftOfLane[lane] = 2 * pixel;
    channelOfLane[lane] = lane % samples;
  }
  const __m512i laneShift = _mm512_load_si512(shiftOfLane), laneChannel = _mm512_load_si512(channelOfLane);
  // The samples' bytes go to bytes 4p + c of the pixels.
  uint64_t spread = 0;
  alignas(64) uint8_t pixelByte[64] = {};
  for (int p = 0; p < pixels; ++p) {
    spread |= ((uint64_t(1) << samples) - 1) << (4 * p);
    for (int c = 0; c < samples; ++c) pixelByte[4 * p + c] = uint8_t(4 * (p * samples + c));
  }
  const __m512i toPixels = _mm512_load_si512(pixelByte);

  // The groups go in runs: first every group's sums, then their curves. A group's sums and its
  // curve make one long chain of dependent steps (the curve's division and lookup among them);
  // the curves of a run, one after another, depend on none of each other and overlap better
  // (a row at 400 %: about 7 % less time).
  const int kRun = 8;
  GroupSums sums[kRun];
  for (int32_t g0 = v.groupOfColumn[first], last = v.groupOfColumn[end - 1]; g0 <= last; g0 += kRun) {
    const int32_t runEnd = last - g0 + 1 < kRun ? last + 1 : g0 + kRun;
    for (int32_t g = g0; g < runEnd; ++g) {
      const TesselColumnGroup& group = v.groups[g];
      const __m512i offsets = _mm512_and_si512(_mm512_srlv_epi32(_mm512_set1_epi32(int32_t(group.offsets)), laneShift),
                                               _mm512_set1_epi32(3));
      // Byte 4 x (the pixel's offset) + the channel of the bytes from column - 2 on is the lane's
      // sample at column - 2; the pairs add 4, 8 / 12, 16 / 0, 20 to it.
      const __m512i low = _mm512_add_epi32(_mm512_slli_epi32(offsets, 2), laneChannel);
      const __m512i lowTwice = _mm512_or_si512(low, _mm512_slli_epi32(low, 16));
      const __m512i pick[3] = {_mm512_add_epi16(lowTwice, _mm512_set1_epi32(4 | 8 << 16)),
                               _mm512_add_epi16(lowTwice, _mm512_set1_epi32(12 | 16 << 16)),
                               _mm512_add_epi16(lowTwice, _mm512_set1_epi32(20 << 16))};
      GroupSums* groupSums = &sums[g - g0];
      if (v.cacheGroupWeights) {
        SumGroup(taps, group.column, pick, CachedWeights{v.groupWeights[group.slot]}, groupSums);
      } else {
        const TesselGroupPhases& x = v.groupPhases[group.slot];
        if (rowDoubles && LanczosWeightsDouble(x))
          SumGroup(taps, group.column, pick, MadeWeights<true>(x, byRow, ly2Row), groupSums);
        else
          SumGroup(taps, group.column, pick, MadeWeights<false>(x, byRow, lyRow), groupSums);
      }
    }
    for (int32_t g = g0; g < runEnd; ++g) {
      const TesselColumnGroup& group = v.groups[g];
      // The lanes of the group's pixels.
      const __mmask16 lanes = __mmask16((1u << (samples * group.count)) - 1);
      const GroupSums& sum = sums[g - g0];
      const __m512i samplesOut = Curve(sum.hi, sum.lo, sum.edge, sum.smooth, sum.sharp, v.curve, shift, entries, lanes);
      // Each sample (0 ... 255, the low byte of its lane) to byte 4p + c of its pixel.
      const __m512i pixelBytes = _mm512_maskz_permutexvar_epi8(spread, toPixels, samplesOut);
      // The group's pixels within the span.
      const int32_t from = group.first < first ? first : group.first;
      const int32_t to = group.first + group.count > end ? end : group.first + group.count;
      const uint64_t below = ~uint64_t(0) >> (64 - 4 * (to - group.first));
      const uint64_t skipped = (uint64_t(1) << (4 * (from - group.first))) - 1;
      _mm512_mask_storeu_epi8(out + size_t(group.first) * 4, below & ~skipped, pixelBytes);
    }
  }
}

// Thirty-two bytes widened to 16-bit lanes.
inline __m512i Widen32(const uint8_t* p) {
  return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// The envelopes of a row as EnvelopeRowAvx2 makes them, thirty-two samples at a time.
void EnvelopeRowAvx512(const uint8_t* centre, ptrdiff_t stride, const int32_t* cone, uint8_t* lo, uint8_t* hi,
                       int32_t count) {
  const EnvelopeNeighbours near(cone, stride);
  // Packing keeps 128-bit lanes: low bytes of lane j at qword 2j, high ones at 2j + 1.
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m512i c = Widen32(centre + i);
    __m512i mn = _mm512_setzero_si512(), mx = mn;
    for (int n = 0; n < near.count; ++n) {
      const __m512i t =
          _mm512_mulhi_epi16(_mm512_slli_epi16(_mm512_sub_epi16(Widen32(centre + i + near.offsets[n]), c), 2),
                             _mm512_set1_epi16(near.weights[n]));
      mn = _mm512_min_epi16(mn, t);
      mx = _mm512_max_epi16(mx, t);
    }
    const __m512i both =
        _mm512_permutexvar_epi64(order, _mm512_packus_epi16(_mm512_add_epi16(c, mn), _mm512_add_epi16(c, mx)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lo + i), _mm512_castsi512_si256(both));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hi + i), _mm512_extracti64x4_epi64(both, 1));
  }
  near.Tail(centre, lo, hi, i, count);
}

void EdgeRowAvx512(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, int end, int32_t gw,
                   int32_t lw, int32_t h, int32_t k) {
  EdgeRow<int32_t>(up, mid, down, out, end, gw, lw, h, k);
}

}  // namespace

#pragma GCC pop_options

const TesselSimdKernels* TesselAvx512Kernels() {
  static const TesselSimdKernels* const kernels = [] {
    static TesselSimdKernels k = *TesselAvx2Kernels();
    k.level = SimdLevel::Avx512;
    k.pixelLaneGroups = false;
    k.sampleSpan = SampleSpanAvx512;
    k.addDetailSpan = AddDetailSpanAvx512;
    k.envelopeRow = EnvelopeRowAvx512;
    k.edgeRow = EdgeRowAvx512;
    k.groupedDetail = true;
    k.detailBlock = 16;
    k.detailReach = 16;
    return &k;
  }();
  return kernels;
}

#else

const TesselSimdKernels* TesselAvx512Kernels() {
  return nullptr;
}

#endif
