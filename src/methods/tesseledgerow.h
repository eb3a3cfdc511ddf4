// One row of the Tessel edge map, shared by the portable unit and the AVX2 and AVX-512 units
// (which include it after their instruction-set pragmas, so that the compiler vectorises the same
// loop for them). Only tesselkernels.cpp, tessel_avx2.cpp and tessel_avx512.cpp include this
// file; everything in it has internal linkage, so each unit keeps its own copy for its own
// instruction set.
#pragma once

#include <cstdint>

namespace {

// One edge row over the bytes [4, end) of three source rows. T is int32_t when the weights are
// small enough that no sum can overflow it (always with the method's settings), which lets the
// loop vectorise; int64_t otherwise. Both give the same bytes.
template <typename T>
void EdgeRow(const uint8_t* __restrict up, const uint8_t* __restrict mid, const uint8_t* __restrict down,
             uint8_t* __restrict out, int end, T gw, T lw, T h, T k) {
  const T limit = T(255) * 16384;
  for (int i = 4; i < end; ++i) {
    const T n = up[i], s = down[i], w = mid[i - 4], e = mid[i + 4], c = mid[i];
    const T nw = up[i - 4], ne = up[i + 4], sw = down[i - 4], se = down[i + 4];
    const T ns = n - s, we = w - e, d1 = nw - se, d2 = ne - sw;
    const T g = gw * ((ns < 0 ? -ns : ns) + (we < 0 ? -we : we)) + h * ((d1 < 0 ? -d1 : d1) + (d2 < 0 ? -d2 : d2));
    T l = lw * (n + s + w + e) + k * (nw + ne + sw + se) - 4 * (lw + k) * c;
    l = l < 0 ? -l : l;
    T v = g > l ? g : l;
    v = v < 0 ? 0 : (v > limit ? limit : v);
    out[i] = uint8_t(v >> 14);
  }
}

}  // namespace
