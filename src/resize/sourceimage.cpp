#include "resize/sourceimage.h"

#include <wx/log.h>

#include "formats/pixelrow.h"
#include "formats/registry.h"
#include "i18n/language.h"
#include "image/cache/imagecache.h"
#include "image/cache/lineimage.h"
#include "image/cache/sourcecaches.h"
#include "image/duzimage.h"
#include "resize/progressphase.h"
#include "resize/sizeunits.h"
#include "util/memfile.h"
#include "util/wxduzfile.h"

namespace {

// The format decoded pixels are held in: paletted formats become 24-bit RGB.
PixelFormat StorageFormatOf(const PixelFormat& format) {
  return format.IsPaletted() ? PixelFormat(uint64_t(PixelRgb24)) : format;
}

void LogText(const wxString& text) { wxLogError("%s", text); }

thread_local bool t_cancelled = false;

// Where DecodeRows puts the rows: a whole image or a line image.
class DecodeTarget {
public:
  virtual ~DecodeTarget() = default;
  virtual bool Allocate(uint32_t width, uint32_t height, const PixelFormat& format) = 0;
  virtual uint8_t* Row(uint32_t y) = 0;
  virtual bool IsLines() const = 0;
};

class WholeTarget : public DecodeTarget {
public:
  ~WholeTarget() override { delete image; }
  bool Allocate(uint32_t width, uint32_t height, const PixelFormat& format) override {
    const size_t stride = PixelRow::ByteCount(width, format);
    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX) || stride > size_t(INT32_MAX))
      return false;
    image = DuzImage::New(int32_t(width), int32_t(height), int32_t(stride), format);
    return image != nullptr;
  }
  uint8_t* Row(uint32_t y) override { return image->GetRow(int32_t(y)); }
  bool IsLines() const override { return false; }
  DuzImage* Take() {
    DuzImage* result = image;
    image = nullptr;
    return result;
  }
  DuzImage* image = nullptr;
};

class LinesTarget : public DecodeTarget {
public:
  ~LinesTarget() override { delete image; }
  bool Allocate(uint32_t width, uint32_t height, const PixelFormat& format) override {
    image = new LineImage;
    return image->Allocate(width, height, format);
  }
  uint8_t* Row(uint32_t y) override { return image->GetRow(y); }
  bool IsLines() const override { return true; }
  LineImage* Take() {
    LineImage* result = image;
    image = nullptr;
    return result;
  }
  LineImage* image = nullptr;
};

// Reads every row of the file into the target. The decoder and the row object are released
// here; the file is the caller's.
bool DecodeRows(const SourceImage& record, DuzFile* file, DecodeTarget& target) {
  if (!file) return false;
  FormatDecoder* decoder = nullptr;
  if (!record.formatName.IsEmpty()) {
    if (FormatCodec* codec = FindCodecByExtension(record.formatName.c_str()))
      decoder = AttachDecoder(codec, file);
  } else {
    decoder = OpenDecoderForFile(file);
  }
  if (!decoder) {
    LogText(Translate("Unrecognized file format"));
    return false;
  }
  if (!OpenDecoder(decoder)) {
    DeleteDecoder(decoder);
    return false;
  }
  const ImageInfo& info = *decoder->m_info;
  const PixelFormat fileFormat = info.GetPixelFormat();
  const PixelFormat storage = StorageFormatOf(fileFormat);
  const uint32_t width = info.width, height = info.height;
  // The caches read the pixels by the record's geometry: a file that changed since its header
  // was read is not taken.
  if (width != record.info.width || height != record.info.height || storage != record.storageFormat ||
      width == 0 || height == 0) {
    DeleteDecoder(decoder);
    return false;
  }
  if (!target.Allocate(width, height, storage)) {
    LogText(OutOfMemoryMessage(DecodedByteCount(width, height, storage), target.IsLines(), width,
                               height));
    DeleteDecoder(decoder);
    return false;
  }
  PixelRow* row = new PixelRow(width, storage, target.Row(0),
                               fileFormat.IsPaletted() ? info.GetPalette() : nullptr);
  BeginProgressPhase("Opening image...", true);
  bool ok = true;
  for (uint32_t y = 0; y < height && ok; ++y) {
    row->SetData(target.Row(y));
    if (!ReportProgressPhase(double(y) / height)) {
      t_cancelled = true;
      ok = false;
    } else {
      ok = ReadNextRow(decoder, *row);
    }
  }
  EndProgressPhase();
  row->SetData(nullptr);
  delete row;
  DeleteDecoder(decoder);
  return ok;
}

}  // namespace

