// The fast row filter of the unsharp mask, shared by its portable, AVX2 and AVX-512 translation
// units, which alone include this file. Everything in it has internal linkage, so each unit
// compiles its own copy for its own instruction set and no function compiled for AVX2 or
// AVX-512 can stand in for the portable one.
//
// The kernel is symmetric under turning by quarters and mirroring (it is built from products of
// one symmetric Gaussian), so the n x n weighted sum needs only one multiplication per distinct
// weight: with V_d = row(r - d) + row(r + d) (V_0 = row r), the taps of weight w(d, e) are
//   V_d[x - e] + V_d[x + e] + V_e[x - d] + V_e[x + d]
// (halved where d = e, and reduced further where d or e is 0). Integer sums are exact in any
// order, so this gives the same numbers as the tap-by-tap sum.
//
// The row is filtered in blocks of columns, each block's V arrays small enough to stay in the
// first-level cache between the vertical pass that makes them and the horizontal pass that
// reads them.
//
// The filter runs on bytes: 8-bit rows as they are, and 16-bit rows whose every sample repeats
// its byte (v = 257 b, which is what the methods deliver, since they compute on 8 bits). Then
// the weighted sum of the samples is 257 times that of the bytes, and the local range is 257
// times the bytes' range. Sums of bytes fit 16-bit lanes; 16-bit rows with other values take
// the general path.
#pragma once

#include <cstddef>
#include <cstdint>

// Included before any instruction-set pragma by both units: declarations only.
struct UnsharpTerm {
  int32_t offsets[4];  // sample offsets relative to the output sample in the V arrays
  int32_t count;       // 1 ... 4
  int32_t weight;      // fits 16 bits
};

struct UnsharpPlan {
  int32_t r = 0;
  int32_t spp = 0;          // samples per pixel
  int32_t pad = 0;          // padding pixels on each side of a ring row
  size_t outSamples = 0;    // samples of an output row
  size_t blockSamples = 0;  // output samples of a block (a multiple of 32)
  size_t vStride = 0;       // samples between V arrays: blockSamples + 2 pad spp
  int32_t scale = 1;        // 257 for 16-bit rows read as bytes, 1 for 8-bit rows
  int32_t maxValue = 255;   // full scale of the output samples
  const UnsharpTerm* terms = nullptr;
  int32_t termCount = 0;
  // Terms 2k and 2k + 1's weights as one 32-bit word (the second in the high half), for
  // multiply-adds of interleaved 16-bit lanes; (termCount + 1) / 2 words.
  const int32_t* pairWeights = nullptr;
};

// Scratch of one block: the r + 1 V arrays and the vertical range, vStride samples each.
struct UnsharpScratch {
  int16_t* v = nullptr;     // (r + 1) x vStride
  int16_t* vmin = nullptr;  // vStride
  int16_t* vmax = nullptr;  // vStride
  int32_t* acc = nullptr;   // blockSamples (portable path)
  int16_t* sum = nullptr;   // blockSamples (portable path)
};

// The entries of the AVX2 and the AVX-512 units (the same filter at two register widths). The
// ring holds 16-bit samples (wideRing) or bytes: the row's own 8-bit samples, or for a 16-bit
// row (wideOut) the bytes its samples repeat. Answers false, with the output incomplete, when a
// 16-bit sample of the ring does not repeat its byte.
bool UnsharpFilterRowAvx2(const UnsharpPlan& plan, const uint8_t* const* ring, bool wideRing, bool wideOut,
                          const UnsharpScratch& scratch, uint8_t* out);
bool UnsharpFilterRowAvx512(const UnsharpPlan& plan, const uint8_t* const* ring, bool wideRing, bool wideOut,
                            const UnsharpScratch& scratch, uint8_t* out);
// The first three bytes of each of `count` four-byte pixels, packed (AVX2 and AVX-512 units).
void UnsharpPackRgbAvx2(const uint8_t* in, uint8_t* out, size_t count);
void UnsharpPackRgbAvx512(const uint8_t* in, uint8_t* out, size_t count);

#ifdef MAGNORA_UNSHARP_KERNELS

namespace {

// 80 % of the local minimum as the floor; 80 % of the local maximum plus 20 % of full scale as
// the ceiling (3276 = trunc(0.8 x 4096), 820 = 4096 - 3276).
constexpr int32_t kUnsharpRangeFactor = 3276;
constexpr int32_t kUnsharpScaleFactor = 820;

inline int16_t Min16(int16_t a, int16_t b) {
  return a < b ? a : b;
}
inline int16_t Max16(int16_t a, int16_t b) {
  return a > b ? a : b;
}

// A 16-bit row's bytes when every sample repeats its byte (v = 257 b); false otherwise.
inline bool UnsharpNarrowRow(const uint16_t* __restrict src, uint8_t* __restrict dst, size_t count) {
  uint16_t odd = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t v = src[i];
    odd = uint16_t(odd | ((v ^ (v >> 8)) & 0xff));
    dst[i] = uint8_t(v >> 8);
  }
  return odd == 0;
}

