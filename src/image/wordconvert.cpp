#include "image/wordconvert.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>

#include "image/bytesimd.h"
#include "image/pixelformat.h"
#include "image/rawpixel.h"
#include "util/simdlevel.h"

namespace {

constexpr int kMaxChannels = 15;

// Where the samples of one pixel lie for a format word. Colour channels are numbered in their
// logical order (R, G, B / C, M, Y, K / L, a, b / grey); the word's swap bits decide their memory
// order: DOSWAP reverses the channels, the extra channels come first when exactly one of DOSWAP
// and SWAPFIRST is set, and SWAPFIRST without extra channels moves the last channel to the front.
struct Layout {
  int bytes = 0;
  int colors = 0;
  int extra = 0;
  bool flavor = false;
  bool bigEndian = false;
  int pixelBytes = 0;
  int colorOffset = 0;
  int extraOffset = 0;
  int slotOfChannel[kMaxChannels] = {};  // colour channel -> byte offset within the pixel

  explicit Layout(uint64_t w) {
    bytes = int(FormatWord::Bytes(w));
    colors = int(FormatWord::Channels(w));
    extra = int(FormatWord::Extra(w));
    flavor = FormatWord::Flavor(w);
    bigEndian = FormatWord::Endian16(w);
    bool doSwap = FormatWord::DoSwap(w), swapFirst = FormatWord::SwapFirst(w);
    bool extraFirst = doSwap != swapFirst;
    pixelBytes = (colors + extra) * bytes;
    colorOffset = extraFirst ? extra * bytes : 0;
    extraOffset = extraFirst ? 0 : colors * bytes;
    const int n = colors;
    for (int slot = 0; slot < n; ++slot) {
      int seq = (extra == 0 && swapFirst) ? (slot + n - 1) % n : slot;
      int channel = doSwap ? n - 1 - seq : seq;
      slotOfChannel[channel] = colorOffset + slot * bytes;
    }
  }
  bool Usable() const { return bytes >= 1 && bytes <= 4 && colors >= 1 && pixelBytes > 0; }
};

// One sample as a 16-bit value: 8-bit samples repeated into both bytes, wider samples by their
// top 16 bits.
inline uint32_t ReadSample(const uint8_t* p, int bytes, bool bigEndian) {
  switch (bytes) {
    case 1:
      return uint32_t(p[0]) * 257;
    case 2:
      return bigEndian ? (uint32_t(p[0]) << 8 | p[1]) : (uint32_t(p[1]) << 8 | p[0]);
    case 3:
      return bigEndian ? (uint32_t(p[0]) << 8 | p[1]) : (uint32_t(p[2]) << 8 | p[1]);
    default:
      return bigEndian ? (uint32_t(p[0]) << 8 | p[1]) : (uint32_t(p[3]) << 8 | p[2]);
  }
}

// Stores a 16-bit value as a sample. Narrowing to 8 bits takes the high byte, or rounds like the
// colour-management library's own packer when round is set.
inline void WriteSample(uint8_t* p, int bytes, bool bigEndian, uint32_t v, bool round) {
  switch (bytes) {
    case 1:
      p[0] = uint8_t(round ? (v * 65281u + 8388608u) >> 24 : v >> 8);
      return;
    case 2:
      if (bigEndian) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
      } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
      }
      return;
    default: {
      // Wider samples repeat the 16-bit value downwards.
      uint8_t hi = uint8_t(v >> 8), lo = uint8_t(v);
      uint8_t be[4] = {hi, lo, hi, lo};
      for (int i = 0; i < bytes; ++i) p[bigEndian ? i : bytes - 1 - i] = be[i];
      return;
    }
  }
}

// Words that differ only in bytes per sample and the inverted-sense bit: every sample is
// converted on its own, and inverted when exactly one side has the inverted sense. Kept out of
// line: inlined into Convert, the compiler no longer vectorises its flat loops.
__attribute__((noinline)) void ConvertSamples(const Layout& s, const uint8_t* src, const Layout& d, uint8_t* dst,
                                              int count, bool fast) {
  const size_t n = size_t(count) * size_t(s.colors + s.extra);
  const bool invert = s.flavor != d.flavor;
  if (fast) {
    bool done = true;
    if (s.bytes == d.bytes && (s.bytes == 1 || s.bigEndian == d.bigEndian)) {
      std::memcpy(dst, src, n * size_t(s.bytes));
    } else if (s.bytes == 1 && d.bytes == 2) {
      rawpixel::RepeatBytes(src, dst, n);
    } else if (s.bytes == 2 && d.bytes == 1) {
      rawpixel::TakeBytes(src, s.bigEndian ? 0 : 1, dst, n);
    } else {
      done = false;
    }
    if (done) {
      if (invert) {
        const size_t total = n * size_t(d.bytes);
        for (size_t i = 0; i < total; ++i) dst[i] = uint8_t(~dst[i]);
      }
      return;
    }
  }
  const uint32_t x = invert ? 0xFFFF : 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = ReadSample(src + i * size_t(s.bytes), s.bytes, s.bigEndian) ^ x;
    WriteSample(dst + i * size_t(d.bytes), d.bytes, d.bigEndian, v, false);
  }
}

