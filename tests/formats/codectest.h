// Helpers shared by the codec tests: byte builders for hand-made files, decoding a block of bytes
// through the registry, encoding rows to a real file, and a GIF LZW compressor for fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "support/testenv.h"
#include "util/memfile.h"
#include "util/wxduzfile.h"

using Bytes = std::vector<uint8_t>;

inline void Put8(Bytes& b, unsigned v) {
  b.push_back(uint8_t(v));
}
inline void Put16(Bytes& b, unsigned v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void PutBytes(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}
inline void PutText(Bytes& b, const char* text) {
  for (const char* p = text; *p; ++p) b.push_back(uint8_t(*p));
}

// Registers the codecs for one test and removes them afterwards.
class CodecTest : public ::testing::Test {
protected:
  void SetUp() override {
    ClearCodecs();
    RegisterAllCodecs();
    ClearLastCodecMessage();
  }
  void TearDown() override { ClearCodecs(); }
};

// The outcome of decoding a file through the decoder protocol.
struct Decoded {
  bool identified = false;  // a codec was found
  bool opened = false;      // OpenDecoder succeeded
  bool complete = false;    // every row was read
  bool skipped = false;     // opened, but too large to read its rows here
  ImageInfo info;
  std::vector<Bytes> rows;  // in the info's format (or `as` when given)
  std::string message;      // the last codec message afterwards

  // A codec took the file but could not deliver it.
  bool Failed() const { return identified && (!opened || (!skipped && !complete)); }
};

// Decodes bytes through OpenDecoderForFile (or the codec of formatName), OpenDecoder and
// ReadNextRow. Rows are read in the info's format unless `as` is given; with maxBytes set,
// pictures larger than that are opened but no rows are read.
inline Decoded DecodeBytes(const Bytes& bytes, const char* formatName = "", PixelFormat as = PixelFormat(),
                           uint64_t maxBytes = 0) {
  Decoded result;
  ClearLastCodecMessage();
  Bytes copy = bytes;
  copy.push_back(0);  // never hand MemFile a null block for empty input
  MemFile* file = new MemFile(copy.data(), int64_t(bytes.size()));
  FormatDecoder* decoder = nullptr;
  if (formatName && *formatName)
    decoder = AttachDecoder(FindCodecByExtension(formatName), file);
  else
    decoder = OpenDecoderForFile(file);
  result.identified = decoder != nullptr;
  if (decoder && OpenDecoder(decoder)) {
    result.opened = true;
    result.info = *decoder->m_info;
    PixelFormat format = as.IsValid() ? as : result.info.GetPixelFormat();
    uint64_t total = uint64_t(result.info.height) * PixelRow::ByteCount(result.info.width, format);
    result.skipped = maxBytes && total > maxBytes;
    if (!result.skipped) {
      result.complete = true;
      for (uint32_t y = 0; y < result.info.height; ++y) {
        PixelRow row(result.info.width, format, result.info.GetPalette());
        if (!ReadNextRow(decoder, row)) {
          result.complete = false;
          break;
        }
        result.rows.emplace_back(row.data, row.data + row.GetByteCount());
      }
    }
  }
  DeleteDecoder(decoder);
  CloseFile(file);
  result.message = GetLastCodecMessage().c_str();
  return result;
}

inline std::string TempPath(const std::string& name) {
  return TestTempRoot() + "/" + name;
}

inline Bytes ReadWholeFile(const std::string& path) {
  wxDuzFileSys fs;
  DuzFile* file = fs.OpenRead(path.c_str());
  Bytes bytes;
  if (!file) return bytes;
  bytes.resize(size_t(file->GetSize()));
  if (!bytes.empty() && file->Read(bytes.data(), uint32_t(bytes.size())) != bytes.size()) bytes.clear();
  CloseFile(file);
  return bytes;
}

// Writes rows (top row first, in format) to a new file at path through the encoder of the
// extension; rows go out bottom first when the encoder asks for that. Answers OpenEncoder's and
// every WriteNextRow's success.
inline bool EncodeToFile(const std::string& path, const char* extension, const ImageInfo& info,
                         const std::vector<Bytes>& rows, const PixelFormat& format) {
  FormatEncoder* encoder = NewEncoderForExtension(extension);
  if (!encoder) return false;
  wxDuzFileSys fs;
  DuzFile* file = fs.Create(path.c_str(), 0, 0);
  bool ok = file && OpenEncoder(encoder, file, info);
  for (size_t i = 0; ok && i < rows.size(); ++i) {
    size_t y = encoder->RowsBottomUp() ? rows.size() - 1 - i : i;
    Bytes copy = rows[y];
    PixelRow row(info.width, format, copy.data(), info.GetPalette());
    ok = WriteNextRow(encoder, row);
  }
  DeleteEncoder(encoder);
  return ok;
}

// GIF LZW compression of pixel indices, for fixtures. With clearWhenFull false the table stays
// full at 4096 codes and coding goes on with 12-bit codes (a decoder must cope with both).
inline Bytes GifLzw(const Bytes& pixels, int minCodeSize, bool clearWhenFull = true) {
  Bytes out;
  uint32_t bits = 0;
  int bitCount = 0;
  int codeSize = minCodeSize + 1;
  const int clear = 1 << minCodeSize, end = clear + 1;
  auto emit = [&](int code) {
    bits |= uint32_t(code) << bitCount;
    bitCount += codeSize;
    while (bitCount >= 8) {
      out.push_back(uint8_t(bits));
      bits >>= 8;
      bitCount -= 8;
    }
  };
  std::map<std::pair<int, int>, int> table;
  int next = end + 1;
  emit(clear);
  int prefix = -1;
  for (uint8_t p : pixels) {
    if (prefix < 0) {
      prefix = p;
      continue;
    }
    auto found = table.find({prefix, p});
    if (found != table.end()) {
      prefix = found->second;
      continue;
    }
    emit(prefix);
    if (next < 4096) {
      table[{prefix, p}] = next++;
      // The decoder widens its codes one code later than the encoder adds the entry.
      if (next > (1 << codeSize) && codeSize < 12) ++codeSize;
    } else if (clearWhenFull) {
      emit(clear);
      table.clear();
      next = end + 1;
      codeSize = minCodeSize + 1;
    }
    prefix = p;
  }
  if (prefix >= 0) emit(prefix);
  // The decoder has just added its last entry and may have widened its codes for the end code.
  if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
  emit(end);
  if (bitCount) out.push_back(uint8_t(bits));
  return out;
}

// Splits data into GIF sub-blocks of at most 255 bytes, with the terminating empty block.
inline Bytes GifSubBlocks(const Bytes& data) {
  Bytes out;
  for (size_t i = 0; i < data.size(); i += 255) {
    size_t n = std::min<size_t>(255, data.size() - i);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin() + i, data.begin() + i + n);
  }
  out.push_back(0);
  return out;
}

