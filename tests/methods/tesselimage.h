// In-memory source images and a TesselParams over them, shared by the Tessel tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "methods/tesselcore.h"
#include "util/parallelrows.h"

// A source image of 4-byte pixels; rows and columns outside it repeat the border.
struct TestImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  TestImage(int w, int h) : width(w), height(h), pixels(size_t(w) * h * 4, 0) {}
  uint8_t* At(int x, int y) { return pixels.data() + (size_t(y) * width + x) * 4; }
  void Fill(int x, int y, uint8_t v) {
    uint8_t* p = At(x, y);
    p[0] = p[1] = p[2] = p[3] = v;
  }
};

class ImageParams : public TesselParams {
public:
  ImageParams(const TestImage& img, int dstW, int dstH, int ch = 4) : image(img) {
    channels = ch;
    srcWidth = float(img.width);
    srcHeight = float(img.height);
    dstWidth = dstW;
    dstHeight = dstH;
    rows.assign(size_t(dstH), {});
  }
  void SetSourceWindow(int x, int y, int width, int height) override {
    winX = x;
    winY = y;
    winW = width;
    winH = height;
  }
  bool ReadSourceRow(int index, uint8_t* dst) override {
    const int sy = std::min(std::max(index + winY, 0), image.height - 1);
    for (int i = 0; i < winW; ++i) {
      const int sx = std::min(std::max(winX + i, 0), image.width - 1);
      const uint8_t* p = image.pixels.data() + (size_t(sy) * image.width + sx) * 4;
      for (int c = 0; c < channels; ++c) dst[i * 4 + c] = p[c];
    }
    return true;
  }
  bool WriteOutputRow(int row, const uint8_t* px) override {
    rows[size_t(row)].assign(px, px + size_t(dstWidth) * 4);
    ++delivered;
    lastRow = row;
    return true;
  }
  bool IsCancelled() override { return cancelRow >= 0 && lastRow + 1 == cancelRow && ++polls > cancelAfterPolls; }

  const TestImage& image;
  int winX = 0, winY = 0, winW = 0, winH = 0;
  std::vector<std::vector<uint8_t>> rows;
  int delivered = 0;
  int lastRow = -1;
  int cancelRow = -1;        // cancel while computing this row...
  int cancelAfterPolls = 0;  // ...after this many polls within it
  int polls = 0;
};

// A deterministic textured picture: smooth shading, a hard edge and fine noise.
inline TestImage MakePicture(int w, int h, uint32_t seed) {
  TestImage img(w, h);
  uint32_t s = seed;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      const int noise = int((s >> 16) % 21) - 10;
      uint8_t* p = img.At(x, y);
      const int base = (x * 3 + y * 2) % 200 + (x > w / 2 ? 40 : 0);
      for (int c = 0; c < 4; ++c) p[c] = uint8_t(std::min(std::max(base + noise + 15 * c, 0), 255));
    }
  return img;
}

// Chooses the Tessel path and the worker pool's thread count for a scope; restores the defaults.
// (The kernels' instruction-set level comes from the test: see support/simdlevels.h.)
class TesselPathChoice {
public:
  TesselPathChoice(bool reference, int threads) {
    SetTesselReferencePath(reference);
    SetParallelThreadCount(threads);
  }
  ~TesselPathChoice() {
    SetTesselReferencePath(false);
    SetParallelThreadCount(0);
  }
};

// Random pictures of odd sizes with something for every stage: noise of several amplitudes,
// flat patches, hard two-level edges and staircases.
inline TestImage MakeRandomPicture(int w, int h, uint32_t seed) {
  TestImage img(w, h);
  uint32_t s = seed * 2654435761u + 1;
  auto next = [&] {
    s = s * 1103515245u + 12345u;
    return s >> 16;
  };
  const int kind = int(seed % 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.At(x, y);
      const bool flat = ((x / 7) + (y / 5)) % 5 == 0;
      const bool step = (x / (2 + (y / 9) % 6) + y) % 12 < 6;
      for (int c = 0; c < 4; ++c) {
        int v;
        if (kind == 0)
          v = int(next() % 256);
        else if (flat)
          v = 90 + 20 * c;
        else
          v = (step ? 200 : 40) + int(next() % (kind == 1 ? 9 : 61)) - (kind == 1 ? 4 : 30) + 7 * c;
        p[c] = uint8_t(std::min(std::max(v, 0), 255));
      }
    }
  return img;
}
