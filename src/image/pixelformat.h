// Pixel layouts: either one of the numbered built-in types or a colour-management format word
// (the 32-bit pixel-type encoding shared with Little CMS), which can describe any interleaved
// layout that library understands, Lab included.
#pragma once

#include <cstdint>

// Colour models of a pixel format.
enum ColorModel {
  ColorModelNone = 0,
  ColorModelPaletted = 1,
  ColorModelGray = 2,
  ColorModelGrayAlpha = 3,
  ColorModelRgb = 4,
  ColorModelBgr = 5,  // channel order reversed in memory relative to ColorModelRgb
  ColorModelArgb = 6,
  ColorModelCmyk = 7,
  ColorModelLab = 8,
};

// The built-in pixel types. Memory layout: a pixel is read as a little-endian integer of its
// size; sub-byte pixels are packed from the least significant bit upwards. "RGB" types store
// blue first (value 0x00RRGGBB / 0xAARRGGBB), "BGR" types red first.
enum PixelType {
  PixelNone = 0,
  Pixel2Colors = 2,
  Pixel4Colors = 3,
  Pixel16Colors = 4,
  Pixel256Colors = 5,
  PixelGray1 = 7,
  PixelGray2 = 8,
  PixelGray4 = 9,
  PixelGray8 = 10,
  PixelGray16 = 11,
  PixelGrayAlpha8 = 12,   // grey in the low byte, alpha in the high byte
  PixelGrayAlpha16 = 13,  // grey in the low 16 bits, alpha in the high 16 bits
  PixelRgb444 = 14,       // B 0-3, G 4-7, R 8-11
  PixelArgb4444 = 15,     // + A 12-15
  PixelRgb555 = 16,       // B 0-4, G 5-9, R 10-14
  PixelArgb1555 = 17,     // + A 15
  PixelRgb565 = 18,       // B 0-4, G 5-10, R 11-15
  PixelBgr24 = 19,        // bytes R, G, B
  PixelRgb24 = 20,        // bytes B, G, R
  PixelRgb32 = 21,        // bytes B, G, R, padding
  PixelArgb32 = 22,       // bytes B, G, R, A
  PixelCmyk32 = 23,       // bytes C, M, Y, K
  PixelBgr48 = 24,        // 16-bit R, G, B
  PixelRgb48 = 25,        // 16-bit B, G, R
  PixelRgb64 = 26,        // 16-bit B, G, R, padding
  PixelArgb64 = 27,       // 16-bit B, G, R, A
  PixelCmyk64 = 28,       // 16-bit C, M, Y, K
  CustomFormat = 29,      // described by a format word only
};

// Format word fields (bit 0 least significant).
namespace FormatWord {
constexpr uint32_t ColorSpaceGray = 3;
constexpr uint32_t ColorSpaceRgb = 4;
constexpr uint32_t ColorSpaceCmy = 5;
constexpr uint32_t ColorSpaceCmyk = 6;
constexpr uint32_t ColorSpaceYCbCr = 7;
constexpr uint32_t ColorSpaceYuv = 8;
constexpr uint32_t ColorSpaceXyz = 9;
constexpr uint32_t ColorSpaceLab = 10;

constexpr uint64_t DoSwapBit = 1u << 10;    // channels stored in reverse order
constexpr uint64_t Endian16Bit = 1u << 11;  // 16-bit samples big-endian
constexpr uint64_t PlanarBit = 1u << 12;
constexpr uint64_t FlavorBit = 1u << 13;     // inverted sense: minimum is white
constexpr uint64_t SwapFirstBit = 1u << 14;  // extra channel first

constexpr uint32_t Bytes(uint64_t w) {
  return uint32_t(w & 7);
}
constexpr uint32_t Channels(uint64_t w) {
  return uint32_t((w >> 3) & 15);
}
constexpr uint32_t Extra(uint64_t w) {
  return uint32_t((w >> 7) & 7);
}
constexpr bool DoSwap(uint64_t w) {
  return (w & DoSwapBit) != 0;
}
constexpr bool Endian16(uint64_t w) {
  return (w & Endian16Bit) != 0;
}
constexpr bool Flavor(uint64_t w) {
  return (w & FlavorBit) != 0;
}
constexpr bool SwapFirst(uint64_t w) {
  return (w & SwapFirstBit) != 0;
}
constexpr uint32_t ColorSpace(uint64_t w) {
  return uint32_t((w >> 16) & 31);
}

constexpr uint64_t Make(uint32_t colorSpace, uint32_t channels, uint32_t bytes, uint32_t extra = 0,
                        uint64_t flags = 0) {
  return (uint64_t(colorSpace & 31) << 16) | (uint64_t(extra & 7) << 7) | (uint64_t(channels & 15) << 3) | (bytes & 7) |
         flags;
}
constexpr uint64_t WithBytes(uint64_t w, uint32_t bytes) {
  return (w & ~uint64_t(7)) | (bytes & 7);
}
constexpr uint64_t WithColorSpace(uint64_t w, uint32_t cs) {
  return (w & ~(uint64_t(31) << 16)) | (uint64_t(cs & 31) << 16);
}

// The two Lab layouts the codecs use: three channels of one or two bytes.
constexpr uint64_t Lab8 = Make(ColorSpaceLab, 3, 1);
constexpr uint64_t Lab16 = Make(ColorSpaceLab, 3, 2);
}  // namespace FormatWord

