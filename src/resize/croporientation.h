// The part of a source image a document works on and how it is shown: a crop rectangle, a
// left-to-right mirror and a clockwise turn by whole quarters. The oriented view is the crop,
// first mirrored when the flag is set, then turned by the rotation; every user of a source
// image sees that view.
#pragma once

#include <cstdint>

#include "util/geometry.h"

class CropOrientation {
public:
  // Relative to the full image (0, 0, 1, 1 = everything).
  FloatRect crop{0, 0, 1, 1};
  // The same in pixels: each relative value x the image side + 0.5, truncated (and kept inside
  // the image, at least one pixel wide and high).
  IntRect pixelCrop;
  bool mirrored = false;
  // Degrees clockwise: 0, 90, 180 or 270.
  float rotation = 0;
  uint32_t fullWidth = 0;
  uint32_t fullHeight = 0;

  // The whole image of the given size, unmirrored and unturned.
  void Reset(uint32_t width, uint32_t height);
  // Mirror and turn that show a picture stored with this EXIF orientation (1 ... 8) upright,
  // replacing the present ones; other values leave it unmirrored and unturned.
  void SetExifOrientation(int orientation);
  // Sets the relative crop (cut to 0 ... 1) and derives the pixel crop from it.
  void SetCrop(const FloatRect& relative);
  // Sets the pixel crop (cut to the image, at least one pixel) and the relative crop from it.
  void SetPixelCrop(const IntRect& pixels);
  // Adds an angle; the sum is rounded to the nearest multiple of 90 and reduced modulo 360.
  void AddRotation(float degrees);
  // 0 ... 3 quarter turns clockwise.
  int Quarter() const;
  bool IsQuarterTurn() const { return Quarter() & 1; }
  // The oriented view's size: the pixel crop, exchanged for a quarter turn.
  IntSize GetCroppedSize() const;

  // Where view pixel (vx, vy) lies in the full stored image, and the step (each -1, 0 or +1)
  // that the stored position takes when vx grows by one.
  void ViewToStored(int32_t vx, int32_t vy, int32_t& sx, int32_t& sy, int32_t& dx, int32_t& dy) const;
  // A rectangle in view pixels (continuous coordinates) as a rectangle in pixels of the crop,
  // before mirror and rotation.
  FloatRect ViewRectToCrop(const FloatRect& view) const;

  bool operator==(const CropOrientation& o) const;
  bool operator!=(const CropOrientation& o) const { return !(*this == o); }
};

// Rectangle helpers in a frame of the given size (continuous coordinates).
// Mirrors left to right.
FloatRect MirrorRect(const FloatRect& r, float frameWidth);
// Turns by a quarter, clockwise or not; the frame is frameWidth x frameHeight before the turn.
FloatRect TurnRect(const FloatRect& r, float frameWidth, float frameHeight, bool clockwise);
