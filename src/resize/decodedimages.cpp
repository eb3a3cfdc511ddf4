/*
 * Keeps decoded images keyed by their full path and by the file's modification time, and evicts
 * whole entries from the front of the list by their pixel byte size. Add and Clear keep
 * m_bytesInUse equal to the sum of the entries' sizes, which Add's eviction loop relies on.
 */
#include "resize/decodedimages.h"

#include <wx/filename.h>
#include <wx/log.h>

#include "image/duzimage.h"

namespace {

wxString FullPath(const string& path) {
  wxFileName name(wxString::FromUTF8(path.c_str()));
  // Relative paths are resolved against the current working directory, so the same file named in
  // both ways compares equal.
  name.MakeAbsolute();
  return name.GetFullPath();
}

}  // namespace

CachedImage::~CachedImage() {
  delete image;
}

int64_t CachedImage::GetSize() const {
  if (!image) return 0;
  // The stride may be negative; its magnitude times the number of rows gives the size in bytes.
  const int64_t stride = image->stride < 0 ? -int64_t(image->stride) : int64_t(image->stride);
  return stride * image->height;
}

wxDateTime DecodedImageList::KeyTime(const string& path, const string& formatName) {
  if (!formatName.IsEmpty() || path.IsEmpty()) return wxDateTime();
  // Silences the toolkit's log messages for a missing or unreadable file while in scope.
  wxLogNull quiet;
  wxFileName name(wxString::FromUTF8(path.c_str()));
  if (!name.FileExists()) return wxDateTime();
  return name.GetModificationTime();
}

DuzImage* DecodedImageList::Find(const string& path, const string& formatName) const {
  if (path.IsEmpty()) return nullptr;
  const wxDateTime key = KeyTime(path, formatName);
  if (!key.IsValid()) return nullptr;
  wxString wanted;
  for (const CachedImage* entry : m_entries) {
    // The cheap time test runs first; the request's full path is built only once some entry's time
    // matches.
    if (!entry->time.IsValid() || entry->time != key) continue;
    if (wanted.empty()) wanted = FullPath(path);
    if (FullPath(entry->path) == wanted) return entry->image;
  }
  return nullptr;
}

void DecodedImageList::Add(const string& path, const string& formatName, DuzImage* image) {
  CachedImage* entry = new CachedImage(path, KeyTime(path, formatName), image);
  const int64_t size = entry->GetSize();
  // Example: budget 100 with entries of 40 and 30 and a new entry of 50: the 40 goes, and 30 + 50
  // fits.
  while (m_bytesInUse + size > m_budget && !m_entries.IsEmpty()) {
    m_bytesInUse -= m_entries.Item(0)->GetSize();
    m_entries.RemoveAt(0);
  }
  m_entries.Add(entry);
  m_bytesInUse += size;
}

void DecodedImageList::Clear() {
  m_entries.DeleteAll();
  m_bytesInUse = 0;
}
