// What a codec knows about a picture besides its pixels: the raster's geometry, resolution,
// pixel format and palette (BasicImageInfo, image/rasterinfo.h), plus alpha kind, ICC profile,
// Photoshop resources and metadata (ImageInfo). Every block is owned by the info and duplicated
// when the info is copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/pixelformat.h"
#include "image/rasterinfo.h"
#include "util/duzstring.h"

class kdMetadata;

// A block of bytes owned by an info (ICC profile, Photoshop resources).
struct InfoBlock {
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
};

class ImageInfo : public BasicImageInfo {
public:
  ImageInfo() = default;
  ImageInfo(const ImageInfo& other);
  ImageInfo& operator=(const ImageInfo& other);
  ~ImageInfo() override;

  // The TIFF ExtraSamples meaning: 0 unspecified, 1 associated (premultiplied), 2 unassociated;
  // 255 while not determined.
  uint8_t alphaKind = 255;

  // Owned metadata object, or null; copied with CloneMetadata and released with DeleteMetadata.
  kdMetadata* metadata = nullptr;

  // The ICC profile. A null or empty block leaves the previous profile in place; an empty name
  // is stored as "ICC Color Profile".
  void SetIccProfile(const void* bytes, uint32_t size, const char* name = "ICC Color Profile");
  const uint8_t* GetIccProfile() const { return m_icc.bytes; }
  uint32_t GetIccProfileSize() const { return m_icc.size; }
  const string& GetIccProfileName() const { return m_iccName; }
  bool HasIccProfile() const { return m_icc.bytes && m_icc.size; }

  // The Photoshop image resources (the content of TIFF tag 34377); null or empty leaves the
  // previous block in place.
  void SetPhotoshopResources(const void* bytes, uint32_t size);
  const uint8_t* GetPhotoshopResources() const { return m_resources.bytes; }
  uint32_t GetPhotoshopResourcesSize() const { return m_resources.size; }

private:
  void CopyExtras(const ImageInfo& other);
  void FreeExtras();

  InfoBlock m_icc;
  string m_iccName = "ICC Color Profile";
  InfoBlock m_resources;
};

// Copying and releasing a metadata object, for the info that owns it (defined with the metadata
// classes). Both accept null.
kdMetadata* CloneMetadata(const kdMetadata* metadata);
void DeleteMetadata(kdMetadata* metadata);

// Normalises a resolution stated by a file: an x below 1 takes y, a y of 0 takes x, and both
// become 96 dots per inch when neither is given. Negative values count as not given.
void NormalizeResolution(double& x, double& y);