// The cached colour transform: one process-wide, replaced when other words are asked for.
// Only Lab to RGB runs through Little CMS; every other pair is a pure re-format done here.
struct TransformCache {
  bool valid = false;
  uint64_t srcWord = 0, dstWord = 0;
  cmsHTRANSFORM transform = nullptr;
  ~TransformCache() { Clear(); }
  void Clear() {
    if (transform) cmsDeleteTransform(transform);
    transform = nullptr;
    valid = false;
  }
};
TransformCache g_transform;

bool NeedsProfiles(const Layout& s, uint64_t sw, const Layout& d, uint64_t dw) {
  return FormatWord::ColorSpace(sw) == FormatWord::ColorSpaceLab && s.colors == 3 &&
         FormatWord::ColorSpace(dw) == FormatWord::ColorSpaceRgb && d.colors == 3;
}

// Rendering intent 2 (saturation) with the Little CMS 1 flags 0x8440 in their Little CMS 2 form:
// high-resolution precalculation (0x0400) and no one-pixel cache (0x0040) keep their bits; black
// preservation (lcms1 0x8000) is an intent in lcms2, the black-preserving variant of saturation,
// which lcms2 applies to CMYK-to-CMYK links and otherwise resolves to plain saturation. The lcms2
// bit 0x8000 means something else (no negatives in float transforms) and is not passed.
constexpr cmsUInt32Number kIntent = INTENT_PRESERVE_K_ONLY_SATURATION;
constexpr cmsUInt32Number kFlags = cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_NOCACHE;

// Makes sure the cache holds the transform for the two words; false when Little CMS refused.
bool PrepareTransform(uint64_t sw, const Layout& s, uint64_t dw, const Layout& d) {
  if (g_transform.valid && g_transform.srcWord == sw && g_transform.dstWord == dw) {
    return !NeedsProfiles(s, sw, d, dw) || g_transform.transform != nullptr;
  }
  g_transform.Clear();
  g_transform.srcWord = sw;
  g_transform.dstWord = dw;
  g_transform.valid = true;
  if (!NeedsProfiles(s, sw, d, dw)) return true;
  // Samples reach the transform as 16-bit Lab (v4 encoding: L 0 ... 0xFFFF, a and b with zero at
  // 0x8080; 8-bit samples repeated into both bytes give the 8-bit encoding exactly).
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  if (lab && srgb) {
    g_transform.transform = cmsCreateTransform(lab, TYPE_Lab_16, srgb, TYPE_RGB_16, kIntent, kFlags);
  }
  if (lab) cmsCloseProfile(lab);
  if (srgb) cmsCloseProfile(srgb);
  return g_transform.transform != nullptr;
}

// Source colour channels into logical 16-bit channels; the reader also takes samples of 3 and
// 4 bytes by their top 16 bits.
inline void Unpack(const Layout& s, const uint8_t* p, uint16_t* out) {
  const uint32_t x = s.flavor ? 0xFFFF : 0;
  for (int c = 0; c < s.colors; ++c) {
    out[c] = uint16_t(ReadSample(p + s.slotOfChannel[c], s.bytes, s.bigEndian) ^ x);
  }
}

inline void Pack(const Layout& d, const uint16_t* in, uint8_t* p) {
  const uint32_t x = d.flavor ? 0xFFFF : 0;
  for (int c = 0; c < d.colors; ++c) {
    WriteSample(p + d.slotOfChannel[c], d.bytes, d.bigEndian, in[c] ^ x, true);
  }
}

// Channel mapping of a re-format between different channel counts: one channel into three
// repeats it (grey to RGB); RGB into one channel takes the luminance; otherwise channels are
// taken by position and missing ones are 0.
inline void MapChannels(const uint16_t* in, int inCount, bool inRgb, uint16_t* out, int outCount) {
  if (inCount == outCount) {
    for (int c = 0; c < outCount; ++c) out[c] = in[c];
  } else if (inCount == 1) {
    for (int c = 0; c < outCount; ++c) out[c] = c < 3 ? in[0] : 0;
  } else if (outCount == 1 && inRgb && inCount >= 3) {
    out[0] = uint16_t((21u * in[0] + 27u * in[1] + 16u * in[2]) >> 6);
  } else {
    for (int c = 0; c < outCount; ++c) out[c] = c < inCount ? in[c] : 0;
  }
}

