// Truevision Targa: uncompressed and run-length-encoded true-colour, grey and colour-mapped files
// of 8 to 32 bits per pixel are read (the whole picture is decoded when reading starts); output is
// an uncompressed top-down true-colour or grey file with a minimal header.
#include <cstdlib>
#include <cstring>
#include <new>

#include "formats/bytereader.h"
#include "formats/codec.h"
#include "formats/tgacodec.h"
#include "image/rawpixel.h"
#include "util/duzfile.h"
#include "util/memorylimit.h"

namespace {

using rawpixel::Load16;

// The fields of the 18-byte file header, filled by ParseHeader from fixed little-endian offsets.
struct TgaHeader {
  uint8_t idLength;
  uint8_t colorMapType;
  uint8_t imageType;
  uint16_t colorMapFirst;
  uint16_t colorMapLength;
  uint8_t colorMapEntryBits;
  uint16_t width;
  uint16_t height;
  uint8_t depth;
  uint8_t descriptor;

  // Rounds up: depth 15 gives 2 bytes and depth 24 gives 3.
  int FileBytesPerPixel() const { return (depth + 7) / 8; }
  // The low four descriptor bits count attribute (alpha) bits per pixel.
  int AttributeBits() const { return descriptor & 15; }
  bool RightToLeft() const { return (descriptor & 0x10) != 0; }
  bool TopDown() const { return (descriptor & 0x20) != 0; }
  // Image type bit 3 marks run-length data; type 10 is run-length true colour (10 & 7 = 2).
  bool RunLength() const { return (imageType & 8) != 0; }
  int Kind() const { return imageType & 7; }  // 1 colour-mapped, 2 true colour, 3 grey
};

TgaHeader ParseHeader(const uint8_t* b) {
  TgaHeader h;
  h.idLength = b[0];
  h.colorMapType = b[1];
  h.imageType = b[2];
  h.colorMapFirst = Load16(b + 3);
  h.colorMapLength = Load16(b + 5);
  h.colorMapEntryBits = b[7];
  h.width = Load16(b + 12);
  h.height = Load16(b + 14);
  h.depth = b[16];
  h.descriptor = b[17];
  return h;
}

// This range check is all that identification sees, since no signature is read. It accepts depths
// 1 to 32, attribute counts 0, 1, 4 or 8, descriptor bit 6 clear, colour map type 0 or 1, and
// image type up to 15.
bool HeaderIsValid(const TgaHeader& h) {
  const int bytes = h.FileBytesPerPixel();
  const int attributes = h.AttributeBits();
  return bytes >= 1 && bytes <= 4 && (attributes == 0 || attributes == 1 || attributes == 4 || attributes == 8) &&
         !(h.descriptor & 0x40) && h.colorMapType <= 1 && h.imageType <= 15;
}

// The pixel format the picture is held in, or type 0 when the file's layout is not supported.
PixelFormat PictureFormat(const TgaHeader& h) {
  switch (h.Kind()) {
    case 1:
      // Colour-mapped pictures are held as RGB looked up in the palette, whatever the index depth.
      return PixelFormat(PixelRgb24);
    case 2:
      switch (h.depth) {
        case 15:
        case 16:
          if (h.AttributeBits() == 0) return PixelFormat(PixelRgb555);
          if (h.AttributeBits() == 1) return PixelFormat(PixelArgb1555);
          if (h.AttributeBits() == 4) return PixelFormat(PixelArgb4444);
          return PixelFormat();
        case 24:
          return PixelFormat(PixelRgb24);
        case 32:
          return PixelFormat(PixelArgb32);
        default:
          return PixelFormat();
      }
    case 3:
      if (h.depth == 8) return PixelFormat(PixelGray8);
      // Sixteen-bit grey with attribute bits is grey plus alpha; without them it is one 16-bit
      // sample.
      if (h.depth == 16) return PixelFormat(h.AttributeBits() ? PixelGrayAlpha8 : PixelGray16);
      return PixelFormat();
    default:
      return PixelFormat();
  }
}

class TgaDecoder : public FormatDecoder {
public:
  // Finish frees the decoded picture.
  ~TgaDecoder() override { Finish(); }

  bool ReadHeader(int level) override;
  bool BeginDecode() override { return true; }
  bool ReadRow(int y, PixelRow& row) override;
  void Finish() override {
    std::free(m_picture);
    m_picture = nullptr;
  }
  // True because DecodePicture decodes the whole picture at header level 3.
  bool HoldsWholeImage() const override { return true; }

private:
  bool DecodePicture();
  bool ReadFileRow(ByteReader& reader, uint8_t* dest);

