#include "formats/metadata.h"

#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>
#include <exiv2/image.hpp>
#include <exiv2/tags.hpp>
#include <exiv2/types.hpp>
#include <tiffio.h>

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
  auto* mutex = static_cast<std::recursive_mutex*>(data);
  if (lock)
    mutex->lock();
  else
    mutex->unlock();
}
}  // namespace

void InitMetadataLibrary() {
  std::call_once(g_initOnce, [] {
    // The library would otherwise print its warnings on the console.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(LockXmp, &g_xmpLock);
  });
}

// ---- kdMetadata, kdExiv ----

kdMetadata::~kdMetadata() = default;

bool kdMetadata::WriteToFile(const char*) const { return false; }

bool kdMetadata::RewriteJpegHead(const uint8_t*, size_t, size_t, std::vector<uint8_t>&) const { return false; }

kdExiv::kdExiv() { InitMetadataLibrary(); }

kdExiv::kdExiv(const kdMetadata& other) {
  InitMetadataLibrary();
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
  } catch (...) {
  }
  return HasExif() || HasIptc();
}

const Exiv2::Exifdatum* kdExiv::FindExifTag(int32_t tag) const {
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
  } catch (...) {
  }
  return false;
}

bool kdExiv::GetExifShort(int32_t tag, int16_t& value) const {
  try {
    if (const Exiv2::Exifdatum* datum = FindExifTag(tag)) {
      value = int16_t(datum->toLong(0));
      return true;
    }
  } catch (...) {
  }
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

JpegHeadState FindJpegScan(const uint8_t* bytes, size_t size, size_t& scanAt, size_t& scanEnd) {
  if (size < 2) return JpegHeadIncomplete;
  if (bytes[0] != 0xFF || bytes[1] != 0xD8) return JpegHeadInvalid;
  size_t at = 2;
  for (;;) {
    if (at + 4 > size) return JpegHeadIncomplete;
    const uint8_t marker = bytes[at + 1];
    // No scan before the end, or markers that a writer never puts before a scan.
    if (bytes[at] != 0xFF || marker == 0xD9 || marker == 0xD8 || marker == 0x01 ||
        (marker >= 0xD0 && marker <= 0xD7) || marker == 0xFF)
      return JpegHeadInvalid;
    const size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
    if (length < 2) return JpegHeadInvalid;
    if (at + 2 + length > size) return JpegHeadIncomplete;
    if (marker == 0xDA) {
      scanAt = at;
      scanEnd = at + 2 + length;
      return JpegHeadFound;
    }
    at += 2 + length;
  }
}

namespace {

// The bytes of a JPEG file from its start through the segment of its first scan header, and
// where the scan marker starts. False for a file that does not start like a JPEG, damaged
// markers, or a head too large to be worth the detour.
bool ReadJpegHead(std::FILE* file, std::vector<uint8_t>& head, size_t& scanAt) {
  const size_t kMaxHead = size_t(16) << 20, kChunk = size_t(64) << 10;
  head.clear();
  size_t scanEnd = 0;
  while (head.size() < kMaxHead) {
    const size_t at = head.size();
    head.resize(at + kChunk);
    const size_t got = std::fread(head.data() + at, 1, kChunk, file);
    head.resize(at + got);
    const JpegHeadState state = FindJpegScan(head.data(), head.size(), scanAt, scanEnd);
    if (state == JpegHeadFound) {
      head.resize(scanEnd);
      return true;
    }
    if (state == JpegHeadInvalid || got < kChunk) return false;
  }
  return false;
}

}  // namespace

// exiv2 rewrites a JPEG file by copying all of it into memory, which for a large picture costs
// as much memory as the file is long. It changes only the markers before the first scan and
// copies everything from the scan marker on as it stands. So it is given a small stand-in: the
// markers through the first scan header, followed by an end-of-image marker. Its result with
// the stand-in's tail (the scan header and the end marker) taken off is the new head of the
// file; the file's own bytes from the scan marker on follow it unchanged.
bool kdExiv::RewriteJpegHead(const uint8_t* head, size_t size, size_t scanAt, std::vector<uint8_t>& newHead) const {
  if (!head || scanAt >= size) return false;
  try {
    std::vector<uint8_t> stub(head, head + size);
    stub.push_back(0xFF);
    stub.push_back(0xD9);
    const size_t tail = stub.size() - scanAt;
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(stub.data(), long(stub.size()));
    if (!image.get()) return false;
    WriteInto(*image);
    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0) return false;
    const long resultSize = io.size();
    Exiv2::DataBuf result = io.read(resultSize);
    io.close();
    // Anything but the stand-in's tail at the end means exiv2 did more than expected.
    if (result.size_ != resultSize || size_t(resultSize) < tail ||
        std::memcmp(result.pData_ + size_t(resultSize) - tail, stub.data() + scanAt, tail) != 0)
      return false;
    newHead.assign(result.pData_, result.pData_ + size_t(resultSize) - tail);
    return true;
  } catch (...) {
    return false;
  }
}

