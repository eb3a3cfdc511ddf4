// The detail stage's kernel for processors with AVX-512 (see tesselavx512.cpp).
#include "methods/tesselsimd.h"

// Not written yet: the AVX2 kernel serves.
TesselDetailSpanFn TesselAvx512DetailSpan() { return nullptr; }
