// The Tessel engine's kernels for processors with AVX2. Only this unit is compiled for AVX2 (the
// pragma below, after every include); the engine asks the processor before it uses them, so
// the program still runs on any x86-64. Everything here has internal linkage and uses no
// library templates, so no function compiled for AVX2 can stand in for a portable one.
//
// Every sum is the plain code's integer sum in another order, so the bytes are the same.
#include <cstddef>
#include <cstdint>

#include "methods/tesselsimd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

#include "methods/tesseledgerow.h"

namespace {

// (a x b) >> 14 per 16-bit lane, for products whose result fits 16 bits: bits 14 ... 29 of the
// 32-bit product, from its high and low halves.
inline __m256i Mul14(__m256i a, __m256i b) {
  const __m256i hi = _mm256_mulhi_epi16(a, b);
  const __m256i lo = _mm256_mullo_epi16(a, b);
  return _mm256_or_si256(_mm256_slli_epi16(hi, 2), _mm256_srli_epi16(lo, 14));
}

// Two 16-bit values repeated over the register: (lo, hi, lo, hi, ...).
inline __m256i PairOf(int32_t lo, int32_t hi) {
  return _mm256_set1_epi32(int32_t((uint32_t(uint16_t(lo))) | (uint32_t(uint16_t(hi)) << 16)));
}

// One value per half: the low half holds `lo` eight times, the high half `hi`.
inline __m256i HalvesOf(int32_t lo, int32_t hi) {
  return _mm256_setr_m128i(_mm_set1_epi16(int16_t(lo)), _mm_set1_epi16(int16_t(hi)));
}

// The 4 x 4 B-spline weights of x weights bx with the row's y weights (see TesselPixelWeights).
inline void MakeBsplineWeights(const int32_t* bx, const __m256i yb[2], int16_t (*out)[16]) {
  for (int h = 0; h < 2; ++h) {
    const __m256i x = HalvesOf(bx[2 * h], bx[2 * h + 1]);
    for (int q = 0; q < 2; ++q)
      _mm256_store_si256(reinterpret_cast<__m256i*>(out[q * 2 + h]), Mul14(x, yb[q]));
  }
}

// Weights of the x phase `phase` with the y weights of the row (see TesselPixelWeights).
inline void MakeWeights(const TesselSpanView& v, int32_t phase, const __m256i yb[2],
                        const __m256i yl[3], TesselPixelWeights* w) {
  const int32_t* lx = v.lanczos + size_t(phase) * 6;
  MakeBsplineWeights(v.bspline + size_t(phase) * 4, yb, w->bspline);
  for (int h = 0; h < 3; ++h) {
    const __m256i x = HalvesOf(lx[2 * h], lx[2 * h + 1]);
    for (int q = 0; q < 3; ++q)
      _mm256_store_si256(reinterpret_cast<__m256i*>(w->lanczos[q * 3 + h]), Mul14(x, yl[q]));
  }
}

// Two row-paired pixels.
inline __m256i Load2(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
const int kPair = kTesselPairedPixelBytes;

inline __m256i W(const int16_t* w) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(w)); }

