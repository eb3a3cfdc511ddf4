/*
 * Describes a pixel format in one of two ways: as a built-in type, an index into a 30-entry table,
 * or as a 64-bit format word decoded through FormatWord. A code under 30 makes a typed format,
 * which also carries a word when its type has one cached. Larger codes and FromWord make
 * CustomFormat formats that carry only the word. Queries answer from the table for typed formats
 * and from the word for word-only ones. Canonical and LayoutWord translate between the two through
 * kLayoutWords.
 */
#include "image/pixelformat.h"

namespace {

// bpp, bits/sample, channels, colour channels, alpha, model, name, short name
const PixelTypeInfo kTypes[30] = {
    {0, 0, 0, 0, false, 0, "", nullptr},
    {0, 0, 0, 0, false, 0, "", nullptr},
    {1, 1, 1, 1, false, 1, "2 colors paletted", "2 colors"},
    {2, 2, 1, 1, false, 1, "4 colors paletted", "4 colors"},
    {4, 4, 1, 1, false, 1, "16 colors paletted", "16 colors"},
    {8, 8, 1, 1, false, 1, "256 colors paletted", "256 colors"},
    {0, 0, 0, 1, false, 0, "", nullptr},
    {1, 1, 1, 1, false, 2, "1 bit grayscale", nullptr},
    {2, 2, 1, 1, false, 2, "2 bit grayscale", nullptr},
    {4, 4, 1, 1, false, 2, "4 bit grayscale", nullptr},
    {8, 8, 1, 1, false, 2, "8 bit grayscale", nullptr},
    {16, 16, 1, 1, false, 2, "16 bit grayscale", nullptr},
    {16, 8, 2, 1, true, 3, "8 bit alpha-grayscale", nullptr},
    {32, 16, 2, 1, true, 3, "16 bit alpha-grayscale", nullptr},
    {16, 4, 3, 3, false, 4, "12 bit RGB (444)", nullptr},
    {16, 4, 4, 3, true, 6, "16 bit ARGB (4444)", nullptr},
    {16, 5, 3, 3, false, 4, "15 bit RGB (555)", nullptr},
    {16, 5, 4, 3, true, 6, "16 bit ARGB (1555)", nullptr},
    {16, 5, 3, 3, false, 4, "16 bit RGB (565)", nullptr},
    {24, 8, 3, 3, false, 5, "24 bit BGR", "24 bit RGB"},
    {24, 8, 3, 3, false, 4, "24 bit RGB", nullptr},
    {32, 8, 3, 3, false, 4, "32 bit RGB", "24 bit RGB"},
    {32, 8, 4, 3, true, 6, "32 bit ARGB", nullptr},
    {32, 8, 4, 4, false, 7, "32 bit CMYK", "CMYK"},
    {48, 16, 3, 3, false, 5, "48 bit BGR", "48 bit RGB"},
    {48, 16, 3, 3, false, 4, "48 bit RGB", nullptr},
    {64, 16, 3, 3, false, 4, "64 bit RGB", "48 bit RGB"},
    {64, 16, 4, 3, true, 6, "64 bit ARGB", nullptr},
    {64, 16, 4, 4, false, 7, "64 bit CMYK", nullptr},
    {0, 0, 0, 0, false, 0, "", nullptr},  // CustomFormat: answered from the word
};

// Six types carry a cached word; every other entry stays 0, which the constructor reads as
// type-only.
struct FormatWordTable {
  uint64_t words[30] = {};
  FormatWordTable() {
    words[PixelGray8] = 0x30009;
    words[PixelBgr24] = 0x40019;
    words[PixelRgb24] = 0x40419;
    words[PixelArgb32] = 0x44499;
    words[PixelBgr48] = 0x4001A;
    words[PixelRgb48] = 0x4041A;
  }
};

// The table is built once, on the first call, as a function-local static.
const FormatWordTable& Words() {
  static const FormatWordTable table;
  return table;
}

// Alpha counts only when it is asked for and the word has extra channels. CMY and CMYK words both
// give the CMYK model, and an unknown colour space gives ColorModelNone.
int WordColorModel(uint64_t w, bool withAlpha) {
  bool alpha = withAlpha && FormatWord::Extra(w) != 0;
  switch (FormatWord::ColorSpace(w)) {
    case FormatWord::ColorSpaceGray:
      return alpha ? ColorModelGrayAlpha : ColorModelGray;
    case FormatWord::ColorSpaceRgb:
      return alpha ? ColorModelArgb : ColorModelRgb;
    case FormatWord::ColorSpaceCmy:
    case FormatWord::ColorSpaceCmyk:
      return ColorModelCmyk;
    case FormatWord::ColorSpaceLab:
      return ColorModelLab;
    default:
      return ColorModelNone;
  }
}

// Memory layouts of the built-in types with 8- or 16-bit samples as format words.
struct LayoutWordEntry {
  int type;
  uint64_t word;
  bool twin;  // the word describes the type exactly (no padding channel)
};
// Rgb32 and Rgb64 share their words with Argb32 and Argb64 but are not twins. Canonical therefore
// turns those words into the ARGB types, while LayoutWord still gives Rgb32 and Rgb64 a word.
const LayoutWordEntry kLayoutWords[] = {
    {PixelGray8, 0x30009, true},       {PixelGray16, 0x3000A, true}, {PixelGrayAlpha8, 0x30089, true},
    {PixelGrayAlpha16, 0x3008A, true}, {PixelBgr24, 0x40019, true},  {PixelRgb24, 0x40419, true},
    {PixelRgb32, 0x44499, false},      {PixelArgb32, 0x44499, true}, {PixelCmyk32, 0x60021, true},
    {PixelBgr48, 0x4001A, true},       {PixelRgb48, 0x4041A, true},  {PixelRgb64, 0x4449A, false},
    {PixelArgb64, 0x4449A, true},      {PixelCmyk64, 0x60022, true},
};

}  // namespace

