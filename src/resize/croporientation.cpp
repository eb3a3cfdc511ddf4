/*
 * Keeps a crop and orientation in two agreeing forms, relative and pixel, and maps between the
 * oriented view and the stored image. Reset gives the whole image. SetCrop and SetPixelCrop each
 * set one form and derive the other from it. SetExifOrientation and AddRotation set the mirror
 * flag and the turn. ViewToStored and ViewRectToCrop both undo the turn first and the mirror
 * second, the reverse of how the view is built, so they agree with each other and with
 * GetCroppedSize.
 */
#include "resize/croporientation.h"

#include <algorithm>
#include <cmath>

namespace {

// Relative value x side + 0.5, truncated, kept within 0 ... side.
int32_t ToPixels(float relative, uint32_t side) {
  // Computed in double. The negated test sends NaN and negatives to 0. Example: 0.25 of a side of
  // 1001 gives 250.25 + 0.5 = 250.75, which truncates to 250.
  const double v = double(relative) * side + 0.5;
  if (!(v > 0)) return 0;
  return v >= double(side) ? int32_t(side) : int32_t(v);
}

float Clamp01(float v) {
  // Written as comparisons so that NaN fails the first test and becomes 0.
  return v > 0 ? (v < 1 ? v : 1) : 0;
}

}  // namespace

void CropOrientation::Reset(uint32_t width, uint32_t height) {
  fullWidth = width;
  fullHeight = height;
  crop = FloatRect(0, 0, 1, 1);
  pixelCrop = IntRect(0, 0, int32_t(width), int32_t(height));
  mirrored = false;
  rotation = 0;
}

void CropOrientation::SetExifOrientation(int orientation) {
  // The view is the stored picture mirrored first, then turned clockwise: 2 is a mirror, 4 a
  // vertical flip (mirror and half turn), 5 the transpose (mirror and three quarters), 7 the
  // transverse (mirror and a quarter); 3, 6 and 8 are plain turns.
  static const struct {
    bool mirrored;
    float rotation;
  } kViews[9] = {{false, 0},  {false, 0},  {true, 0},  {false, 180}, {true, 180},
                 {true, 270}, {false, 90}, {true, 90}, {false, 270}};
  // Values outside 1 ... 8 fall back to entry 1, so entry 0 is never read; it only pads the table
  // so that orientation numbers index it directly.
  const int i = orientation >= 1 && orientation <= 8 ? orientation : 1;
  mirrored = kViews[i].mirrored;
  rotation = kViews[i].rotation;
}

void CropOrientation::SetCrop(const FloatRect& relative) {
  FloatRect r;
  r.x = Clamp01(relative.x);
  r.y = Clamp01(relative.y);
  // Width is cut so that x + width stays at most 1: x 0.75 with width 0.5 keeps a width of 0.25.
  r.width = std::min(Clamp01(relative.width), 1 - r.x);
  r.height = std::min(Clamp01(relative.height), 1 - r.y);
  crop = r;
  IntRect p(ToPixels(r.x, fullWidth), ToPixels(r.y, fullHeight), ToPixels(r.width, fullWidth),
            ToPixels(r.height, fullHeight));
  // Rounding may push the rectangle past the image or make it empty: keep at least one pixel,
  // wholly inside.
  if (fullWidth) {
    // This block is skipped for a zero side, and the pixel crop then stays zero wide.
    p.width = std::max(p.width, 1);
    // Example: side 10, x 0.95 and width 0.05 round to x 10 and width 1; x is pulled back to 9.
    p.x = std::min(p.x, int32_t(fullWidth) - p.width);
  }
  if (fullHeight) {
    p.height = std::max(p.height, 1);
    p.y = std::min(p.y, int32_t(fullHeight) - p.height);
  }
  pixelCrop = p;
}

void CropOrientation::SetPixelCrop(const IntRect& pixels) {
  const int32_t w = int32_t(fullWidth), h = int32_t(fullHeight);
  IntRect p;
  // x is clamped first so that the width limit w - p.x is at least 1. Example: width 100, x 120
  // and width 50 become x 99 and width 1.
  p.x = std::max(0, std::min(pixels.x, w - 1));
  p.y = std::max(0, std::min(pixels.y, h - 1));
  p.width = std::max(1, std::min(pixels.width, w - p.x));
  p.height = std::max(1, std::min(pixels.height, h - p.y));
  pixelCrop = p;
  // For a zero side the relative crop is left as it was, which avoids a division by zero.
  if (w > 0 && h > 0) crop = FloatRect(float(p.x) / w, float(p.y) / h, float(p.width) / w, float(p.height) / h);
}