class PixelFormat {
public:
  // Non-zero when the built-in type alone describes the format (formatWord is 0).
  int32_t typeOnly = 1;
  // Colour-management format word, or 0.
  uint64_t formatWord = 0;
  // Built-in type 0-28, or CustomFormat when only the format word describes the format.
  int32_t type = PixelNone;

  PixelFormat() = default;
  // A code below 30 is a built-in type (taking that type's cached format word, if any); a code of
  // 30 or more is a format word.
  explicit PixelFormat(uint64_t code);
  // A word-only format, whatever the word's value.
  static PixelFormat FromWord(uint64_t word);
  // The plain type for a bit depth: 1, 2, 4, 8 grey; 16, 32, 64 RGB (ARGB with alpha); 24, 48 RGB.
  static PixelFormat FromBitDepth(int bitsPerPixel, bool alpha);

  int GetBitsPerPixel() const;
  int GetBytesPerPixel() const;
  int GetBitsPerSample() const;
  // Colour plus alpha channels.
  int GetChannels() const;
  int GetColorChannels() const;
  bool HasAlpha() const;
  // With withAlpha false, grey-alpha answers grey and ARGB answers RGB.
  int GetColorModel(bool withAlpha = true) const;
  bool IsPaletted() const;
  // False for a word-only format.
  bool IsType(int t) const { return type != CustomFormat && type == t; }
  bool IsWordOnly() const { return type == CustomFormat; }
  bool IsValid() const;
  // The type number, or the format word of a word-only format (inverse of PixelFormat(code)).
  uint64_t GetTypeCode() const;

  // The same colour model with 8- or 16-bit samples.
  PixelFormat WithSampleBits(int bitsPerSample) const;
  // The same sample size with another colour model.
  PixelFormat WithColorModel(int model) const;

  // Exact equality: a typed format never equals a word-only one, even with the same word.
  bool operator==(const PixelFormat& o) const;
  bool operator!=(const PixelFormat& o) const { return !(*this == o); }
  // Whether raw pixels can be copied from one to the other: a type and its alpha twin (32-bit RGB
  // and ARGB, 555 and 1555, ...) count as the same layout.
  bool SameLayout(const PixelFormat& o) const;

  // "24 bit RGB", ...; short names fall back to the display name. Empty for word-only formats
  // and types without a layout.
  const char* GetName() const;
  const char* GetShortName() const;

  // The process-wide table of format words per type (0 for most types).
  static uint64_t CachedFormatWord(int type);

  // A word-only format whose word describes exactly the memory layout of a built-in type
  // answers that type (so 0x40019 answers type 19); every other format answers itself.
  PixelFormat Canonical() const;
  // The format word describing this format's memory layout: the word itself, or for a built-in
  // type with 8- or 16-bit samples the equivalent word (the padding of types 21 and 26 counted
  // as an extra channel); 0 when there is none.
  uint64_t LayoutWord() const;
};

// Table data of a built-in type; a zeroed entry for numbers without a layout.
struct PixelTypeInfo {
  uint8_t bitsPerPixel;
  uint8_t bitsPerSample;
  uint8_t channels;
  uint8_t colorChannels;
  bool alpha;
  uint8_t model;
  const char* name;
  const char* shortName;
};
const PixelTypeInfo& GetPixelTypeInfo(int type);