// The 4 x 4 B-spline sum of one row-paired buffer: rows from `top` (two paired rows, `stride`
// apart), pixels from byte offset `o`. Low and high halves hold partial sums per channel.
inline __m256i Sum4(const uint8_t* top, size_t stride, size_t o, const TesselPixelWeights* w) {
  const uint8_t* r0 = top + o;
  const uint8_t* r1 = r0 + 2 * stride;
  __m256i a = _mm256_madd_epi16(Load2(r0), W(w->bspline[0]));
  a = _mm256_add_epi32(a, _mm256_madd_epi16(Load2(r0 + 2 * kPair), W(w->bspline[1])));
  a = _mm256_add_epi32(a, _mm256_madd_epi16(Load2(r1), W(w->bspline[2])));
  return _mm256_add_epi32(a, _mm256_madd_epi16(Load2(r1 + 2 * kPair), W(w->bspline[3])));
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

void SampleSpanAvx2(const TesselSpanView& v, int64_t y, const int64_t* xs, int32_t first,
                    int32_t end, uint8_t* out) {
  const int pb = v.phaseBits;
  const int64_t mask = (int64_t(1) << pb) - 1;
  const int row = int(y >> pb) - v.winTop;
  const int32_t* by = v.bspline + size_t(y & mask) * 4;
  const int32_t* ly = v.lanczos + size_t(y & mask) * 6;
  const __m256i yb[2] = {PairOf(by[0], by[1]), PairOf(by[2], by[3])};
  const __m256i yl[3] = {PairOf(ly[0], ly[1]), PairOf(ly[2], ly[3]), PairOf(ly[4], ly[5])};
  if (v.cacheWeights)
    for (int32_t s = 0; s < v.slotCount; ++s) MakeWeights(v, v.slotPhase[s], yb, yl, &v.weights[s]);

  const size_t stride = v.pairedStride;
  const uint8_t* maxTop = v.pairedMax + size_t(row - 1) * stride;
  const uint8_t* minTop = v.pairedMin + size_t(row - 1) * stride;
  const uint8_t* edgeTop = v.pairedEdge + size_t(row - 1) * stride;
  const uint8_t* workTop = v.pairedWork + size_t(row - 1) * stride;
  const uint8_t* sharpTop = v.pairedWork + size_t(row - 2) * stride;
  const __m256i curveEntries = _mm256_set1_epi32((1 << pb) + 1);
  const __m128i shift = _mm_cvtsi32_si128(14 - pb);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one14 = _mm256_set1_epi32(16384);
  const __m256i ones = _mm256_set1_epi32(1);
  const __m256i max255 = _mm256_set1_epi32(255);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // Eight pixels at a time: first their interpolations, then the contrast curve of two pixels
  // (eight samples) at once, so that the curve's long chains of dependent steps overlap.
  // Three-channel pictures keep only their three samples per pixel for the curve.
  const int samples = v.channels == 3 ? 3 : 4;
  const __m256i order3 = _mm256_setr_epi32(0, 4, 1, 3, 5, 2, 6, 7);
  const __m256i spread3 = _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128,
                                           0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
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
        MakeWeights(v, int32_t(x & mask), yb, yl, v.weights);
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
      // Halves to whole sums: [max | min] and [edge | work].
      const __m256i envelopes = Round14(_mm256_add_epi32(_mm256_permute2x128_si256(aMax, aMin, 0x20),
                                                         _mm256_permute2x128_si256(aMax, aMin, 0x31)));
      const __m256i edgeWork = Round14(_mm256_add_epi32(_mm256_permute2x128_si256(aEdge, aWork, 0x20),
                                                        _mm256_permute2x128_si256(aEdge, aWork, 0x31)));
      const __m128i e = _mm256_castsi256_si128(edgeWork);
      const __m128i smooth = _mm256_extracti128_si256(edgeWork, 1);
      const __m128i sharp = Round14(_mm_add_epi32(_mm256_castsi256_si128(aSharp),
                                                  _mm256_extracti128_si256(aSharp, 1)));
      // Flat areas take the sharp value, edges the smooth one.
      const __m128i val = _mm_srai_epi32(
          _mm_add_epi32(_mm_slli_epi32(sharp, 8), _mm_mullo_epi32(_mm_sub_epi32(smooth, sharp), e)), 8);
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
      // t = (v - lo) x 16384 / (hi - lo): below 2^22 / 1, so the double quotient truncates to
      // the integer one. Lanes outside get 0 / 1.
      const __m256i num = _mm256_and_si256(_mm256_slli_epi32(_mm256_sub_epi32(val, lo), 14), inside);
      const __m256i den = _mm256_blendv_epi8(ones, range, inside);
      const __m128i tLow = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(num)),
                                                             _mm256_cvtepi32_pd(_mm256_castsi256_si128(den))));
      const __m128i tHigh = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(num, 1)),
                                                              _mm256_cvtepi32_pd(_mm256_extracti128_si256(den, 1))));
      __m256i t = _mm256_setr_m128i(tLow, tHigh);
      const __m256i e64 = _mm256_slli_epi32(load(edges), 6);
      __m256i n = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_add_epi32(e64, _mm256_set1_epi32(32768)),
                                                       _mm256_add_epi32(e64, _mm256_set1_epi32(1638))),
                                    14);
      // The extra steps m (n above 16384, 32768, 49152; edges of at most 255 give at most 3)
      // and their folded lookup.
      const __m256i m = _mm256_sub_epi32(
          _mm256_setzero_si256(),
          _mm256_add_epi32(_mm256_add_epi32(_mm256_cmpgt_epi32(n, one14), _mm256_cmpgt_epi32(n, _mm256_set1_epi32(32768))),
                           _mm256_cmpgt_epi32(n, _mm256_set1_epi32(49152))));
      n = _mm256_sub_epi32(n, _mm256_slli_epi32(m, 14));
      const __m256i folded = _mm256_i32gather_epi32(
          v.curve, _mm256_add_epi32(_mm256_sra_epi32(t, shift), _mm256_mullo_epi32(m, curveEntries)), 4);
      const __m256i u = _mm256_srli_epi32(folded, 16);
      t = _mm256_blendv_epi8(_mm256_and_si256(folded, _mm256_set1_epi32(0xffff)), t, _mm256_cmpeq_epi32(m, zero));
      t = _mm256_add_epi32(t, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(u, t), n), 14));
      __m256i curved = _mm256_add_epi32(lo, _mm256_srai_epi32(_mm256_mullo_epi32(range, t), 14));
      curved = _mm256_min_epi32(_mm256_max_epi32(curved, zero), max255);
      result[k] = _mm256_blendv_epi8(val, curved, inside);
    }
    // Packing interleaves the halves: four samples at a time, the dwords hold samples 0, 8, 16,
    // 24 | 4, 12, 20, 28 onwards. Back into pixel order, three-sample pixels spread to four.
    const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(result[0], result[1]),
                                               _mm256_packus_epi32(result[2], result[3]));
    const __m256i pixels =
        samples == 4 ? _mm256_permutevar8x32_epi32(packed, order)
                     : _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(packed, order3), spread3);
    if (count == 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(c0) * 4), pixels);
    } else {
      _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), pixels);
      __builtin_memcpy(out + size_t(c0) * 4, bytes, size_t(count) * 4);
    }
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

