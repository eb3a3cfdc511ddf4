// Windows and OS/2 bitmaps. Uncompressed rows are read from the file on demand (one seek and one
// read per row); 8-bit run-length-encoded files are decoded when reading starts. Output is
// uncompressed and bottom-up, so the encoder asks for the bottom row first.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "formats/codec.h"
#include "formats/bmpcodec.h"
#include "image/rawpixel.h"
#include "util/duzfile.h"
#include "util/memorylimit.h"

namespace {

using rawpixel::Load16;
using rawpixel::Load32;

// Bytes of one stored row: padded to a multiple of 4.
uint64_t PaddedRowBytes(uint64_t width, int bits) {
  return (width * bits + 31) / 32 * 4;
}

// Pixels of 1 and 4 bits are packed from the most significant bits in a BMP and from the least
// significant bits in memory: reverse their order within each byte.
void ReversePackedPixels(uint8_t* bytes, size_t count, int bits) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    if (bits == 4) {
      b = uint8_t((b >> 4) | (b << 4));
    } else {
      b = uint8_t(((b * 0x0802u & 0x22110u) | (b * 0x8020u & 0x88440u)) * 0x10101u >> 16);
    }
    bytes[i] = b;
  }
}

// A channel described by a bit mask (contiguous bits): its shift and its largest value.
struct MaskChannel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  explicit MaskChannel(uint32_t m = 0) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    max = m >> shift;
  }
  // Contiguous bits, or no mask at all.
  bool Valid() const { return (max & (max + 1)) == 0; }
  // The channel of a pixel value scaled to 0 ... 255, rounded; `none` without a mask.
  uint8_t Get(uint32_t v, uint8_t none) const {
    if (!mask) return none;
    return uint8_t((uint64_t((v & mask) >> shift) * 255 + max / 2) / max);
  }
};

// Colour-space types of the 108- and 124-byte headers.
const uint32_t kProfileEmbedded = 0x4D424544u;  // 'MBED': the profile is in the file
// An embedded profile larger than this is not taken (profiles are a few kilobytes).
const uint32_t kMaxProfileBytes = 16u << 20;

class BmpDecoder : public FormatDecoder {
public:
  ~BmpDecoder() override { Finish(); }

  bool ReadHeader(int level) override;
  bool BeginDecode() override { return true; }
  bool ReadRow(int y, PixelRow& row) override;
  void Finish() override;
  bool RowsBottomUp() const override { return true; }

private:
  // What the info header says besides the members below.
  struct InfoHeader {
    bool v4 = false;  // a 108-byte (V4) or 124-byte (V5) header
    uint32_t planes = 0;
    int32_t xPpm = 0, yPpm = 0;
    bool masksGiven = false;
    uint32_t colorSpace = 0, profileOffset = 0, profileSize = 0;
  };
  // The steps of ReadHeader; those answering bool report their error themselves.
  bool ReadInfoHeader(InfoHeader& h);
  bool ReadV4Fields(InfoHeader& h);
  bool HasKnownLayout(uint32_t planes) const;
  bool ReadColorTable(int64_t fileStart);
  // The pixel format the header describes; invalid for a layout not read.
  PixelFormat StoredFormat(bool masksGiven);
  void ReadEmbeddedProfile(const InfoHeader& h, int64_t fileStart);
  bool AllRowsInFile();
  bool DecodeRle8();

  uint32_t m_headerSize = 0;
  int64_t m_width = 0;
  int64_t m_height = 0;
  int m_bits = 0;
  uint32_t m_compression = 0;
  uint32_t m_colorsUsed = 0;
  uint32_t m_redMask = 0, m_greenMask = 0, m_blueMask = 0, m_alphaMask = 0;
  uint8_t* m_palette = nullptr;  // 4-byte entries B, G, R, 0
  uint32_t m_paletteCount = 0;
  bool m_grayRamp = false;
  bool m_shiftPixels = false;  // 32-bit masks 0xFF000000/0xFF0000/0xFF00: pixels move down a byte
  bool m_maskPixels = false;   // masks of no built-in layout: every pixel is taken apart by them
  std::vector<uint8_t> m_raw;  // the stored row of such files
  int64_t m_dataOffset = 0;
  bool m_bottomUp = true;
  // RLE8 files only: the decoded rows from the bottom of the picture up, each as long as the
  // stream wrote it.
  std::vector<std::vector<uint8_t>> m_rows;
};

