/*
 * Defines Avx2Kernels to return null, so it provides no AVX2 kernel table.
 */
#include "methods/tesselxltiles.h"

namespace tesselxl {

const Kernels* Avx2Kernels() { return nullptr; }

}  // namespace tesselxl
