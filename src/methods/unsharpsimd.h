// The vectorised horizontal pass of the unsharp mask's byte filter, shared by the AVX2 and the
// AVX-512 units. Each unit includes this file after unsharpkernels.h (with
// MAGNORA_UNSHARP_KERNELS) and after its own instruction-set pragma; everything here has internal
// linkage, so each unit keeps its own copy for its own instruction set.
//
// The templates take a small vector type: the register, its number of 16-bit lanes and the few
// operations the pass needs (UnsharpVec256 here; the AVX-512 unit adds a 512-bit one). Lanes are
// interleaved and packed again within 128-bit quarters, the same at every width, so every width
// stores the samples in their order.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace {

// Sixteen 16-bit lanes in a 256-bit register. With Vnni (compiled for AVX-512 VNNI and VL) the
// multiply-adds accumulate in one instruction.
template <bool Vnni>
struct UnsharpVec256 {
  using V = __m256i;
  static constexpr size_t kLanes = 16;

  static V Zero() { return _mm256_setzero_si256(); }
  static V Load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static V Set16(int16_t x) { return _mm256_set1_epi16(x); }
  static V Set32(int32_t x) { return _mm256_set1_epi32(x); }
  static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
  static V Min16(V a, V b) { return _mm256_min_epi16(a, b); }
  static V Max16(V a, V b) { return _mm256_max_epi16(a, b); }
  static V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V MinU16(V a, V b) { return _mm256_min_epu16(a, b); }
  static V MaxU16(V a, V b) { return _mm256_max_epu16(a, b); }
  static V Shift12(V a) { return _mm256_srai_epi32(a, 12); }
  // 257 x, for 32-bit lanes and for 16-bit lanes of bytes.
  static V Times257x32(V a) { return _mm256_add_epi32(_mm256_slli_epi32(a, 8), a); }
  static V Times257x16(V a) { return _mm256_or_si256(_mm256_slli_epi16(a, 8), a); }
  static V UnpackLo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  static V UnpackHi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  // acc + the sums of adjacent products of 16-bit lanes of x and w.
  static V MulAdd(V acc, V x, V w) {
    if constexpr (Vnni)
      return _mm256_dpwssd_epi32(acc, x, w);
    else
      return _mm256_add_epi32(acc, _mm256_madd_epi16(x, w));
  }
  // High halves of unsigned 16-bit products.
  static V MulHiU16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  static V PackU32(V lo, V hi) { return _mm256_packus_epi32(lo, hi); }
  static void StoreWide(uint8_t* out, V packed) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed); }
  // 16-bit lanes of values below 256 as bytes.
  static void StoreBytes(uint8_t* out, V packed) {
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(packed, packed), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
  }
};

// The taps of one distinct weight, summed over one register of output samples.
template <typename Vec>
inline typename Vec::V UnsharpTermSum(const UnsharpTerm& term, const int16_t* at) {
  auto load = [at](int32_t offset) { return Vec::Load(at + offset); };
  const int32_t* o = term.offsets;
  switch (term.count) {
    case 1:
      return load(o[0]);
    case 2:
      return Vec::Add16(load(o[0]), load(o[1]));
    case 3:
      return Vec::Add16(Vec::Add16(load(o[0]), load(o[1])), load(o[2]));
    default:
      return Vec::Add16(Vec::Add16(load(o[0]), load(o[1])), Vec::Add16(load(o[2]), load(o[3])));
  }
}

// acc += the interleaved lanes of the sums a and b times their two weights in w.
template <typename Vec>
inline void UnsharpPairMulAdd(typename Vec::V a, typename Vec::V b, typename Vec::V w, typename Vec::V& accLo,
                              typename Vec::V& accHi) {
  accLo = Vec::MulAdd(accLo, Vec::UnpackLo16(a, b), w);
  accHi = Vec::MulAdd(accHi, Vec::UnpackHi16(a, b), w);
}

