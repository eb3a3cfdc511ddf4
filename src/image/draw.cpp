/*
 * Draws pixels, lines and rectangles on DuzImage and copies regions between images. DrawPixel is
 * the common core: it applies a raster operation and optional alpha blend in 32-bit ARGB, then
 * stores the result through the image's format. CopyRegion clips to both images and takes the
 * first path that matches: row copy, packed 32-bit combine, 16-to-8-bit sample conversion,
 * 32-to-24-bit shuffle, or per-pixel conversion. Filled rectangles with an operation or blend go
 * through a temporary ARGB image and CopyRegion, so they share its rules.
 */
#include "image/draw.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "image/convert.h"
#include "image/drawutil.h"
#include "image/rawpixel.h"
#include "util/memops.h"

namespace {

// Raster operation on two ARGB colours (c drawn onto d).
uint32_t ApplyRasterOp(uint32_t op, uint32_t c, uint32_t d) {
  // Applies f to the lowest channels bytes (3 = blue, green, red; 4 adds alpha) and masks each
  // result to a byte; with 3 channels the result's alpha byte is 0.
  auto perChannel = [c, d](int channels, auto f) {
    uint32_t r = 0;
    for (int i = 0; i < channels; ++i) {
      const int s = 8 * i;
      r |= (uint32_t(f(int((c >> s) & 0xFF), int((d >> s) & 0xFF))) & 0xFF) << s;
    }
    return r;
  };
  switch (op) {
    case RopCopy:
      return c;
    case RopAddSaturate:
      return perChannel(3, [](int a, int b) { return std::min(255, a + b); });
    case RopSubtractSaturate:
      return perChannel(3, [](int a, int b) { return std::max(0, b - a); });
    case RopAverage:
      return perChannel(3, [](int a, int b) { return (a + b) / 2; });
    case RopAdd:
      return perChannel(3, [](int a, int b) { return (a + b) & 0xFF; });
    case RopSubtract:
      return perChannel(3, [](int a, int b) { return (b - a) & 0xFF; });
    case RopOr:
      return c | d;
    case RopAnd:
      return c & d;
    case RopXor:
      return c ^ d;
    case RopMultiply:
      // Scaled by /256, so 255 x 255 gives 254; min and max below also cover alpha.
      return perChannel(3, [](int a, int b) { return b * a / 256; });
    case RopMin:
      return perChannel(4, [](int a, int b) { return std::min(a, b); });
    case RopMax:
      return perChannel(4, [](int a, int b) { return std::max(a, b); });
    default:
      return 0;
  }
}

// Stores an ARGB colour into a pixel that lies inside the image.
void StoreArgb(DuzImage& img, int32_t x, int32_t y, uint32_t c) {
  const int bpp = img.format.GetBitsPerPixel();
  if (bpp <= 32) {
    rawpixel::Store(img.GetRow(y), x, bpp, ArgbToColor(c, img.format));
  } else {
    rawpixel::Store(img.GetRow(y), x, bpp, ConvertColor64(drawutil::Widen(c), drawutil::Argb64Format(), img.format));
  }
}

// The per-pixel rules of same-format 32-bit copies with operation 0 or 1 (blending and/or the
// saturating add); red-blue and green are handled as packed pairs.
inline uint32_t Combine32(uint32_t c, uint32_t d, bool blend, bool add) {
  const uint32_t a = c >> 24;
  // Blend: a transparent source leaves the pixel unchanged; otherwise red, green and blue mix by
  // BlendRgb and the destination alpha is kept.
  if (!add) {
    if (a == 0) return d;
    return drawutil::BlendRgb(c, d, a) | (d & 0xFF000000u);
  }
  if (blend) {
    // d + c x (A + 1) / 256 per channel, saturating.
    const uint32_t k = a + 1;
    // Both add variants give alpha byte 0. Example: destination red 200, source red 100, alpha 127
    // adds 100 x 128 >> 8 = 50, giving 250; alpha 0 adds nothing.
    uint32_t r = std::min(255u, ((d >> 16) & 0xFF) + (((c >> 16) & 0xFF) * k >> 8));
    uint32_t g = std::min(255u, ((d >> 8) & 0xFF) + (((c >> 8) & 0xFF) * k >> 8));
    uint32_t b = std::min(255u, (d & 0xFF) + ((c & 0xFF) * k >> 8));
    return (r << 16) | (g << 8) | b;
  }
  uint32_t r = std::min(255u, ((d >> 16) & 0xFF) + ((c >> 16) & 0xFF));
  uint32_t g = std::min(255u, ((d >> 8) & 0xFF) + ((c >> 8) & 0xFF));
  uint32_t b = std::min(255u, (d & 0xFF) + (c & 0xFF));
  return (r << 16) | (g << 8) | b;
}

}  // namespace