void CropOrientation::AddRotation(float degrees) {
  // floor(x + 0.5) rounds halves up: 270 + 135 = 405 is 4.5 quarters, which rounds to 5 quarters,
  // 450 degrees, reduced to 90.
  double quarters = std::floor((double(rotation) + degrees) / 90.0 + 0.5);
  double r = std::fmod(quarters * 90.0, 360.0);
  // fmod keeps the sign of its first argument, so 0 - 90 gives -90, which is moved to 270.
  if (r < 0) r += 360.0;
  rotation = float(r);
}

int CropOrientation::Quarter() const {
  // & 3 keeps the result in 0 ... 3 for 360 or for negative angles, since in two's complement -1 &
  // 3 is 3.
  return int(std::floor(rotation / 90.0f + 0.5f)) & 3;
}

IntSize CropOrientation::GetCroppedSize() const {
  return IsQuarterTurn() ? IntSize(pixelCrop.height, pixelCrop.width) : IntSize(pixelCrop.width, pixelCrop.height);
}

void CropOrientation::ViewToStored(int32_t vx, int32_t vy, int32_t& sx, int32_t& sy, int32_t& dx, int32_t& dy) const {
  const int32_t cw = pixelCrop.width, ch = pixelCrop.height;
  // Position (mx, my) in the mirrored crop and its step as vx grows.
  int32_t mx, my, mdx, mdy;
  // Each case inverts a clockwise turn. Example: for a 4 x 3 crop at quarter 1, view (0, 0) comes
  // from crop (0, 2), and moving right in the view moves up in the crop (mdy -1).
  switch (Quarter()) {
    default:
      mx = vx, my = vy, mdx = 1, mdy = 0;
      break;
    case 1:
      mx = vy, my = ch - 1 - vx, mdx = 0, mdy = -1;
      break;
    case 2:
      mx = cw - 1 - vx, my = ch - 1 - vy, mdx = -1, mdy = 0;
      break;
    case 3:
      mx = cw - 1 - vy, my = vx, mdx = 0, mdy = 1;
      break;
  }
  // The mirror is undone last because it is applied first when the view is built; it reflects only
  // x, so the x step changes sign as well.
  if (mirrored) {
    mx = cw - 1 - mx;
    mdx = -mdx;
  }
  sx = pixelCrop.x + mx;
  sy = pixelCrop.y + my;
  dx = mdx;
  dy = mdy;
}

FloatRect CropOrientation::ViewRectToCrop(const FloatRect& view) const {
  const float cw = float(pixelCrop.width), ch = float(pixelCrop.height);
  const float u0 = view.x, v0 = view.y, u1 = view.x + view.width, v1 = view.y + view.height;
  float x0, y0, x1, y1;
  // Works on continuous edges (ch - u, not ch - 1 - u) and swaps edges so that widths stay
  // nonnegative. Example: for a 4 x 3 crop at quarter 1, view (0, 0, 1, 4) gives x 0 ... 4 and y 2
  // ... 3.
  switch (Quarter()) {
    default:
      x0 = u0, x1 = u1, y0 = v0, y1 = v1;
      break;
    case 1:
      x0 = v0, x1 = v1, y0 = ch - u1, y1 = ch - u0;
      break;
    case 2:
      x0 = cw - u1, x1 = cw - u0, y0 = ch - v1, y1 = ch - v0;
      break;
    case 3:
      x0 = cw - v1, x1 = cw - v0, y0 = u0, y1 = u1;
      break;
  }
  if (mirrored) {
    const float t = x0;
    x0 = cw - x1;
    x1 = cw - t;
  }
  // The result is relative to the crop's corner; pixelCrop's offset is not added.
  return FloatRect(x0, y0, x1 - x0, y1 - y0);
}

bool CropOrientation::operator==(const CropOrientation& o) const {
  return crop.x == o.crop.x && crop.y == o.crop.y && crop.width == o.crop.width && crop.height == o.crop.height &&
         pixelCrop == o.pixelCrop && mirrored == o.mirrored && rotation == o.rotation && fullWidth == o.fullWidth &&
         fullHeight == o.fullHeight;
}

FloatRect MirrorRect(const FloatRect& r, float frameWidth) {
  // Example: in a frame 10 wide, x 2 with width 3 becomes x 5.
  return FloatRect(frameWidth - r.x - r.width, r.y, r.width, r.height);
}

FloatRect TurnRect(const FloatRect& r, float frameWidth, float frameHeight, bool clockwise) {
  // Clockwise: (u, v) -> (H - v, u); counter-clockwise: (u, v) -> (v, W - u).
  if (clockwise) return FloatRect(frameHeight - r.y - r.height, r.x, r.height, r.width);
  // Example: in a 10 x 6 frame, (2, 1, 3, 2) becomes (1, 5, 2, 3) in the 6 x 10 frame.
  return FloatRect(r.y, frameWidth - r.x - r.width, r.height, r.width);
}
