// Opening a source image. A document's SourceImage record is made from a path by reading only
// the file's header; the pixels are decoded later, on demand, by the source caches, which call
// the decoding routines here. Errors are logged through the toolkit's error log.
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "formats/imageinfo.h"
#include "image/pixelformat.h"
#include "resize/croporientation.h"
#include "util/duzstring.h"
#include "util/geometry.h"

class DuzFile;
class DuzImage;
class ImageCache;
class LineImage;

// Which of the two stored-pixel caches holds a source's decoded pixels.
enum SourceCacheKind {
  SourceCacheNone = 0,
  SourceCacheWhole = 1,  // DuzImageCache: one block, up to 32 MiB of decoded pixels
  SourceCacheLines = 2,  // LineImageCache: one block per row, above that
};

// Decoded sizes above this many bytes go to the line-image cache.
constexpr double kWholeImageCacheLimit = 0x1FFFFFF;

// The document's record of its source (a plain value; copying it copies the information).
// A record with an empty path stands for "no image".
struct SourceImage {
  string path;
  // An extension that selects the codec, or empty to identify the format by content.
  string formatName;
  CropOrientation crop;
  // The EXIF orientation (2 ... 8) the view was turned upright from when the picture was
  // opened (ShowUpright), which Reset Image returns to and which the output no longer carries;
  // 1 while the pixels are shown as stored.
  int uprightFrom = 1;
  // As read from the header (and, once asked for, the full information with metadata).
  ImageInfo info;
  // How the decoded pixels are held: the file's format, paletted formats as 24-bit RGB.
  PixelFormat storageFormat;
  // How the caches hand out rows.
  PixelFormat deliveryFormat;
  int64_t fileSize = -1;
  bool headerRead = false;
  bool fullRead = false;
  SourceCacheKind cacheKind = SourceCacheNone;

  bool IsEmpty() const { return path.IsEmpty(); }
  // The stored-pixel cache the record is bound to, or null.
  ImageCache* GetCache() const;
};

// A record made from the two names with its header read and its cache chosen. On failure
// "Could not open document." (a format name was given) or "Could not open file '%s'." is
// logged and the record is empty.
SourceImage CreateSourceImage(const string& path, const string& formatName);
// Reads the header (headerOnly) or the full information including metadata. A failed full read
// answers true all the same (a job goes on without metadata) and is not tried again.
bool ReadSourceInfo(SourceImage& record, bool headerOnly);
// Whether each source is read by one job, once, from its top (the command-line tool), rather than
// shown and resized again and again (the wizard). Then a source that fits half the memory limit
// is decoded as its rows are first asked for, by a SourceRowStream, instead of all at once before
// the job can start: the job's first rows are computed while the rest is still being decoded.
// The stream of a view that reads the stored rows from the top (not turned) keeps a band of
// bandRows rows, as many as a job reads around the row it is at and many more; any other keeps
// the whole picture. Off unless set.
constexpr uint32_t kReadOnceBandRows = 512;
void SetSourcesReadOnce(bool once, uint32_t bandRows = kReadOnceBandRows);
// Whether the source's pixels are read through a SourceRowStream: a source over the memory
// limit always, and one that fits half of it when sources are read once.
bool StreamsSource(const SourceImage& record);
// The cache for a decoded picture of this size and pixel format.
SourceCacheKind ChooseSourceCache(uint32_t width, uint32_t height, const PixelFormat& storage);
// The decoded size in bytes: width x height x bits per pixel / 8 + 0.5.
double DecodedByteCount(uint32_t width, uint32_t height, const PixelFormat& storage);

// The source's file opened for reading; null when it cannot be opened. End it with CloseFile.
DuzFile* OpenSourceFile(const string& path);

// Sets the format in which rows are handed out (an invalid format means the storage format)
// and makes the pixels available, decoding the file if needed. Answers whether they are.
bool SetDeliveryFormat(SourceImage& record, const PixelFormat& format);
// Reads the orientation the file's metadata gives (EXIF, else XMP) and, for one of 2 ... 8,
// mirrors and turns the whole picture so that the view shows it upright, as a viewer would;
// uprightFrom records it. Nothing changes for a picture without such metadata.
void ShowUpright(SourceImage& record);
// The view of the whole picture the record starts from: upright by uprightFrom, uncropped.
void ResetToStart(SourceImage& record);
// The oriented view's size; (0, 0) for an empty record.
IntSize GetCroppedSize(const SourceImage& record);

