// The hidden in-memory codec ("duzimage"): no file format at all. A resize whose destination is
// an image in memory runs through the same encoder protocol as one that writes a file, while the
// job's row object puts the pixels into the image; so the encoder only takes part in the pixel
// format choice and stores nothing, and the decoder never recognises a file.
#include <new>

#include "formats/codec.h"
#include "formats/memcodec.h"

namespace {

class DuzImageDecoder : public FormatDecoder {
public:
  bool ReadHeader(int) override { return false; }
  bool BeginDecode() override { return true; }
  bool ReadRow(int, PixelRow&) override { return true; }
};

class DuzImageEncoder : public FormatEncoder {
public:
  int GetFormatCount(const ImageInfo&) const override { return 4; }
  const PixelFormat* GetFormats() const override {
    static const PixelFormat formats[] = {PixelFormat(PixelBgr24), PixelFormat(PixelRgb24), PixelFormat(PixelRgb32),
                                          PixelFormat(PixelArgb32)};
    return formats;
  }
  bool WriteHeader() override { return true; }
  bool WriteRow(PixelRow&) override { return true; }
};

class DuzImageCodec : public FormatCodec {
public:
  bool IsHidden() const override { return true; }
  string GetDescription() const override { return "DuzImage"; }
  FormatDecoder* NewDecoder() const override { return new (std::nothrow) DuzImageDecoder; }
  FormatEncoder* NewEncoder() const override { return new (std::nothrow) DuzImageEncoder; }
  string GetExtensions() const override { return "duzimage"; }
  uint32_t GetFileType() const override { return FourCC('D', 'U', 'Z', 'I'); }
};

}  // namespace

FormatCodec* NewDuzImageCodec() {
  return new DuzImageCodec;
}