// Extra channels after the colour step: copied when both sides have as many (re-sized to the
// destination's sample size), else the destination's extra channels are set opaque, so that a
// source without alpha never leaves undefined alpha behind.
void CopyExtras(const Layout& s, const uint8_t* src, const Layout& d, uint8_t* dst, int count, bool srcPadding) {
  if (d.extra == 0) return;
  const bool copy = s.extra == d.extra && !srcPadding;
  for (int i = 0; i < count; ++i) {
    const uint8_t* sp = src + size_t(i) * size_t(s.pixelBytes) + s.extraOffset;
    uint8_t* dp = dst + size_t(i) * size_t(d.pixelBytes) + d.extraOffset;
    for (int e = 0; e < d.extra; ++e) {
      uint32_t v = copy ? ReadSample(sp + e * s.bytes, s.bytes, s.bigEndian) : 0xFFFF;
      WriteSample(dp + e * d.bytes, d.bytes, d.bigEndian, v, false);
    }
  }
}

// Pure re-format with equal sample sizes, plain byte order and the same colour channel count:
// every destination sample is one source sample or opaque, so pixels are moved by a fixed map.
// Each sample is read and written in place: gathering a pixel's samples in a small array and
// copying it out whole makes the processor wait for every copy (its load spans several
// single-sample stores).
template <typename T, int NS, int ND>
void PermuteFixed(const uint8_t* src, uint8_t* dst, int count, const int* map) {
  int from[ND];
  for (int j = 0; j < ND; ++j) from[j] = map[j];
  for (int i = 0; i < count; ++i) {
    const uint8_t* sp = src + size_t(i) * NS * sizeof(T);
    uint8_t* dp = dst + size_t(i) * ND * sizeof(T);
    for (int j = 0; j < ND; ++j) {
      T v = T(~T(0));
      if (from[j] >= 0) std::memcpy(&v, sp + size_t(from[j]) * sizeof(T), sizeof(T));
      std::memcpy(dp + size_t(j) * sizeof(T), &v, sizeof(T));
    }
  }
}

template <typename T>
void PermuteAny(const uint8_t* src, int ns, uint8_t* dst, int nd, int count, const int* map) {
  for (int i = 0; i < count; ++i) {
    const uint8_t* sp = src + size_t(i) * size_t(ns) * sizeof(T);
    uint8_t* dp = dst + size_t(i) * size_t(nd) * sizeof(T);
    for (int j = 0; j < nd; ++j) {
      T v = T(~T(0));
      if (map[j] >= 0) std::memcpy(&v, sp + size_t(map[j]) * sizeof(T), sizeof(T));
      std::memcpy(dp + size_t(j) * sizeof(T), &v, sizeof(T));
    }
  }
}

// Three-byte pixels with their bytes reversed (R, G, B to B, G, R and back), the usual permutation
// between a decoder's order and the program's: each pixel is read as a 32-bit word, byte-swapped
// and shifted, and written as a word whose top byte the next pixel overwrites. The last pixel goes
// byte by byte, so that nothing is read or written past either row; src and dst do not overlap.
void ReverseBytes3(const uint8_t* src, uint8_t* dst, int count) {
  int i = ActiveSimdLevel() >= SimdLevel::Avx2 ? ReverseThreeBytesAvx2(src, dst, count) : 0;
  for (; i + 1 < count; ++i) {
    uint32_t w;
    std::memcpy(&w, src + size_t(i) * 3, 4);
    w = __builtin_bswap32(w) >> 8;
    std::memcpy(dst + size_t(i) * 3, &w, 4);
  }
  if (i < count) {
    const uint8_t* sp = src + size_t(i) * 3;
    uint8_t* dp = dst + size_t(i) * 3;
    const uint8_t first = sp[0];
    dp[0] = sp[2];
    dp[1] = sp[1];
    dp[2] = first;
  }
}

template <typename T>
void Permute(const uint8_t* src, int ns, uint8_t* dst, int nd, int count, const int* map) {
  const bool apart =
      dst + size_t(count) * size_t(nd) * sizeof(T) <= src || src + size_t(count) * size_t(ns) * sizeof(T) <= dst;
  if (sizeof(T) == 1 && ns == 3 && nd == 3 && map[0] == 2 && map[1] == 1 && map[2] == 0 && apart)
    return ReverseBytes3(src, dst, count);
  if (ns == 3 && nd == 3) return PermuteFixed<T, 3, 3>(src, dst, count, map);
  if (ns == 3 && nd == 4) return PermuteFixed<T, 3, 4>(src, dst, count, map);
  if (ns == 4 && nd == 3) return PermuteFixed<T, 4, 3>(src, dst, count, map);
  if (ns == 4 && nd == 4) return PermuteFixed<T, 4, 4>(src, dst, count, map);
  PermuteAny<T>(src, ns, dst, nd, count, map);
}

