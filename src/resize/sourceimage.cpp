#include "resize/sourceimage.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>

#include "formats/metadata.h"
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
#include "util/memorylimit.h"
#include "util/wxduzfile.h"

namespace {

// The format decoded pixels are held in: paletted formats become 24-bit RGB.
PixelFormat StorageFormatOf(const PixelFormat& format) {
  return format.IsPaletted() ? PixelFormat(uint64_t(PixelRgb24)) : format;
}

void LogText(const wxString& text) { wxLogError("%s", text); }

// Set when a decoding on this thread ended by the user's cancel or with a message of its own,
// so that the caches do not add their general one.
thread_local bool t_cancelled = false;

void LogDecodeFailure(const wxString& text) {
  LogText(text);
  t_cancelled = true;
}

wxString PathText(const string& path) { return wxString::FromUTF8(path.c_str()); }

// What the format's decoder said last, or a general word when it said nothing.
wxString CodecProblem() {
  const string message = GetLastCodecMessage();
  return message.IsEmpty() ? wxString("unknown error") : wxString::FromUTF8(message.c_str());
}

// The decoder of codec refused the file: a kind of image it does not handle, or damage.
wxString ProblemMessage(const string& path, const FormatCodec* codec) {
  const wxString problem = CodecProblem();
  if (problem == "Unknown image type" || problem.StartsWith("Unsupported"))
    return wxString::Format(Translate("'%s' is an image of a kind that cannot be read (%s: %s)."), PathText(path),
                            wxString::FromUTF8(codec->GetDescription().c_str()), problem);
  return wxString::Format(Translate("'%s' is damaged: %s"), PathText(path), problem);
}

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
  FormatCodec* codec = !record.formatName.IsEmpty() ? FindCodecByExtension(record.formatName.c_str())
                                                   : IdentifyCodec(file);
  FormatDecoder* decoder = codec ? AttachDecoder(codec, file) : nullptr;
  if (!decoder) {
    LogText(Translate("Unrecognized file format"));
    return false;
  }
  // The memory budget: the decoded pixels must fit before anything is allocated; what the
  // format's decoder keeps of the whole picture is checked against the rest (DecodeBudgetScope).
  const double decoded = DecodedByteCount(record.info.width, record.info.height, record.storageFormat);
  const uint64_t limit = GetMemoryLimit();
  if (decoded > double(limit)) {
    LogDecodeFailure(MemoryLimitMessage(record.path, decoded, record.info.width, record.info.height));
    DeleteDecoder(decoder);
    return false;
  }
  DecodeBudgetScope budget(limit - uint64_t(decoded));
  ClearLastCodecMessage();
  if (!OpenDecoder(decoder)) {
    if (const uint64_t refused = DecodeBudgetExceeded())
      LogDecodeFailure(MemoryLimitMessage(record.path, decoded + double(refused), record.info.width,
                                          record.info.height));
    else
      LogDecodeFailure(ProblemMessage(record.path, codec));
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
      if (!ok)
        LogDecodeFailure(wxString::Format(Translate("'%s' is damaged at row %u of %u: %s"),
                                          PathText(record.path), unsigned(y + 1), unsigned(height),
                                          CodecProblem()));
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

wxString MemoryLimitMessage(const string& path, double bytes, uint32_t width, uint32_t height) {
  return wxString::Format(Translate("Opening '%s' (%u x %u pixels) needs %s of memory, more than the limit of %s."),
                          PathText(path), unsigned(width), unsigned(height), FormatFileSize(bytes),
                          FormatFileSize(double(GetMemoryLimit())));
}

wxString ExplainOpenFailure(const string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return wxString::Format(Translate("The file '%s' does not exist."), PathText(path));
    if (errno == EACCES)
      return wxString::Format(Translate("The file '%s' cannot be read (permission denied)."), PathText(path));
    return wxString();
  }
  if (!S_ISREG(st.st_mode))
    return wxString::Format(Translate("'%s' is not a regular file (a folder, pipe or device) and cannot be opened."),
                            PathText(path));
  if (::access(path.c_str(), R_OK) != 0)
    return wxString::Format(Translate("The file '%s' cannot be read (permission denied)."), PathText(path));
  DuzFile* file = OpenSourceFile(path, string());
  if (!file) return wxString();
  FormatCodec* codec = IdentifyCodec(file);
  wxString text;
  if (!codec) {
    text = wxString::Format(Translate("'%s' is not an image in a format this program knows."), PathText(path));
  } else {
    // The header is read again with messages on, so that the decoder's own words say what
    // is wrong: a kind of image the decoder does not handle, or damage.
    ClearLastCodecMessage();
    ImageInfo info;
    const bool ok = ReadImageInfo(file, info, 1, "");
    if (!ok) text = ProblemMessage(path, codec);
  }
  CloseFile(file);
  return text;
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
  if (!formatName.IsEmpty()) {
    LogText(Translate("Could not open document."));
  } else {
    const wxString why = path.IsEmpty() ? wxString() : ExplainOpenFailure(path);
    LogText(!why.empty() ? why : wxString::Format(Translate("Could not open file '%s'."), PathText(path)));
  }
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

void ShowUpright(SourceImage& record) {
  if (record.IsEmpty() || record.formatName == "plugin") return;
  DuzFile* file = OpenSourceFile(record.path, record.formatName);
  if (!file) return;
  // Only the metadata is read here; the job reads the full information again later.
  kdExiv metadata;
  metadata.ReadFromFile(file);
  CloseFile(file);
  const int orientation = GetStoredOrientation(&metadata);
  record.uprightFrom = orientation >= 2 ? orientation : 1;
  ResetToStart(record);
}

void ResetToStart(SourceImage& record) {
  record.crop.Reset(record.crop.fullWidth, record.crop.fullHeight);
  record.crop.SetExifOrientation(record.uprightFrom);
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