  TgaHeader m_header{};
  // 256 entries of 4 bytes; 3-byte entries leave the fourth byte zero.
  uint8_t m_palette[256 * 4] = {};
  int m_paletteEntryBytes = 0;
  uint8_t* m_picture = nullptr;
  size_t m_rowBytes = 0;
};

bool TgaDecoder::ReadHeader(int level) {
  uint8_t bytes[18];
  // Reads the header from the current position.
  if (!m_file || m_file->Read(bytes, 18) != 18) return ReportError(this, CodecError, "File truncated");
  m_header = ParseHeader(bytes);
  const TgaHeader& h = m_header;
  if (!HeaderIsValid(h)) return ReportError(this, CodecError, "Unknown image type");
  // Level 0 stops after the range check; IdentifyCodec calls it this way.
  if (level == 0) return true;

  // Skips the image ID field that follows the header.
  if (!SeekExact(m_file, h.idLength, SeekCurrent)) return ReportError(this, CodecError, "File seek failure");

  if (h.colorMapType == 1) {
    // Bits per entry rounded up to bytes: 24 gives 3.
    const int entryBytes = (h.colorMapEntryBits + 7) / 8;
    if (h.Kind() == 1) {
      if (h.colorMapEntryBits != 24 && h.colorMapEntryBits != 32)
        return ReportError(this, CodecError, "Unknown image type");
      m_paletteEntryBytes = entryBytes;
      // Entries beyond the 256 the palette holds are read and dropped.
      for (uint32_t i = 0; i < h.colorMapLength; ++i) {
        uint8_t entry[4] = {0, 0, 0, 0};
        if (m_file->Read(entry, entryBytes) != uint32_t(entryBytes))
          return ReportError(this, CodecError, "File truncated");
        // Entries are numbered from colorMapFirst. With first 250 and length 10, indices 256 to
        // 259 are read and dropped.
        uint32_t index = uint32_t(h.colorMapFirst) + i;
        if (index < 256) std::memcpy(m_palette + index * 4, entry, entryBytes);
      }
    } else if (!SeekExact(m_file, int64_t(h.colorMapLength) * entryBytes, SeekCurrent)) {
      // A true-colour or grey file may carry a colour map; its pixels follow it.
      return ReportError(this, CodecError, "File truncated");
    }
  }

  PixelFormat format = PictureFormat(h);
  // An unsupported layout or an empty side is refused here, before any pixel is read.
  if (!format.IsValid() || h.width == 0 || h.height == 0) return ReportError(this, CodecError, "Unknown image type");
  // The header carries no resolution, so 96 by 96 is recorded.
  SetDecodedInfo(this, h.width, h.height, 96, 96, format);
  // Below level 3 only the info is filled in; level 3 decodes the whole picture now.
  if (level < 3) return true;
  return DecodePicture();
}

// One row of file pixels (width x file bytes per pixel), expanded from its run-length packets
// when the file is compressed. Packets never continue into the next row.
bool TgaDecoder::ReadFileRow(ByteReader& reader, uint8_t* dest) {
  const int bpp = m_header.FileBytesPerPixel();
  const uint32_t width = m_header.width;
  // Uncompressed rows are read whole.
  if (!m_header.RunLength()) return reader.Read(dest, size_t(width) * bpp);
  uint32_t x = 0;
  while (x < width) {
    int packet = reader.ReadByte();
    if (packet < 0) return false;
    // The low seven bits count 1 to 128 pixels.
    uint32_t count = uint32_t(packet & 0x7F) + 1;
    // Clips a packet at the row's end. At x 90 of a 100-pixel row, packet 0xFF (128 pixels) gives
    // 10.
    if (count > width - x) count = width - x;
    uint8_t* out = dest + size_t(x) * bpp;
    // A run packet has one pixel, copied count times.
    if (packet & 0x80) {
      if (!reader.Read(out, bpp)) return false;
      for (uint32_t i = 1; i < count; ++i) std::memcpy(out + size_t(i) * bpp, out, bpp);
    } else if (!reader.Read(out, size_t(count) * bpp)) {
      return false;
    }
    x += count;
  }
  return true;
}

bool TgaDecoder::DecodePicture() {
  const TgaHeader& h = m_header;
  const int fileBpp = h.FileBytesPerPixel();
  const int bpp = m_info->GetPixelFormat().GetBytesPerPixel();
  const uint32_t width = h.width;
  const uint32_t height = h.height;

  // The file must at least hold every row (uncompressed), or one packet header and pixel per 128
  // pixels of every row (compressed): a header promising far more than the file holds is refused
  // before the picture is allocated.
  int64_t needed =
      h.RunLength() ? int64_t(height) * ((width + 127) / 128) * (1 + fileBpp) : int64_t(height) * width * fileBpp;
  int64_t available = m_file->GetSize() - m_file->Tell();
  if (needed > available) return ReportError(this, CodecError, "File truncated");

  // Sized by the held format, which can differ from the file's: colour-mapped rows hold 3 bytes
  // per pixel from 1-byte indices.
  m_rowBytes = size_t(width) * bpp;
  if (!FitsDecodeBudget(uint64_t(m_rowBytes) * height))
    return ReportError(this, CodecError, "Image too large for the memory limit");
  m_picture = static_cast<uint8_t*>(std::malloc(m_rowBytes * height));
  uint8_t* fileRow = static_cast<uint8_t*>(std::malloc(size_t(width) * fileBpp));
  if (!m_picture || !fileRow) {
    std::free(fileRow);
    // Finish frees whichever buffer was allocated.
    Finish();
    return false;
  }

  const bool colorMapped = h.Kind() == 1;
  // Grey files ignore the right-to-left bit.
  const bool mirrored = h.RightToLeft() && h.Kind() != 3;
  bool ok = true;
  {
    ByteReader reader(m_file);
    for (uint32_t fileY = 0; fileY < height && ok; ++fileY) {
      if (!ReadFileRow(reader, fileRow)) {
        ok = false;
        break;
      }
      // Bottom-up unless descriptor bit 5 is set: with height 10, file row 0 goes to row 9.
      uint32_t y = h.TopDown() ? fileY : height - 1 - fileY;
      uint8_t* dest = m_picture + m_rowBytes * y;
      if (colorMapped) {
        for (uint32_t x = 0; x < width; ++x) {
          uint32_t destX = mirrored ? width - 1 - x : x;
          // Only the first byte of each file pixel is taken as the palette index.
          std::memcpy(dest + size_t(destX) * 3, m_palette + fileRow[size_t(x) * fileBpp] * 4, 3);
        }
      } else if (mirrored) {
        for (uint32_t x = 0; x < width; ++x)
          std::memcpy(dest + size_t(width - 1 - x) * bpp, fileRow + size_t(x) * fileBpp, bpp);
      } else {
        // The file row is copied byte for byte into the held row.
        std::memcpy(dest, fileRow, m_rowBytes);
      }
    }
  }
  std::free(fileRow);
  if (!ok) {
    Finish();
    return ReportError(this, CodecError, "File truncated");
  }
  return true;
}

bool TgaDecoder::ReadRow(int y, PixelRow& row) {
  if (!m_picture || !m_info || y < 0 || uint32_t(y) >= m_info->height || !row.data) return false;
  // Copies a whole held row, which is stored top row first.
  std::memcpy(row.data, m_picture + m_rowBytes * y, m_rowBytes);
  return true;
}

class TgaEncoder : public FormatEncoder {
public:
  // Gray8, RGB24, RGB32 and ARGB32.
  int GetFormatCount(const ImageInfo&) const override { return 4; }
  const PixelFormat* GetFormats() const override {
    static const PixelFormat formats[] = {PixelFormat(PixelGray8), PixelFormat(PixelRgb24), PixelFormat(PixelRgb32),
                                          PixelFormat(PixelArgb32)};
    return formats;
  }
  // OpenEncoder refuses sides above 65500; the header holds each side in 16 bits.
  bool AllowsLargeImages() const override { return false; }
  bool WriteHeader() override;
  bool WriteRow(PixelRow& row) override;
};

bool TgaEncoder::WriteHeader() {
  const PixelFormat& format = m_info->GetPixelFormat();
  if (!format.IsType(PixelGray8) && !format.IsType(PixelRgb24) && !format.IsType(PixelRgb32) &&
      !format.IsType(PixelArgb32))
    return false;
  uint8_t h[18] = {};
  int depth = format.GetBitsPerPixel();
  if (depth == 15) depth = 16;
  // Image type 3 is grey and 2 is true colour; neither is compressed.
  h[2] = format.IsType(PixelGray8) ? 3 : 2;
  rawpixel::Store16(h + 12, uint16_t(m_info->width));
  rawpixel::Store16(h + 14, uint16_t(m_info->height));
  h[16] = uint8_t(depth);
  // Bit 5 marks the file top-down, so rows are written in the order they come.
  h[17] = 0x20;
  if (format.HasAlpha()) {
    if (depth == 16) h[17] = 0x21;
    // 0x28 is top-down plus 8 attribute bits; RGB32 has no alpha and keeps 0x20.
    if (depth == 32) h[17] = 0x28;
  }
  if (!WriteAll(this, h, sizeof h)) return ReportError(this, CodecError, "File write error");
  return true;
}

bool TgaEncoder::WriteRow(PixelRow& row) {
  // Types 20, 21 and 22 hold B, G, R (and A or padding) in file order already.
  size_t bytes = size_t(m_info->width) * m_info->GetPixelFormat().GetBytesPerPixel();
  // Writes width × bytes-per-pixel of the row unchanged.
  if (!WriteAll(this, row.data, uint32_t(bytes))) return ReportError(this, CodecError, "File write error");
  return true;
}

class TgaCodec : public FormatCodec {
public:
  string GetDescription() const override { return "TGA - Truevision Targa"; }
  FormatDecoder* NewDecoder() const override { return new (std::nothrow) TgaDecoder; }
  FormatEncoder* NewEncoder() const override { return new (std::nothrow) TgaEncoder; }
  string GetExtensions() const override { return "tga;targa;tpic;vda;icb;vst"; }
  uint32_t GetFileType() const override { return FourCC('T', 'P', 'I', 'C'); }
};

}  // namespace

FormatCodec* NewTgaCodec() {
  // Each call returns a new codec object.
  return new TgaCodec;
}