// The 16-bit samples (257 b) that bytes stand for, in the machine's byte order.
inline void UnsharpWidenRow(const uint8_t* __restrict src, uint16_t* __restrict dst, size_t count) {
  for (size_t i = 0; i < count; ++i) dst[i] = uint16_t(src[i] * 257u);
}

// The first `slots` bytes of each of `count` pixels `pixelBytes` apart, packed as Out samples:
// the bytes, or the 16-bit samples (257 b) they stand for.
template <typename Out>
inline void UnsharpPackPixels(const uint8_t* __restrict in, size_t pixelBytes, Out* __restrict out, size_t count,
                              size_t slots) {
  const unsigned scale = sizeof(Out) == 2 ? 257u : 1u;
  for (size_t i = 0; i < count; ++i)
    for (size_t c = 0; c < slots; ++c) out[i * slots + c] = Out(in[i * pixelBytes + c] * scale);
}

// Byte value of a sample: 8-bit samples as they are, 16-bit ones by their high byte; `odd`
// collects the bits in which a 16-bit sample differs from its repeated byte.
template <typename Sample>
inline int16_t ByteOf(Sample s, Sample& odd) {
  if (sizeof(Sample) == 1) return int16_t(s);
  odd = Sample(odd | ((s ^ (s >> 8)) & 0xff));
  return int16_t(s >> 8);
}

// The loops of the vertical pass, with every array a parameter of its own so that the compiler
// knows they do not overlap and vectorises them.
template <typename Sample>
Sample UnsharpVerticalThree(const Sample* __restrict c, const Sample* __restrict a1, const Sample* __restrict b1,
                            int16_t* __restrict v0, int16_t* __restrict v1, int16_t* __restrict lo,
                            int16_t* __restrict hi, size_t count) {
  Sample odd = 0;
  for (size_t i = 0; i < count; ++i) {
    const int16_t x = ByteOf(c[i], odd), y = ByteOf(a1[i], odd), z = ByteOf(b1[i], odd);
    v0[i] = x;
    v1[i] = int16_t(y + z);
    lo[i] = Min16(x, Min16(y, z));
    hi[i] = Max16(x, Max16(y, z));
  }
  return odd;
}

template <typename Sample>
Sample UnsharpVerticalFive(const Sample* __restrict c, const Sample* __restrict a1, const Sample* __restrict b1,
                           const Sample* __restrict a2, const Sample* __restrict b2, int16_t* __restrict v0,
                           int16_t* __restrict v1, int16_t* __restrict v2, int16_t* __restrict lo,
                           int16_t* __restrict hi, size_t count) {
  Sample odd = 0;
  for (size_t i = 0; i < count; ++i) {
    const int16_t x = ByteOf(c[i], odd), y = ByteOf(a1[i], odd), z = ByteOf(b1[i], odd);
    const int16_t u = ByteOf(a2[i], odd), w = ByteOf(b2[i], odd);
    v0[i] = x;
    v1[i] = int16_t(y + z);
    v2[i] = int16_t(u + w);
    lo[i] = Min16(Min16(x, Min16(y, z)), Min16(u, w));
    hi[i] = Max16(Max16(x, Max16(y, z)), Max16(u, w));
  }
  return odd;
}

template <typename Sample>
Sample UnsharpVerticalPair(const Sample* __restrict a, const Sample* __restrict b, int16_t* __restrict v,
                           size_t count) {
  Sample odd = 0;
  for (size_t i = 0; i < count; ++i) v[i] = int16_t(ByteOf(a[i], odd) + ByteOf(b[i], odd));
  return odd;
}

// The vertical pass over `count` samples of the ring rows from sample `first` on: V_d for
// d = 0 ... r and the minimum and maximum over rows r - 2 ... r + 2 (as far as the ring
// reaches), all in byte units. False when a 16-bit sample does not repeat its byte. The range
// rows are those of V_0 ... V_2, so one pass makes those three arrays and the range.
template <typename Sample>
bool UnsharpVerticalPass(const UnsharpPlan& plan, const uint8_t* const* ring, size_t first, size_t count,
                         const UnsharpScratch& s) {
  const int32_t r = plan.r;
  const size_t stride = plan.vStride;
  auto row = [&](int32_t k) { return reinterpret_cast<const Sample*>(ring[k]) + first; };
  auto v = [&](int32_t d) { return s.v + size_t(d) * stride; };
  if (r == 1) return UnsharpVerticalThree(row(1), row(0), row(2), v(0), v(1), s.vmin, s.vmax, count) == 0;
  Sample odd = UnsharpVerticalFive(row(r), row(r - 1), row(r + 1), row(r - 2), row(r + 2), v(0), v(1), v(2), s.vmin,
                                   s.vmax, count);
  for (int32_t d = 3; d <= r; ++d) odd = Sample(odd | UnsharpVerticalPair(row(r - d), row(r + d), v(d), count));
  return odd == 0;
}