namespace drawutil {

bool ClipToDestination(int64_t& sx, int64_t& sy, int64_t& w, int64_t& h, int64_t& x, int64_t& y, int32_t dstWidth,
                       int32_t dstHeight) {
  // A negative x moves the source on and shrinks the width: x = -3, w = 10, sx = 5 becomes x = 0,
  // w = 7, sx = 8.
  if (x >= dstWidth || y >= dstHeight || x + w <= 0 || y + h <= 0) return false;
  if (x < 0) {
    sx -= x;
    w += x;
    x = 0;
  }
  if (y < 0) {
    sy -= y;
    h += y;
    y = 0;
  }
  w = std::min<int64_t>(w, dstWidth - x);
  h = std::min<int64_t>(h, dstHeight - y);
  return w >= 1 && h >= 1;
}

void CombineRow32(const uint8_t* src, uint8_t* dst, int count, bool blend, bool add) {
  for (int i = 0; i < count; ++i) {
    const uint32_t c = rawpixel::Load32(src + 4 * size_t(i));
    const uint32_t d = rawpixel::Load32(dst + 4 * size_t(i));
    rawpixel::Store32(dst + 4 * size_t(i), Combine32(c, d, blend, add));
  }
}

uint32_t CombinePixel32(uint32_t c, uint32_t d, bool blend, bool add) {
  return Combine32(c, d, blend, add);
}

}  // namespace drawutil

// Wider formats convert their raw 64-bit pixel straight to 32-bit ARGB, dropping precision beyond
// 8 bits per channel.
uint32_t DuzImage::GetPixelArgb(int32_t x, int32_t y, uint32_t flags) const {
  if (format.GetBitsPerPixel() <= 32) return ColorToArgb(GetPixel(x, y, flags), format);
  return uint32_t(ConvertColor64(GetPixel64(x, y, flags), format, drawutil::Argb32Format()));
}

void DuzImage::SetPixel64(int32_t x, int32_t y, uint64_t value, uint32_t flags) {
  if (!MapForWrite(x, y, flags)) return;
  const int bpp = format.GetBitsPerPixel();
  // Coordinates are already mapped, hence flags 0 below. Formats above 4 bytes per pixel take
  // value as their raw pixel; narrower RGB/ARGB ones take it as 64-bit ARGB narrowed to its high
  // bytes, other narrow ones convert it from 64-bit ARGB.
  if (format.GetBytesPerPixel() > 4) {
    rawpixel::Store(GetRow(y), x, bpp, value);
    return;
  }
  const int model = format.GetColorModel(true);
  if (model == ColorModelRgb || model == ColorModelArgb) {
    DrawPixel(x, y, drawutil::Narrow(value), 0);
  } else {
    rawpixel::Store(GetRow(y), x, bpp, ConvertColor64(value, drawutil::Argb64Format(), format));
  }
}

void DuzImage::DrawPixel(int32_t x, int32_t y, uint32_t c, uint32_t flags) {
  if (!MapForWrite(x, y, flags)) return;
  const uint32_t op = flags & DrawOpMask;
  const bool blend = (flags & DrawBlend) != 0;
  if (op == 0 && !blend) {
    StoreArgb(*this, x, y, c);
    return;
  }
  // Without blending k = 256 and old = 0, so the mix is skipped and the operation result is stored
  // as is; alpha 255 skips it too.
  uint32_t a = 255, k = 256, old = 0;
  if (blend) {
    a = c >> 24;
    if (a == 0) return;
    k = a + 1;
    old = 255 - a;
  }
  const uint32_t d = GetPixelArgb(x, y, 0);
  uint32_t r = ApplyRasterOp(op, c, d);
  if (old != 0) {
    uint32_t mixed = 0;
    // Mixes all four bytes, alpha included. With a = 128, result 200 over destination 100 gives
    // (129 x 200 + 127 x 100) >> 8 = 150.
    for (int s = 0; s < 32; s += 8) {
      mixed |= (((k * ((r >> s) & 0xFF) + old * ((d >> s) & 0xFF)) >> 8) & 0xFF) << s;
    }
    r = mixed;
  }
  StoreArgb(*this, x, y, r);
}