// Typed formats come back unchanged. A word-only format becomes the first twin type with the same
// word, or stays as it is.
PixelFormat PixelFormat::Canonical() const {
  if (!IsWordOnly()) return *this;
  for (const LayoutWordEntry& e : kLayoutWords) {
    if (e.twin && e.word == formatWord) return PixelFormat(uint64_t(e.type));
  }
  return *this;
}

// A carried word wins; otherwise the type is looked up. So type-only PixelGray16 still gets a
// layout word, while a type absent from kLayoutWords, such as a paletted one, gives 0.
uint64_t PixelFormat::LayoutWord() const {
  if (formatWord != 0) return formatWord;
  for (const LayoutWordEntry& e : kLayoutWords) {
    if (e.type == type) return e.word;
  }
  return 0;
}

const PixelTypeInfo& GetPixelTypeInfo(int type) {
  // Out-of-range types fall back to entry 0, whose sizes are all 0.
  if (type < 0 || type > 29) return kTypes[0];
  return kTypes[type];
}

uint64_t PixelFormat::CachedFormatWord(int type) {
  if (type < 0 || type >= 30) return 0;
  return Words().words[type];
}

// Codes below 30 are type indices, and they are type-only when no word is cached; any code from 30
// up is a word.
PixelFormat::PixelFormat(uint64_t code) {
  if (code < 30) {
    type = int32_t(code);
    formatWord = CachedFormatWord(type);
    typeOnly = formatWord == 0 ? 1 : 0;
  } else {
    type = CustomFormat;
    typeOnly = 0;
    formatWord = code;
  }
}

// Unlike the constructor, this takes any value as a word, even one below 30.
PixelFormat PixelFormat::FromWord(uint64_t word) {
  PixelFormat f;
  f.type = CustomFormat;
  f.typeOnly = 0;
  f.formatWord = word;
  return f;
}

