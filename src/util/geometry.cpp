#include "util/geometry.h"

namespace {

// The overlap of two rectangles of any number type; empty (all zero) unless each one's left
// edge lies left of the other's right edge, and likewise vertically.
template <class Rect>
Rect IntersectRects(const Rect& a, const Rect& b) {
  // Edges in a wider type, so that integer rectangles near the limits do not overflow.
  using Wide = decltype(a.x + 0LL);
  Wide aRight = Wide(a.x) + a.width, bRight = Wide(b.x) + b.width;
  Wide aBottom = Wide(a.y) + a.height, bBottom = Wide(b.y) + b.height;
  if (a.x < bRight && b.x < aRight && a.y < bBottom && b.y < aBottom) {
    Wide left = a.x > b.x ? a.x : b.x;
    Wide top = a.y > b.y ? a.y : b.y;
    Wide right = aRight < bRight ? aRight : bRight;
    Wide bottom = aBottom < bBottom ? aBottom : bBottom;
    using Value = decltype(a.x);
    return Rect(Value(left), Value(top), Value(right - left), Value(bottom - top));
  }
  return Rect(0, 0, 0, 0);
}

}  // namespace

IntRect Intersect(const IntRect& a, const IntRect& b) {
  return IntersectRects(a, b);
}

FloatRect Intersect(const FloatRect& a, const FloatRect& b) {
  return IntersectRects(a, b);
}

IntRect& Inflate(IntRect& r, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  r.x -= left;
  r.y -= top;
  r.width += left + right;
  r.height += top + bottom;
  return r;
}

IntPoint ToIntPoint(const FloatPoint& p) {
  return IntPoint(int32_t(p.x), int32_t(p.y));
}

FloatRect ToFloatRect(const DoubleRect& r) {
  return FloatRect(float(r.x), float(r.y), float(r.width), float(r.height));
}

DoubleRect ToDoubleRect(const FloatRect& r) {
  return DoubleRect(r.x, r.y, r.width, r.height);
}

bool operator==(const IntRect& a, const IntRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool operator!=(const IntRect& a, const IntRect& b) {
  return !(a == b);
}
