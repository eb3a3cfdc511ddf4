/*
 * Decodes and holds the stored pixels of the current source for the resize caches.
 * ImageCache::Select looks for an entry whose path, size and storage format match the source
 * record. If none matches, it moves to the next entry and calls AssignSource there, which copies
 * the record and runs Load at most once through OpenImage. DuzImageInfo borrows whole images that
 * it shares through the decoded-image list. LineImageInfo owns either a decoded line image or a
 * row stream that decodes rows on demand.
 */
#include "resize/imagecache.h"

#include <wx/log.h>

#include "i18n/language.h"
#include "resize/decodedimages.h"
#include "resize/lineimage.h"
#include "resize/linecache.h"
#include "resize/sourcecaches.h"
#include "image/duzimage.h"
#include "resize/sourceimage.h"
#include "util/duzfile.h"

// ---------------------------------------------------------------------------------------------
// Entries

SourceImageInfo::~SourceImageInfo() {
  CloseFile(m_file);
  m_file = nullptr;
}

const uint8_t* SourceImageInfo::GetPixels(uint32_t, uint32_t) {
  return nullptr;
}

LineOrDuzImageInfo::~LineOrDuzImageInfo() {
  delete m_source;
}

bool LineOrDuzImageInfo::AssignSource(const SourceImage& source) {
  CloseFile(m_file);
  m_file = nullptr;
  m_openAttempted = false;
  m_path = source.path;
  m_formatName = source.formatName;
  delete m_source;
  // The entry keeps its own copy of the record; Load reads its size, storage format and path from
  // it.
  m_source = new SourceImage(source);
  return OpenImage();
}

bool LineOrDuzImageInfo::OpenImage() {
  if (m_openAttempted) return true;
  m_openAttempted = true;
  // Called before loading so that the check after a failed load sees only a cancellation made
  // during this load.
  TakeDecodingCancelled();
  if (m_source && Load()) {
    NextLoadGeneration();
    return true;
  }
  // A decoding the user cancelled is no error to report.
  if (wxLog::IsEnabled() && !TakeDecodingCancelled()) {
    const wxString message =
        wxString::Format(Translate("Could not open file '%s'."), wxString::FromUTF8(m_path.c_str()));
    wxLogError("%s", message);
  }
  // With the path empty, neither Select nor HoldsSource matches this entry, so the next Select
  // assigns and loads again.
  m_path.Clear();
  return false;
}

// Opens the entry's file, decodes it with decode and closes the file again.
template <class Decode>
static auto DecodeEntryFile(SourceImage& source, DuzFile*& file, Decode decode) {
  file = OpenSourceFile(source.path);
  // The result takes the decoder's return type and stays null when the file cannot be opened; the
  // file is closed on every path.
  decltype(decode(source, file)) result = nullptr;
  if (file) result = decode(source, file);
  CloseFile(file);
  file = nullptr;
  return result;
}

static bool Matches(uint32_t w, uint32_t h, const PixelFormat& f, uint32_t width, uint32_t height,
                    const PixelFormat& format) {
  return w == width && h == height && f == format;
}

const uint8_t* DuzImageInfo::GetPixels(uint32_t x, uint32_t y) {
  if (!m_image || !m_image->bits) return nullptr;
  // The row starts at y * stride, widened to 64 bits, and the pixel sits at x * bitsPerPixel / 8
  // bytes into it. For example, 24-bit pixels with x = 5 give byte 15; for 1-bit pixels, x = 13
  // points at byte 1, the byte that holds that pixel.
  return m_image->bits + int64_t(y) * m_image->stride + (uint64_t(x) * uint32_t(m_image->format.GetBitsPerPixel())) / 8;
}

bool DuzImageInfo::HoldsPixels(uint32_t width, uint32_t height, const PixelFormat& format) const {
  return m_image && m_image->bits &&
         Matches(uint32_t(m_image->width), uint32_t(m_image->height), m_image->format, width, height, format);
}

bool DuzImageInfo::Load() {
  m_image = nullptr;
  DecodedImageList& list = GetDecodedImageList();
  if (DuzImage* found = list.Find(m_path, m_formatName)) {
    // A listed image without pixels fails the load; the file is not decoded again.
    if (!found->bits) return false;
    // A listed image of another size or format is out of date: decode the file again.
    if (Matches(uint32_t(found->width), uint32_t(found->height), found->format, m_source->info.width,
                m_source->info.height, m_source->storageFormat)) {
      m_image = found;
      return true;
    }
  }
  DuzImage* image = DecodeEntryFile(*m_source, m_file, DecodeToWholeImage);
  if (!image) return false;
  // The list holds the new image, and the entry only borrows it.
  list.Add(m_path, m_formatName, image);
  m_image = image;
  return true;
}