// 1 to 8 bits give grayscale and 16 bits the 555 family. 24 to 64 bits give RGB types, with ARGB
// when alpha is asked for at 32 or 64 bits. Any other depth gives a default PixelFormat.
PixelFormat PixelFormat::FromBitDepth(int bits, bool alpha) {
  switch (bits) {
    case 1:
      return PixelFormat(PixelGray1);
    case 2:
      return PixelFormat(PixelGray2);
    case 4:
      return PixelFormat(PixelGray4);
    case 8:
      return PixelFormat(PixelGray8);
    case 16:
      return PixelFormat(alpha ? PixelArgb1555 : PixelRgb555);
    case 24:
      return PixelFormat(PixelRgb24);
    case 32:
      return PixelFormat(alpha ? PixelArgb32 : PixelRgb32);
    case 48:
      return PixelFormat(PixelRgb48);
    case 64:
      return PixelFormat(alpha ? PixelArgb64 : PixelRgb64);
    default:
      return PixelFormat();
  }
}

// Typed formats answer from the table; only word-only formats decode their word. For the six
// typed formats that carry a word the two agree, except that the table keeps "BGR" apart from
// "RGB", which the word cannot express.

int PixelFormat::GetBitsPerPixel() const {
  if (!IsWordOnly()) return GetPixelTypeInfo(type).bitsPerPixel;
  // The size is channels plus extra channels, times sample bytes, times 8. For example, 3
  // channels, 1 extra and 2-byte samples give 64.
  return int((FormatWord::Channels(formatWord) + FormatWord::Extra(formatWord)) * FormatWord::Bytes(formatWord) * 8);
}

int PixelFormat::GetBytesPerPixel() const {
  if (!IsWordOnly()) return (GetPixelTypeInfo(type).bitsPerPixel + 7) / 8;
  return int((FormatWord::Channels(formatWord) + FormatWord::Extra(formatWord)) * FormatWord::Bytes(formatWord));
}

int PixelFormat::GetBitsPerSample() const {
  if (!IsWordOnly()) return GetPixelTypeInfo(type).bitsPerSample;
  return int(FormatWord::Bytes(formatWord) * 8);
}

int PixelFormat::GetChannels() const {
  if (!IsWordOnly()) return GetPixelTypeInfo(type).channels;
  return int(FormatWord::Channels(formatWord) + FormatWord::Extra(formatWord));
}

int PixelFormat::GetColorChannels() const {
  if (!IsWordOnly()) return GetPixelTypeInfo(type).colorChannels;
  return int(FormatWord::Channels(formatWord));
}

bool PixelFormat::HasAlpha() const {
  if (!IsWordOnly()) return GetPixelTypeInfo(type).alpha;
  return FormatWord::Extra(formatWord) != 0;
}

int PixelFormat::GetColorModel(bool withAlpha) const {
  if (IsWordOnly()) return WordColorModel(formatWord, withAlpha);
  int model = GetPixelTypeInfo(type).model;
  if (!withAlpha) {
    if (model == ColorModelGrayAlpha) return ColorModelGray;
    if (model == ColorModelArgb) return ColorModelRgb;
  }
  return model;
}

// Only type-only formats of types 2 to 5, which are the paletted rows of the table, count as
// paletted.
bool PixelFormat::IsPaletted() const {
  return typeOnly != 0 && type >= 2 && type <= 5;
}

bool PixelFormat::IsValid() const {
  // A word-only format is valid when it has sample bytes. A typed one is valid when its table
  // entry has bits per sample, which excludes entries 0, 1, 6 and 29.
  if (IsWordOnly()) return FormatWord::Bytes(formatWord) != 0;
  return type >= 0 && type <= 29 && GetPixelTypeInfo(type).bitsPerSample != 0;
}

// Word-only formats answer their word, and typed ones their type index.
uint64_t PixelFormat::GetTypeCode() const {
  return IsWordOnly() ? formatWord : uint64_t(type);
}