void BmpDecoder::Finish() {
  std::free(m_palette);
  m_palette = nullptr;
  m_rows.clear();
  m_rows.shrink_to_fit();
}

bool BmpDecoder::ReadInfoHeader(InfoHeader& h) {
  if (m_headerSize == 12) {  // OS/2
    uint8_t info[8];
    if (m_file->Read(info, 8) != 8) return ReportError(this, CodecError, "File truncated");
    m_width = Load16(info);
    m_height = Load16(info + 2);
    h.planes = Load16(info + 4);
    m_bits = Load16(info + 6);
    m_compression = 0;
    m_colorsUsed = m_bits <= 8 ? 1u << m_bits : 0;
    return true;
  }
  if (m_headerSize != 40 && m_headerSize != 56 && !h.v4) return ReportError(this, CodecError, "Unknown image type");
  uint8_t info[36];
  if (m_file->Read(info, 36) != 36) return ReportError(this, CodecError, "File truncated");
  m_width = int32_t(Load32(info));
  m_height = int32_t(Load32(info + 4));
  h.planes = Load16(info + 8);
  m_bits = Load16(info + 10);
  m_compression = Load32(info + 12);
  m_colorsUsed = Load32(info + 28);
  h.xPpm = int32_t(Load32(info + 20));
  h.yPpm = int32_t(Load32(info + 24));
  if (h.v4) return ReadV4Fields(h);
  if ((m_bits == 16 || m_bits == 32) && (m_headerSize == 56 || m_compression == 3)) {
    // The masks follow the 40-byte header of a bit-field file and are part of the 56-byte one.
    uint8_t masks[16];
    const uint32_t count = m_headerSize == 56 ? 16 : 12;
    if (m_file->Read(masks, count) != count) return ReportError(this, CodecError, "File truncated");
    m_redMask = Load32(masks);
    m_greenMask = Load32(masks + 4);
    m_blueMask = Load32(masks + 8);
    m_alphaMask = count == 16 ? Load32(masks + 12) : 0;
    // A 56-byte header of an uncompressed file may leave its masks empty.
    h.masksGiven = m_redMask || m_greenMask || m_blueMask || m_alphaMask;
  }
  return true;
}

bool BmpDecoder::ReadV4Fields(InfoHeader& h) {
  // Masks R, G, B, A; colour-space type; 36 bytes of end points and 12 of gamma; then in V5 the
  // intent, the profile's offset from the header's start and its size.
  uint8_t rest[124 - 40];
  const uint32_t count = m_headerSize - 40;
  if (m_file->Read(rest, count) != count) return ReportError(this, CodecError, "File truncated");
  h.colorSpace = Load32(rest + 16);
  if (m_headerSize == 124) {
    h.profileOffset = Load32(rest + 72);
    h.profileSize = Load32(rest + 76);
  }
  if (m_bits != 16 && m_bits != 32) return true;
  h.masksGiven = true;
  const uint32_t alpha = Load32(rest + 12);
  if (m_compression == 3) {
    m_redMask = Load32(rest);
    m_greenMask = Load32(rest + 4);
    m_blueMask = Load32(rest + 8);
    m_alphaMask = alpha;
  } else {
    // Without bit fields the colour layout is the fixed one of the depth; the alpha mask still
    // says whether the spare bits are alpha.
    const bool wide = m_bits == 32;
    m_redMask = wide ? 0xFF0000u : 0x7C00u;
    m_greenMask = wide ? 0xFF00u : 0x3E0u;
    m_blueMask = wide ? 0xFFu : 0x1Fu;
    m_alphaMask = alpha == (wide ? 0xFF000000u : 0x8000u) ? alpha : 0;
  }
  return true;
}

bool BmpDecoder::HasKnownLayout(uint32_t planes) const {
  bool valid = planes == 1;
  switch (m_bits) {
    case 1:
    case 4:
    case 24:
      valid = valid && m_compression == 0;
      break;
    case 8:
      valid = valid && (m_compression == 0 || m_compression == 1);  // RLE8
      break;
    case 16:
    case 32:
      valid = valid && (m_compression == 0 || m_compression == 3);
      break;
    default:
      valid = false;
  }
  // Also refuse sizes no bitmap can have (an empty picture, or the most negative height).
  return valid && m_width > 0 && m_height != 0 && m_height != INT32_MIN;
}

