/*
 * ImageInfo owns malloc'd copies of an ICC profile and a Photoshop resource block, plus cloned
 * metadata; copying goes through CopyExtras and teardown through FreeExtras, which also resets the
 * profile name and sets alphaKind to 255.
 */
#include "formats/imageinfo.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// ---- ImageInfo ----

namespace {
// The new block is made before the old one is freed, so null, empty or unallocatable input leaves
// dst as it was and answers false.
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

ImageInfo::ImageInfo(const ImageInfo& other) : BasicImageInfo(other) {
  CopyExtras(other);
}

ImageInfo& ImageInfo::operator=(const ImageInfo& other) {
  if (this == &other) return *this;
  BasicImageInfo::operator=(other);
  // Freed first because CopyBlock keeps the old block when the other side has none.
  FreeExtras();
  CopyExtras(other);
  return *this;
}

ImageInfo::~ImageInfo() {
  FreeExtras();
}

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

void ImageInfo::SetPhotoshopResources(const void* bytes, uint32_t size) {
  CopyBlock(m_resources, bytes, size);
}

void NormalizeResolution(double& x, double& y) {
  // Zero, negative and unreadable values count as not stated.
  if (!(std::trunc(x) > 0)) x = (y > 0) ? y : 96;
  // Example: x 0.5 with y 0 truncates x to 0, so x becomes 96 and then y becomes 96; a NaN y takes
  // x's value.
  if (!(y > 0)) y = x;
}