void DuzImage::DrawPixel64(int32_t x, int32_t y, uint64_t c, uint32_t flags) {
  const uint32_t op = flags & DrawOpMask;
  const bool blend = (flags & DrawBlend) != 0;
  if (op == 0 && !blend) {
    SetPixel64(x, y, c, flags);
    return;
  }
  // Blending without an operation on more than 8 bits per sample keeps 16-bit channels: ((a+1) x c
  // + (65535-a) x d) >> 16, so a = 65535 yields c. Other operations, or 8-bit samples, are
  // narrowed to 32-bit ARGB for DrawPixel.
  if (op == 0 && format.GetBitsPerSample() > 8) {
    if (!MapForWrite(x, y, flags)) return;
    const uint64_t a16 = c >> 48;
    if (a16 == 0) return;
    // Raw pixel for formats above 32 bits, widened ARGB for narrower ones.
    const uint64_t d = GetPixel64(x, y, 0);
    uint64_t r = 0;
    for (int s = 0; s < 64; s += 16) {
      const uint64_t cv = (c >> s) & 0xFFFF, dv = (d >> s) & 0xFFFF;
      r |= (((a16 + 1) * cv + (65535 - a16) * dv) >> 16) << s;
    }
    SetPixel64(x, y, r, 0);
    return;
  }
  DrawPixel(x, y, drawutil::Narrow(c), flags);
}

// Walks n + 1 pixels, both ends included, in 64 bits so coordinate differences cannot overflow.
void DuzImage::DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t c, uint32_t flags) {
  const int64_t dx = std::abs(int64_t(x1) - x0), dy = std::abs(int64_t(y1) - y0);
  int64_t x = x0, y = y0, s = x1 < x0 ? -1 : 1;
  // The walk always runs with y increasing, and horizontal lines left to right: the start becomes
  // that end and the x step is reversed to match.
  if (dy == 0 && x1 < x0) {
    x = x1;
    s = 1;
  }
  if (y1 < y0) {
    x = x1;
    y = y1;
    s = -s;
  }
  const bool majorX = dy < dx;
  const int64_t n = majorX ? dx : dy, minor = majorX ? dy : dx;
  // Example (0,0) to (4,2): n = 4, minor = 2, err = 2; pixels (0,0), (1,1), (2,1), (3,2), (4,2).
  // Equal dx and dy step both axes every time.
  int64_t err = n / 2;
  for (int64_t i = 0; i <= n; ++i) {
    // Negative coordinates still reach DrawPixel, which drops them or wraps them under DrawWrap.
    if (x < width && y < height && x >= INT32_MIN && y >= INT32_MIN) {
      DrawPixel(int32_t(x), int32_t(y), c, flags);
    }
    if (majorX) {
      x += s;
    } else {
      ++y;
    }
    err += minor;
    if (err >= n) {
      if (majorX) {
        ++y;
      } else {
        x += s;
      }
      err -= n;
    }
  }
}