bool BmpDecoder::ReadColorTable(int64_t fileStart) {
  const uint32_t maxEntries = 1u << m_bits;
  const bool os2 = m_headerSize == 12;
  uint32_t count = os2 ? maxEntries : (m_colorsUsed ? m_colorsUsed : maxEntries);
  if (count > maxEntries) count = maxEntries;
  const int entryBytes = os2 ? 3 : 4;
  int64_t at = os2 ? m_dataOffset - int64_t(count) * 3 : fileStart + 14 + m_headerSize;
  const int64_t back = m_file->Tell();
  uint8_t raw[256 * 4];
  bool read = at >= 0 && SeekExact(m_file, at, SeekStart) &&
              m_file->Read(raw, count * entryBytes) == count * uint32_t(entryBytes);
  m_file->Seek(back, SeekStart);
  if (!read) return ReportError(this, CodecError, "File truncated");
  m_palette = static_cast<uint8_t*>(std::calloc(256, 4));
  if (!m_palette) return false;
  m_paletteCount = count;
  m_grayRamp = !os2 && m_bits == 8;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = raw + i * entryBytes;
    std::memcpy(m_palette + i * 4, e, 3);
    if (e[0] != i || e[1] != i || e[2] != i) m_grayRamp = false;
  }
  return true;
}

PixelFormat BmpDecoder::StoredFormat(bool masksGiven) {
  PixelFormat format;
  switch (m_bits) {
    case 1:
      format = PixelFormat(Pixel2Colors);
      break;
    case 4:
      format = PixelFormat(Pixel16Colors);
      break;
    case 8:
      format = PixelFormat(m_grayRamp ? PixelGray8 : Pixel256Colors);
      break;
    case 16:
      if (!masksGiven) {
        // Without masks the top bit is unused: 5 bits for each of R, G, B.
        format = PixelFormat(PixelRgb555);
      } else if (m_redMask == 0x7C00 && m_greenMask == 0x3E0 && m_blueMask == 0x1F) {
        format = PixelFormat(m_alphaMask == 0x8000 ? PixelArgb1555 : PixelRgb555);
      } else if (m_redMask == 0xF00 && m_greenMask == 0xF0 && m_blueMask == 0xF) {
        format = PixelFormat(m_alphaMask == 0xF000 ? PixelArgb4444 : PixelRgb444);
      } else if (m_redMask == 0xF800 && m_greenMask == 0x7E0 && m_blueMask == 0x1F && !m_alphaMask) {
        format = PixelFormat(PixelRgb565);
      }
      break;
    case 24:
      format = PixelFormat(PixelRgb24);
      break;
    case 32:
      if (m_compression == 3) {
        // Bit fields: either the plain B, G, R byte order, or the same shifted up by a byte.
        if (m_redMask == 0xFF0000u && m_greenMask == 0xFF00u && m_blueMask == 0xFFu)
          format = PixelFormat(m_alphaMask == 0xFF000000u ? PixelArgb32 : PixelRgb32);
        else if (m_redMask == 0xFF000000u && m_greenMask == 0xFF0000u && m_blueMask == 0xFF00u && !m_alphaMask) {
          format = PixelFormat(PixelRgb32);
          m_shiftPixels = true;
        }
      } else {
        format = PixelFormat(m_alphaMask ? PixelArgb32 : PixelRgb32);
      }
      break;
  }
  m_maskPixels = false;
  if (!format.IsValid() && masksGiven && (m_bits == 16 || m_bits == 32)) {
    // Masks of another layout (other bit counts or orders): every pixel is taken apart by them,
    // into 32-bit RGB, or ARGB when there is an alpha mask. Masks that overlap, leave gaps in
    // their bits or miss a colour are refused.
    const MaskChannel r(m_redMask), g(m_greenMask), b(m_blueMask), a(m_alphaMask);
    const uint32_t all = m_redMask | m_greenMask | m_blueMask | m_alphaMask;
    const bool disjoint = (m_redMask & m_greenMask) == 0 && (m_redMask & m_blueMask) == 0 &&
                          (m_greenMask & m_blueMask) == 0 &&
                          (m_alphaMask & (m_redMask | m_greenMask | m_blueMask)) == 0;
    const bool fits = m_bits == 32 || (all >> 16) == 0;
    if (r.mask && g.mask && b.mask && r.Valid() && g.Valid() && b.Valid() && a.Valid() && disjoint && fits) {
      format = PixelFormat(m_alphaMask ? PixelArgb32 : PixelRgb32);
      m_maskPixels = true;
    }
  }
  return format;
}