// The weighted sums of one register of output samples from the plan's list of distinct weights:
// two weights at a time through one multiply-add of interleaved 16-bit lanes.
template <typename Vec>
struct UnsharpListedTerms {
  const UnsharpPlan& plan;
  const int16_t* base;  // V_0 at the block's first output sample

  void operator()(size_t i, typename Vec::V& accLo, typename Vec::V& accHi) const {
    const int16_t* at = base + i;
    const typename Vec::V zero = Vec::Zero();
    accLo = accHi = zero;
    int32_t t = 0;
    for (; t + 1 < plan.termCount; t += 2)
      UnsharpPairMulAdd<Vec>(UnsharpTermSum<Vec>(plan.terms[t], at), UnsharpTermSum<Vec>(plan.terms[t + 1], at),
                             Vec::Set32(plan.pairWeights[t / 2]), accLo, accHi);
    if (t < plan.termCount)
      UnsharpPairMulAdd<Vec>(UnsharpTermSum<Vec>(plan.terms[t], at), zero, Vec::Set32(plan.pairWeights[t / 2]), accLo,
                             accHi);
  }
};

// The same sums with the kernel size and the samples per pixel known to the compiler: the terms
// unroll, every load is one of R + 1 row pointers plus a constant, and nothing is read from the
// list inside the loop. Term k is the k-th pair d <= e in the order the list is built.
constexpr int UnsharpTermD(int k, int r) {
  int d = 0;
  while (k > r - d) {
    k -= r - d + 1;
    ++d;
  }
  return d;
}
// The index of the first term with row distance d.
constexpr int UnsharpTermFirst(int d, int r) {
  int k = 0;
  for (int x = 0; x < d; ++x) k += r - x + 1;
  return k;
}
constexpr int UnsharpTermE(int k, int r) {
  return UnsharpTermD(k, r) + k - UnsharpTermFirst(UnsharpTermD(k, r), r);
}

template <typename Vec, int R, int Spp>
struct UnsharpFixedTerms {
  using V = typename Vec::V;
  static constexpr int kTerms = (R + 1) * (R + 2) / 2;
  const int16_t* rows[R + 1];  // V_d at the block's first output sample
  V weights[(kTerms + 1) / 2];

  UnsharpFixedTerms(const UnsharpPlan& plan, const int16_t* base) {
    for (int d = 0; d <= R; ++d) rows[d] = base + size_t(d) * plan.vStride;
    for (int p = 0; p < (kTerms + 1) / 2; ++p) weights[p] = Vec::Set32(plan.pairWeights[p]);
  }

  template <int K>
  V Term(size_t i) const {
    constexpr int d = UnsharpTermD(K, R), e = UnsharpTermE(K, R);
    auto load = [&](int row, int offset) { return Vec::Load(rows[row] + i + offset); };
    if constexpr (e == 0) {
      return load(0, 0);
    } else if constexpr (d == 0) {
      return Vec::Add16(Vec::Add16(load(0, -e * Spp), load(0, e * Spp)), load(e, 0));
    } else if constexpr (d == e) {
      return Vec::Add16(load(d, -d * Spp), load(d, d * Spp));
    } else {
      return Vec::Add16(Vec::Add16(load(d, -e * Spp), load(d, e * Spp)),
                        Vec::Add16(load(e, -d * Spp), load(e, d * Spp)));
    }
  }

  template <int P>
  void Pair(size_t i, V& accLo, V& accHi) const {
    V b = Vec::Zero();
    if constexpr (2 * P + 1 < kTerms) b = Term<2 * P + 1>(i);
    UnsharpPairMulAdd<Vec>(Term<2 * P>(i), b, weights[P], accLo, accHi);
  }

  template <size_t... P>
  void Pairs(size_t i, V& accLo, V& accHi, std::index_sequence<P...>) const {
    (Pair<int(P)>(i, accLo, accHi), ...);
  }

  void operator()(size_t i, V& accLo, V& accHi) const {
    accLo = accHi = Vec::Zero();
    Pairs(i, accLo, accHi, std::make_index_sequence<(kTerms + 1) / 2>());
  }
};

