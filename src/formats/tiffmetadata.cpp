// Writing EXIF, IPTC and XMP into a TIFF file through libtiff: the main fields in the first
// directory, the EXIF and GPS sub-directories written as blocks of their own.
#include "formats/metadata.h"

#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>
#include <exiv2/image.hpp>
#include <exiv2/tags.hpp>
#include <exiv2/types.hpp>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// A field libtiff refused; ends the block it happened in.
struct FieldRefused : std::runtime_error {
  FieldRefused() : std::runtime_error("TIFFSetField failed") {}
};

template <class... Args>
void SetField(TIFF* tif, uint32_t tag, Args... args) {
  if (!TIFFSetField(tif, tag, args...)) throw FieldRefused();
}

// The type the library's table of main-directory tags gives for a tag, or -1 when unknown.
int Ifd0TagType(uint16_t tag) {
  const Exiv2::TagInfo* table = Exiv2::ExifTags::tagList("Image");
  for (; table && table->tag_ != 0xFFFF; ++table)
    if (table->tag_ == tag) return table->typeId_;
  return -1;
}

void SetFloatArray(TIFF* tif, const Exiv2::Exifdatum& datum, long expected) {
  if (datum.count() != expected) return;
  float values[6];
  for (long i = 0; i < expected; ++i) values[i] = datum.toFloat(i);
  SetField(tif, datum.tag(), values);
}

// Main-directory fields, IPTC and XMP.
void WriteMainFields(TIFF* tif, const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc, const Exiv2::XmpData& xmp) {
  for (const Exiv2::Exifdatum& datum : exif) {
    if (datum.groupName() != "Image") continue;
    const uint16_t tag = datum.tag();
    if (Ifd0TagType(tag) != int(datum.typeId()) || datum.count() < 1) continue;
    switch (tag) {
      case 270:    // ImageDescription
      case 271:    // Make
      case 272:    // Model
      case 305:    // Software
      case 306:    // DateTime
      case 315:    // Artist
      case 33432:  // Copyright
        SetField(tif, tag, datum.toString().c_str());
        break;
      case 282:  // XResolution
      case 283:  // YResolution
        SetField(tif, tag, double(datum.toFloat(0)));
        break;
      case 296:  // ResolutionUnit
        SetField(tif, tag, int(datum.toLong(0)));
        break;
      case 318:  // WhitePoint
        SetFloatArray(tif, datum, 2);
        break;
      case 319:  // PrimaryChromaticities
        SetFloatArray(tif, datum, 6);
        break;
      case 529:  // YCbCrCoefficients
        SetFloatArray(tif, datum, 3);
        break;
      case 532:  // ReferenceBlackWhite
        SetFloatArray(tif, datum, 6);
        break;
      default:
        break;
    }
  }

  if (!iptc.empty()) {
    Exiv2::DataBuf block = Exiv2::IptcParser::encode(iptc);
    if (block.size_ > 0) {
      // Padded with zero bytes to a multiple of four, as readers that take the block for LONG
      // values expect. libtiff defines the field as UNDEFINED bytes, so the count is in bytes:
      // a count of LONG values would cut the block to a quarter.
      std::vector<uint8_t> padded((size_t(block.size_) + 3) / 4 * 4, 0);
      std::memcpy(padded.data(), block.pData_, size_t(block.size_));
      SetField(tif, TIFFTAG_RICHTIFFIPTC, uint32_t(padded.size()), padded.data());
    }
  }

  if (!xmp.empty()) {
    std::string packet;
    if (EncodeXmpPacket(xmp, packet)) SetField(tif, TIFFTAG_XMLPACKET, uint32_t(packet.size()), packet.data());
  }
}

// One directory entry with its value already in the file's byte order.
struct RawEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::vector<uint8_t> value;
};

class BlockWriter {
public:
  BlockWriter(uint64_t base, bool bigEndian) : m_base(base), m_bigEndian(bigEndian) {}

  // Lays out a directory at the current end of the block, with its values after it and the
  // nested directory (pointed to by childTag) after those. Offsets are absolute file offsets.
  void AddDirectory(std::vector<RawEntry> entries, const std::vector<RawEntry>* child, uint16_t childTag) {
    const bool hasChild = child && !child->empty();
    if (hasChild) entries.push_back({childTag, 4, 1, std::vector<uint8_t>(4, 0)});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RawEntry& a, const RawEntry& b) { return a.tag < b.tag; });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const RawEntry& a, const RawEntry& b) { return a.tag == b.tag; }),
                  entries.end());
    Align();
    const size_t directory = m_block.size();
    m_block.resize(directory + 2 + 12 * entries.size() + 4, 0);
    Put16(directory, uint16_t(entries.size()));
    size_t childEntry = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      const RawEntry& e = entries[i];
      const size_t at = directory + 2 + 12 * i;
      Put16(at, e.tag);
      Put16(at + 2, e.type);
      Put32(at + 4, e.count);
      if (hasChild && e.tag == childTag) childEntry = at + 8;
      if (e.value.size() <= 4) {
        std::memcpy(&m_block[at + 8], e.value.data(), e.value.size());
      } else {
        Align();
        Put32(at + 8, Offset());
        m_block.insert(m_block.end(), e.value.begin(), e.value.end());
      }
    }
    // The next-directory offset stays 0.
    if (hasChild) {
      Align();
      Put32(childEntry, Offset());
      AddDirectory(*child, nullptr, 0);
    }
  }

  const std::vector<uint8_t>& Block() const { return m_block; }