void BmpDecoder::ReadEmbeddedProfile(const InfoHeader& h, int64_t fileStart) {
  // A profile held in the file goes with the picture; a linked one names a file elsewhere,
  // which is never opened. A profile that cannot be read is left out.
  if (m_headerSize != 124 || h.colorSpace != kProfileEmbedded || h.profileSize == 0 || h.profileSize > kMaxProfileBytes)
    return;
  const int64_t at = fileStart + 14 + int64_t(h.profileOffset);
  const int64_t back = m_file->Tell();
  std::vector<uint8_t> profile;
  try {
    // Only a profile that lies wholly in the file is read.
    if (at + int64_t(h.profileSize) <= m_file->GetSize()) profile.resize(h.profileSize);
  } catch (const std::bad_alloc&) {
    profile.clear();
  }
  if (!profile.empty() && SeekExact(m_file, at, SeekStart) &&
      m_file->Read(profile.data(), h.profileSize) == h.profileSize) {
    if (!m_info) m_info = new ImageInfo;
    m_info->SetIccProfile(profile.data(), h.profileSize, "ICC Profile");
  }
  m_file->Seek(back, SeekStart);
}

bool BmpDecoder::AllRowsInFile() {
  const int64_t size = m_file->GetSize();
  const uint64_t stride = PaddedRowBytes(uint64_t(m_width), m_bits);
  const uint64_t rowBytes = (uint64_t(m_width) * m_bits + 7) / 8;
  return m_dataOffset <= size && rowBytes <= uint64_t(size - m_dataOffset) &&
         uint64_t(m_height - 1) <= (uint64_t(size - m_dataOffset) - rowBytes) / stride;
}

bool BmpDecoder::ReadHeader(int level) {
  uint8_t head[18];
  if (!m_file || m_file->Read(head, 18) != 18) return ReportError(this, CodecError, "File truncated");
  if (head[0] != 'B' || head[1] != 'M') return ReportError(this, CodecError, "Unknown header");
  const int64_t fileStart = m_file->Tell() - 18;
  m_dataOffset = fileStart + Load32(head + 10);
  m_headerSize = Load32(head + 14);
  InfoHeader h;
  // The 108-byte (V4) and 124-byte (V5) headers extend the 56-byte one with a colour space
  // (type, end points and gamma) and, in V5, a rendering intent and a profile.
  h.v4 = m_headerSize == 108 || m_headerSize == 124;
  if (!ReadInfoHeader(h)) return false;
  if (m_bits == 32 && !h.masksGiven) m_alphaMask = 0xFF000000u;
  if (!HasKnownLayout(h.planes)) return ReportError(this, CodecError, "Unknown image type");
  if (level == 0) return true;

  // Pixels per metre to dots per inch; the 40-byte header and its V4 and V5 successors are
  // trusted with a resolution.
  double xRes = 96, yRes = 96;
  if (m_headerSize == 40 || h.v4) {
    xRes = std::trunc(h.xPpm * 2.54 / 100 + 0.5);
    yRes = std::trunc(h.yPpm * 2.54 / 100 + 0.5);
  }
  NormalizeResolution(xRes, yRes);
  if (m_bits <= 8 && !ReadColorTable(fileStart)) return false;
  const PixelFormat format = StoredFormat(h.masksGiven);
  if (!format.IsValid()) return ReportError(this, CodecError, "Unknown image type");
  ReadEmbeddedProfile(h, fileStart);

  if (m_height < 0) {
    m_height = -m_height;
    m_bottomUp = false;
  }
  SetDecodedInfo(this, uint32_t(m_width), uint32_t(m_height), xRes, yRes, format);
  if (level < 3) return true;

  if (Palette* palette = m_info->GetPalette()) {
    if (m_palette && !m_grayRamp) std::memcpy(palette->entries, m_palette, size_t(m_paletteCount) * 4);
  }
  if (m_compression == 1) return DecodeRle8();
  // Every row must be in the file: refusing now spares the caller allocating a picture that
  // could never be filled.
  if (!AllRowsInFile()) return ReportError(this, CodecError, "File truncated");
  return true;
}

