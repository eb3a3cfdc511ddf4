#include "resize/sourceimage.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <wx/log.h>

#include "formats/metadata.h"
#include "formats/pixelrow.h"
#include "formats/registry.h"
#include "i18n/language.h"
#include "resize/imagecache.h"
#include "resize/lineimage.h"
#include "resize/sourcecaches.h"
#include "image/duzimage.h"
#include "resize/progressphase.h"
#include "resize/sizeunits.h"
#include "util/memorylimit.h"
#include "util/wxduzfile.h"

namespace {

// The format decoded pixels are held in: paletted formats become 24-bit RGB.
PixelFormat StorageFormatOf(const PixelFormat& format) {
  return format.IsPaletted() ? PixelFormat(uint64_t(PixelRgb24)) : format;
}

void LogText(const wxString& text) {
  wxLogError("%s", text);
}

// Set when a decoding on this thread ended by the user's cancel or with a message of its own,
// so that the caches do not add their general one.
thread_local bool t_cancelled = false;

void LogDecodeFailure(const wxString& text) {
  LogText(text);
  t_cancelled = true;
}

wxString PathText(const string& path) {
  return wxString::FromUTF8(path.c_str());
}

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
    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX) || stride > size_t(INT32_MAX)) return false;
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

}  // namespace

// A decoder opened on a record's file for reading its rows in order, under the memory budget:
// `held` bytes of decoded pixels the caller keeps are counted first, and the format's decoder
// may use the rest of the limit for a copy of the whole picture (DecodeBudgetScope). Failures
// are logged with their own message, which counts `needed` of the held bytes as what opening
// needs besides the decoder's copy (a stream's window would give way). The file stays the
// caller's.
class SourceRowReader {
public:
  SourceRowReader(const SourceImage& record, double held, double needed)
      : m_record(record), m_held(held), m_needed(needed) {}
  SourceRowReader(const SourceRowReader&) = delete;
  SourceRowReader& operator=(const SourceRowReader&) = delete;
  ~SourceRowReader() {
    if (m_row) m_row->SetData(nullptr);
    delete m_row;
    DeleteDecoder(m_decoder);
  }

  bool Open(DuzFile* file) {
    if (!file) return false;
    FormatCodec* codec =
        !m_record.formatName.IsEmpty() ? FindCodecByExtension(m_record.formatName.c_str()) : IdentifyCodec(file);
    m_decoder = codec ? AttachDecoder(codec, file) : nullptr;
    if (!m_decoder) {
      LogText(Translate("Unrecognized file format"));
      return false;
    }
    const uint64_t limit = GetMemoryLimit();
    if (m_held > double(limit)) {
      LogDecodeFailure(MemoryLimitMessage(m_record.path, m_held, m_record.info.width, m_record.info.height));
      return false;
    }
    DecodeBudgetScope budget(limit - uint64_t(m_held));
    ClearLastCodecMessage();
    if (!OpenDecoder(m_decoder)) {
      if (const uint64_t refused = DecodeBudgetExceeded())
        LogDecodeFailure(
            MemoryLimitMessage(m_record.path, m_needed + double(refused), m_record.info.width, m_record.info.height));
      else
        LogDecodeFailure(ProblemMessage(m_record.path, codec));
      return false;
    }
    const ImageInfo& info = *m_decoder->m_info;
    const PixelFormat fileFormat = info.GetPixelFormat();
    // The caches read the pixels by the record's geometry: a file that changed since its header
    // was read is not taken.
    if (info.width != m_record.info.width || info.height != m_record.info.height ||
        StorageFormatOf(fileFormat) != m_record.storageFormat || info.width == 0 || info.height == 0)
      return false;
    m_row = new PixelRow(info.width, m_record.storageFormat, nullptr,
                         fileFormat.IsPaletted() ? info.GetPalette() : nullptr);
    return true;
  }

  // Decodes the next row (row y of the picture) into `into`; a failure is logged as damage at
  // that row.
  bool ReadNext(uint32_t y, uint8_t* into) {
    DecodeBudgetScope budget(GetMemoryLimit() > m_held ? GetMemoryLimit() - uint64_t(m_held) : 0);
    m_row->SetData(into);
    if (ReadNextRow(m_decoder, *m_row)) return true;
    LogDecodeFailure(wxString::Format(Translate("'%s' is damaged at row %u of %u: %s"), PathText(m_record.path),
                                      unsigned(y + 1), unsigned(m_record.info.height), CodecProblem()));
    return false;
  }

private:
  const SourceImage& m_record;
  const double m_held, m_needed;
  FormatDecoder* m_decoder = nullptr;
  PixelRow* m_row = nullptr;
};