// The output sample of a weighted byte sum and the byte range around it.
inline int32_t UnsharpFinish(const UnsharpPlan& plan, int32_t acc, int32_t lo, int32_t hi) {
  const int32_t v = (acc * plan.scale) >> 12;
  const int32_t floorValue = (kUnsharpRangeFactor * lo * plan.scale) >> 12;
  const int32_t ceilValue = (kUnsharpRangeFactor * hi * plan.scale + kUnsharpScaleFactor * plan.maxValue) >> 12;
  return v < floorValue ? floorValue : (v > ceilValue ? ceilValue : v);
}

// Output samples [first, end) of a block one by one (the tail of the vector paths); `outBytes`
// points at the block's first output sample.
template <typename Sample>
void UnsharpHorizontalScalar(const UnsharpPlan& plan, const UnsharpScratch& s, size_t first, size_t end,
                             uint8_t* outBytes) {
  Sample* out = reinterpret_cast<Sample*>(outBytes);
  const size_t base = size_t(plan.pad) * size_t(plan.spp);
  const size_t step = size_t(plan.spp);
  for (size_t i = first; i < end; ++i) {
    const size_t at = base + i;
    int32_t acc = 0;
    for (int32_t t = 0; t < plan.termCount; ++t) {
      const UnsharpTerm& term = plan.terms[t];
      int32_t sum = 0;
      for (int32_t k = 0; k < term.count; ++k) sum += s.v[ptrdiff_t(at) + term.offsets[k]];
      acc += term.weight * sum;
    }
    int16_t lo = s.vmin[at - 2 * step], hi = s.vmax[at - 2 * step];
    for (size_t j = 1; j < 5; ++j) {
      lo = Min16(lo, s.vmin[at - 2 * step + j * step]);
      hi = Max16(hi, s.vmax[at - 2 * step + j * step]);
    }
    out[i] = Sample(UnsharpFinish(plan, acc, lo, hi));
  }
}

// A block of `count` output samples, one distinct weight at a time across the block, so the
// compiler vectorises the inner loops for whatever instruction set the unit is compiled for.
template <typename Sample>
void UnsharpHorizontalRows(const UnsharpPlan& plan, const UnsharpScratch& s, size_t count, uint8_t* outBytes) {
  Sample* out = reinterpret_cast<Sample*>(outBytes);
  const size_t base = size_t(plan.pad) * size_t(plan.spp);
  const size_t step = size_t(plan.spp);
  int32_t* acc = s.acc;
  int16_t* sum = s.sum;
  for (size_t i = 0; i < count; ++i) acc[i] = 0;
  for (int32_t t = 0; t < plan.termCount; ++t) {
    const UnsharpTerm& term = plan.terms[t];
    const int16_t* first = s.v + ptrdiff_t(base) + term.offsets[0];
    for (size_t i = 0; i < count; ++i) sum[i] = first[i];
    for (int32_t k = 1; k < term.count; ++k) {
      const int16_t* more = s.v + ptrdiff_t(base) + term.offsets[k];
      for (size_t i = 0; i < count; ++i) sum[i] = int16_t(sum[i] + more[i]);
    }
    const int32_t w = term.weight;
    for (size_t i = 0; i < count; ++i) acc[i] += w * int32_t(sum[i]);
  }
  const int16_t* lo0 = s.vmin + base - 2 * step;
  const int16_t* hi0 = s.vmax + base - 2 * step;
  for (size_t i = 0; i < count; ++i) {
    const int16_t lo =
        Min16(Min16(Min16(lo0[i], lo0[i + step]), Min16(lo0[i + 2 * step], lo0[i + 3 * step])), lo0[i + 4 * step]);
    const int16_t hi =
        Max16(Max16(Max16(hi0[i], hi0[i + step]), Max16(hi0[i + 2 * step], hi0[i + 3 * step])), hi0[i + 4 * step]);
    out[i] = Sample(UnsharpFinish(plan, acc[i], lo, hi));
  }
}

// The row block by block: the vertical pass over ring samples of type In, then `horizontal`
// (plan, scratch, count, out) for the block's output samples of type Out. False when a 16-bit
// sample does not repeat its byte (the output is then incomplete).
template <typename In, typename Out, typename Horizontal>
bool UnsharpBlocks(const UnsharpPlan& plan, const uint8_t* const* ring, const UnsharpScratch& s, uint8_t* outBytes,
                   Horizontal horizontal) {
  const size_t halo = 2 * size_t(plan.pad) * size_t(plan.spp);
  for (size_t first = 0; first < plan.outSamples; first += plan.blockSamples) {
    const size_t count = plan.outSamples - first < plan.blockSamples ? plan.outSamples - first : plan.blockSamples;
    if (!UnsharpVerticalPass<In>(plan, ring, first, count + halo, s)) return false;
    horizontal(plan, s, count, outBytes + first * sizeof(Out));
  }
  return true;
}

}  // namespace

#endif  // MAGNORA_UNSHARP_KERNELS
