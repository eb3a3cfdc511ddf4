/*
 * Wraps exiv2 metadata (EXIF, IPTC, XMP and a comment) for the codecs. kdExiv reads it from a
 * DuzFile, answers EXIF lookups, refreshes resolution and pixel dimensions from an ImageInfo, and
 * writes it back to a file. Each kdExiv constructor first calls InitMetadataLibrary, which sets up
 * the library once per process. Free functions read and reset the orientation, add IPTC text,
 * clone and delete metadata for ImageInfo, and encode EXIF and XMP blocks for PNG output. Most
 * library calls sit in try blocks, so failures come back as false, null or an empty result instead
 * of exceptions.
 */
#include "formats/metadata.h"

#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>
#include <exiv2/image.hpp>
#include <exiv2/tags.hpp>
#include <exiv2/types.hpp>

#include <iterator>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "formats/imageinfo.h"
#include "util/duzfile.h"
#include "util/replacefile.h"

// exiv2 0.27 hands images and I/O objects around as std::auto_ptr.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// ---- Library set-up ----

namespace {
std::once_flag g_initOnce;
std::recursive_mutex g_xmpLock;

// Serialises the XMP toolkit's namespace registrations between threads.
void LockXmp(void* data, bool lock) {
  // The data pointer is the g_xmpLock passed to the toolkit when it was initialised.
  auto* mutex = static_cast<std::recursive_mutex*>(data);
  if (lock)
    mutex->lock();
  else
    mutex->unlock();
}
}  // namespace

void InitMetadataLibrary() {
  // The library is set up exactly once, however many threads construct metadata objects at the
  // same time.
  std::call_once(g_initOnce, [] {
    // The library would otherwise print its warnings on the console.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(LockXmp, &g_xmpLock);
  });
}

// ---- kdMetadata, kdExiv ----

kdMetadata::~kdMetadata() = default;

// The base class has nothing to write, so it reports failure.
bool kdMetadata::WriteToFile(const char*) const {
  return false;
}

// Answering false makes the JPEG encoder write its held head unchanged and leave the metadata for
// the rewrite of the finished file.
bool kdMetadata::RewriteJpegHead(const uint8_t*, size_t, size_t, std::vector<uint8_t>&) const {
  return false;
}

kdExiv::kdExiv() {
  InitMetadataLibrary();
}

kdExiv::kdExiv(const kdMetadata& other) {
  InitMetadataLibrary();
  // Copying from any other kind of kdMetadata leaves all four containers empty.
  if (const kdExiv* source = dynamic_cast<const kdExiv*>(&other)) {
    m_exif = source->m_exif;
    m_iptc = source->m_iptc;
    m_xmp = source->m_xmp;
    m_comment = source->m_comment;
  }
}

bool kdExiv::ReadFromFile(DuzFile* file) {
  if (!file) return false;
  try {
    // The image object owns the I/O object; destroying it puts the file back where it stood.
    Exiv2::BasicIo::AutoPtr io(new DuzFileIo(file));
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
    if (image.get()) {
      try {
        image->readMetadata();
      } catch (...) {
        // A damaged file keeps what was decoded before the damage.
      }
      m_exif = image->exifData();
      m_iptc = image->iptcData();
      m_xmp = image->xmpData();
      m_comment = image->comment();
    }
  } catch (...) {}
  // Only EXIF or IPTC make this true. XMP or a comment alone are kept, but the answer is false, so
  // the JPEG decoder discards the object.
  return HasExif() || HasIptc();
}

const Exiv2::Exifdatum* kdExiv::FindExifTag(int32_t tag) const {
  // The first datum with this tag number wins, whatever its directory. If that match has no
  // values, the answer is null even when a later match has some.
  for (const Exiv2::Exifdatum& datum : m_exif)
    if (int32_t(datum.tag()) == tag) return datum.count() > 0 ? &datum : nullptr;
  return nullptr;
}