// The file with its new head is written beside it (exclusively, under a name of its own that
// fits the folder's name limit) and renamed over it once it is complete and on the disk.
// Anything unexpected answers false with the file unchanged.
bool kdExiv::WriteToJpegFile(const char* path) const {
  if (!path || !*path) return false;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  std::vector<uint8_t> stub, head;
  size_t scanAt = 0;
  if (!ReadJpegHead(file, stub, scanAt) || !RewriteJpegHead(stub.data(), stub.size(), scanAt, head)) {
    std::fclose(file);
    return false;
  }
  // The new file: the new head, then the old file from its scan marker on.
  FileReplacement replacement(path);
  DuzFile* out = replacement.CreateTemporary();
  bool ok = out && out->Write(head.data(), uint32_t(head.size())) == head.size() &&
            std::fseek(file, long(scanAt), SEEK_SET) == 0;
  std::vector<uint8_t> buffer(size_t(1) << 20);
  while (ok) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    if (got == 0) {
      ok = !std::ferror(file);
      break;
    }
    ok = out->Write(buffer.data(), uint32_t(got)) == got;
  }
  std::fclose(file);
  // Closing flushes the file to the disk; a failure there is kept for Commit, which then
  // removes the new file instead.
  CloseFile(out);
  if (ok && replacement.Commit()) return true;
  replacement.Discard();
  return false;
}

bool kdExiv::WriteToFile(const char* path) const { return WriteToJpegFile(path) || WriteToFileWhole(path); }

namespace {
// A resolution in dots per inch as the rational (dpi x 10000, truncated) / 10000, unreduced.
Exiv2::URational ResolutionRational(double dpi) {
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
  } catch (...) {
  }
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
      if (value >= 1 && value <= 8) return int(value);
    }
    auto xmp = data.Xmp().findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (xmp != data.Xmp().end() && xmp->count() > 0) {
      const long value = xmp->toLong(0);
      if (value >= 1 && value <= 8) return int(value);
    }
  } catch (...) {
  }
  return 0;
}

void MarkUpright(kdMetadata* metadata) {
  kdExiv* exiv = dynamic_cast<kdExiv*>(metadata);
  if (!exiv) return;
  try {
    if (!exiv->Exif().empty()) {
      exiv->Exif()["Exif.Image.Orientation"] = uint16_t(1);
      Exiv2::ExifThumb thumbnail(exiv->Exif());
      thumbnail.erase();
    }
    auto xmp = exiv->Xmp().findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (xmp != exiv->Xmp().end()) xmp->setValue("1");
  } catch (...) {
  }
}

bool HasMetadata(const ImageInfo& info) {
  const kdMetadata* m = info.metadata;
  return m && (m->HasExif() || m->HasIptc() || m->HasXmp());
}

