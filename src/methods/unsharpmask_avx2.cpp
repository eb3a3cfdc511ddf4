// The unsharp mask's row filter for processors with AVX2. Only this unit is compiled for AVX2
// (the pragma below); the caller checks the processor before it calls in here, so the program
// still runs on any x86-64. On other architectures the entry answers false and the portable
// filter runs.
#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

#define MAGNORA_UNSHARP_KERNELS
#include "methods/unsharpkernels.h"

namespace {

// The taps of one distinct weight, summed over 16 output samples.
inline __m256i TermSum(const UnsharpTerm& term, const int16_t* at) {
  auto load = [at](int32_t offset) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + offset)); };
  const int32_t* o = term.offsets;
  switch (term.count) {
    case 1:
      return load(o[0]);
    case 2:
      return _mm256_add_epi16(load(o[0]), load(o[1]));
    case 3:
      return _mm256_add_epi16(_mm256_add_epi16(load(o[0]), load(o[1])), load(o[2]));
    default:
      return _mm256_add_epi16(_mm256_add_epi16(load(o[0]), load(o[1])), _mm256_add_epi16(load(o[2]), load(o[3])));
  }
}

inline __m256i Load16(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Products of 16 unsigned 16-bit lanes with a constant below 65536, widened to 32 bits in the
// order of unpacklo/unpackhi.
inline void Multiply16(__m256i x, __m256i k, __m256i& productLo, __m256i& productHi) {
  const __m256i low = _mm256_mullo_epi16(x, k), high = _mm256_mulhi_epu16(x, k);
  productLo = _mm256_unpacklo_epi16(low, high);
  productHi = _mm256_unpackhi_epi16(low, high);
}

// The weighted sums of 16 output samples from the plan's list of distinct weights: two weights
// at a time through one multiply-add of interleaved 16-bit lanes.
struct ListedTerms {
  const UnsharpPlan& plan;
  const int16_t* base;  // V_0 at the block's first output sample

  void operator()(size_t i, __m256i& accLo, __m256i& accHi) const {
    const int16_t* at = base + i;
    const __m256i zero = _mm256_setzero_si256();
    accLo = accHi = zero;
    int32_t t = 0;
    for (; t + 1 < plan.termCount; t += 2) {
      const __m256i a = TermSum(plan.terms[t], at);
      const __m256i b = TermSum(plan.terms[t + 1], at);
      const __m256i w = _mm256_set1_epi32(plan.pairWeights[t / 2]);
      accLo = _mm256_add_epi32(accLo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
      accHi = _mm256_add_epi32(accHi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
    }
    if (t < plan.termCount) {
      const __m256i a = TermSum(plan.terms[t], at);
      const __m256i w = _mm256_set1_epi32(plan.pairWeights[t / 2]);
      accLo = _mm256_add_epi32(accLo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, zero), w));
      accHi = _mm256_add_epi32(accHi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, zero), w));
    }
  }
};

// The same sums with the kernel size and the samples per pixel known to the compiler: the terms
// unroll, every load is one of R + 1 row pointers plus a constant, and nothing is read from the
// list inside the loop. Term k is the k-th pair d <= e in the order the list is built.
constexpr int TermD(int k, int r) {
  int d = 0;
  while (k > r - d) {
    k -= r - d + 1;
    ++d;
  }
  return d;
}
// The index of the first term with row distance d.
constexpr int TermFirst(int d, int r) {
  int k = 0;
  for (int x = 0; x < d; ++x) k += r - x + 1;
  return k;
}
constexpr int TermE(int k, int r) { return TermD(k, r) + k - TermFirst(TermD(k, r), r); }

template <int R, int Spp>
struct FixedTerms {
  static constexpr int kTerms = (R + 1) * (R + 2) / 2;
  const int16_t* rows[R + 1];  // V_d at the block's first output sample
  __m256i weights[(kTerms + 1) / 2];

  FixedTerms(const UnsharpPlan& plan, const int16_t* base) {
    for (int d = 0; d <= R; ++d) rows[d] = base + size_t(d) * plan.vStride;
    for (int p = 0; p < (kTerms + 1) / 2; ++p) weights[p] = _mm256_set1_epi32(plan.pairWeights[p]);
  }