bool kdExiv::GetExifFloat(int32_t tag, float& value) const {
  try {
    if (const Exiv2::Exifdatum* datum = FindExifTag(tag)) {
      value = datum->toFloat(0);
      return true;
    }
  } catch (...) {}
  return false;
}

bool kdExiv::GetExifShort(int32_t tag, int16_t& value) const {
  try {
    if (const Exiv2::Exifdatum* datum = FindExifTag(tag)) {
      // The value is cut to 16 bits, so 65535 reads as -1.
      value = int16_t(datum->toLong(0));
      return true;
    }
  } catch (...) {}
  return false;
}

void kdExiv::WriteInto(Exiv2::Image& image) const {
  image.readMetadata();
  image.setExifData(m_exif);
  image.setIptcData(m_iptc);
  image.setXmpData(m_xmp);
  image.setComment(m_comment);
  image.writeMetadata();
}

bool kdExiv::WriteToFileWhole(const char* path) const {
  if (!path || !*path) return false;
  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(std::string(path));
    if (!image.get()) return false;
    WriteInto(*image);
    return true;
  } catch (...) {
    return false;
  }
}

bool kdExiv::WriteToFile(const char* path) const {
  // The JPEG-specific writer goes first. The whole-file write through exiv2 runs only when it
  // answers false.
  return WriteToJpegFile(path) || WriteToFileWhole(path);
}

namespace {
// A resolution in dots per inch as the rational (dpi x 10000, truncated) / 10000, unreduced.
Exiv2::URational ResolutionRational(double dpi) {
  // For example, 300 dpi gives 3000000/10000 and 72.5 dpi gives 725000/10000. NaN, zero or a
  // negative value gives 0/10000, and anything above about 429496.73 dpi is clamped.
  double scaled = dpi * 10000.0;
  if (!(scaled > 0)) scaled = 0;
  if (scaled > 4294967295.0) scaled = 4294967295.0;
  return Exiv2::URational(uint32_t(scaled), 10000);
}

std::string RationalText(const Exiv2::URational& r) {
  return std::to_string(r.first) + "/" + std::to_string(r.second);
}
}  // namespace

void kdExiv::UpdateFromInfo(const ImageInfo& info) {
  try {
    const Exiv2::URational x = ResolutionRational(info.xRes);
    const Exiv2::URational y = ResolutionRational(info.yRes);
    // The resolution fields are always written in inches (unit 2), even when the source had none.
    m_exif["Exif.Image.XResolution"] = x;
    m_exif["Exif.Image.YResolution"] = y;
    m_exif["Exif.Image.ResolutionUnit"] = uint16_t(2);

    // Pixel dimensions only where the source stated them.
    auto setIfPresent = [&](const char* key, uint32_t value) {
      auto it = m_exif.findKey(Exiv2::ExifKey(key));
      if (it != m_exif.end()) *it = value;
    };
    setIfPresent("Exif.Photo.PixelXDimension", info.width);
    setIfPresent("Exif.Photo.PixelYDimension", info.height);

    auto setXmpIfPresent = [&](const char* key, const std::string& value) {
      auto it = m_xmp.findKey(Exiv2::XmpKey(key));
      if (it != m_xmp.end()) it->setValue(value);
    };
    setXmpIfPresent("Xmp.tiff.XResolution", RationalText(x));
    setXmpIfPresent("Xmp.tiff.YResolution", RationalText(y));
    setXmpIfPresent("Xmp.tiff.ResolutionUnit", "2");
    setXmpIfPresent("Xmp.exif.PixelXDimension", std::to_string(info.width));
    setXmpIfPresent("Xmp.exif.PixelYDimension", std::to_string(info.height));
  } catch (...) {}
}

