// The process-wide list of whole images decoded lately, so that going back to an image opened
// a moment ago needs no second decoding. Entries are kept in order of insertion and evicted
// oldest first when a new image would exceed the budget.
#pragma once

#include <cstdint>

#include <wx/datetime.h>

#include "util/duzstring.h"
#include "util/ptrlist.h"

class DuzImage;

// One decoded image: the file it came from and that file's modification time when it was
// decoded (the invalid date when the source named its format).
class CachedImage {
public:
  CachedImage(const string& path_, const wxDateTime& time_, DuzImage* image_)
      : path(path_), time(time_), image(image_) {}
  CachedImage(const CachedImage&) = delete;
  CachedImage& operator=(const CachedImage&) = delete;
  ~CachedImage();

  // stride x height.
  int64_t GetSize() const;

  string path;
  wxDateTime time;
  DuzImage* image;  // owned
};

class DecodedImageList {
public:
  static constexpr int64_t kDefaultBudget = 0x2A00000;  // 42 MiB

  explicit DecodedImageList(int64_t budget = kDefaultBudget) : m_budget(budget) {}
  DecodedImageList(const DecodedImageList&) = delete;
  DecodedImageList& operator=(const DecodedImageList&) = delete;
  ~DecodedImageList() { Clear(); }

  // The image decoded from path, or null. A source that names its format is never found, and
  // neither is a file whose modification time differs from the one it had when decoded. Paths
  // are compared as full paths, case-sensitively.
  DuzImage* Find(const string& path, const string& formatName) const;
  // Takes ownership of image. Older entries are deleted while the new one would not fit the
  // budget; an image larger than the whole budget is kept alone.
  void Add(const string& path, const string& formatName, DuzImage* image);
  void Clear();

  int64_t GetCount() const { return m_entries.GetCount(); }
  const CachedImage* GetEntry(int64_t i) const { return m_entries.Item(i); }
  int64_t GetBytesInUse() const { return m_bytesInUse; }
  int64_t GetBudget() const { return m_budget; }

  // The key time of a source: the file's modification time, or the invalid date when a format
  // name is given or the time cannot be read.
  static wxDateTime KeyTime(const string& path, const string& formatName);

private:
  DynList<CachedImage> m_entries;
  int64_t m_budget;
  int64_t m_bytesInUse = 0;
};