private:
  void Align() {
    if ((m_base + m_block.size()) & 1) m_block.push_back(0);
  }
  uint32_t Offset() const {
    const uint64_t offset = m_base + m_block.size();
    if (offset > 0xFFFFFFFFu) throw std::runtime_error("Directory beyond 4 GiB");
    return uint32_t(offset);
  }
  void Put16(size_t at, uint16_t v) {
    m_block[at + (m_bigEndian ? 0 : 1)] = uint8_t(v >> 8);
    m_block[at + (m_bigEndian ? 1 : 0)] = uint8_t(v);
  }
  void Put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m_block[at + (m_bigEndian ? 3 - i : i)] = uint8_t(v >> (8 * i));
  }

  uint64_t m_base;
  bool m_bigEndian;
  std::vector<uint8_t> m_block;
};

// The fields of one exiv2 group as directory entries; types outside TIFF's 1-13 are skipped,
// and so is the pointer tag that the layout sets itself (skipTag, or -1 for none).
std::vector<RawEntry> GroupEntries(const Exiv2::ExifData& exif, const char* group, int skipTag,
                                   Exiv2::ByteOrder order) {
  std::vector<RawEntry> entries;
  for (const Exiv2::Exifdatum& datum : exif) {
    if (datum.groupName() != group || int(datum.tag()) == skipTag) continue;
    const int type = int(datum.typeId());
    if (type < 1 || type > 13) continue;
    const long typeSize = Exiv2::TypeInfo::typeSize(Exiv2::TypeId(type));
    const long size = datum.size();
    if (typeSize <= 0 || size <= 0 || size % typeSize) continue;
    RawEntry entry{datum.tag(), uint16_t(type), uint32_t(size / typeSize), std::vector<uint8_t>(size_t(size))};
    if (datum.copy(entry.value.data(), order) != size) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Writes bytes at the file's offset through libtiff's client procedures.
void WriteAt(TIFF* tif, uint64_t offset, const std::vector<uint8_t>& bytes) {
  thandle_t handle = TIFFClientdata(tif);
  if (TIFFGetSeekProc(tif)(handle, toff_t(offset), SEEK_SET) != offset ||
      TIFFGetWriteProc(tif)(handle, const_cast<uint8_t*>(bytes.data()), tmsize_t(bytes.size())) !=
          tmsize_t(bytes.size()))
    throw std::runtime_error("Write failed");
}

// The EXIF (with its interoperability directory) and GPS sub-directories, laid out at the file's
// end and pointed to from the main directory. The main directory itself is written once, when
// libtiff closes the file: libtiff byte-swaps some arrays in place (ExtraSamples, the IPTC
// block) while it writes a big-endian directory, so a second write (a checkpoint now and the
// final directory later) would store them with their bytes swapped.
void WriteSubDirectories(TIFF* tif, const Exiv2::ExifData& exif) {
  const bool bigEndian = TIFFIsBigEndian(tif) != 0;
  const Exiv2::ByteOrder order = bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian;
  const uint16_t kInteropPointer = 0xA005;
  // A camera's maker note often points into the file it came from by absolute offsets, which
  // mean nothing at its new place in this file: it is left out, the rest of the EXIF is kept.
  const uint16_t kMakerNote = 0x927C;
  Exiv2::ExifData withoutMakerNote = exif;
  for (auto it = withoutMakerNote.begin(); it != withoutMakerNote.end();)
    it = it->groupName() == "Photo" && it->tag() == kMakerNote ? withoutMakerNote.erase(it) : std::next(it);
  const std::vector<RawEntry> exifEntries = GroupEntries(withoutMakerNote, "Photo", kInteropPointer, order);
  const std::vector<RawEntry> interopEntries = GroupEntries(exif, "Iop", -1, order);
  const std::vector<RawEntry> gpsEntries = GroupEntries(exif, "GPSInfo", -1, order);
  const bool hasExif = !exifEntries.empty() || !interopEntries.empty();
  const bool hasGps = !gpsEntries.empty();
  if (!hasExif && !hasGps) return;

  uint64_t end = TIFFGetSeekProc(tif)(TIFFClientdata(tif), 0, SEEK_END);
  auto writeGroup = [&](const std::vector<RawEntry>& entries, const std::vector<RawEntry>* child, uint16_t childTag,
                        uint32_t pointerTag) {
    // Directories start on a word boundary.
    if (end & 1) {
      WriteAt(tif, end, std::vector<uint8_t>(1, 0));
      ++end;
    }
    BlockWriter writer(end, bigEndian);
    writer.AddDirectory(entries, child, childTag);
    WriteAt(tif, end, writer.Block());
    // The pointer is set only once its directory is in the file.
    SetField(tif, pointerTag, uint64_t(end));
    end += writer.Block().size();
  };
  if (hasExif) writeGroup(exifEntries, &interopEntries, kInteropPointer, TIFFTAG_EXIFIFD);
  if (hasGps) writeGroup(gpsEntries, nullptr, 0, TIFFTAG_GPSIFD);
}

}  // namespace

void WriteTiffMetadata(TIFF* tif, const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc, const Exiv2::XmpData& xmp) {
  if (!tif) return;
  InitMetadataLibrary();
  try {
    WriteMainFields(tif, exif, iptc, xmp);
  } catch (...) {}
  try {
    WriteSubDirectories(tif, exif);
  } catch (...) {}
}