int GetStoredOrientation(const kdMetadata* metadata) {
  const kdExiv* exiv = dynamic_cast<const kdExiv*>(metadata);
  if (!exiv) return 0;
  kdExiv& data = const_cast<kdExiv&>(*exiv);
  try {
    // Only the main directory counts: the thumbnail's directory may hold an orientation too.
    auto it = data.Exif().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it != data.Exif().end() && it->count() > 0) {
      const long value = it->toLong(0);
      // A main-directory value outside 1 to 8 is ignored, and the XMP orientation is tried next.
      if (value >= 1 && value <= 8) return int(value);
    }
    auto xmp = data.Xmp().findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (xmp != data.Xmp().end() && xmp->count() > 0) {
      const long value = xmp->toLong(0);
      if (value >= 1 && value <= 8) return int(value);
    }
  } catch (...) {}
  return 0;
}

void MarkUpright(kdMetadata* metadata) {
  kdExiv* exiv = dynamic_cast<kdExiv*>(metadata);
  if (!exiv) return;
  try {
    // No EXIF set is created just to hold the orientation. When EXIF is present, its embedded
    // thumbnail is erased as well.
    if (!exiv->Exif().empty()) {
      exiv->Exif()["Exif.Image.Orientation"] = uint16_t(1);
      Exiv2::ExifThumb thumbnail(exiv->Exif());
      thumbnail.erase();
    }
    auto xmp = exiv->Xmp().findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (xmp != exiv->Xmp().end()) xmp->setValue("1");
  } catch (...) {}
}

bool HasMetadata(const ImageInfo& info) {
  const kdMetadata* m = info.metadata;
  return m && (m->HasExif() || m->HasIptc() || m->HasXmp());
}

bool SetIptcText(kdMetadata* metadata, const char* key, const char* text) {
  kdExiv* exiv = dynamic_cast<kdExiv*>(metadata);
  if (!exiv || !key || !text) return false;
  try {
    // setValue returns 0 on success, so a rejected text gives false.
    return exiv->Iptc()[key].setValue(text) == 0;
  } catch (...) {
    return false;
  }
}

// What an ImageInfo uses to copy and release the object it owns.
kdMetadata* CloneMetadata(const kdMetadata* metadata) {
  if (!metadata) return nullptr;
  try {
    return metadata->Clone();
  } catch (...) {
    return nullptr;
  }
}

void DeleteMetadata(kdMetadata* metadata) {
  delete metadata;
}

bool EncodeXmpPacket(const Exiv2::XmpData& xmp, std::string& packet) {
  packet.clear();
  if (xmp.empty()) return false;
  try {
    // A nonzero result and an empty packet both count as failure, and the packet is cleared so
    // that callers never see part of one.
    if (Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat, 0) != 0 || packet.empty()) {
      packet.clear();
      return false;
    }
  } catch (...) {
    packet.clear();
    return false;
  }
  // The toolkit pads every packet with 2 KB of blanks for editing in place; a file written
  // once needs none.
  const size_t trailer = packet.rfind("<?xpacket end=");
  if (trailer != std::string::npos) {
    // The scan walks back from the trailer over the blanks, stopping after the last non-blank
    // character. For example, "</x:xmpmeta>\n   \n<?xpacket end=" loses the 5 whitespace
    // characters between the closing tag and the trailer.
    size_t padding = trailer;
    while (padding > 0 && std::isspace(static_cast<unsigned char>(packet[padding - 1]))) --padding;
    packet.erase(padding, trailer - padding);
  }
  return true;
}

PngMetadata EncodePngMetadata(kdMetadata* metadata) {
  PngMetadata out;
  if (!metadata) return out;
  // An empty EXIF set or an empty XMP set leaves the matching output field empty.
  const MetadataContainers containers = metadata->GetContainers();
  try {
    if (containers.exif && !containers.exif->empty()) {
      Exiv2::Blob blob;
      // The EXIF block is encoded as little-endian TIFF data.
      Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, *containers.exif);
      out.exif.assign(blob.begin(), blob.end());
    }
  } catch (...) {
    // A failed encode leaves no partial EXIF, and the XMP packet is still attempted.
    out.exif.clear();
  }
  // On failure EncodeXmpPacket has already cleared out.xmp, so the result carries no XMP.
  if (containers.xmp) EncodeXmpPacket(*containers.xmp, out.xmp);
  return out;
}
