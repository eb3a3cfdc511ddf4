// Helpers shared by the codec tests: byte builders for hand-made files, decoding a block of bytes
// through the registry, encoding rows to a real file, and a GIF LZW compressor for fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "support/testenv.h"
#include "util/memfile.h"
#include "util/wxduzfile.h"

using Bytes = std::vector<uint8_t>;

inline void Put8(Bytes& b, unsigned v) { b.push_back(uint8_t(v)); }
inline void Put16(Bytes& b, unsigned v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void PutBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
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
  ImageInfo info;
  std::vector<Bytes> rows;  // in the info's format (or `as` when given)
  std::string message;      // the last codec message afterwards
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
    if (!maxBytes || total <= maxBytes) {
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

inline std::string TempPath(const std::string& name) { return TestTempRoot() + "/" + name; }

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