bool SetIptcText(kdMetadata* metadata, const char* key, const char* text) {
  kdExiv* exiv = dynamic_cast<kdExiv*>(metadata);
  if (!exiv || !key || !text) return false;
  try {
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

void DeleteMetadata(kdMetadata* metadata) { delete metadata; }

// ---- DuzFileIo ----

DuzFileIo::DuzFileIo(DuzFile* file) : m_file(file), m_savedPosition(file ? file->Tell() : 0) {
  if (m_file) m_file->Seek(0, SeekStart);
}

DuzFileIo::~DuzFileIo() {
  if (!m_file) return;
  for (; m_mapCount > 0; --m_mapCount) UnmapFile(m_file);
  m_file->Seek(m_savedPosition, SeekStart);
}

long DuzFileIo::write(const Exiv2::byte* data, long count) {
  if (!m_file || !data || count <= 0) return 0;
  return long(m_file->Write(data, uint32_t(std::min<long>(count, 0x7FFFFFFF))));
}

long DuzFileIo::write(Exiv2::BasicIo&) { return 0; }

int DuzFileIo::putb(Exiv2::byte data) { return (m_file && WriteByte(m_file, data) == 1) ? data : EOF; }

Exiv2::DataBuf DuzFileIo::read(long count) {
  if (!m_file || count <= 0) return Exiv2::DataBuf();
  // Never more than the file still holds, whatever a damaged length field asks for.
  const int64_t remaining = std::max<int64_t>(0, m_file->GetSize() - m_file->Tell());
  const long wanted = long(std::min<int64_t>({int64_t(count), remaining, int64_t(0x7FFFFFFF)}));
  if (wanted <= 0) return Exiv2::DataBuf();
  Exiv2::DataBuf buffer(wanted);
  buffer.size_ = long(m_file->Read(buffer.pData_, uint32_t(wanted)));
  return buffer;
}

long DuzFileIo::read(Exiv2::byte* buffer, long count) {
  if (!m_file || !buffer || count <= 0) return 0;
  return long(m_file->Read(buffer, uint32_t(std::min<long>(count, 0x7FFFFFFF))));
}

int DuzFileIo::getb() {
  uint8_t byte;
  return (m_file && m_file->Read(&byte, 1) == 1) ? byte : EOF;
}

void DuzFileIo::transfer(Exiv2::BasicIo&) {}

int DuzFileIo::seek(long offset, Position origin) {
  if (!m_file) return 1;
  const int from = origin == beg ? SeekStart : origin == cur ? SeekCurrent : SeekEnd;
  const int64_t position = m_file->Seek(offset, from);
  return (origin == beg && position != offset) ? 1 : 0;
}

Exiv2::byte* DuzFileIo::mmap(bool) {
  if (!m_file) throw Exiv2::Error(Exiv2::kerFailedToMapFileForReadWrite);
  const uint8_t* block = MapFile(m_file);
  ++m_mapCount;  // MapFile counts also when it fails
  if (!block) {
    UnmapFile(m_file);
    --m_mapCount;
    throw Exiv2::Error(Exiv2::kerFailedToMapFileForReadWrite);
  }
  // The library only reads through the block.
  return const_cast<Exiv2::byte*>(block);
}

int DuzFileIo::munmap() {
  if (m_file && m_mapCount > 0) {
    UnmapFile(m_file);
    --m_mapCount;
  }
  return 0;
}

long DuzFileIo::tell() const { return m_file ? long(m_file->Tell()) : -1; }

size_t DuzFileIo::size() const { return m_file ? size_t(std::max<int64_t>(0, m_file->GetSize())) : size_t(-1); }

bool DuzFileIo::eof() const { return !m_file || IsEof(m_file); }

std::string DuzFileIo::path() const { return m_file ? std::string(m_file->GetName().c_str()) : std::string(); }

// ---- TIFF writer ----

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
      case 270:  // ImageDescription
      case 271:  // Make
      case 272:  // Model
      case 305:  // Software
      case 306:  // DateTime
      case 315:  // Artist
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

void WriteTiffMetadata(TIFF* tif, const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc,
                       const Exiv2::XmpData& xmp) {
  if (!tif) return;
  InitMetadataLibrary();
  try {
    WriteMainFields(tif, exif, iptc, xmp);
  } catch (...) {
  }
  try {
    WriteSubDirectories(tif, exif);
  } catch (...) {
  }
}

bool EncodeXmpPacket(const Exiv2::XmpData& xmp, std::string& packet) {
  packet.clear();
  if (xmp.empty()) return false;
  try {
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
    size_t padding = trailer;
    while (padding > 0 && std::isspace(static_cast<unsigned char>(packet[padding - 1]))) --padding;
    packet.erase(padding, trailer - padding);
  }
  return true;
}

PngMetadata EncodePngMetadata(kdMetadata* metadata) {
  PngMetadata out;
  if (!metadata) return out;
  const MetadataContainers containers = metadata->GetContainers();
  try {
    if (containers.exif && !containers.exif->empty()) {
      Exiv2::Blob blob;
      Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, *containers.exif);
      out.exif.assign(blob.begin(), blob.end());
    }
  } catch (...) {
    out.exif.clear();
  }
  if (containers.xmp) EncodeXmpPacket(*containers.xmp, out.xmp);
  return out;
}
