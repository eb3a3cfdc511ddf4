/*
 * Manages palette memory: Palette owns one calloc'd block, and BasicImageInfo owns at most one
 * Palette, deep-copied with it and replaced whenever its format is set.
 */
#include "image/rasterinfo.h"

#include <cstdlib>
#include <cstring>
#include <utility>

// ---- Palette ----

Palette::Palette(uint32_t n, uint32_t size)
    : count(n), entrySize(size), entries(static_cast<uint8_t*>(std::calloc(size_t(n) * size + 1, 1))) {
  // The extra byte in the allocation keeps the request non-zero for an empty palette; a failed
  // allocation leaves an empty palette with null entries.
  if (!entries) count = 0;
}

Palette::Palette(const Palette& other) : Palette(other.count, other.entrySize) {
  if (count) std::memcpy(entries, other.entries, size_t(count) * entrySize);
}

Palette& Palette::operator=(const Palette& other) {
  if (this != &other) {
    // Copying first means a failed copy leaves this palette untouched; the old block is freed when
    // copy goes out of scope.
    Palette copy(other);
    std::swap(count, copy.count);
    std::swap(entrySize, copy.entrySize);
    std::swap(entries, copy.entries);
  }
  return *this;
}

Palette::~Palette() {
  std::free(entries);
}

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
  // Needed because the old palette is deleted before the other's is copied.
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

BasicImageInfo::~BasicImageInfo() {
  delete m_palette;
}

void BasicImageInfo::SetPixelFormat(const PixelFormat& format) {
  delete m_palette;
  m_palette = nullptr;
  m_format = format;
  // A 4-bit paletted format gets 1 << 4 = 16 entries.
  if (format.IsPaletted()) m_palette = new Palette(1u << format.GetBitsPerPixel());
}
