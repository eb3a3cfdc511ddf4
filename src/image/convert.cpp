/*
 * Converts single colour values and runs of pixels between pixel formats. Single colours pass
 * through 8-bit ARGB (ColorToArgb, then ArgbToColor) or, when either side is wider than 32 bits,
 * through the 16-bit-per-channel Argb16 of Expand64 and Pack64. ConvertPixels copies equal formats
 * as they are. Any other pair runs under DUZ_LOCK(globalLcmsLock) in ConvertLocked, which tries
 * fast paths in order (format words, 8/16-bit sample resizing, grey with alpha to ARGB, a 32-to-24
 * shuffle) before the generic per-pixel path. The paletted overload looks indices up into ARGB
 * chunks and converts each chunk with the plain overload; ConvertPixelsReference runs only the
 * generic path.
 */
#include "image/convert.h"

#include <algorithm>
#include <cstring>

#include "image/rawpixel.h"
#include "image/wordconvert.h"
#include "util/duzthread.h"

// Every ConvertPixels call between two different formats converts under this lock, and so does
// each chunk of the paletted overload.
DuzThreadLock globalLcmsLock("globalLcmsLock");

namespace {

// The built-in type whose rules apply to a format: word-only formats with a built-in twin use
// the twin's rules, other word-only formats have none (CustomFormat).
inline int RuleType(const PixelFormat& f) {
  // The switches below key on this canonical type; a type none of them lists falls to their
  // default case.
  return f.Canonical().type;
}

inline uint32_t Opaque(uint32_t r, uint32_t g, uint32_t b) {
  // Alpha is forced to 0xFF; each channel must be at most 255, since a larger one would spill into
  // the neighbouring byte.
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

inline uint32_t Gray8(uint32_t r, uint32_t g, uint32_t b) {
  // The weights add up to 64, so equal channels come back unchanged: white (255, 255, 255) gives
  // 64 x 255 / 64 = 255.
  return (21 * r + 27 * g + 16 * b) / 64;
}

// CMYK without a profile in the multiplicative form that files made without one mostly use:
// a colour channel is (full - ink) x (full - black) / full, rounded. The way back takes black
// from the brightest channel and the inks from each channel's share of it, rounded, so that
// every colour comes back exactly (full is 255 for 8-bit samples, 65535 for 16-bit ones).
inline uint32_t InkToChannel(uint32_t ink, uint32_t black, uint32_t full) {
  // Example at full 255: ink 128 with black 55 gives (127 x 200 + 127) / 255 = 100.
  return uint32_t((uint64_t(full - ink) * (full - black) + full / 2) / full);
}
inline uint32_t ChannelToInk(uint32_t channel, uint32_t brightest, uint32_t full) {
  // Example: channel 100 with brightest 200 gives (100 x 255 + 100) / 200 = 128, which
  // InkToChannel maps back to 100 with black 255 - 200 = 55. A brightest channel of 0 (pure black)
  // gives no ink; the black channel alone carries it.
  return brightest ? uint32_t((uint64_t(brightest - channel) * full + brightest / 2) / brightest) : 0;
}

// 16-bit-per-channel colour used between ConvertColor64's two halves.
struct Argb16 {
  // Each field holds 0 ... 65535 with alpha in a, and 0xFFFF means opaque.
  uint32_t a, r, g, b;
};

// Spreads each field of a value of the given type to 16 bits, so that the field's maximum becomes
// 0xFFFF. The grey scales do this: 3 x 0x5555, 15 x 0x1111 and 255 x 0x0101 all give 0xFFFF.
Argb16 Expand64(uint64_t v, int type) {
  auto gray = [](uint32_t level, uint32_t scale) {
    uint32_t l = level * scale;
    return Argb16{0xFFFF, l, l, l};
  };
  switch (type) {
    case Pixel2Colors:
    case PixelGray1:
      return gray(uint32_t(v & 1), 0xFFFF);
    case Pixel4Colors:
    case PixelGray2:
      return gray(uint32_t(v & 3), 0x5555);
    case Pixel16Colors:
    case PixelGray4:
      return gray(uint32_t(v & 15), 0x1111);
    case Pixel256Colors:
    case PixelGray8:
      return gray(uint32_t(v & 0xFF), 0x0101);
    case PixelGray16:
      return gray(uint32_t(v & 0xFFFF), 1);
    case PixelGrayAlpha8: {
      uint32_t l = uint32_t(v & 0xFF) * 257;
      return Argb16{uint32_t((v >> 8) & 0xFF) * 257, l, l, l};
    }
    case PixelGrayAlpha16: {
      uint32_t l = uint32_t(v & 0xFFFF);
      return Argb16{uint32_t((v >> 16) & 0xFFFF), l, l, l};
    }
    case PixelRgb444:
    case PixelArgb4444:
      return Argb16{type == PixelArgb4444 ? uint32_t((v >> 12) & 15) * 0x1111 : 0xFFFF,
                    uint32_t((v >> 8) & 15) * 0x1111, uint32_t((v >> 4) & 15) * 0x1111, uint32_t(v & 15) * 0x1111};
    case PixelRgb555:
    case PixelArgb1555:
      // 31 x 33825 / 16 = 65535 after truncation, and in the 565 case 63 x 266305 / 256 = 65535 as
      // well. The single alpha bit of 1555 means either fully opaque or fully transparent.
      return Argb16{type == PixelArgb1555 ? ((v >> 15) & 1 ? 0xFFFFu : 0u) : 0xFFFFu,
                    uint32_t((v >> 10) & 31) * 33825 / 16, uint32_t((v >> 5) & 31) * 33825 / 16,
                    uint32_t(v & 31) * 33825 / 16};
    case PixelRgb565:
      return Argb16{0xFFFF, uint32_t((v >> 11) & 31) * 33825 / 16, uint32_t((v >> 5) & 63) * 266305 / 256,
                    uint32_t(v & 31) * 33825 / 16};
    case PixelBgr24:
      return Argb16{0xFFFF, uint32_t(v & 0xFF) * 257, uint32_t((v >> 8) & 0xFF) * 257,
                    uint32_t((v >> 16) & 0xFF) * 257};
    case PixelRgb24:
    case PixelRgb32:
    case PixelArgb32:
      return Argb16{type == PixelArgb32 ? uint32_t((v >> 24) & 0xFF) * 257 : 0xFFFF, uint32_t((v >> 16) & 0xFF) * 257,
                    uint32_t((v >> 8) & 0xFF) * 257, uint32_t(v & 0xFF) * 257};
    case PixelCmyk32:
    // Cyan sits in the lowest field and black in the highest. 8-bit inks are first scaled by 257,
    // so one InkToChannel call at full 0xFFFF serves both widths.
    case PixelCmyk64: {
      const int bits = type == PixelCmyk32 ? 8 : 16;
      const uint32_t mask = (1u << bits) - 1;
      const uint32_t scale = type == PixelCmyk32 ? 257 : 1;
      const uint32_t c = uint32_t(v & mask) * scale, m = uint32_t((v >> bits) & mask) * scale;
      const uint32_t y = uint32_t((v >> (2 * bits)) & mask) * scale, k = uint32_t((v >> (3 * bits)) & mask) * scale;
      return Argb16{0xFFFF, InkToChannel(c, k, 0xFFFF), InkToChannel(m, k, 0xFFFF), InkToChannel(y, k, 0xFFFF)};
    }
    case PixelBgr48:
      return Argb16{0xFFFF, uint32_t(v & 0xFFFF), uint32_t((v >> 16) & 0xFFFF), uint32_t((v >> 32) & 0xFFFF)};
    case PixelRgb48:
    case PixelRgb64:
    case PixelArgb64:
      return Argb16{type == PixelArgb64 ? uint32_t(v >> 48) : 0xFFFF, uint32_t((v >> 32) & 0xFFFF),
                    uint32_t((v >> 16) & 0xFFFF), uint32_t(v & 0xFFFF)};
    default:
      // An unknown type reads as opaque black.
      return Argb16{0xFFFF, 0, 0, 0};
  }
}

uint64_t Pack64(const Argb16& c, int type) {
  // The weights again sum to 64, so l is at most 64 x 65535. A shift by 6 gives 16-bit grey, and
  // shifts of 14, 18, 20 and 21 give 8, 4, 2 and 1 bits.
  const uint64_t l = 16 * uint64_t(c.b) + 27 * uint64_t(c.g) + 21 * uint64_t(c.r);
  switch (type) {
    case Pixel2Colors:
    case PixelGray1:
      // A 1-bit value is 1 only when the grey level reaches 32768, half of the 16-bit range.
      return l >> 21;
    case Pixel4Colors:
    case PixelGray2:
      return l >> 20;
    case Pixel16Colors:
    case PixelGray4:
      return l >> 18;
    case Pixel256Colors:
    case PixelGray8:
      return l >> 14;
    case PixelGray16:
      return l >> 6;
    case PixelGrayAlpha8:
      return (l >> 14) | (uint64_t(c.a >> 8) << 8);
    case PixelGrayAlpha16:
      return (l >> 6) | (uint64_t(c.a) << 16);
    case PixelRgb444:
      // Packed RGB keeps only the top bits of each 16-bit channel, truncating without rounding.
      return ((c.r >> 12) << 8) | ((c.g >> 12) << 4) | (c.b >> 12);
    case PixelArgb4444:
      return ((c.a >> 12) << 12) | ((c.r >> 12) << 8) | ((c.g >> 12) << 4) | (c.b >> 12);
    case PixelRgb555:
      return ((c.r >> 11) << 10) | ((c.g >> 11) << 5) | (c.b >> 11);
    case PixelArgb1555:
      return ((c.a >> 15) << 15) | ((c.r >> 11) << 10) | ((c.g >> 11) << 5) | (c.b >> 11);
    case PixelRgb565:
      return ((c.r >> 11) << 11) | ((c.g >> 10) << 5) | (c.b >> 11);
    case PixelBgr24:
      return (c.r >> 8) | ((c.g >> 8) << 8) | ((c.b >> 8) << 16);
    case PixelRgb24:
    case PixelRgb32:
      return (c.b >> 8) | ((c.g >> 8) << 8) | ((c.r >> 8) << 16);
    case PixelArgb32:
      return (c.b >> 8) | ((c.g >> 8) << 8) | ((c.r >> 8) << 16) | (uint64_t(c.a >> 8) << 24);
    case PixelBgr48:
      return uint64_t(c.r) | (uint64_t(c.g) << 16) | (uint64_t(c.b) << 32);
    case PixelRgb48:
    case PixelRgb64:
      return uint64_t(c.b) | (uint64_t(c.g) << 16) | (uint64_t(c.r) << 32);
    case PixelArgb64:
      return uint64_t(c.b) | (uint64_t(c.g) << 16) | (uint64_t(c.r) << 32) | (uint64_t(c.a) << 48);
    case PixelCmyk32:
    case PixelCmyk64: {
      // As in ArgbToColor, black is 0xFFFF minus the brightest channel, and each ink is that
      // channel's shortfall from the brightest.
      const uint32_t mx = std::max(c.r, std::max(c.g, c.b));
      if (type == PixelCmyk32) {
        // At the precision of the samples, so that 8-bit CMYK made here reads back exactly.
        const uint32_t mx8 = mx >> 8;
        return uint64_t(ChannelToInk(c.r >> 8, mx8, 255)) | (uint64_t(ChannelToInk(c.g >> 8, mx8, 255)) << 8) |
               (uint64_t(ChannelToInk(c.b >> 8, mx8, 255)) << 16) | (uint64_t(255 - mx8) << 24);
      }
      // The 16-bit form works at full precision, with black in bits 48 ... 63.
      return uint64_t(ChannelToInk(c.r, mx, 0xFFFF)) | (uint64_t(ChannelToInk(c.g, mx, 0xFFFF)) << 16) |
             (uint64_t(ChannelToInk(c.b, mx, 0xFFFF)) << 32) | (uint64_t(0xFFFF - mx) << 48);
    }
    default:
      return 0;
  }
}

}  // namespace

// Decodes a value of the format into 0xAARRGGBB, each field repeated up to 8 bits; for example,
// 2-bit level 3 x 0x555555 = 0xFFFFFF.
uint32_t ColorToArgb(uint32_t v, const PixelFormat& format) {
  switch (RuleType(format)) {
    case Pixel2Colors:
    case PixelGray1:
      return (v & 1) ? 0xFFFFFFFFu : 0xFF000000u;
    case Pixel4Colors:
    case PixelGray2:
      return 0xFF000000u | (v & 3) * 0x555555u;
    case Pixel16Colors:
    case PixelGray4:
      return 0xFF000000u | (v & 15) * 0x111111u;
    case Pixel256Colors:
    case PixelGray8:
      return 0xFF000000u | (v & 0xFF) * 0x010101u;
    case PixelGray16:
      // 16-bit grey keeps only its high byte.
      return 0xFF000000u | ((v >> 8) & 0xFF) * 0x010101u;
    case PixelGrayAlpha8:
      return (((v >> 8) & 0xFF) << 24) | (v & 0xFF) * 0x010101u;
    case PixelGrayAlpha16:
      // The 16-bit alpha's high byte (bits 24 ... 31) lands directly in the alpha byte.
      return ((v >> 24) << 24) | ((v >> 8) & 0xFF) * 0x010101u;
    case PixelRgb444:
      // Multiplying by 17 maps 15 to 255. For 5-bit fields, x 33 / 4 maps 31 to 255 and 16 to 132;
      // for 6-bit green, x 65 / 16 maps 63 to 255.
      return Opaque(((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17, (v & 15) * 17);
    case PixelArgb4444:
      return (((v >> 12) & 15) * 17) << 24 |
             (Opaque(((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17, (v & 15) * 17) & 0xFFFFFF);
    case PixelRgb555:
      return Opaque(((v >> 10) & 31) * 33 / 4, ((v >> 5) & 31) * 33 / 4, (v & 31) * 33 / 4);
    case PixelArgb1555:
      return ((v >> 15) & 1 ? 0xFF000000u : 0u) |
             (Opaque(((v >> 10) & 31) * 33 / 4, ((v >> 5) & 31) * 33 / 4, (v & 31) * 33 / 4) & 0xFFFFFF);
    case PixelRgb565:
      return Opaque(((v >> 11) & 31) * 33 / 4, ((v >> 5) & 63) * 65 / 16, (v & 31) * 33 / 4);
    case PixelBgr24:
      return Opaque(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
    case PixelRgb24:
    case PixelRgb32:
      // The top byte of Rgb24 and Rgb32 is ignored and the result is always opaque.
      return 0xFF000000u | (v & 0xFFFFFF);
    case PixelArgb32:
      return v;
    case PixelCmyk32: {
      const uint32_t c = v & 0xFF, m = (v >> 8) & 0xFF, y = (v >> 16) & 0xFF, k = v >> 24;
      return Opaque(InkToChannel(c, k, 255), InkToChannel(m, k, 255), InkToChannel(y, k, 255));
    }
    default:
      // An unknown type gives 0, fully transparent black.
      return 0;
  }
}

// Encodes 0xAARRGGBB into a value of the format; narrower channels keep their top bits.
uint32_t ArgbToColor(uint32_t c, const PixelFormat& format) {
  const uint32_t a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  switch (RuleType(format)) {
    case Pixel2Colors:
    case PixelGray1:
      return Gray8(r, g, b) >> 7;
    case Pixel4Colors:
    case PixelGray2:
      return Gray8(r, g, b) >> 6;
    case Pixel16Colors:
    case PixelGray4:
      return Gray8(r, g, b) >> 4;
    case Pixel256Colors:
    case PixelGray8:
      return Gray8(r, g, b);
    case PixelGray16:
      // 84 + 108 + 65 = 257, so white gives 255 x 257 = 65535, the 16-bit maximum.
      return 84 * r + 108 * g + 65 * b;
    case PixelGrayAlpha8:
      return Gray8(r, g, b) | (a << 8);
    case PixelGrayAlpha16:
      return (84 * r + 108 * g + 65 * b) | ((a * 257) << 16);
    case PixelRgb444:
      return ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
    case PixelArgb4444:
      return ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
    case PixelRgb555:
      return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case PixelArgb1555:
      return ((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case PixelRgb565:
      return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    case PixelBgr24:
      // The alpha byte stays in the top byte while red and blue swap places.
      return (c & 0xFF000000u) | (b << 16) | (g << 8) | r;
    case PixelRgb24:
    case PixelRgb32:
    case PixelArgb32:
      // For Rgb24 and Rgb32 the value is passed on unchanged, alpha byte included.
      return c;
    case PixelCmyk32: {
      const uint32_t mx = std::max(r, std::max(g, b));
      return ChannelToInk(r, mx, 255) | (ChannelToInk(g, mx, 255) << 8) | (ChannelToInk(b, mx, 255) << 16) |
             ((255 - mx) << 24);
    }
    default:
      return 0;
  }
}

uint64_t ConvertColor64(uint64_t v, const PixelFormat& from, const PixelFormat& to) {
  // Equal formats are compared before canonicalisation and pass through untouched.
  if (from == to) return v;
  return Pack64(Expand64(v, RuleType(from)), RuleType(to));
}

namespace {

// 8-bit samples to 16 bits by repeating the byte (x 257), pixel by pixel when either side has
// padding; a flat run of samples otherwise, which the compiler turns into byte interleaves.
void Widen8To16(const uint8_t* src, uint8_t* dst, size_t n, int channels, int srcStep, int dstStep) {
  // With no padding on either side, the whole run is one flat stream of samples.
  if (srcStep == channels && dstStep == 2 * channels) {
    rawpixel::RepeatBytes(src, dst, n * size_t(channels));
    return;
  }
  for (size_t p = 0; p < n; ++p) {
    const uint8_t* s = src + p * size_t(srcStep);
    uint8_t* d = dst + p * size_t(dstStep);
    // Writing the same byte to both halves multiplies by 257 whatever the byte order of the
    // sample.
    for (int c = 0; c < channels; ++c) d[2 * c] = d[2 * c + 1] = s[c];
    for (int b = 2 * channels; b < dstStep; ++b) d[b] = 0;  // padding sample
  }
}

// 16-bit samples to 8 bits by their high byte.
void Narrow16To8(const uint8_t* src, uint8_t* dst, size_t n, int channels, int srcStep, int dstStep) {
  // The flat path takes byte 1 of every two-byte sample, the same byte the loop below reads.
  if (srcStep == 2 * channels && dstStep == channels) {
    rawpixel::TakeBytes(src, 1, dst, n * size_t(channels));
    return;
  }
  for (size_t p = 0; p < n; ++p) {
    const uint8_t* s = src + p * size_t(srcStep);
    uint8_t* d = dst + p * size_t(dstStep);
    for (int c = 0; c < channels; ++c) d[c] = s[2 * c + 1];
    for (int b = channels; b < dstStep; ++b) d[b] = 0;  // padding byte
  }
}

// Grey with alpha into 32- or 64-bit ARGB (bytes / samples B, G, R, A).
void GrayAlphaToArgb(const PixelFormat& s, const uint8_t* src, const PixelFormat& d, uint8_t* dst, size_t n) {
  // Source pixels are 2 bytes (grey, alpha) or 4 (two 16-bit samples). Destination pixels are 4
  // bytes or one 64-bit value with grey in its three low samples.
  const bool wideSrc = s.IsType(PixelGrayAlpha16), wideDst = d.IsType(PixelArgb64);
  for (size_t i = 0; i < n; ++i) {
    uint32_t g, a;
    if (wideSrc) {
      g = rawpixel::Load16(src + 4 * i);
      a = rawpixel::Load16(src + 4 * i + 2);
    } else {
      g = src[2 * i] * 257u;
      a = src[2 * i + 1] * 257u;
    }
    if (wideDst) {
      uint64_t v = uint64_t(g) | (uint64_t(g) << 16) | (uint64_t(g) << 32) | (uint64_t(a) << 48);
      rawpixel::Store64(dst + 8 * i, v);
    } else {
      uint8_t g8 = uint8_t(g >> 8);
      dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = g8;
      dst[4 * i + 3] = uint8_t(a >> 8);
    }
  }
}

// Pixel by pixel through colours: 64-bit colours when either side is wider than 32 bits.
void GenericPixels(const PixelFormat& s, const uint8_t* src, const PixelFormat& d, uint8_t* dst, int count) {
  // Load and Store address pixel i by bit count, so sub-byte formats work here. The 64-bit route
  // keeps 16-bit precision that the 8-bit ARGB route would lose.
  const int sb = s.GetBitsPerPixel(), db = d.GetBitsPerPixel();
  if (sb > 32 || db > 32) {
    for (int i = 0; i < count; ++i) {
      rawpixel::Store(dst, i, db, ConvertColor64(rawpixel::Load(src, i, sb), s, d));
    }
    return;
  }
  for (int i = 0; i < count; ++i) {
    uint32_t argb = ColorToArgb(uint32_t(rawpixel::Load(src, i, sb)), s);
    rawpixel::Store(dst, i, db, ArgbToColor(argb, d));
  }
}

bool ConvertLocked(const PixelFormat& srcFormat, const uint8_t* src, uint8_t* dst, const PixelFormat& dstFormat,
                   int count, bool allowGeneric) {
  const PixelFormat s = srcFormat.Canonical(), d = dstFormat.Canonical();
  // Both sides carry a format word, so the word converter alone decides.
  if (!s.typeOnly && !d.typeOnly) {
    return ConvertWordPixels(s.formatWord, src, d.formatWord, dst, count);
  }
  if (s.IsWordOnly() || d.IsWordOnly()) {
    // A layout only a format word describes meets a built-in type: the word path handles it
    // when the type's layout has a word too.
    const uint64_t sw = s.LayoutWord(), dw = d.LayoutWord();
    // A zero layout word means the type has none; the pair then skips to the generic paths below,
    // if they are allowed.
    if (sw != 0 && dw != 0) {
      // The padding flag is set only for Rgb32 and Rgb64 sources.
      bool padding = s.IsType(PixelRgb32) || s.IsType(PixelRgb64);
      return ConvertWordPixels(sw, src, dw, dst, count, padding);
    }
  } else {
    const int sbits = s.GetBitsPerSample(), dbits = d.GetBitsPerSample();
    const bool sampleSizes = (sbits == 8 || sbits == 16) && (dbits == 8 || dbits == 16);
    // Only the sample width differs here, so samples are copied channel by channel. Taking the
    // smaller channel count drops any channel the destination lacks.
    if (sampleSizes && sbits != dbits && s.GetColorModel(true) == d.GetColorModel(true)) {
      const int channels = std::min(s.GetChannels(), d.GetChannels());
      if (sbits == 8) {
        Widen8To16(src, dst, size_t(count), channels, s.GetBytesPerPixel(), d.GetBytesPerPixel());
      } else {
        Narrow16To8(src, dst, size_t(count), channels, s.GetBytesPerPixel(), d.GetBytesPerPixel());
      }
      return true;
    }
    if (s.GetColorModel(true) == ColorModelGrayAlpha && (d.IsType(PixelArgb32) || d.IsType(PixelArgb64))) {
      GrayAlphaToArgb(s, src, d, dst, size_t(count));
      return true;
    }
  }
  // Without allowGeneric, only the paths above may convert; false means nothing was converted.
  if (!allowGeneric) return false;
  if ((s.IsType(PixelRgb32) || s.IsType(PixelArgb32)) && d.IsType(PixelBgr24)) {
    rawpixel::Shuffle32To24(src, dst, size_t(count));
    return true;
  }
  GenericPixels(s, src, d, dst, count);
  return true;
}

}  // namespace

bool ConvertPixels(const PixelFormat& srcFormat, const void* src, void* dst, const PixelFormat& dstFormat, int count,
                   bool allowGeneric) {
  // A non-positive count or a null buffer returns false with nothing written.
  if (count <= 0 || !src || !dst) return false;
  if (srcFormat == dstFormat) {
    // The byte count rounds bits up: 10 one-bit pixels copy (10 + 7) / 8 = 2 bytes. This copy
    // takes no lock.
    std::memcpy(dst, src, (size_t(srcFormat.GetBitsPerPixel()) * size_t(count) + 7) / 8);
    return true;
  }
  DUZ_LOCK(globalLcmsLock);
  return ConvertLocked(srcFormat, static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), dstFormat, count,
                       allowGeneric);
}

bool ConvertPixels(const PixelFormat& srcFormat, const void* src, void* dst, const PixelFormat& dstFormat, int count,
                   const uint32_t* palette, int paletteSize) {
  // A null palette or a non-paletted source goes to the plain overload with the generic path
  // allowed.
  if (!palette || !srcFormat.IsPaletted()) {
    return ConvertPixels(srcFormat, src, dst, dstFormat, count, true);
  }
  if (count <= 0 || !src || !dst) return false;
  const int sb = srcFormat.GetBitsPerPixel(), db = dstFormat.GetBitsPerPixel();
  const PixelFormat argb(PixelArgb32);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  // Chunks of 1024 pixels start on whole bytes in every destination format.
  constexpr int kChunk = 1024;
  uint32_t colors[kChunk];
  for (int start = 0; start < count; start += kChunk) {
    const int n = std::min(kChunk, count - start);
    for (int i = 0; i < n; ++i) {
      uint64_t index = rawpixel::Load(s, start + i, sb);
      // An index beyond the palette, or any index when paletteSize is zero or negative, reads as
      // opaque black.
      colors[i] = index < uint64_t(std::max(paletteSize, 0)) ? palette[index] : 0xFF000000u;
    }
    // A failing chunk returns false, and the chunks before it stay written.
    if (!ConvertPixels(argb, colors, d + size_t(start) * size_t(db) / 8, dstFormat, n, true)) {
      return false;
    }
  }
  return true;
}

// Runs the generic per-pixel path alone, without globalLcmsLock and without the memcpy of equal
// formats. Formats that only a word describes are refused.
bool ConvertPixelsReference(const PixelFormat& srcFormat, const void* src, void* dst, const PixelFormat& dstFormat,
                            int count) {
  const PixelFormat s = srcFormat.Canonical(), d = dstFormat.Canonical();
  if (count <= 0 || !src || !dst || s.IsWordOnly() || d.IsWordOnly()) return false;
  GenericPixels(s, static_cast<const uint8_t*>(src), d, static_cast<uint8_t*>(dst), count);
  return true;
}