  template <int K>
  __m256i Term(size_t i) const {
    constexpr int d = TermD(K, R), e = TermE(K, R);
    auto load = [&](int row, int offset) { return Load16(rows[row] + i + offset); };
    if constexpr (e == 0) {
      return load(0, 0);
    } else if constexpr (d == 0) {
      return _mm256_add_epi16(_mm256_add_epi16(load(0, -e * Spp), load(0, e * Spp)), load(e, 0));
    } else if constexpr (d == e) {
      return _mm256_add_epi16(load(d, -d * Spp), load(d, d * Spp));
    } else {
      return _mm256_add_epi16(_mm256_add_epi16(load(d, -e * Spp), load(d, e * Spp)),
                              _mm256_add_epi16(load(e, -d * Spp), load(e, d * Spp)));
    }
  }

  template <int P>
  void Pair(size_t i, __m256i& accLo, __m256i& accHi) const {
    const __m256i a = Term<2 * P>(i);
    __m256i b = _mm256_setzero_si256();
    if constexpr (2 * P + 1 < kTerms) b = Term<2 * P + 1>(i);
    accLo = _mm256_add_epi32(accLo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights[P]));
    accHi = _mm256_add_epi32(accHi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights[P]));
  }

  template <size_t... P>
  void Pairs(size_t i, __m256i& accLo, __m256i& accHi, std::index_sequence<P...>) const {
    (Pair<int(P)>(i, accLo, accHi), ...);
  }

  void operator()(size_t i, __m256i& accLo, __m256i& accHi) const {
    accLo = accHi = _mm256_setzero_si256();
    Pairs(i, accLo, accHi, std::make_index_sequence<(kTerms + 1) / 2>());
  }
};

// Sixteen output samples at a time: the weighted sums from `terms`, the local range, the limits.
template <typename Sample, typename Terms>
void HorizontalAvx2(const UnsharpPlan& plan, const UnsharpScratch& s, size_t count, uint8_t* outBytes,
                    const Terms& terms) {
  const size_t base = size_t(plan.pad) * size_t(plan.spp);
  const size_t step = size_t(plan.spp);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i rangeFactor = _mm256_set1_epi16(int16_t(kUnsharpRangeFactor));
  const __m256i ceilAdd = _mm256_set1_epi32(kUnsharpScaleFactor * plan.maxValue);
  const bool wide = sizeof(Sample) == 2;
  (void)zero;
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m256i accLo, accHi;
    terms(i, accLo, accHi);
    const int16_t* lo0 = s.vmin + base + i - 2 * step;
    const int16_t* hi0 = s.vmax + base + i - 2 * step;
    __m256i lo = Load16(lo0), hi = Load16(hi0);
    for (size_t j = 1; j < 5; ++j) {
      lo = _mm256_min_epi16(lo, Load16(lo0 + j * step));
      hi = _mm256_max_epi16(hi, Load16(hi0 + j * step));
    }
    // 16-bit rows: the sum and the range in sample units, 257 times those of the bytes (the
    // bytes' range times 257 still fits 16 bits unsigned).
    if (wide) {
      accLo = _mm256_add_epi32(_mm256_slli_epi32(accLo, 8), accLo);
      accHi = _mm256_add_epi32(_mm256_slli_epi32(accHi, 8), accHi);
      lo = _mm256_or_si256(_mm256_slli_epi16(lo, 8), lo);
      hi = _mm256_or_si256(_mm256_slli_epi16(hi, 8), hi);
    }
    __m256i floorLo, floorHi, ceilLo, ceilHi;
    Multiply16(lo, rangeFactor, floorLo, floorHi);
    Multiply16(hi, rangeFactor, ceilLo, ceilHi);
    auto finish = [&](__m256i acc, __m256i floorProduct, __m256i ceilProduct) {
      const __m256i v = _mm256_srai_epi32(acc, 12);
      const __m256i floorValue = _mm256_srai_epi32(floorProduct, 12);
      const __m256i ceilValue = _mm256_srai_epi32(_mm256_add_epi32(ceilProduct, ceilAdd), 12);
      return _mm256_min_epi32(_mm256_max_epi32(v, floorValue), ceilValue);
    };
    // Interleaving within 128-bit halves and packing back with saturation restore the sample
    // order; the range limits keep every value inside the sample range, so the saturation never
    // changes a value.
    const __m256i packed = _mm256_packus_epi32(finish(accLo, floorLo, ceilLo), finish(accHi, floorHi, ceilHi));
    if (wide) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(outBytes + i * 2), packed);
    } else {
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(packed, packed), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(outBytes + i), _mm256_castsi256_si128(bytes));
    }
  }
  UnsharpHorizontalScalar<Sample>(plan, s, i, count, outBytes);
}

