// The unsharp mask's row filter for processors with AVX2. Only this unit is compiled for AVX2
// (the pragma below); the caller checks the processor before it calls in here, so the program
// still runs on any x86-64. On other architectures the entry answers false and the portable
// filter runs.
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

#define MAGNORA_UNSHARP_KERNELS
#include "methods/unsharpkernels.h"
#include "methods/unsharpsimd.h"

bool UnsharpFilterRowAvx2(const UnsharpPlan& plan, const uint8_t* const* ring, bool wideRing, bool wideOut,
                          const UnsharpScratch& scratch, uint8_t* out) {
  using Vec = UnsharpVec256<false>;
  return UnsharpFilterRowSimd<Vec, Vec>(plan, ring, wideRing, wideOut, scratch, out);
}

#pragma GCC pop_options

#else

#include "methods/unsharpkernels.h"

bool UnsharpFilterRowAvx2(const UnsharpPlan&, const uint8_t* const*, bool, bool, const UnsharpScratch&, uint8_t*) {
  return false;
}

#endif