bool BmpDecoder::DecodeRle8() {
  const int64_t size = m_file->GetSize();
  if (m_dataOffset > size) return ReportError(this, CodecError, "File truncated");
  const uint64_t length = uint64_t(size - m_dataOffset);
  if (length > 0xFFFFFFFFu) return ReportError(this, CodecError, "Unknown image type");
  const uint32_t width = m_info->width, height = m_info->height;
  // The rows are decoded ahead of the first one asked for (the stream ends with the top row),
  // so a picture of this size must fit the memory left to the decoder, even though rows the
  // stream never reaches take no room.
  if (!FitsDecodeBudget(uint64_t(width) * height))
    return ReportError(this, CodecError, "Image too large for the memory limit");
  try {
    std::vector<uint8_t> data(length);
    if (!SeekExact(m_file, m_dataOffset, SeekStart) || m_file->Read(data.data(), uint32_t(length)) != length)
      return ReportError(this, CodecError, "File truncated");
    // Only the rows the stream reaches are held, each only as far right as it was written; every
    // other pixel is 0. So memory follows the stream's length, never the header's size alone.
    size_t i = 0;
    uint32_t x = 0, row = 0;  // row counts from the bottom of the picture
    auto target = [&](uint32_t count) -> uint8_t* {
      if (row >= m_rows.size()) m_rows.resize(size_t(row) + 1);
      std::vector<uint8_t>& r = m_rows[row];
      if (r.size() < size_t(x) + count) r.resize(size_t(x) + count, 0);
      return r.data() + x;
    };
    while (row < height) {
      if (i + 2 > length) return ReportError(this, CodecError, "File truncated");
      const uint8_t n = data[i], value = data[i + 1];
      i += 2;
      if (n > 0) {  // a run of n pixels; those beyond the width are dropped
        uint32_t kept = x < width ? (n < width - x ? n : width - x) : 0;
        if (kept) std::memset(target(kept), value, kept);
        x = x + n < x ? width : x + n;
      } else if (value == 0) {  // end of row
        x = 0;
        ++row;
      } else if (value == 1) {  // end of picture
        break;
      } else if (value == 2) {  // delta: right by dx, up by dy
        if (i + 2 > length) return ReportError(this, CodecError, "File truncated");
        x = x + data[i] < x ? width : x + data[i];
        row += data[i + 1];
        i += 2;
      } else {  // literal run, padded to a whole number of 16-bit words
        const uint32_t count = value;
        if (i + count > length) return ReportError(this, CodecError, "File truncated");
        uint32_t kept = x < width ? (count < width - x ? count : width - x) : 0;
        if (kept) std::memcpy(target(kept), data.data() + i, kept);
        x = x + count < x ? width : x + count;
        i += count + (count & 1);
      }
    }
  } catch (const std::bad_alloc&) {
    m_rows.clear();
    return false;
  }
  return true;
}

bool BmpDecoder::ReadRow(int y, PixelRow& row) {
  if (!m_info || y < 0 || uint32_t(y) >= m_info->height || !row.data) return false;
  const uint32_t width = m_info->width;
  if (m_compression == 1) {
    const uint32_t fromBottom = m_info->height - 1 - uint32_t(y);
    std::memset(row.data, 0, width);
    if (fromBottom < m_rows.size() && !m_rows[fromBottom].empty())
      std::memcpy(row.data, m_rows[fromBottom].data(), m_rows[fromBottom].size());
    return true;
  }
  const uint64_t stride = PaddedRowBytes(width, m_bits);
  const uint64_t fileRow = m_bottomUp ? m_info->height - 1 - uint32_t(y) : uint32_t(y);
  const size_t rowBytes = (size_t(width) * m_bits + 7) / 8;
  // Files with masks of no built-in layout are read aside and taken apart into the row.
  if (m_maskPixels) m_raw.resize(rowBytes);
  uint8_t* stored = m_maskPixels ? m_raw.data() : row.data;
  if (!SeekExact(m_file, m_dataOffset + int64_t(stride * fileRow), SeekStart) ||
      m_file->Read(stored, uint32_t(rowBytes)) != rowBytes)
    return ReportError(this, CodecError, "File truncated");
  if (m_maskPixels) {
    const MaskChannel r(m_redMask), g(m_greenMask), b(m_blueMask), a(m_alphaMask);
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t v = m_bits == 32 ? Load32(stored + size_t(x) * 4) : Load16(stored + size_t(x) * 2);
      uint8_t* p = row.data + size_t(x) * 4;
      p[0] = b.Get(v, 0);
      p[1] = g.Get(v, 0);
      p[2] = r.Get(v, 0);
      p[3] = a.Get(v, 0);
    }
    return true;
  }
  const PixelFormat& format = m_info->GetPixelFormat();
  if (format.IsType(PixelArgb4444)) {
    for (uint32_t x = 0; x < width; ++x) row.data[x * 2 + 1] ^= 0xF0;
  } else if (m_bits < 8) {
    ReversePackedPixels(row.data, rowBytes, m_bits);
  } else if (m_shiftPixels) {
    for (uint32_t x = 0; x < width; ++x) rawpixel::Store32(row.data + x * 4, Load32(row.data + x * 4) >> 8);
  }
  return true;
}

