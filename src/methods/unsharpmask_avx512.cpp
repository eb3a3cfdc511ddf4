// The unsharp mask's row filter for processors with AVX-512 (F, BW, VL, DQ, VBMI) and VNNI: the
// AVX2 filter's code with 512-bit registers, whose multiply-adds accumulate in one instruction,
// and the packing of four-byte pixels into three-byte ones by one byte permutation. Only
// this unit is compiled for AVX-512 (the pragma below); the post-process calls in here only at
// the AVX-512 level (util/simdlevel.h). On other architectures the entry answers false.
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
// GCC 12 warns of the placeholder operands inside its own AVX-512 intrinsics (the "undefined"
// registers of unmasked forms); the warning points into the intrinsics header, so it is switched
// off before that header.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl,avx512dq,avx512vnni,avx512vbmi")

#define MAGNORA_UNSHARP_KERNELS
#include "methods/unsharpkernels.h"
#include "methods/unsharpsimd.h"

namespace {

// Thirty-two 16-bit lanes in a 512-bit register (see UnsharpVec256).
struct UnsharpVec512 {
  using V = __m512i;
  static constexpr size_t kLanes = 32;

  static V Zero() { return _mm512_setzero_si512(); }
  static V Load(const int16_t* p) { return _mm512_loadu_si512(p); }
  static V Set16(int16_t x) { return _mm512_set1_epi16(x); }
  static V Set32(int32_t x) { return _mm512_set1_epi32(x); }
  static V Add16(V a, V b) { return _mm512_add_epi16(a, b); }
  static V Min16(V a, V b) { return _mm512_min_epi16(a, b); }
  static V Max16(V a, V b) { return _mm512_max_epi16(a, b); }
  static V Sub16(V a, V b) { return _mm512_sub_epi16(a, b); }
  static V MinU16(V a, V b) { return _mm512_min_epu16(a, b); }
  static V MaxU16(V a, V b) { return _mm512_max_epu16(a, b); }
  static V Shift12(V a) { return _mm512_srai_epi32(a, 12); }
  static V Times257x32(V a) { return _mm512_add_epi32(_mm512_slli_epi32(a, 8), a); }
  static V Times257x16(V a) { return _mm512_or_si512(_mm512_slli_epi16(a, 8), a); }
  static V UnpackLo16(V a, V b) { return _mm512_unpacklo_epi16(a, b); }
  static V UnpackHi16(V a, V b) { return _mm512_unpackhi_epi16(a, b); }
  static V MulAdd(V acc, V x, V w) { return _mm512_dpwssd_epi32(acc, x, w); }
  static V MulHiU16(V a, V b) { return _mm512_mulhi_epu16(a, b); }
  static V PackU32(V lo, V hi) { return _mm512_packus_epi32(lo, hi); }
  static void StoreWide(uint8_t* out, V packed) { _mm512_storeu_si512(out, packed); }
  static void StoreBytes(uint8_t* out, V packed) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi16_epi8(packed));
  }
};

}  // namespace

bool UnsharpFilterRowAvx512(const UnsharpPlan& plan, const uint8_t* const* ring, bool wideRing, bool wideOut,
                            const UnsharpScratch& scratch, uint8_t* out) {
  return UnsharpFilterRowSimd<UnsharpVec512, UnsharpVec256<true>>(plan, ring, wideRing, wideOut, scratch, out);
}

void UnsharpPackRgbAvx512(const uint8_t* in, uint8_t* out, size_t count) {
  // Sixteen pixels at a time: one byte permutation packs their 48 colour bytes.
  alignas(64) uint8_t pick[64] = {};
  for (int i = 0; i < 48; ++i) pick[i] = uint8_t(i / 3 * 4 + i % 3);
  const __m512i order = _mm512_load_si512(pick);
  const __mmask64 bytes48 = (uint64_t(1) << 48) - 1;
  size_t i = 0;
  for (; i + 16 <= count; i += 16)
    _mm512_mask_storeu_epi8(out + 3 * i, bytes48, _mm512_permutexvar_epi8(order, _mm512_loadu_si512(in + 4 * i)));
  UnsharpPackPixels<uint8_t>(in + 4 * i, 4, out + 3 * i, count - i, 3);
}

#pragma GCC pop_options

#else

#include "methods/unsharpkernels.h"

bool UnsharpFilterRowAvx512(const UnsharpPlan&, const uint8_t* const*, bool, bool, const UnsharpScratch&, uint8_t*) {
  return false;
}

void UnsharpPackRgbAvx512(const uint8_t*, uint8_t*, size_t) {}

#endif