void DuzImage::DrawRect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c, uint32_t flags) {
  // The outline is four non-overlapping filled strips, so blending or XOR never hits a pixel
  // twice; w = 1, h = 3 draws the top pixel and a 1 x 2 left strip.
  if (!(flags & DrawFill)) {
    if (w <= 0 || h <= 0) return;
    const uint32_t f = flags | DrawFill;
    DrawRect(x, y, w, 1, c, f);
    if (h > 1) DrawRect(x, y + 1, 1, h - 1, c, f);
    if (h > 1 && w > 1) DrawRect(x + 1, y + h - 1, w - 1, 1, c, f);
    if (h > 2 && w > 1) DrawRect(x + w - 1, y + 1, 1, h - 2, c, f);
    return;
  }
  if (IsEmpty()) return;
  int64_t rx = x, ry = y, rw = w, rh = h;
  if (rx >= width || ry >= height || rx + rw <= 0 || ry + rh <= 0) return;
  if (rx < 0) {
    rw += rx;
    rx = 0;
  }
  if (ry < 0) {
    rh += ry;
    ry = 0;
  }
  rw = std::min<int64_t>(rw, width - rx);
  rh = std::min<int64_t>(rh, height - ry);
  if (rw <= 0 || rh <= 0) return;

  // Uses CopyRegion's rules through an ARGB image filled with c, passing the low five flag bits.
  // Up to 65536 pixels take one full-height band; larger areas copy a one-row band once per row,
  // e.g. 300 x 300 is 300 copies.
  if (flags & (DrawOpMask | DrawBlend)) {
    // Draw through a temporary ARGB image, band by band.
    const int64_t bandRows = rw * rh <= 65536 ? rh : 1;
    DuzImage band(int32_t(rw), int32_t(bandRows), 0, drawutil::Argb32Format());
    if (band.IsEmpty()) return;
    for (int64_t row = 0; row < bandRows; ++row) {
      MemFill32(band.GetRow(int32_t(row)), c, size_t(rw));
    }
    for (int64_t top = 0; top < rh; top += bandRows) {
      const int64_t rows = std::min(bandRows, rh - top);
      CopyRegion(band, IntRect(0, 0, int32_t(rw), int32_t(rows)), *this, int32_t(rx), int32_t(ry + top), flags & 0x1F);
    }
    return;
  }

  const int bpp = format.GetBitsPerPixel();
  const uint64_t value =
      bpp > 32 ? ConvertColor64(c, drawutil::Argb32Format(), format) : uint64_t(ArgbToColor(c, format));
  for (int64_t row = ry; row < ry + rh; ++row) {
    uint8_t* p = GetRow(int32_t(row)) + rx * bpp / 8;
    const size_t n = size_t(rw);
    switch (bpp) {
      case 8:
        MemFill8(p, uint8_t(value), n);
        break;
      case 16:
        MemFill16(p, uint16_t(value), n);
        break;
      case 24:
        MemFill24(p, uint32_t(value), n);
        break;
      case 32:
        MemFill32(p, uint32_t(value), n);
        break;
      case 48:
        MemFill48(p, value, n);
        break;
      case 64:
        MemFill64(p, value, n);
        break;
      default:
        for (int64_t col = rx; col < rx + rw; ++col) {
          rawpixel::Store(GetRow(int32_t(row)), col, bpp, value);
        }
        break;
    }
  }
}

void CopyRegion(const DuzImage& src, DuzImage& dst, int32_t x, int32_t y, uint32_t flags) {
  CopyRegion(src, IntRect(0, 0, src.width, src.height), dst, x, y, flags);
}