double DecodedByteCount(uint32_t width, uint32_t height, const PixelFormat& storage) {
  return double(width) * double(height) * storage.GetBitsPerPixel() / 8.0 + 0.5;
}

SourceCacheKind ChooseSourceCache(uint32_t width, uint32_t height, const PixelFormat& storage) {
  return DecodedByteCount(width, height, storage) > kWholeImageCacheLimit ? SourceCacheLines
                                                                           : SourceCacheWhole;
}

wxString OutOfMemoryMessage(double bytes, bool lines, uint32_t width, uint32_t height) {
  return wxString::Format(Translate("Out of memory (allocating %s%s, %u x %u pixels)"),
                          FormatFileSize(bytes), lines ? Translate(" of lines") : wxString(),
                          unsigned(width), unsigned(height));
}

DuzFile* OpenSourceFile(const string& path, const string& formatName) {
  if (formatName == "plugin") return new MemFile();
  wxDuzFileSys fileSystem;
  return fileSystem.OpenRead(path);
}

bool ReadSourceInfo(SourceImage& record, bool headerOnly) {
  if (record.headerRead && (headerOnly || record.fullRead)) return true;
  // The full information builds on the header's geometry.
  if (!headerOnly && !record.headerRead && !ReadSourceInfo(record, true)) return false;
  if (!headerOnly) record.fullRead = true;  // a failing attempt is not repeated
  DuzFile* file = OpenSourceFile(record.path, record.formatName);
  if (!file) return !headerOnly;
  ImageInfo info;
  const bool ok = ReadImageInfo(file, info, headerOnly ? 1 : 2, record.formatName.c_str());
  record.fileSize = file->GetSize();
  CloseFile(file);
  if (!ok) return !headerOnly;
  if (headerOnly) {
    record.fullRead = false;
    const PixelFormat storage = StorageFormatOf(info.GetPixelFormat());
    if (storage != info.GetPixelFormat()) info.SetPixelFormat(storage);
    record.storageFormat = storage;
    record.deliveryFormat = storage;
  } else {
    // The header's geometry stays; the full read adds alpha kind, profile, resources, metadata.
    info.width = record.info.width;
    info.height = record.info.height;
    info.xRes = record.info.xRes;
    info.yRes = record.info.yRes;
    info.SetPixelFormat(record.info.GetPixelFormat());
  }
  record.info = info;
  if (headerOnly) {
    record.crop.Reset(info.width, info.height);
    record.headerRead = true;
  }
  return true;
}

SourceImage CreateSourceImage(const string& path, const string& formatName) {
  SourceImage record;
  record.path = path;
  record.formatName = formatName;
  if (!path.IsEmpty() && ReadSourceInfo(record, true)) {
    record.cacheKind = ChooseSourceCache(record.info.width, record.info.height, record.storageFormat);
    return record;
  }
  if (!formatName.IsEmpty())
    LogText(Translate("Could not open document."));
  else
    LogText(wxString::Format(Translate("Could not open file '%s'."), wxString::FromUTF8(path.c_str())));
  return SourceImage();
}

bool SetDeliveryFormat(SourceImage& record, const PixelFormat& format) {
  if (record.IsEmpty()) return false;
  const PixelFormat wanted = format.IsValid() ? format : record.storageFormat;
  DUZ_LOCK(SourceCacheLock());
  if (wanted != record.deliveryFormat) record.deliveryFormat = wanted;
  ImageCache* cache = record.GetCache();
  return cache && cache->Select(record, false);
}

IntSize GetCroppedSize(const SourceImage& record) {
  if (record.IsEmpty()) return IntSize(0, 0);
  return record.crop.GetCroppedSize();
}

DuzImage* DecodeToWholeImage(const SourceImage& record, DuzFile* file) {
  WholeTarget target;
  return DecodeRows(record, file, target) ? target.Take() : nullptr;
}

bool TakeDecodingCancelled() {
  const bool cancelled = t_cancelled;
  t_cancelled = false;
  return cancelled;
}

LineImage* DecodeToLineImage(const SourceImage& record, DuzFile* file) {
  LinesTarget target;
  return DecodeRows(record, file, target) ? target.Take() : nullptr;
}