bool TryPermute(const Layout& s, const uint8_t* src, const Layout& d, uint8_t* dst, int count, bool srcPadding) {
  if (s.bytes != d.bytes || (s.bytes != 1 && s.bytes != 2) || s.flavor || d.flavor || s.colors != d.colors ||
      (s.bytes == 2 && (s.bigEndian || d.bigEndian))) {
    return false;
  }
  const int ns = s.colors + s.extra, nd = d.colors + d.extra;
  int map[2 * kMaxChannels];
  for (int c = 0; c < d.colors; ++c) map[d.slotOfChannel[c] / d.bytes] = s.slotOfChannel[c] / s.bytes;
  const bool copyExtras = s.extra == d.extra && !srcPadding;
  for (int e = 0; e < d.extra; ++e) {
    map[d.extraOffset / d.bytes + e] = copyExtras ? s.extraOffset / s.bytes + e : -1;
  }
  if (s.bytes == 1) {
    Permute<uint8_t>(src, ns, dst, nd, count, map);
  } else {
    Permute<uint16_t>(src, ns, dst, nd, count, map);
  }
  return true;
}

bool Convert(uint64_t sw, const void* srcv, uint64_t dw, void* dstv, int count, bool srcPadding, bool fast,
             bool useCache) {
  if (count <= 0 || !srcv || !dstv) return false;
  const Layout s(sw), d(dw);
  if (!s.Usable() || !d.Usable() || s.colors > kMaxChannels || d.colors > kMaxChannels) {
    return false;
  }
  const uint8_t* src = static_cast<const uint8_t*>(srcv);
  uint8_t* dst = static_cast<uint8_t*>(dstv);

  const uint64_t kSizeBits = 7 | FormatWord::FlavorBit;
  if ((sw & ~kSizeBits) == (dw & ~kSizeBits) && !srcPadding) {
    ConvertSamples(s, src, d, dst, count, fast);
    return true;
  }

  const bool profiled = NeedsProfiles(s, sw, d, dw);
  cmsHTRANSFORM transform = nullptr;
  if (useCache) {
    if (!PrepareTransform(sw, s, dw, d)) return false;
    transform = g_transform.transform;
  }
  if (!profiled && fast && TryPermute(s, src, d, dst, count, srcPadding)) return true;

  const bool srcRgb = FormatWord::ColorSpace(sw) == FormatWord::ColorSpaceRgb;
  constexpr int kChunk = 256;
  uint16_t in[kChunk * kMaxChannels];
  uint16_t out[kChunk * kMaxChannels];
  for (int start = 0; start < count; start += kChunk) {
    const int n = std::min(kChunk, count - start);
    const uint8_t* sp = src + size_t(start) * size_t(s.pixelBytes);
    uint8_t* dp = dst + size_t(start) * size_t(d.pixelBytes);
    for (int i = 0; i < n; ++i) Unpack(s, sp + size_t(i) * size_t(s.pixelBytes), in + i * s.colors);
    if (profiled) {
      if (!transform) return false;
      cmsDoTransform(transform, in, out, cmsUInt32Number(n));
    } else {
      for (int i = 0; i < n; ++i) {
        MapChannels(in + i * s.colors, s.colors, srcRgb, out + i * d.colors, d.colors);
      }
    }
    for (int i = 0; i < n; ++i) Pack(d, out + i * d.colors, dp + size_t(i) * size_t(d.pixelBytes));
  }
  CopyExtras(s, src, d, dst, count, srcPadding);
  return true;
}

}  // namespace

bool ConvertWordPixels(uint64_t sw, const void* src, uint64_t dw, void* dst, int count, bool srcExtrasArePadding) {
  return Convert(sw, src, dw, dst, count, srcExtrasArePadding, true, true);
}

bool ReformatWordPixelsReference(uint64_t sw, const void* src, uint64_t dw, void* dst, int count,
                                 bool srcExtrasArePadding) {
  // The reference never runs Little CMS (it takes no lock); Lab to RGB is refused here.
  const Layout s(sw), d(dw);
  if (NeedsProfiles(s, sw, d, dw)) return false;
  return Convert(sw, src, dw, dst, count, srcExtrasArePadding, false, false);
}