// ---- Detail ----

inline __m256i Mul14x32(__m256i a, __m256i b) { return _mm256_srai_epi32(_mm256_mullo_epi32(a, b), 14); }

// s mod 4051, made non-negative, for any 32-bit s: the quotient through doubles (off by at most
// one below), then one correction either way.
inline __m256i Mod4051(__m256i s) {
  const __m256d inverse = _mm256_set1_pd(1.0 / 4051.0);
  const __m128i qlo = _mm256_cvttpd_epi32(
      _mm256_floor_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(s)), inverse)));
  const __m128i qhi = _mm256_cvttpd_epi32(
      _mm256_floor_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(s, 1)), inverse)));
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

// Output columns whose noise gradients are looked up together (see AddDetailSpanAvx2).
const int kNoiseChunk = 256;
const int kNoiseRow = kNoiseChunk + 24;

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
  const __m256i one14 = _mm256_set1_epi32(16384);
  const __m256i round = _mm256_set1_epi32(8192);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i firstChannels = _mm_cmpgt_epi32(_mm_set1_epi32(v.channels), _mm_setr_epi32(0, 1, 2, 3));
  const __m256i channelMask = _mm256_setr_m128i(firstChannels, firstChannels);
  const int32_t padded = v.width + 8;
  // Per level: the gradients (x, y) of the chunk's cells on the rows iy and iy + 1.
  alignas(32) int32_t gradients[3][4][kNoiseRow];
  int32_t cellFirst[3] = {0, 0, 0};

  for (int32_t chunk = first; chunk < end; chunk += kNoiseChunk) {
    const int32_t chunkEnd = end - chunk < kNoiseChunk ? end : chunk + kNoiseChunk;
    // Any eight neighbouring columns see at most eight cells, in order (the engine makes sure),
    // so the chunk's eight-column blocks (reading up to 7 columns past its end) see fewer than
    // kNoiseChunk + 16 cells, looked up once here instead of four times per pixel.
    for (int k = 0; k < 3; ++k) {
      const int32_t* cells = v.noiseCellX + size_t(k) * size_t(padded);
      cellFirst[k] = cells[chunk];
      const int32_t count = cells[chunkEnd + 6] - cellFirst[k] + 2;
      const __m256i hashY = _mm256_set1_epi32(v.noiseHashY[k]);
      for (int32_t j = 0; j < count; j += 8) {
        const __m256i ix = _mm256_add_epi32(_mm256_set1_epi32(cellFirst[k] + j), laneIndex);
        __m256i h0, h1;
        CellHashes(_mm256_add_epi32(_mm256_mullo_epi32(ix, _mm256_set1_epi32(14629)), hashY), &h0, &h1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(&gradients[k][0][j]), _mm256_i32gather_epi32(v.gradientX, h0, 4));
        _mm256_store_si256(reinterpret_cast<__m256i*>(&gradients[k][1][j]), _mm256_i32gather_epi32(v.gradientY, h0, 4));
        _mm256_store_si256(reinterpret_cast<__m256i*>(&gradients[k][2][j]), _mm256_i32gather_epi32(v.gradientX, h1, 4));
        _mm256_store_si256(reinterpret_cast<__m256i*>(&gradients[k][3][j]), _mm256_i32gather_epi32(v.gradientY, h1, 4));
      }
    }

    for (int32_t b = chunk; b < chunkEnd; b += 8) {
      const int lanes = chunkEnd - b < 8 ? chunkEnd - b : 8;
      __m256i acc = _mm256_setzero_si256();
      for (int k = 0; k < 3; ++k) {
        // The texture of the level at the eight pixels (columns past the row repeat its last
        // one): per pixel the 4 x 4 sums of its channels, then rounded, and the channels added
        // up. B-spline weights are positive and sum to about 16384 and level samples are at
        // most 252, so the rounded values stay within 0 ... 255 without clamping.
        const uint8_t* rowTop = v.levels[k] + size_t(v.levelRow[k]) * v.levelStride[k];
        const int32_t* offsets = v.levelOffset + size_t(k) * size_t(padded) + size_t(b);
        const int32_t* slots = v.levelSlot + size_t(k) * size_t(padded) + size_t(b);
        __m256i pairs[4];
        for (int i = 0; i < 8; i += 2) {
          __m256i sum[2];
          for (int j = 0; j < 2; ++j) {
            const TesselPixelWeights* w;
            if (v.cacheWeights) {
              w = &levelWeights[k][slots[i + j]];
            } else {
              MakeBsplineWeights(v.bspline + size_t(v.slotPhase[k][slots[i + j]]) * 4, yb[k], levelWeights[k]->bspline);
              w = levelWeights[k];
            }
            sum[j] = Sum4(rowTop, v.levelStride[k], size_t(offsets[i + j]), w);
          }
          const __m256i both = _mm256_add_epi32(_mm256_permute2x128_si256(sum[0], sum[1], 0x20),
                                                _mm256_permute2x128_si256(sum[0], sum[1], 0x31));
          pairs[i / 2] = _mm256_and_si256(_mm256_srai_epi32(_mm256_add_epi32(both, round), 14), channelMask);
        }
        const __m256i hsum = _mm256_hadd_epi32(_mm256_hadd_epi32(pairs[0], pairs[1]), _mm256_hadd_epi32(pairs[2], pairs[3]));
        // The mean texture of the channels, times 64: 16 x their sum.
        const __m256i amp = _mm256_slli_epi32(_mm256_permutevar8x32_epi32(hsum, order), 4);

        // Gradient noise of the level at the eight pixels.
        const size_t at = size_t(k) * size_t(padded) + size_t(b);
        auto load = [&](const int32_t* table) {
          return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + at));
        };
        const __m256i fx = load(v.noiseFx), sx = load(v.noiseSx);
        const __m256i fy = _mm256_set1_epi32(v.noiseFy[k]), sy = _mm256_set1_epi32(v.noiseSy[k]);
        const __m256i a = _mm256_sub_epi32(fx, one14), bb = _mm256_sub_epi32(fy, one14);
        const __m256i ix = load(v.noiseCellX);
        // The block's cells from its first one on, as indexes into the chunk's gradients.
        const int32_t base = v.noiseCellX[at] - cellFirst[k];
        const __m256i index = _mm256_sub_epi32(ix, _mm256_set1_epi32(v.noiseCellX[at]));
        auto pick = [&](int table, int next) {
          return _mm256_permutevar8x32_epi32(
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&gradients[k][table][base + next])), index);
        };
        const __m256i g00x = pick(0, 0), g00y = pick(1, 0), g10x = pick(0, 1), g10y = pick(1, 1);
        const __m256i g01x = pick(2, 0), g01y = pick(3, 0), g11x = pick(2, 1), g11y = pick(3, 1);
        const __m256i nb = _mm256_sub_epi32(_mm256_setzero_si256(), bb);
        const __m256i na = _mm256_sub_epi32(_mm256_setzero_si256(), a);
        const __m256i t00 = Mul14x32(_mm256_add_epi32(Mul14x32(fx, g00x), Mul14x32(fy, g00y)), Mul14x32(a, bb));
        const __m256i t10 = Mul14x32(_mm256_add_epi32(Mul14x32(a, g10x), Mul14x32(fy, g10y)), Mul14x32(nb, sx));
        const __m256i t01 = Mul14x32(_mm256_add_epi32(Mul14x32(fx, g01x), Mul14x32(bb, g01y)), Mul14x32(na, sy));
        const __m256i t11 = Mul14x32(_mm256_add_epi32(Mul14x32(a, g11x), Mul14x32(bb, g11y)), Mul14x32(sx, sy));
        const __m256i n = _mm256_add_epi32(_mm256_add_epi32(t00, t10), _mm256_add_epi32(t01, t11));
        // (2 n amplitude) >> 14 as (n amplitude) >> 13: |n| <= 2^17 and amplitude < 2^14.
        acc = _mm256_add_epi32(acc, _mm256_srai_epi32(_mm256_mullo_epi32(n, amp), 13));
      }
      // Each sample p becomes clamp(((p << 14) + detail acc) >> 14) = clamp(p + delta), with the
      // same delta = (detail acc) >> 14 for every channel of a pixel (|acc| < 3 x 2^18 and
      // |detail| <= 1000, which the engine makes sure of, keep the product within 32 bits).
      // Saturating to 16 bits on the way changes no clamped result.
      const __m256i delta = _mm256_srai_epi32(_mm256_mullo_epi32(acc, _mm256_set1_epi32(v.detail)), 14);
      const __m256i d16 = _mm256_packs_epi32(delta, delta);           // d0-3 d0-3 | d4-7 d4-7
      const __m256i twice = _mm256_unpacklo_epi16(d16, d16);          // d0 d0 d1 d1 .. | d4 d4 ..
      const __m256i first4 = _mm256_unpacklo_epi32(twice, twice);     // d0 x4 d1 x4 | d4 x4 d5 x4
      const __m256i last4 = _mm256_unpackhi_epi32(twice, twice);      // d2 x4 d3 x4 | d6 x4 d7 x4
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

