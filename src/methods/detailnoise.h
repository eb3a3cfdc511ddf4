// The gradient noise of one detail level at a register of output columns, shared by the AVX2
// and the AVX-512 detail kernels. Each unit includes this file after its instruction-set pragma
// and passes its own small vector type (the register and the few operations used); everything
// here has internal linkage, so each unit keeps its own copy for its own instruction set.
#pragma once

#include <cstdint>

namespace {

// The noise of each lane's pixel, as the plain code's GradientNoise: fx and sx are the pixels'
// fractions along x and their smooth steps, fy and sy the row's along y, g00 ... g11 the
// gradients of the corners (cell x, row y) ... (x + 1, y + 1) as 16-bit pairs (gx low, gy high).
// Every product (p x q) >> 14 is a 16-bit multiply-add of which one operand's high half is 0:
// fx x gx takes fx (below 2^14) as it is and fy x gy takes fy << 16; a and b (-16384 ... -1)
// have their high halves cleared; smooth steps and the corner weights (0 ... 16384) and
// 16384 - fx or fy are as they are; the dot products stay within +-23171 (gradients are unit
// vectors).
template <typename Vec>
inline typename Vec::V DetailNoise(typename Vec::V fx, typename Vec::V sx, int32_t fy, int32_t syRow,
                                   typename Vec::V g00, typename Vec::V g10, typename Vec::V g01, typename Vec::V g11) {
  using V = typename Vec::V;
  const V one14 = Vec::Set1(16384);
  const V fyHigh = Vec::Set1(int32_t(uint32_t(fy) << 16));
  const V bHigh = Vec::Set1(int32_t(uint32_t(fy - 16384) << 16));
  const V bLow = Vec::Set1((fy - 16384) & 0xffff);
  const V na = Vec::Sub(one14, fx);
  const V aLow = Vec::And(Vec::Sub(fx, one14), Vec::Set1(0xffff));
  const V nb = Vec::Set1(16384 - fy), sy = Vec::Set1(syRow);
  const V t00 = Vec::Mul14(Vec::Add(Vec::Mul14(fx, g00), Vec::Mul14(fyHigh, g00)), Vec::Mul14(aLow, bLow));
  const V t10 = Vec::Mul14(Vec::Add(Vec::Mul14(aLow, g10), Vec::Mul14(fyHigh, g10)), Vec::Mul14(nb, sx));
  const V t01 = Vec::Mul14(Vec::Add(Vec::Mul14(fx, g01), Vec::Mul14(bHigh, g01)), Vec::Mul14(na, sy));
  const V t11 = Vec::Mul14(Vec::Add(Vec::Mul14(aLow, g11), Vec::Mul14(bHigh, g11)), Vec::Mul14(sx, sy));
  return Vec::Add(Vec::Add(t00, t10), Vec::Add(t01, t11));
}

}  // namespace