// ---- Hand-made files ----

// An 18-byte Targa header.
inline Bytes TgaHeader(int idLength, int mapType, int imageType, int mapFirst, int mapLength, int mapBits, int width,
                       int height, int depth, int descriptor) {
  Bytes b;
  Put8(b, idLength);
  Put8(b, mapType);
  Put8(b, imageType);
  Put16(b, mapFirst);
  Put16(b, mapLength);
  Put8(b, mapBits);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, width);
  Put16(b, height);
  Put8(b, depth);
  Put8(b, descriptor);
  return b;
}

// File header and 40-byte information header; the pixel data is taken to follow extra bytes
// (masks) and a palette of paletteEntries 4-byte entries.
inline Bytes BmpHeader(int32_t width, int32_t height, int bits, uint32_t compression, uint32_t colorsUsed = 0,
                       uint32_t paletteEntries = 0, uint32_t extra = 0, int32_t ppm = 2835) {
  Bytes b;
  PutText(b, "BM");
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 54 + extra + paletteEntries * 4);
  Put32(b, 40);
  Put32(b, uint32_t(width));
  Put32(b, uint32_t(height));
  Put16(b, 1);
  Put16(b, bits);
  Put32(b, compression);
  Put32(b, 0);
  Put32(b, uint32_t(ppm));
  Put32(b, uint32_t(ppm));
  Put32(b, colorsUsed);
  Put32(b, 0);
  return b;
}

// A GIF file built block by block.
struct GifBuilder {
  Bytes bytes;

  GifBuilder(int screenWidth, int screenHeight, const Bytes& globalColors = {}) {
    PutText(bytes, "GIF89a");
    Put16(bytes, screenWidth);
    Put16(bytes, screenHeight);
    Put8(bytes, globalColors.empty() ? 0 : 0x80 | TableBits(globalColors));
    Put8(bytes, 0);
    Put8(bytes, 0);
    PutBytes(bytes, Padded(globalColors));
  }

  // The table size field: 2 << bits entries.
  static int TableBits(const Bytes& colors) {
    int bits = 0;
    while ((2u << bits) * 3 < colors.size()) ++bits;
    return bits;
  }
  static Bytes Padded(const Bytes& colors) {
    if (colors.empty()) return colors;
    Bytes out = colors;
    out.resize(size_t(2 << TableBits(colors)) * 3, 0);
    return out;
  }

  GifBuilder& Control(int transparent, int delay) {
    PutBytes(bytes, {0x21, 0xF9, 4, uint8_t(transparent >= 0 ? 1 : 0)});
    Put16(bytes, delay);
    PutBytes(bytes, {uint8_t(transparent >= 0 ? transparent : 0), 0});
    return *this;
  }
  GifBuilder& Comment(const char* text) {
    PutBytes(bytes, {0x21, 0xFE});
    Bytes data;
    PutText(data, text);
    PutBytes(bytes, GifSubBlocks(data));
    return *this;
  }
  GifBuilder& Image(int width, int height, const Bytes& pixels, const Bytes& localColors = {}, bool interlaced = false,
                    int minCodeSize = 8, bool clearWhenFull = true) {
    Put8(bytes, ',');
    Put16(bytes, 0);
    Put16(bytes, 0);
    Put16(bytes, width);
    Put16(bytes, height);
    Put8(bytes, (localColors.empty() ? 0 : 0x80 | TableBits(localColors)) | (interlaced ? 0x40 : 0));
    PutBytes(bytes, Padded(localColors));
    Put8(bytes, minCodeSize);
    PutBytes(bytes, GifSubBlocks(GifLzw(pixels, minCodeSize, clearWhenFull)));
    return *this;
  }
  GifBuilder& Trailer() {
    Put8(bytes, ';');
    return *this;
  }
};