void CopyRegion(const DuzImage& src, const IntRect& r, DuzImage& dst, int32_t x, int32_t y, uint32_t flags) {
  if (src.IsEmpty() || dst.IsEmpty()) return;
  int64_t sx = r.x, sy = r.y, w = r.width, h = r.height, dx = x, dy = y;
  // The source rectangle is cut to the source image first, moving the destination with it.
  if (sx < 0) {
    dx -= sx;
    w += sx;
    sx = 0;
  }
  if (sy < 0) {
    dy -= sy;
    h += sy;
    sy = 0;
  }
  w = std::min<int64_t>(w, src.width - sx);
  h = std::min<int64_t>(h, src.height - sy);
  if (w < 1 || h < 1) return;
  if (!drawutil::ClipToDestination(sx, sy, w, h, dx, dy, dst.width, dst.height)) return;

  const uint32_t op = flags & DrawOpMask;
  // Blending a source without alpha becomes a plain copy, and DrawBlend is dropped from the flags
  // given to DrawPixel.
  const bool blend = (flags & DrawBlend) && src.format.HasAlpha();
  const uint32_t drawFlags = blend ? flags : (flags & ~uint32_t(DrawBlend));
  const int sbpp = src.format.GetBitsPerPixel(), dbpp = dst.format.GetBitsPerPixel();
  const int32_t X = int32_t(dx), Y = int32_t(dy), SX = int32_t(sx), SY = int32_t(sy);
  const int32_t W = int32_t(w), H = int32_t(h);

  if (src.format == dst.format) {
    if (op == 0 && !blend) {
      // Sub-byte pixels allow a row copy only when source start, destination start and width all
      // fall on byte boundaries: at 1 bit per pixel, SX = 8, X = 16, W = 24 copies 3 bytes per
      // row; W = 20 does not.
      const bool byteAligned =
          sbpp >= 8 || ((int64_t(SX) * sbpp) % 8 == 0 && (int64_t(X) * sbpp) % 8 == 0 && (int64_t(W) * sbpp) % 8 == 0);
      if (byteAligned) {
        const size_t rowBytes = (size_t(sbpp) * size_t(W) + 7) / 8;
        MemCopyRows(dst.GetRow(Y) + int64_t(X) * sbpp / 8, src.GetRow(SY) + int64_t(SX) * sbpp / 8, rowBytes, size_t(H),
                    dst.stride, src.stride);
      } else {
        // Sub-byte pixels that do not start on a byte move one by one.
        for (int32_t j = 0; j < H; ++j) {
          for (int32_t i = 0; i < W; ++i) {
            rawpixel::Store(dst.GetRow(Y + j), X + i, dbpp, rawpixel::Load(src.GetRow(SY + j), SX + i, sbpp));
          }
        }
      }
      return;
    }
    // Other operations on same-format 32-bit pixels fall through to the general loop.
    if (sbpp == 32 && (op == RopCopy || op == RopAddSaturate)) {
      for (int32_t j = 0; j < H; ++j) {
        drawutil::CombineRow32(src.GetRow(SY + j) + 4 * int64_t(SX), dst.GetRow(Y + j) + 4 * int64_t(X), W, blend,
                               op == RopAddSaturate);
      }
      return;
    }
  }

  // Plain copies convert raw to raw; with an operation or blend the pixel goes through 32-bit ARGB
  // and DrawPixel.
  if (src.format.GetBitsPerSample() == 16 && dst.format.GetBitsPerSample() == 8) {
    for (int32_t j = 0; j < H; ++j) {
      const uint8_t* srow = src.GetRow(SY + j);
      for (int32_t i = 0; i < W; ++i) {
        const uint64_t raw = rawpixel::Load(srow, SX + i, sbpp);
        if (op != 0 || blend) {
          dst.DrawPixel(X + i, Y + j, uint32_t(ConvertColor64(raw, src.format, drawutil::Argb32Format())), drawFlags);
        } else {
          rawpixel::Store(dst.GetRow(Y + j), X + i, dbpp, ConvertColor64(raw, src.format, dst.format));
        }
      }
    }
    return;
  }

  if ((src.format.IsType(PixelArgb32) || src.format.IsType(PixelRgb32)) && dst.format.IsType(PixelBgr24) && op == 0 &&
      !blend) {
    for (int32_t j = 0; j < H; ++j) {
      rawpixel::Shuffle32To24(src.GetRow(SY + j) + 4 * int64_t(SX), dst.GetRow(Y + j) + 3 * int64_t(X), W);
    }
    return;
  }

  // Plain copies involving a format above 32 bits convert raw values directly to keep precision;
  // all others go through 32-bit ARGB and DrawPixel.
  const bool wide = sbpp > 32 || dbpp > 32;
  for (int32_t j = 0; j < H; ++j) {
    for (int32_t i = 0; i < W; ++i) {
      if (wide && op == 0 && !blend) {
        const uint64_t raw = rawpixel::Load(src.GetRow(SY + j), SX + i, sbpp);
        rawpixel::Store(dst.GetRow(Y + j), X + i, dbpp, ConvertColor64(raw, src.format, dst.format));
      } else {
        dst.DrawPixel(X + i, Y + j, src.GetPixelArgb(SX + i, SY + j), drawFlags);
      }
    }
  }
}