// The row with the fixed terms for kernel half-size R and Spp samples per pixel.
template <typename In, typename Sample, int R, int Spp>
bool FilterFixed(const UnsharpPlan& plan, const uint8_t* const* ring, const UnsharpScratch& s, uint8_t* out) {
  return UnsharpBlocks<In, Sample>(plan, ring, s, out,
                               [](const UnsharpPlan& p, const UnsharpScratch& sc, size_t count, uint8_t* o) {
                                 const FixedTerms<R, Spp> terms(p, sc.v + size_t(p.pad) * Spp);
                                 HorizontalAvx2<Sample>(p, sc, count, o, terms);
                               });
}

template <typename In, typename Sample>
bool FilterListed(const UnsharpPlan& plan, const uint8_t* const* ring, const UnsharpScratch& s, uint8_t* out) {
  return UnsharpBlocks<In, Sample>(plan, ring, s, out,
                               [](const UnsharpPlan& p, const UnsharpScratch& sc, size_t count, uint8_t* o) {
                                 const ListedTerms terms{p, sc.v + size_t(p.pad) * size_t(p.spp)};
                                 HorizontalAvx2<Sample>(p, sc, count, o, terms);
                               });
}

// Kernel half-sizes 1 ... 5 (the presets' radii) with RGB and four-sample pixels get the fixed
// terms, everything else the listed ones.
template <typename In, typename Sample>
bool FilterRow(const UnsharpPlan& plan, const uint8_t* const* ring, const UnsharpScratch& s, uint8_t* out) {
  using Filter = bool (*)(const UnsharpPlan&, const uint8_t* const*, const UnsharpScratch&, uint8_t*);
  static const Filter rgb[5] = {FilterFixed<In, Sample, 1, 3>, FilterFixed<In, Sample, 2, 3>,
                                FilterFixed<In, Sample, 3, 3>, FilterFixed<In, Sample, 4, 3>,
                                FilterFixed<In, Sample, 5, 3>};
  static const Filter four[5] = {FilterFixed<In, Sample, 1, 4>, FilterFixed<In, Sample, 2, 4>,
                                 FilterFixed<In, Sample, 3, 4>, FilterFixed<In, Sample, 4, 4>,
                                 FilterFixed<In, Sample, 5, 4>};
  if (plan.r >= 1 && plan.r <= 5 && plan.spp == 3) return rgb[plan.r - 1](plan, ring, s, out);
  if (plan.r >= 1 && plan.r <= 5 && plan.spp == 4) return four[plan.r - 1](plan, ring, s, out);
  return FilterListed<In, Sample>(plan, ring, s, out);
}

}  // namespace

bool UnsharpFilterRowAvx2(const UnsharpPlan& plan, const uint8_t* const* ring, bool wideRing, bool wideOut,
                          const UnsharpScratch& scratch, uint8_t* out) {
  if (wideRing) return FilterRow<uint16_t, uint16_t>(plan, ring, scratch, out);
  if (wideOut) return FilterRow<uint8_t, uint16_t>(plan, ring, scratch, out);
  return FilterRow<uint8_t, uint8_t>(plan, ring, scratch, out);
}

#pragma GCC pop_options

#else

#include "methods/unsharpkernels.h"

bool UnsharpFilterRowAvx2(const UnsharpPlan&, const uint8_t* const*, bool, bool, const UnsharpScratch&, uint8_t*) {
  return false;
}

#endif