namespace {

// Reads every row of the file into the target under a cancellable progress phase. The file is
// the caller's.
bool DecodeRows(const SourceImage& record, DuzFile* file, DecodeTarget& target) {
  const uint32_t width = record.info.width, height = record.info.height;
  const double decoded = DecodedByteCount(width, height, record.storageFormat);
  SourceRowReader reader(record, decoded, decoded);
  if (!reader.Open(file)) return false;
  if (!target.Allocate(width, height, record.storageFormat)) {
    LogText(OutOfMemoryMessage(decoded, target.IsLines(), width, height));
    return false;
  }
  BeginProgressPhase("Opening image...", true);
  bool ok = true;
  for (uint32_t y = 0; y < height && ok; ++y) {
    if (!ReportProgressPhase(double(y) / height)) {
      t_cancelled = true;
      ok = false;
    } else {
      ok = reader.ReadNext(y, target.Row(y));
    }
  }
  EndProgressPhase();
  return ok;
}

}  // namespace

double DecodedByteCount(uint32_t width, uint32_t height, const PixelFormat& storage) {
  return double(width) * double(height) * storage.GetBitsPerPixel() / 8.0 + 0.5;
}

namespace {
std::atomic<bool> g_sourcesReadOnce{false};
std::atomic<uint32_t> g_readOnceBandRows{kReadOnceBandRows};

// Whether decoded pixels of this many bytes are read through a stream: over the memory limit, or
// read once and within half of it, so that the stream of a turned view can hold the whole picture
// (it is then decoded at most twice, once along rows and once down columns).
bool StreamsBytes(double bytes) {
  const uint64_t limit = GetMemoryLimit();
  return bytes > double(limit) || (g_sourcesReadOnce && bytes <= double(limit / 2));
}
}  // namespace

void SetSourcesReadOnce(bool once, uint32_t bandRows) {
  g_sourcesReadOnce = once;
  g_readOnceBandRows = bandRows;
}

bool StreamsSource(const SourceImage& record) {
  return StreamsBytes(DecodedByteCount(record.info.width, record.info.height, record.storageFormat));
}

SourceCacheKind ChooseSourceCache(uint32_t width, uint32_t height, const PixelFormat& storage) {
  // A source over the memory limit, or one read once as a stream, goes to the line-image cache
  // too, which reads it as a stream.
  const double bytes = DecodedByteCount(width, height, storage);
  return bytes > kWholeImageCacheLimit || StreamsBytes(bytes) ? SourceCacheLines : SourceCacheWhole;
}

wxString OutOfMemoryMessage(double bytes, bool lines, uint32_t width, uint32_t height) {
  return wxString::Format(Translate("Out of memory (allocating %s%s, %u x %u pixels)"), FormatFileSize(bytes),
                          lines ? Translate(" of lines") : wxString(), unsigned(width), unsigned(height));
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
  DuzFile* file = OpenSourceFile(path);
  if (!file) return wxString();
  FormatCodec* codec = IdentifyCodec(file);
  wxString text;
  if (!codec) {
    text = wxString::Format(Translate("'%s' is not an image in a format this program knows."), PathText(path));
  } else {
    // The header is read again with messages on, so that the decoder's own words say what
    // is wrong: a kind of image the decoder does not handle, or damage.
    ClearLastCodecMessage();
    DecodeBudgetExceeded();
    ImageInfo info;
    const bool ok = ReadImageInfo(file, info, 1, "");
    // Some headers cannot be read without a copy of the whole picture (progressive JPEG).
    if (!ok && DecodeBudgetExceeded())
      text = wxString::Format(Translate("'%s' is too large to open within the memory limit of %s."), PathText(path),
                              FormatFileSize(double(GetMemoryLimit())));
    else if (!ok)
      text = ProblemMessage(path, codec);
  }
  CloseFile(file);
  return text;
}

DuzFile* OpenSourceFile(const string& path) {
  wxDuzFileSys fileSystem;
  return fileSystem.OpenRead(path);
}

