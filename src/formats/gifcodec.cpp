// GIF87a and GIF89a, read only: the first image of the file is decoded (LZW, interlace) when the
// header is read and delivered as 24-bit RGB through its colour table. Animation, transparency,
// image position and the logical screen are ignored; every failure reads "Unknown error".
#include <cstring>
#include <new>
#include <vector>

#include "formats/bytereader.h"
#include "formats/codec.h"
#include "formats/gifcodec.h"
#include "util/duzfile.h"
#include "util/memorylimit.h"

namespace {

// Decodes a GIF LZW stream (the image's sub-blocks joined) into exactly count pixel indices.
// Codes grow from minCodeSize + 1 up to 12 bits; the table holds at most 4096 strings. Answers
// false for a broken stream: a code that is not yet defined, an end code or the end of the data
// before every pixel was produced.
bool DecodeLzw(const uint8_t* data, size_t size, int minCodeSize, size_t count, std::vector<uint8_t>& out) {
  if (minCodeSize < 1 || minCodeSize > 8) return false;
  const int clearCode = 1 << minCodeSize;
  const int endCode = clearCode + 1;
  static const int kMaxCodes = 4096;
  uint16_t prefix[kMaxCodes];
  uint8_t suffix[kMaxCodes];
  uint8_t stack[kMaxCodes + 1];
  for (int i = 0; i < clearCode; ++i) {
    prefix[i] = 0;
    suffix[i] = uint8_t(i);
  }

  out.clear();
  // Grown as pixels arrive, so a header promising a huge picture costs nothing until the data
  // really delivers it.
  out.reserve(count < (1u << 20) ? count : (1u << 20));

  int codeSize = minCodeSize + 1;
  int nextCode = clearCode + 2;
  int previous = -1;
  uint8_t first = 0;
  uint32_t bits = 0;
  int bitCount = 0;
  size_t at = 0;
  while (out.size() < count) {
    while (bitCount < codeSize) {
      if (at >= size) return false;
      bits |= uint32_t(data[at++]) << bitCount;
      bitCount += 8;
    }
    int code = int(bits & ((1u << codeSize) - 1));
    bits >>= codeSize;
    bitCount -= codeSize;

    if (code == clearCode) {
      codeSize = minCodeSize + 1;
      nextCode = clearCode + 2;
      previous = -1;
      continue;
    }
    if (code == endCode) return false;
    if (previous < 0) {
      if (code >= clearCode) return false;
      first = uint8_t(code);
      out.push_back(first);
      previous = code;
      continue;
    }
    if (code > nextCode || (code == nextCode && nextCode >= kMaxCodes)) return false;
    int sp = 0;
    int walk = code;
    if (code == nextCode) {
      // The string being defined right now: the previous string plus its own first byte.
      stack[sp++] = first;
      walk = previous;
    }
    while (walk >= clearCode) {
      stack[sp++] = suffix[walk];
      walk = prefix[walk];
    }
    first = uint8_t(walk);
    stack[sp++] = first;
    if (nextCode < kMaxCodes) {
      prefix[nextCode] = uint16_t(previous);
      suffix[nextCode] = first;
      ++nextCode;
      if (nextCode == (1 << codeSize) && codeSize < 12) ++codeSize;
    }
    previous = code;
    size_t room = count - out.size();
    for (int i = sp - 1; i >= 0 && room; --i, --room) out.push_back(stack[i]);
  }
  return true;
}

// The first image of the file.
struct GifImage {
  uint32_t width = 0, height = 0, left = 0, top = 0;
  int transparent = -1;
  int disposal = 0;
  int delay = 0;                // milliseconds
  std::vector<uint8_t> pixels;  // width x height indices
  uint8_t colors[768] = {};     // R, G, B
};

class GifDecoder : public FormatDecoder {
public:
  bool ReadHeader(int level) override;
  bool BeginDecode() override { return true; }
  bool ReadRow(int y, PixelRow& row) override;
  void Finish() override {
    m_image.pixels.clear();
    m_image.pixels.shrink_to_fit();
    m_loaded = false;
  }
  bool RowsBottomUp() const override { return true; }
  bool HoldsWholeImage() const override { return true; }

private:
  bool Load();
  bool SkipSubBlocks(ByteReader& in);
  bool ReadSubBlocks(ByteReader& in, std::vector<uint8_t>& data);
  bool ReadImage(ByteReader& in, bool decode);