LineImageInfo::~LineImageInfo() {
  Free();
}

void LineImageInfo::Free() {
  delete m_image;
  m_image = nullptr;
  delete m_stream;
  m_stream = nullptr;
}

const uint8_t* LineImageInfo::GetPixels(uint32_t x, uint32_t y) {
  const uint8_t* row = nullptr;
  int bitsPerPixel = 0;
  if (m_stream) {
    row = m_stream->Row(y);
    // A stream's rows are in the record's storage format, while a line image reports its own
    // format.
    bitsPerPixel = m_source->storageFormat.GetBitsPerPixel();
  } else if (m_image && y < m_image->height && m_image->HasRows()) {
    row = m_image->GetRow(y);
    bitsPerPixel = m_image->GetPixelFormat().GetBitsPerPixel();
  }
  return row ? row + (uint64_t(x) * uint32_t(bitsPerPixel)) / 8 : nullptr;
}

const uint8_t* LineImageInfo::GetColumnPixel(uint32_t x, uint32_t y) {
  // A stream has its own access for reading down a column; otherwise the pixel comes from its row.
  return m_stream ? m_stream->ColumnPixel(x, y) : GetPixels(x, y);
}

bool LineImageInfo::HoldsPixels(uint32_t width, uint32_t height, const PixelFormat& format) const {
  if (m_stream)
    return !m_stream->Failed() &&
           Matches(m_source->info.width, m_source->info.height, m_source->storageFormat, width, height, format);
  return m_image && m_image->HasRows() &&
         Matches(m_image->width, m_image->height, m_image->GetPixelFormat(), width, height, format);
}

bool LineImageInfo::Load() {
  Free();
  if (StreamsSource(*m_source)) {
    m_stream = new SourceRowStream(*m_source);
    if (m_stream->Open()) return true;
    // Freeing the stream that failed to open leaves HoldsPixels false for this entry.
    Free();
    return false;
  }
  m_image = DecodeEntryFile(*m_source, m_file, DecodeToLineImage);
  return m_image != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Caches

bool ImageCache::HoldsSource(const SourceImage& source) {
  SourceImageInfo* entry = GetCurrentEntry();
  return entry && !source.path.IsEmpty() && entry->m_path == source.path &&
         entry->HoldsPixels(source.info.width, source.info.height, source.storageFormat);
}

bool ImageCache::Select(SourceImage& source, bool force) {
  if (source.path.IsEmpty() || GetCount() == 0) return false;
  DUZ_LOCK(SourceCacheLock());
  // With force the search is skipped, so the source is always assigned to the next entry and
  // decoded again.
  const uint32_t n = force ? 0 : GetCount();
  for (uint32_t i = 0; i < n; ++i) {
    SourceImageInfo* entry = GetEntry(i);
    // An entry holding pixels of another size or format (the file changed) is no match.
    if (entry->m_path != source.path ||
        !entry->HoldsPixels(source.info.width, source.info.height, source.storageFormat))
      continue;
    // Even a matching entry needs its view reset when it was not current, or when the delivery
    // format differs from the row cache's format.
    if (i != m_currentIndex || source.deliveryFormat != GetLineCache().GetFormat()) {
      m_currentIndex = i;
      ResetSourceView(source);
    }
    return true;
  }
  const uint32_t previous = m_currentIndex;
  // Round-robin: with one entry, (0 + 1) % 1 gives 0, so the single entry is reassigned.
  m_currentIndex = (m_currentIndex + 1) % GetCount();
  if (GetEntry(m_currentIndex)->AssignSource(source)) {
    ResetSourceView(source);
    return true;
  }
  // On failure the index goes back to the entry that was current before.
  m_currentIndex = previous;
  return false;
}

const uint8_t* DuzImageCache::GetPixels(uint32_t x, uint32_t y, uint32_t) {
  // count is not used: the single entry answers pixel x of row y.
  return m_entry.GetPixels(x, y);
}

SourceImageInfo* DuzImageCache::GetEntry(uint32_t) {
  // The index is ignored because GetCount is 1.
  return &m_entry;
}

const uint8_t* LineImageCache::GetPixels(uint32_t x, uint32_t y, uint32_t) {
  return m_entry.GetPixels(x, y);
}

SourceImageInfo* LineImageCache::GetEntry(uint32_t) {
  return &m_entry;
}
