// What a codec knows about a picture besides its pixels: geometry, resolution, pixel format and
// palette (BasicImageInfo), plus alpha kind, ICC profile, Photoshop resources and metadata
// (ImageInfo). Every block is owned by the info and duplicated when the info is copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/pixelformat.h"
#include "util/duzstring.h"

class kdMetadata;

// A colour table of count entries of entrySize bytes (always 4 here: B, G, R, 0, which read as a
// little-endian 32-bit value is 0x00RRGGBB).
class Palette {
public:
  explicit Palette(uint32_t count, uint32_t entrySize = 4);
  Palette(const Palette& other);
  Palette& operator=(const Palette& other);
  ~Palette();

  uint32_t count;
  uint32_t entrySize;
  uint8_t* entries;  // count * entrySize bytes, zeroed when made

  // Entry i as stored (B, G, R, 0 for 4-byte entries).
  uint8_t* Entry(uint32_t i) { return entries + size_t(i) * entrySize; }
  const uint8_t* Entry(uint32_t i) const { return entries + size_t(i) * entrySize; }
  // The entries as 32-bit colours, for the paletted form of ConvertPixels.
  const uint32_t* Colors() const { return reinterpret_cast<const uint32_t*>(entries); }
  void SetEntry(uint32_t i, uint8_t b, uint8_t g, uint8_t r, uint8_t a = 0);
};

class BasicImageInfo {
public:
  BasicImageInfo() = default;
  BasicImageInfo(const BasicImageInfo& other);
  BasicImageInfo& operator=(const BasicImageInfo& other);
  virtual ~BasicImageInfo();

  uint32_t width = 0;
  uint32_t height = 0;
  double xRes = 96;
  double yRes = 96;

  const PixelFormat& GetPixelFormat() const { return m_format; }
  // Discards the old palette; a paletted format gets a new zeroed one of 2^bits entries that the
  // caller fills.
  void SetPixelFormat(const PixelFormat& format);
  // Present only while the format is paletted.
  Palette* GetPalette() const { return m_palette; }

private:
  PixelFormat m_format;
  Palette* m_palette = nullptr;
};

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