// Output samples from `i` on, one register at a time while a whole register fits before `count`:
// the weighted sums from `terms`, the local range, the limits. Answers where it stopped.
template <typename Vec, typename Sample, typename Terms>
size_t UnsharpHorizontalVectors(const UnsharpPlan& plan, const UnsharpScratch& s, size_t i, size_t count,
                                uint8_t* outBytes, const Terms& terms) {
  using V = typename Vec::V;
  const size_t base = size_t(plan.pad) * size_t(plan.spp);
  const size_t step = size_t(plan.spp);
  const V floorFactor = Vec::Set16(int16_t(uint16_t(16 * kUnsharpRangeFactor)));
  const V ceilFactor = Vec::Set16(int16_t(uint16_t(16 * kUnsharpScaleFactor)));
  const V maxValue = Vec::Set16(int16_t(uint16_t(plan.maxValue)));
  const bool wide = sizeof(Sample) == 2;
  for (; i + Vec::kLanes <= count; i += Vec::kLanes) {
    V accLo, accHi;
    terms(i, accLo, accHi);
    const int16_t* lo0 = s.vmin + base + i - 2 * step;
    const int16_t* hi0 = s.vmax + base + i - 2 * step;
    V lo = Vec::Load(lo0), hi = Vec::Load(hi0);
    for (size_t j = 1; j < 5; ++j) {
      lo = Vec::Min16(lo, Vec::Load(lo0 + j * step));
      hi = Vec::Max16(hi, Vec::Load(hi0 + j * step));
    }
    // 16-bit rows: the sum and the range in sample units, 257 times those of the bytes (the
    // bytes' range times 257 still fits 16 bits unsigned).
    if (wide) {
      accLo = Vec::Times257x32(accLo);
      accHi = Vec::Times257x32(accHi);
      lo = Vec::Times257x16(lo);
      hi = Vec::Times257x16(hi);
    }
    // The limits in sample units x: (3276 x) >> 12, and (3276 x + 820 M) >> 12 written as
    // x + (820 (M - x)) >> 12; both are high halves of 16-bit products (52416 = 16 x 3276,
    // 13120 = 16 x 820), exact for every x from 0 to M.
    const V floorValue = Vec::MulHiU16(lo, floorFactor);
    const V ceilValue = Vec::Add16(hi, Vec::MulHiU16(Vec::Sub16(maxValue, hi), ceilFactor));
    // Packing the sums back with unsigned saturation restores the sample order; the limits lie
    // within 0 ... M, so limiting the saturated values gives the same result.
    const V packed =
        Vec::MinU16(Vec::MaxU16(Vec::PackU32(Vec::Shift12(accLo), Vec::Shift12(accHi)), floorValue), ceilValue);
    if (wide)
      Vec::StoreWide(outBytes + i * 2, packed);
    else
      Vec::StoreBytes(outBytes + i, packed);
  }
  return i;
}

// A block of `count` output samples: registers of Wide, then one of Narrow where it fits, then
// sample by sample. `makeTerms(Vec())` gives the weighted sums for registers of Vec.
template <typename Wide, typename Narrow, typename Sample, typename MakeTerms>
void UnsharpHorizontalSimd(const UnsharpPlan& plan, const UnsharpScratch& s, size_t count, uint8_t* out,
                           MakeTerms makeTerms) {
  size_t i = UnsharpHorizontalVectors<Wide, Sample>(plan, s, 0, count, out, makeTerms(Wide()));
  if constexpr (!std::is_same<Wide, Narrow>::value) {
    if (count - i >= Narrow::kLanes)
      i = UnsharpHorizontalVectors<Narrow, Sample>(plan, s, i, count, out, makeTerms(Narrow()));
  }
  UnsharpHorizontalScalar<Sample>(plan, s, i, count, out);
}