bool ReadSourceInfo(SourceImage& record, bool headerOnly) {
  if (record.headerRead && (headerOnly || record.fullRead)) return true;
  // The full information builds on the header's geometry.
  if (!headerOnly && !record.headerRead && !ReadSourceInfo(record, true)) return false;
  if (!headerOnly) record.fullRead = true;  // a failing attempt is not repeated
  DuzFile* file = OpenSourceFile(record.path);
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
  if (record.IsEmpty()) return;
  DuzFile* file = OpenSourceFile(record.path);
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

SourceRowStream::SourceRowStream(const SourceImage& record) : m_record(record) {}

SourceRowStream::~SourceRowStream() {
  delete m_reader;
  CloseFile(m_file);
  std::free(m_window);
  std::free(m_scratch);
}

bool SourceRowStream::Open() {
  const uint32_t width = m_record.info.width, height = m_record.info.height;
  const int bits = m_record.storageFormat.GetBitsPerPixel();
  m_rowBytes = PixelRow::ByteCount(width, m_record.storageFormat);
  if (width == 0 || height == 0 || m_rowBytes == 0 || bits <= 0) return false;
  // Half the limit for the window, leaving the other half to the format's decoder; never more
  // than the picture, and at least one row or one strip of 8 columns (whichever is larger).
  const double decoded = DecodedByteCount(width, height, m_record.storageFormat);
  const double narrowest = std::max(double(m_rowBytes), double(height) * double(bits));
  double window = std::min(double(GetMemoryLimit() / 2), decoded);
  // A source read once from its top needs only the rows around the one the job is at.
  if (g_sourcesReadOnce && m_record.crop.Quarter() == 0)
    window = std::min(window, double(g_readOnceBandRows) * double(m_rowBytes));
  window = std::max(window, narrowest);
  if (window + double(m_rowBytes) > double(GetMemoryLimit()) || window > double(SIZE_MAX / 2)) {
    LogDecodeFailure(MemoryLimitMessage(m_record.path, window + double(m_rowBytes), width, height));
    return false;
  }
  m_windowBytes = size_t(window);
  m_bandRows = uint32_t(std::min<uint64_t>(height, m_windowBytes / m_rowBytes));
  m_stripWidth = uint32_t(std::min<uint64_t>(uint64_t(width) + 7, m_windowBytes / height * 8 / uint32_t(bits))) & ~7u;
  m_stripBytes = (size_t(m_stripWidth) * size_t(bits) + 7) / 8;
  m_window = static_cast<uint8_t*>(std::malloc(m_windowBytes));
  m_scratch = static_cast<uint8_t*>(std::malloc(m_rowBytes));
  if (!m_window || !m_scratch) {
    LogText(OutOfMemoryMessage(window, true, width, height));
    return false;
  }
  return Start();
}

bool SourceRowStream::Start() {
  delete m_reader;
  m_reader = nullptr;
  CloseFile(m_file);
  m_next = 0;
  m_holds = Holds::Nothing;
  ++m_starts;
  m_file = OpenSourceFile(m_record.path);
  m_reader = new SourceRowReader(m_record, double(m_windowBytes + m_rowBytes), 0);
  m_failed = !m_reader->Open(m_file);
  return !m_failed;
}

bool SourceRowStream::ReadNext(uint8_t* into) {
  if (m_reader->ReadNext(m_next, into)) {
    ++m_next;
    return true;
  }
  m_failed = true;
  return false;
}

const uint8_t* SourceRowStream::Row(uint32_t y) {
  if (m_failed || !m_window || y >= m_record.info.height) return nullptr;
  // A row above the band (or a strip in the window) starts over from the top.
  if ((m_holds != Holds::Band || uint64_t(y) + m_bandRows < m_next) && m_next > 0 && !Start()) return nullptr;
  m_holds = Holds::Band;
  while (m_next <= y)
    if (!ReadNext(m_window + size_t(m_next % m_bandRows) * m_rowBytes)) return nullptr;
  return m_window + size_t(y % m_bandRows) * m_rowBytes;
}

const uint8_t* SourceRowStream::ColumnPixel(uint32_t x, uint32_t y) {
  const uint32_t width = m_record.info.width, height = m_record.info.height;
  if (m_failed || !m_window || x >= width || y >= height) return nullptr;
  const int bits = m_record.storageFormat.GetBitsPerPixel();
  if (m_holds != Holds::Strip || x < m_stripX || x - m_stripX >= m_stripWidth) {
    // A new strip: one pass over every row keeps the columns around x, reaching further in the
    // direction the reading moves (leftwards when x lies left of the last strip).
    const bool leftwards = m_holds == Holds::Strip && x < m_stripX;
    const uint32_t first = !leftwards ? x & ~7u : x + 1 > m_stripWidth ? (x + 1 - m_stripWidth + 7) & ~7u : 0;
    if (m_next > 0 && !Start()) return nullptr;
    const size_t offset = size_t(first) * size_t(bits) / 8;
    const size_t bytes = std::min(m_stripBytes, m_rowBytes - offset);
    for (uint32_t row = 0; row < height; ++row) {
      if (!ReadNext(m_scratch)) return nullptr;
      std::memcpy(m_window + size_t(row) * m_stripBytes, m_scratch + offset, bytes);
    }
    m_holds = Holds::Strip;
    m_stripX = first;
  }
  return m_window + size_t(y) * m_stripBytes + size_t(x - m_stripX) * size_t(bits) / 8;
}
