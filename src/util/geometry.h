// Small geometry value types. A point type also serves as a size (x = width, y = height).
#pragma once

#include <cstdint>

struct IntPoint {
  int32_t x = 0, y = 0;
  IntPoint() = default;
  IntPoint(int32_t x_, int32_t y_) : x(x_), y(y_) {}
};

struct FloatPoint {
  float x = 0, y = 0;
  FloatPoint() = default;
  FloatPoint(float x_, float y_) : x(x_), y(y_) {}
};

struct DoublePoint {
  double x = 0, y = 0;
  DoublePoint() = default;
  DoublePoint(double x_, double y_) : x(x_), y(y_) {}
};

typedef IntPoint IntSize;
typedef FloatPoint FloatSize;
typedef DoublePoint DoubleSize;

struct IntRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  IntRect() = default;
  IntRect(int32_t x_, int32_t y_, int32_t w, int32_t h) : x(x_), y(y_), width(w), height(h) {}
};

// A rectangle made without values is (0, 0, -1, -1): a negative width marks it as not yet set.
struct FloatRect {
  float x = 0, y = 0, width = -1, height = -1;
  FloatRect() = default;
  FloatRect(float x_, float y_, float w, float h) : x(x_), y(y_), width(w), height(h) {}
};

struct DoubleRect {
  double x = 0, y = 0, width = -1, height = -1;
  DoubleRect() = default;
  DoubleRect(double x_, double y_, double w, double h) : x(x_), y(y_), width(w), height(h) {}
};

// The overlap of two rectangles, or (0, 0, 0, 0) when they do not overlap (touching edges
// do not overlap).
IntRect Intersect(const IntRect& a, const IntRect& b);
FloatRect Intersect(const FloatRect& a, const FloatRect& b);

// Grows the rectangle by the given margins on each side (negative margins shrink it).
IntRect& Inflate(IntRect& r, int32_t left, int32_t top, int32_t right, int32_t bottom);

// FloatPoint to IntPoint truncates toward zero.
IntPoint ToIntPoint(const FloatPoint& p);
FloatRect ToFloatRect(const DoubleRect& r);
DoubleRect ToDoubleRect(const FloatRect& r);

bool operator==(const IntRect& a, const IntRect& b);
bool operator!=(const IntRect& a, const IntRect& b);