// The row with the fixed terms for kernel half-size R and Spp samples per pixel.
template <typename Wide, typename Narrow, typename In, typename Sample, int R, int Spp>
bool UnsharpFilterFixed(const UnsharpPlan& plan, const uint8_t* const* ring, const UnsharpScratch& s, uint8_t* out) {
  return UnsharpBlocks<In, Sample>(
      plan, ring, s, out, [](const UnsharpPlan& p, const UnsharpScratch& sc, size_t count, uint8_t* o) {
        const int16_t* base = sc.v + size_t(p.pad) * Spp;
        UnsharpHorizontalSimd<Wide, Narrow, Sample>(
            p, sc, count, o, [&](auto vec) { return UnsharpFixedTerms<decltype(vec), R, Spp>(p, base); });
      });
}

template <typename Wide, typename Narrow, typename In, typename Sample>
bool UnsharpFilterListed(const UnsharpPlan& plan, const uint8_t* const* ring, const UnsharpScratch& s, uint8_t* out) {
  return UnsharpBlocks<In, Sample>(plan, ring, s, out,
                                   [](const UnsharpPlan& p, const UnsharpScratch& sc, size_t count, uint8_t* o) {
                                     const int16_t* base = sc.v + size_t(p.pad) * size_t(p.spp);
                                     UnsharpHorizontalSimd<Wide, Narrow, Sample>(p, sc, count, o, [&](auto vec) {
                                       return UnsharpListedTerms<decltype(vec)>{p, base};
                                     });
                                   });
}

// Kernel half-sizes 1 ... 5 (the presets' radii) with RGB and four-sample pixels get the fixed
// terms, everything else the listed ones.
template <typename Wide, typename Narrow, typename In, typename Sample>
bool UnsharpFilterRowSimdT(const UnsharpPlan& plan, const uint8_t* const* ring, const UnsharpScratch& s, uint8_t* out) {
  using Filter = bool (*)(const UnsharpPlan&, const uint8_t* const*, const UnsharpScratch&, uint8_t*);
  static const Filter rgb[5] = {
      UnsharpFilterFixed<Wide, Narrow, In, Sample, 1, 3>, UnsharpFilterFixed<Wide, Narrow, In, Sample, 2, 3>,
      UnsharpFilterFixed<Wide, Narrow, In, Sample, 3, 3>, UnsharpFilterFixed<Wide, Narrow, In, Sample, 4, 3>,
      UnsharpFilterFixed<Wide, Narrow, In, Sample, 5, 3>};
  static const Filter four[5] = {
      UnsharpFilterFixed<Wide, Narrow, In, Sample, 1, 4>, UnsharpFilterFixed<Wide, Narrow, In, Sample, 2, 4>,
      UnsharpFilterFixed<Wide, Narrow, In, Sample, 3, 4>, UnsharpFilterFixed<Wide, Narrow, In, Sample, 4, 4>,
      UnsharpFilterFixed<Wide, Narrow, In, Sample, 5, 4>};
  if (plan.r >= 1 && plan.r <= 5 && plan.spp == 3) return rgb[plan.r - 1](plan, ring, s, out);
  if (plan.r >= 1 && plan.r <= 5 && plan.spp == 4) return four[plan.r - 1](plan, ring, s, out);
  return UnsharpFilterListed<Wide, Narrow, In, Sample>(plan, ring, s, out);
}

// The whole row filter of a unit (see UnsharpFilterRowAvx2).
template <typename Wide, typename Narrow>
bool UnsharpFilterRowSimd(const UnsharpPlan& plan, const uint8_t* const* ring, bool wideRing, bool wideOut,
                          const UnsharpScratch& scratch, uint8_t* out) {
  if (wideRing) return UnsharpFilterRowSimdT<Wide, Narrow, uint16_t, uint16_t>(plan, ring, scratch, out);
  if (wideOut) return UnsharpFilterRowSimdT<Wide, Narrow, uint8_t, uint16_t>(plan, ring, scratch, out);
  return UnsharpFilterRowSimdT<Wide, Narrow, uint8_t, uint8_t>(plan, ring, scratch, out);
}

}  // namespace
