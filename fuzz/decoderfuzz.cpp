// libFuzzer target for one decoder: the input goes through content identification, the header,
// the decoder's open and every row, as the image opener uses them. FUZZ_CODEC names the factory
// of the codec under test; only that codec is registered, so identification always reaches it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/bmpcodec.h"
#include "formats/gifcodec.h"
#include "formats/imageinfo.h"
#include "formats/jpgcodec.h"
#include "formats/pngcodec.h"
#include "formats/tgacodec.h"
#include "formats/tifcodec.h"
#include "formats/registry.h"
#include "fuzzmemory.h"
#include "util/memfile.h"

#ifndef FUZZ_CODEC
#error "FUZZ_CODEC must name a codec factory"
#endif

namespace {
// Rows of pictures larger than this are not read, and at most kMaxRows rows are: converting
// megabytes of rows teaches the fuzzer nothing new and slows it down a hundredfold. The decoder
// is still opened.
const uint64_t kMaxPictureBytes = 256u << 10;
const uint32_t kMaxRows = 4096;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RegisterCodec(FUZZ_CODEC);
  std::atexit(ClearCodecs);
  SetFuzzMemoryLimit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  copy.push_back(0);
  MemFile* file = new MemFile(copy.data(), int64_t(size));
  // As the image opener does: the header first, and a picture whose decoded pixels exceed the
  // memory limit is refused before a decoder is opened for its rows (and makes its row buffer).
  ImageInfo header;
  const bool fits =
      ReadImageInfo(file, header, 1, "") &&
      double(header.width) * header.height * header.GetPixelFormat().GetBitsPerPixel() / 8 <= double(GetMemoryLimit());
  FormatDecoder* decoder = fits ? OpenDecoderForFile(file) : nullptr;
  if (decoder && OpenDecoder(decoder)) {
    const ImageInfo& info = *decoder->m_info;
    const PixelFormat format = info.GetPixelFormat();
    if (uint64_t(info.height) * PixelRow::ByteCount(info.width, format) <= kMaxPictureBytes) {
      // Read once in the file's own format and, for half of the rows, as 24-bit BGR, so the
      // conversions on the way out run too.
      PixelRow own(info.width, format, info.GetPalette());
      PixelRow bgr(info.width, PixelFormat(PixelBgr24));
      for (uint32_t y = 0; y < info.height && y < kMaxRows && own.IsValid() && bgr.IsValid(); ++y)
        if (!ReadNextRow(decoder, (y & 1) ? bgr : own)) break;
    }
  }
  DeleteDecoder(decoder);
  CloseFile(file);
  return 0;
}