  uint32_t m_screenWidth = 0, m_screenHeight = 0;
  int m_background = 0;
  uint8_t m_globalColors[768] = {};
  bool m_hasGlobalColors = false;
  GifImage m_image;
  bool m_loaded = false;
  // Graphic control values waiting for the next image.
  int m_nextTransparent = -1, m_nextDisposal = 0, m_nextDelay = 0;
};

bool GifDecoder::SkipSubBlocks(ByteReader& in) {
  for (;;) {
    int length = in.ReadByte();
    if (length < 0) return false;
    if (length == 0) return true;
    if (!in.Skip(uint64_t(length))) return false;
  }
}

bool GifDecoder::ReadSubBlocks(ByteReader& in, std::vector<uint8_t>& data) {
  uint8_t block[255];
  for (;;) {
    int length = in.ReadByte();
    if (length < 0) return false;
    if (length == 0) return true;
    if (!in.Read(block, size_t(length))) return false;
    data.insert(data.end(), block, block + length);
  }
}

// An image descriptor after its ",": decoded into m_image when decode is set, skipped otherwise.
bool GifDecoder::ReadImage(ByteReader& in, bool decode) {
  uint8_t d[9];
  if (!in.Read(d, 9)) return false;
  const uint32_t width = d[4] | d[5] << 8, height = d[6] | d[7] << 8;
  const uint8_t flags = d[8];
  if (width == 0 || height == 0) return false;
  uint8_t colors[768] = {};
  if (flags & 0x80) {
    if (!in.Read(colors, size_t(2 << (flags & 7)) * 3)) return false;
  } else {
    std::memcpy(colors, m_globalColors, sizeof colors);
  }
  int minCodeSize = in.ReadByte();
  if (minCodeSize < 0) return false;
  if (!decode) return SkipSubBlocks(in);

  std::vector<uint8_t> data;
  if (!ReadSubBlocks(in, data)) return false;
  GifImage& image = m_image;
  image.left = d[0] | d[1] << 8;
  image.top = d[2] | d[3] << 8;
  image.width = width;
  image.height = height;
  image.transparent = m_nextTransparent;
  image.disposal = m_nextDisposal;
  image.delay = m_nextDelay;
  std::memcpy(image.colors, colors, sizeof colors);
  const size_t count = size_t(width) * height;
  if (!FitsDecodeBudget(uint64_t(count) * ((flags & 0x40) ? 2 : 1)))
    return ReportError(this, CodecError, "Image too large for the memory limit");
  if (!DecodeLzw(data.data(), data.size(), minCodeSize, count, image.pixels)) return false;
  if (flags & 0x40) {
    // Interlaced rows come in four passes: every 8th row from 0, every 8th from 4, every 4th
    // from 2, every 2nd from 1.
    std::vector<uint8_t> ordered(count);
    static const uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const uint8_t* src = image.pixels.data();
    for (int pass = 0; pass < 4; ++pass)
      for (uint32_t y = kStart[pass]; y < height; y += kStep[pass], src += width)
        std::memcpy(ordered.data() + size_t(y) * width, src, width);
    image.pixels.swap(ordered);
  }
  return true;
}

bool GifDecoder::Load() {
  ByteReader in(m_file);
  uint8_t header[13];
  if (!in.Read(header, 13) || std::memcmp(header, "GIF", 3) != 0) return false;
  m_screenWidth = header[6] | header[7] << 8;
  m_screenHeight = header[8] | header[9] << 8;
  m_background = header[11];
  if (header[10] & 0x80) {
    if (!in.Read(m_globalColors, size_t(2 << (header[10] & 7)) * 3)) return false;
    m_hasGlobalColors = true;
  }
  bool haveImage = false;
  for (;;) {
    int block = in.ReadByte();
    // The trailer ends the file; a file that ends without one is broken.
    if (block == ';') return haveImage;
    if (block < 0) return false;
    if (block == '!') {
      int label = in.ReadByte();
      if (label < 0) return false;
      if (label == 0xF9) {
        int length = in.ReadByte();
        if (length < 0) return false;
        uint8_t control[255];
        if (!in.Read(control, size_t(length))) return false;
        if (length >= 4) {
          m_nextDisposal = (control[0] >> 2) & 7;
          m_nextDelay = (control[1] | control[2] << 8) * 10;
          m_nextTransparent = (control[0] & 1) ? control[3] : -1;
        }
        if (length && !SkipSubBlocks(in)) return false;
      } else if (!SkipSubBlocks(in)) {
        return false;
      }
    } else if (block == ',') {
      if (!ReadImage(in, !haveImage)) return false;
      haveImage = true;
      m_nextTransparent = -1;
      m_nextDisposal = 0;
      m_nextDelay = 0;
    } else {
      return false;
    }
  }
}

bool GifDecoder::ReadHeader(int level) {
  if (!m_file) return false;
  if (level == 0) {
    const int64_t position = m_file->Tell();
    char signature[3];
    bool ok = m_file->Read(signature, 3) == 3 && std::memcmp(signature, "GIF", 3) == 0;
    m_file->Seek(position, SeekStart);
    return ok;
  }
  bool ok;
  try {
    ok = Load();
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    Finish();
    return ReportError(this, CodecError, "Unknown error");
  }
  m_loaded = true;
  SetDecodedInfo(this, m_image.width, m_image.height, 96, 96, PixelFormat(PixelRgb24));
  return true;
}

bool GifDecoder::ReadRow(int y, PixelRow& row) {
  if (!m_loaded || !row.format.IsType(PixelRgb24) || !row.data || y < 0 || uint32_t(y) >= m_image.height) return false;
  const uint8_t* src = m_image.pixels.data() + size_t(y) * m_image.width;
  uint8_t* out = row.data;
  for (uint32_t x = 0; x < m_image.width; ++x, out += 3) {
    const uint8_t* c = m_image.colors + src[x] * 3;
    out[0] = c[2];
    out[1] = c[1];
    out[2] = c[0];
  }
  return true;
}

class GifCodec : public FormatCodec {
public:
  string GetDescription() const override { return "GIF - Graphics Interchange Format"; }
  FormatDecoder* NewDecoder() const override { return new (std::nothrow) GifDecoder; }
  FormatEncoder* NewEncoder() const override { return nullptr; }
  string GetExtensions() const override { return "gif"; }
  uint32_t GetFileType() const override { return FourCC('G', 'I', 'F', 'f'); }
};

}  // namespace

FormatCodec* NewGifCodec() {
  return new GifCodec;
}