PixelFormat PixelFormat::WithSampleBits(int bits) const {
  // More than 8 bits picks the 16-bit type. A word keeps its layout and changes only its sample
  // bytes, rounded up, so 12 bits give 2 bytes. Typed formats need a matching channel count, and
  // BGR types map to RGB types. Anything else gives a default PixelFormat.
  bool wide = bits > 8;
  if (IsWordOnly()) return FromWord(FormatWord::WithBytes(formatWord, uint32_t((bits + 7) / 8)));
  int channels = GetChannels();
  switch (GetColorModel()) {
    case ColorModelGray:
      if (channels == 1) return PixelFormat(wide ? PixelGray16 : PixelGray8);
      break;
    case ColorModelGrayAlpha:
      if (channels == 2) return PixelFormat(wide ? PixelGrayAlpha16 : PixelGrayAlpha8);
      break;
    case ColorModelRgb:
    case ColorModelBgr:
      if (channels == 3) return PixelFormat(wide ? PixelRgb48 : PixelRgb24);
      if (channels == 4) return PixelFormat(wide ? PixelRgb64 : PixelRgb32);
      break;
    case ColorModelArgb:
      if (channels == 4) return PixelFormat(wide ? PixelArgb64 : PixelArgb32);
      break;
    case ColorModelCmyk:
      if (channels == 4) return PixelFormat(wide ? PixelCmyk64 : PixelCmyk32);
      break;
    default:
      break;
  }
  return PixelFormat();
}

// A word only has its colour space replaced. A typed format keeps its sample depth (16 bits when
// above 8), and an unknown model falls back to RGB.
PixelFormat PixelFormat::WithColorModel(int model) const {
  if (IsWordOnly()) {
    uint32_t cs = 0;
    switch (model) {
      case ColorModelGray:
      case ColorModelGrayAlpha:
        cs = FormatWord::ColorSpaceGray;
        break;
      case ColorModelRgb:
      case ColorModelBgr:
      case ColorModelArgb:
        cs = FormatWord::ColorSpaceRgb;
        break;
      case ColorModelCmyk:
        cs = FormatWord::ColorSpaceCmyk;
        break;
      case ColorModelLab:
        cs = FormatWord::ColorSpaceLab;
        break;
      default:
        cs = 0;
        break;
    }
    return FromWord(FormatWord::WithColorSpace(formatWord, cs));
  }
  bool wide = GetBitsPerSample() > 8;
  switch (model) {
    case ColorModelGray:
      return PixelFormat(wide ? PixelGray16 : PixelGray8);
    case ColorModelGrayAlpha:
      return PixelFormat(wide ? PixelGrayAlpha16 : PixelGrayAlpha8);
    case ColorModelArgb:
      return PixelFormat(wide ? PixelArgb64 : PixelArgb32);
    case ColorModelCmyk:
      return PixelFormat(wide ? PixelCmyk64 : PixelCmyk32);
    case ColorModelRgb:
    case ColorModelBgr:
    default:
      return PixelFormat(wide ? PixelRgb48 : PixelRgb24);
  }
}

// A type-only left side compares types alone, and a type-only right side against a word answers
// false.
bool PixelFormat::operator==(const PixelFormat& o) const {
  if (typeOnly) return type == o.type;
  if (o.typeOnly) return false;
  // Both carry words. The type is compared as well, so that a typed format and a word-only
  // format with the same word stay apart.
  return formatWord == o.formatWord && type == o.type;
}

bool PixelFormat::SameLayout(const PixelFormat& o) const {
  // A word-only format shares its layout with anything that carries the same word.
  if (IsWordOnly() || o.IsWordOnly()) return formatWord != 0 && formatWord == o.formatWord;
  // Each alpha type sits one index after its non-alpha twin. Subtracting 1 makes Argb32 (22) match
  // Rgb32 (21) and Argb64 (27) match Rgb64 (26).
  int a = type - (HasAlpha() ? 1 : 0);
  int b = o.type - (o.HasAlpha() ? 1 : 0);
  return a == b;
}

const char* PixelFormat::GetName() const {
  return IsWordOnly() ? "" : GetPixelTypeInfo(type).name;
}

const char* PixelFormat::GetShortName() const {
  if (IsWordOnly()) return "";
  const PixelTypeInfo& info = GetPixelTypeInfo(type);
  // Falls back to the long name when the table has no short one.
  return info.shortName ? info.shortName : info.name;
}