class BmpEncoder : public FormatEncoder {
public:
  bool RowsBottomUp() const override { return true; }
  int GetFormatCount(const ImageInfo&) const override { return 4; }
  const PixelFormat* GetFormats() const override {
    static const PixelFormat formats[] = {PixelFormat(PixelGray8), PixelFormat(PixelRgb24), PixelFormat(PixelRgb32),
                                          PixelFormat(PixelArgb32)};
    return formats;
  }
  bool WriteHeader() override;
  bool WriteRow(PixelRow& row) override;
};

bool BmpEncoder::WriteHeader() {
  const ImageInfo& info = *m_info;
  const int b = info.GetPixelFormat().GetBitsPerPixel();
  if (b != 8 && b != 24 && b != 32) return false;
  const uint32_t p = b <= 8 ? 1u << b : 0;
  const uint64_t r = PaddedRowBytes(info.width, b);
  const uint64_t imageSize = uint64_t(info.height) * r;
  uint8_t h[54] = {};
  h[0] = 'B';
  h[1] = 'M';
  rawpixel::Store32(h + 2, uint32_t(54 + 4 * p + imageSize));
  rawpixel::Store32(h + 10, 54 + 4 * p);
  rawpixel::Store32(h + 14, 40);
  rawpixel::Store32(h + 18, info.width);
  rawpixel::Store32(h + 22, info.height);
  rawpixel::Store16(h + 26, 1);
  rawpixel::Store16(h + 28, uint16_t(b));
  rawpixel::Store32(h + 34, uint32_t(imageSize));
  rawpixel::Store32(h + 38, uint32_t(int32_t(info.xRes * 100 / 2.54 + 0.5)));
  rawpixel::Store32(h + 42, uint32_t(int32_t(info.yRes * 100 / 2.54 + 0.5)));
  rawpixel::Store32(h + 46, p);
  if (!WriteAll(this, h, sizeof h)) return ReportError(this, CodecError, "File write error");
  if (p) {
    uint8_t palette[256 * 4] = {};
    const Palette* source = info.GetPalette();
    for (uint32_t i = 0; i < p; ++i) {
      uint8_t* e = palette + i * 4;
      if (source && i < source->count) {
        std::memcpy(e, source->Entry(i), 3);
      } else {
        e[0] = e[1] = e[2] = uint8_t(i);
      }
    }
    if (!WriteAll(this, palette, p * 4)) return ReportError(this, CodecError, "File write error");
  }
  return true;
}

bool BmpEncoder::WriteRow(PixelRow& row) {
  const int b = m_info->GetPixelFormat().GetBitsPerPixel();
  const size_t bytes = (size_t(m_info->width) * b + 7) / 8;
  const size_t padding = PaddedRowBytes(m_info->width, b) - bytes;
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  if (!WriteAll(this, row.data, uint32_t(bytes)) || (padding && !WriteAll(this, zeros, uint32_t(padding))))
    return ReportError(this, CodecError, "File write error");
  return true;
}

class BmpCodec : public FormatCodec {
public:
  string GetDescription() const override { return "BMP - Windows Bitmap"; }
  FormatDecoder* NewDecoder() const override { return new (std::nothrow) BmpDecoder; }
  FormatEncoder* NewEncoder() const override { return new (std::nothrow) BmpEncoder; }
  string GetExtensions() const override { return "bmp;dib"; }
  uint32_t GetFileType() const override { return FourCC('B', 'M', 'P', ' '); }
};

}  // namespace

FormatCodec* NewBmpCodec() {
  return new BmpCodec;
}