// ---- Staircase search ----

// floor(s / cells) for block sums s <= 24 x 255 as (s x M) >> (16 + shift), for blocks of
// 3 x w cells, w = run + 1 = 3 ... 8 (checked once against the division, see StepMeanExact).
struct MeanDivisor {
  uint16_t multiplier;
  int shift;
};
const MeanDivisor kMeanDivisors[9] = {{0, 0},     {0, 0},     {0, 0},     {58255, 3}, {43691, 3},
                                      {34953, 3}, {58255, 4}, {49933, 4}, {43691, 4}};

// Unsigned byte lanes: all ones where a <= b.
inline __m256i AtMost(__m256i a, __m256i b) {
  return _mm256_cmpeq_epi8(_mm256_subs_epu8(a, b), _mm256_setzero_si256());
}

// floor((a + b) / 2) per byte.
inline __m256i HalfSum(__m256i a, __m256i b) {
  const __m256i half = _mm256_and_si256(_mm256_srli_epi16(_mm256_xor_si256(a, b), 1), _mm256_set1_epi8(0x7f));
  return _mm256_add_epi8(_mm256_and_si256(a, b), half);
}

inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

void StepLineAvx2(const StepLineView& v, uint8_t* best) {
  // Per 32 lanes: minima and maxima of every run length 1 ... 8 on the three lines, and the
  // sums of the three lines' columns over run lengths 1 ... 8. Entry k stands for lane k - 8.
  alignas(32) uint8_t lineMin[3][9][64];
  alignas(32) uint8_t lineMax[3][9][64];
  alignas(32) uint16_t columnSum[64];
  alignas(32) uint16_t blockSum[9][48];
  alignas(32) uint8_t out[32];
  const __m256i laneIndex = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                             19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const uint8_t* lines[3] = {v.above, v.line, v.below};
  for (int32_t p0 = 0; p0 < v.count; p0 += 32) {
    for (int l = 0; l < 3; ++l) {
      const uint8_t* base = lines[l] + p0 - 8;
      for (int h = 0; h < 64; h += 32) {
        __m256i mn = Load32(base + h), mx = mn;
        _mm256_store_si256(reinterpret_cast<__m256i*>(&lineMin[l][1][h]), mn);
        _mm256_store_si256(reinterpret_cast<__m256i*>(&lineMax[l][1][h]), mx);
        for (int len = 2; len <= 8; ++len) {
          const __m256i next = Load32(base + h + len - 1);
          mn = _mm256_min_epu8(mn, next);
          mx = _mm256_max_epu8(mx, next);
          _mm256_store_si256(reinterpret_cast<__m256i*>(&lineMin[l][len][h]), mn);
          _mm256_store_si256(reinterpret_cast<__m256i*>(&lineMax[l][len][h]), mx);
        }
      }
    }
    for (int h = 0; h < 64; h += 16) {
      auto wide = [&](int l) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[l] + p0 - 8 + h)));
      };
      _mm256_store_si256(reinterpret_cast<__m256i*>(&columnSum[h]),
                         _mm256_add_epi16(_mm256_add_epi16(wide(0), wide(1)), wide(2)));
    }
    for (int h = 0; h < 48; h += 16) {
      __m256i sum = _mm256_load_si256(reinterpret_cast<const __m256i*>(&columnSum[h]));
      for (int len = 2; len <= 8; ++len) {
        sum = _mm256_add_epi16(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&columnSum[h + len - 1])));
        _mm256_store_si256(reinterpret_cast<__m256i*>(&blockSum[len][h]), sum);
      }
    }

    const int32_t at = v.first + p0;  // position of this chunk's lane 0
    __m256i found = _mm256_setzero_si256();
    for (int32_t n = 0; n < v.blockCount; ++n) {
      const StepKernelBlock& block = v.blocks[n];
      const int run = block.run, originX = block.originX, w = run + 1;
      const int k0 = 8 - originX;  // entry of lane 0's block start
      // The block's quantisation levels.
      const __m256i lo = _mm256_min_epu8(_mm256_min_epu8(Load32(&lineMin[0][w][k0]), Load32(&lineMin[1][w][k0])),
                                         Load32(&lineMin[2][w][k0]));
      const __m256i hi = _mm256_max_epu8(_mm256_max_epu8(Load32(&lineMax[0][w][k0]), Load32(&lineMax[1][w][k0])),
                                         Load32(&lineMax[2][w][k0]));
      const MeanDivisor d = kMeanDivisors[w];
      const __m256i m = _mm256_set1_epi16(int16_t(d.multiplier));
      const __m128i shift = _mm_cvtsi32_si128(d.shift);
      const __m256i mean0 = _mm256_srl_epi16(
          _mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(&blockSum[w][k0])), m), shift);
      const __m256i mean1 = _mm256_srl_epi16(
          _mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(&blockSum[w][k0 + 16])), m), shift);
      const __m256i mean = _mm256_permute4x64_epi64(_mm256_packus_epi16(mean0, mean1), 0xd8);
      const __m256i low = HalfSum(lo, mean), high = HalfSum(hi, mean);
      // Positive cells beyond `high` and negative ones below `low`, or the other way round: the
      // run and the bright line against the dark line and the step, in each orientation.
      __m256i match = _mm256_setzero_si256();
      for (int orientation = 0; orientation < 4; ++orientation) {
        if (!(block.orientations & (1 << orientation))) continue;
        const int dark = (orientation & 2) ? 0 : 2, bright = 2 - dark;
        const bool stepRight = orientation & 1;
        const int runStart = k0 + (stepRight ? 0 : 1);
        const int step = k0 + (stepRight ? run : 0);
        const __m256i stepValue = Load32(&lineMin[1][1][step]);
        const __m256i positiveMin = _mm256_min_epu8(Load32(&lineMin[1][run][runStart]), Load32(&lineMin[bright][w][k0]));
        const __m256i positiveMax = _mm256_max_epu8(Load32(&lineMax[1][run][runStart]), Load32(&lineMax[bright][w][k0]));
        const __m256i negativeMin = _mm256_min_epu8(Load32(&lineMin[dark][run][runStart]), stepValue);
        const __m256i negativeMax = _mm256_max_epu8(Load32(&lineMax[dark][run][runStart]), stepValue);
        const __m256i upFails = _mm256_or_si256(AtMost(positiveMin, high), AtMost(low, negativeMax));
        const __m256i downFails = _mm256_or_si256(AtMost(low, positiveMax), AtMost(negativeMin, high));
        match = _mm256_or_si256(match, _mm256_andnot_si256(_mm256_and_si256(upFails, downFails), _mm256_set1_epi8(-1)));
      }
      // The block fits where originX <= p <= length - run - 1 + originX: lanes from firstFit - at
      // to lastFit - at (bounds beyond the chunk cut to -1 and 32).
      const int32_t firstFit = originX - at, lastFit = v.length - run - 1 + originX - at;
      if (firstFit > 0 || lastFit < 31) {
        const int8_t below = int8_t(firstFit - 1 < -1 ? -1 : (firstFit - 1 > 32 ? 32 : firstFit - 1));
        const int8_t above = int8_t(lastFit + 1 < -1 ? -1 : (lastFit + 1 > 32 ? 32 : lastFit + 1));
        const __m256i fits = _mm256_and_si256(_mm256_cmpgt_epi8(laneIndex, _mm256_set1_epi8(below)),
                                              _mm256_cmpgt_epi8(_mm256_set1_epi8(above), laneIndex));
        match = _mm256_and_si256(match, fits);
      }
      // Blocks come by group, so a later match is of a longer run.
      found = _mm256_blendv_epi8(found, _mm256_set1_epi8(int8_t(block.group + 1)), match);
    }
    const int32_t lanes = v.count - p0 < 32 ? v.count - p0 : 32;
    if (lanes == 32) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(best + p0), found);
    } else {
      _mm256_store_si256(reinterpret_cast<__m256i*>(out), found);
      for (int32_t i = 0; i < lanes; ++i) best[p0 + i] = out[i];
    }
  }
}

