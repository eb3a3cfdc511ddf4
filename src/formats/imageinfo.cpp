#include "formats/imageinfo.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// ---- Palette ----

Palette::Palette(uint32_t n, uint32_t size)
    : count(n), entrySize(size), entries(static_cast<uint8_t*>(std::calloc(size_t(n) * size + 1, 1))) {
  if (!entries) count = 0;
}

Palette::Palette(const Palette& other) : Palette(other.count, other.entrySize) {
  if (count) std::memcpy(entries, other.entries, size_t(count) * entrySize);
}

Palette& Palette::operator=(const Palette& other) {
  if (this != &other) {
    Palette copy(other);
    std::swap(count, copy.count);
    std::swap(entrySize, copy.entrySize);
    std::swap(entries, copy.entries);
  }
  return *this;
}

Palette::~Palette() { std::free(entries); }

void Palette::SetEntry(uint32_t i, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  if (i >= count || entrySize < 4) return;
  uint8_t* e = Entry(i);
  e[0] = b;
  e[1] = g;
  e[2] = r;
  e[3] = a;
}

// ---- BasicImageInfo ----

BasicImageInfo::BasicImageInfo(const BasicImageInfo& other)
    : width(other.width), height(other.height), xRes(other.xRes), yRes(other.yRes), m_format(other.m_format) {
  if (other.m_palette) m_palette = new Palette(*other.m_palette);
}

BasicImageInfo& BasicImageInfo::operator=(const BasicImageInfo& other) {
  if (this == &other) return *this;
  width = other.width;
  height = other.height;
  xRes = other.xRes;
  yRes = other.yRes;
  m_format = other.m_format;
  delete m_palette;
  m_palette = other.m_palette ? new Palette(*other.m_palette) : nullptr;
  return *this;
}

BasicImageInfo::~BasicImageInfo() { delete m_palette; }

void BasicImageInfo::SetPixelFormat(const PixelFormat& format) {
  delete m_palette;
  m_palette = nullptr;
  m_format = format;
  if (format.IsPaletted()) m_palette = new Palette(1u << format.GetBitsPerPixel());
}

// ---- ImageInfo ----

namespace {
bool CopyBlock(InfoBlock& dst, const void* bytes, uint32_t size) {
  if (!bytes || !size) return false;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
  if (!copy) return false;
  std::memcpy(copy, bytes, size);
  std::free(dst.bytes);
  dst.bytes = copy;
  dst.size = size;
  return true;
}

void FreeBlock(InfoBlock& block) {
  std::free(block.bytes);
  block.bytes = nullptr;
  block.size = 0;
}
}  // namespace

ImageInfo::ImageInfo(const ImageInfo& other) : BasicImageInfo(other) { CopyExtras(other); }

ImageInfo& ImageInfo::operator=(const ImageInfo& other) {
  if (this == &other) return *this;
  BasicImageInfo::operator=(other);
  FreeExtras();
  CopyExtras(other);
  return *this;
}

ImageInfo::~ImageInfo() { FreeExtras(); }

void ImageInfo::CopyExtras(const ImageInfo& other) {
  alphaKind = other.alphaKind;
  CopyBlock(m_icc, other.m_icc.bytes, other.m_icc.size);
  m_iccName = other.m_iccName;
  CopyBlock(m_resources, other.m_resources.bytes, other.m_resources.size);
  metadata = CloneMetadata(other.metadata);
}

void ImageInfo::FreeExtras() {
  FreeBlock(m_icc);
  m_iccName = "ICC Color Profile";
  FreeBlock(m_resources);
  DeleteMetadata(metadata);
  metadata = nullptr;
  alphaKind = 255;
}

void ImageInfo::SetIccProfile(const void* bytes, uint32_t size, const char* name) {
  if (!CopyBlock(m_icc, bytes, size)) return;
  m_iccName = (name && *name) ? name : "ICC Color Profile";
}

void ImageInfo::SetPhotoshopResources(const void* bytes, uint32_t size) { CopyBlock(m_resources, bytes, size); }

void NormalizeResolution(double& x, double& y) {
  // Zero, negative and unreadable values count as not stated.
  if (!(std::trunc(x) > 0)) x = (y > 0) ? y : 96;
  if (!(y > 0)) y = x;
}