// Decodes the whole file row by row into memory, under a cancellable progress phase. The
// decoder is found by the record's format name, else by content ("Unrecognized file format"
// when none). Failures answer null; running out of memory logs the out-of-memory message. The
// file stays open (it belongs to the caller). A picture whose size or pixel format differs from
// the record's header (the file changed since) is refused.
DuzImage* DecodeToWholeImage(const SourceImage& record, DuzFile* file);
LineImage* DecodeToLineImage(const SourceImage& record, DuzFile* file);
// Whether a decoding on this thread ended because the user cancelled it (a choice the caches
// do not report as an error), or with a message of its own (a damaged file, the memory limit),
// since the last call; the answer is cleared.
bool TakeDecodingCancelled();

// The pixels of a source too large for the memory limit (or read once, see SetSourcesReadOnce),
// decoded from its file on demand and held in a window of up to half the limit: a band of
// consecutive rows for reading along rows, or a strip of consecutive columns, all rows high, for
// reading down columns (a view turned by 90 or 270 degrees). A row below the band is decoded on
// to; a row above it, or a column outside the strip, starts the decoding again from the top of
// the file. So a picture read in order, as a resize reads it, is decoded once, and one read
// against the grain about (decoded size / window) times. A format whose decoder keeps a copy of
// the whole picture (interlaced PNG, TGA, GIF, TIFF read through RGBA) is refused with the
// memory-limit message when that copy does not fit the rest of the limit.
class SourceRowReader;
class SourceRowStream {
public:
  explicit SourceRowStream(const SourceImage& record);
  ~SourceRowStream();
  SourceRowStream(const SourceRowStream&) = delete;
  SourceRowStream& operator=(const SourceRowStream&) = delete;

  // Opens the file and its decoder and allocates the window; failures are logged.
  bool Open();
  // Stored row y, valid until the next call; null when it cannot be decoded (logged once).
  const uint8_t* Row(uint32_t y);
  // Pixel x of stored row y for reading down column x: valid for that one pixel until the next
  // call (sub-byte formats: the byte holding it); null as for Row.
  const uint8_t* ColumnPixel(uint32_t x, uint32_t y);
  // Whether a row could not be decoded (the file is damaged or changed).
  bool Failed() const { return m_failed; }
  // How many times the decoding started from the top of the file, the first time included.
  uint32_t Starts() const { return m_starts; }
  // How many rows a band holds.
  uint32_t BandRows() const { return m_bandRows; }

private:
  enum class Holds { Nothing, Band, Strip };
  bool Start();
  bool ReadNext(uint8_t* into);

  SourceImage m_record;
  SourceRowReader* m_reader = nullptr;
  DuzFile* m_file = nullptr;
  uint8_t* m_window = nullptr;
  size_t m_windowBytes = 0;
  size_t m_rowBytes = 0;
  Holds m_holds = Holds::Nothing;
  uint32_t m_next = 0;        // the row the decoder reads next
  uint32_t m_bandRows = 0;    // a band holds the rows just before m_next
  uint32_t m_stripX = 0;      // a strip holds the columns m_stripX ... + m_stripWidth - 1
  uint32_t m_stripWidth = 0;  // a multiple of 8, so that sub-byte pixels keep their bit places
  size_t m_stripBytes = 0;
  uint8_t* m_scratch = nullptr;  // one row, for filling a strip
  uint32_t m_starts = 0;
  bool m_failed = false;
};

// Why the path cannot be opened as a source, in the user's words: it does not exist, cannot be
// read, is no regular file, is no image of a known format, is a kind of image that cannot be
// read, or is damaged. Empty when the reason cannot be told.
wxString ExplainOpenFailure(const string& path);
// The source's decoded size is over the memory limit (GetMemoryLimit).
wxString MemoryLimitMessage(const string& path, double bytes, uint32_t width, uint32_t height);

// "Out of memory (allocating %s%s, %u x %u pixels)" with the size text, " of lines" for a line
// image, and the picture's size.
wxString OutOfMemoryMessage(double bytes, bool lines, uint32_t width, uint32_t height);