// ---- Envelopes ----

void EnvelopeRowAvx2(const uint8_t* centre, ptrdiff_t stride, const int32_t* cone, uint8_t* lo,
                     uint8_t* hi, int32_t count) {
  // The neighbours that move the envelope: floor(w d / 16384) as the high half of (4 d) x w.
  ptrdiff_t offsets[25];
  int16_t weights[25];
  int neighbours = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const int32_t w = cone[(dy + 2) * 5 + dx + 2];
      if (w == 0 || (dx == 0 && dy == 0)) continue;
      offsets[neighbours] = dy * stride + dx * 4;
      weights[neighbours] = int16_t(w);
      ++neighbours;
    }
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + i)));
    __m256i mn = _mm256_setzero_si256(), mx = mn;
    for (int n = 0; n < neighbours; ++n) {
      const __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + i + offsets[n])));
      const __m256i t = _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(p, c), 2), _mm256_set1_epi16(weights[n]));
      mn = _mm256_min_epi16(mn, t);
      mx = _mm256_max_epi16(mx, t);
    }
    const __m256i low = _mm256_add_epi16(c, mn), high = _mm256_add_epi16(c, mx);
    const __m256i both = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xd8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lo + i), _mm256_castsi256_si128(both));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi + i), _mm256_extracti128_si256(both, 1));
  }
  for (; i < count; ++i) {
    const int32_t c = centre[i];
    int32_t mn = 0, mx = 0;
    for (int n = 0; n < neighbours; ++n) {
      const int32_t t = ((int32_t(centre[i + offsets[n]]) - c) * 4 * weights[n]) >> 16;
      mn = t < mn ? t : mn;
      mx = t > mx ? t : mx;
    }
    const int32_t l = c + mn, h = c + mx;
    lo[i] = uint8_t(l < 0 ? 0 : (l > 255 ? 255 : l));
    hi[i] = uint8_t(h < 0 ? 0 : (h > 255 ? 255 : h));
  }
}

// ---- Edges ----

void EdgeRowAvx2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, int end,
                 int32_t gw, int32_t lw, int32_t h, int32_t k) {
  EdgeRow<int32_t>(up, mid, down, out, end, gw, lw, h, k);
}

const TesselSimdKernels kAvx2 = {false, SampleSpanAvx2,   PairRowsAvx2, AddDetailSpanAvx2, StepLineAvx2,
                                 EnvelopeRowAvx2,  EdgeRowAvx2};

}  // namespace

#pragma GCC pop_options

namespace {

// The block means of the staircase search divide by multiplication; this confirms the
// multipliers give the quotient for every block sum that can occur.
bool StepMeanExact() {
  for (int w = 3; w <= 8; ++w) {
    const int cells = 3 * w;
    for (uint32_t s = 0; s <= uint32_t(cells) * 255; ++s)
      if (((s * kMeanDivisors[w].multiplier) >> 16 >> kMeanDivisors[w].shift) != s / uint32_t(cells)) return false;
  }
  return true;
}

}  // namespace

const TesselSimdKernels* TesselAvx2Kernels() {
  static const TesselSimdKernels* const kernels = []() -> const TesselSimdKernels* {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    static TesselSimdKernels k = kAvx2;
    if (!StepMeanExact()) k.stepLine = nullptr;
    return &k;
  }();
  return kernels;
}

#else

const TesselSimdKernels* TesselAvx2Kernels() { return nullptr; }

#endif
