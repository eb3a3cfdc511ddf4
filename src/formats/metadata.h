// A picture's descriptive metadata (EXIF, IPTC, XMP and the JPEG comment) between reading the
// source and writing the output. kdMetadata is what an ImageInfo owns; kdExiv holds exiv2's
// containers. Only the JPEG and TIFF codecs read and write metadata; every exiv2 exception is
// caught in this module, so none reaches a caller.
#pragma once

#include <exiv2/basicio.hpp>
#include <exiv2/image.hpp>
#include <exiv2/exif.hpp>
#include <exiv2/iptc.hpp>
#include <exiv2/xmp_exiv2.hpp>

#include <cstdint>
#include <string>
#include <vector>

class DuzFile;
class ImageInfo;
typedef struct tiff TIFF;

// One-time set-up of the metadata library (XMP toolkit, no console messages). Call it once at
// start, before any thread runs; later calls do nothing.
void InitMetadataLibrary();

// The three containers of a metadata object, for the TIFF writer.
struct MetadataContainers {
  Exiv2::ExifData* exif = nullptr;
  Exiv2::IptcData* iptc = nullptr;
  Exiv2::XmpData* xmp = nullptr;
};

// Where the first scan header of a JPEG stream lies: found (the scan marker at scanAt, its
// segment ending at scanEnd), not within the bytes given yet, or impossible (not a JPEG
// stream, or damaged markers before the scan).
enum JpegHeadState { JpegHeadFound, JpegHeadIncomplete, JpegHeadInvalid };
JpegHeadState FindJpegScan(const uint8_t* bytes, size_t size, size_t& scanAt, size_t& scanEnd);

class kdMetadata {
public:
  virtual ~kdMetadata();
  virtual bool HasExif() const = 0;
  virtual bool HasIptc() const { return false; }
  virtual bool HasXmp() const { return false; }
  // Reads the metadata of an open file, whose position is kept. Answers whether EXIF or IPTC
  // data was found (XMP alone answers false).
  virtual bool ReadFromFile(DuzFile* file) = 0;
  // The first EXIF field with the tag number, in the container's order and whatever its
  // directory: its first component. False (value untouched) when there is none.
  virtual bool GetExifFloat(int32_t tag, float& value) const = 0;
  virtual bool GetExifShort(int32_t tag, int16_t& value) const = 0;
  // Replaces the metadata of the complete image file at path (UTF-8) by this object's. Answers
  // whether the file was rewritten; a failure leaves the file as it was.
  virtual bool WriteToFile(const char* path) const;
  // The head of a JPEG stream with this object's metadata: `head` holds the stream's markers
  // through its first scan header (size bytes), whose marker starts at scanAt. The new head is
  // what a rewrite of the whole stream puts before the scan marker; the stream's bytes from
  // the scan marker on follow it unchanged. False when that cannot be done.
  virtual bool RewriteJpegHead(const uint8_t* head, size_t size, size_t scanAt, std::vector<uint8_t>& newHead) const;
  // Brings the size and resolution fields in line with the picture described by info.
  virtual void UpdateFromInfo(const ImageInfo& info) = 0;
  virtual MetadataContainers GetContainers() { return MetadataContainers(); }
  // A new object holding the same data.
  virtual kdMetadata* Clone() const = 0;
};

class kdExiv : public kdMetadata {
public:
  kdExiv();
  // A copy of another metadata object; one that is not a kdExiv gives an empty object.
  explicit kdExiv(const kdMetadata& other);

  bool HasExif() const override { return !m_exif.empty(); }
  bool HasIptc() const override { return !m_iptc.empty(); }
  bool HasXmp() const override { return !m_xmp.empty(); }
  bool ReadFromFile(DuzFile* file) override;
  bool GetExifFloat(int32_t tag, float& value) const override;
  bool GetExifShort(int32_t tag, int16_t& value) const override;
  // WriteToJpegFile where it can, otherwise WriteToFileWhole.
  bool WriteToFile(const char* path) const override;
  // A JPEG file gets its new markers without exiv2 holding the whole file in memory; the bytes
  // are those of exiv2's own rewrite. False, with the file unchanged, for a file that is not a
  // JPEG, whose markers are damaged, or that cannot be rewritten.
  bool WriteToJpegFile(const char* path) const;
  bool RewriteJpegHead(const uint8_t* head, size_t size, size_t scanAt, std::vector<uint8_t>& newHead) const override;
  // exiv2's own rewrite of the file.
  bool WriteToFileWhole(const char* path) const;
  void UpdateFromInfo(const ImageInfo& info) override;
  MetadataContainers GetContainers() override { return {&m_exif, &m_iptc, &m_xmp}; }
  kdMetadata* Clone() const override { return new kdExiv(*this); }

  Exiv2::ExifData& Exif() { return m_exif; }
  Exiv2::IptcData& Iptc() { return m_iptc; }
  Exiv2::XmpData& Xmp() { return m_xmp; }
  const std::string& Comment() const { return m_comment; }
  void SetComment(const std::string& comment) { m_comment = comment; }

private:
  const Exiv2::Exifdatum* FindExifTag(int32_t tag) const;
  // Replaces the image's metadata by this object's and has exiv2 write it.
  void WriteInto(Exiv2::Image& image) const;

  Exiv2::ExifData m_exif;
  Exiv2::IptcData m_iptc;
  Exiv2::XmpData m_xmp;
  std::string m_comment;
};

// The XMP data as a compact packet without padding; false (packet empty) when there is none or
// the toolkit cannot write it.
bool EncodeXmpPacket(const Exiv2::XmpData& xmp, std::string& packet);

// What a PNG file carries of a metadata object: the EXIF data as the TIFF structure (byte-order
// mark, directories, values; little-endian) that an eXIf chunk holds, and the XMP packet for an
// iTXt chunk "XML:com.adobe.xmp". Each is empty when there is none or it cannot be made. IPTC
// data has no place in a PNG file.
struct PngMetadata {
  std::vector<uint8_t> exif;
  std::string xmp;
};
PngMetadata EncodePngMetadata(kdMetadata* metadata);

// The orientation the picture is stored in, 1 ... 8 as EXIF numbers it (1: upright; 6: the
// picture must be turned a quarter clockwise to be seen right, and so on): the main EXIF
// directory's field 274, or XMP tiff:Orientation when EXIF has none; 0 when neither holds a
// valid value.
int GetStoredOrientation(const kdMetadata* metadata);
// Tags the metadata as describing an upright picture, for an output whose pixels were turned
// as the orientation asked: orientation 1 in EXIF (written whenever there is EXIF data) and in
// XMP (where it had one), and the EXIF thumbnail dropped, since it shows the picture as stored.
void MarkUpright(kdMetadata* metadata);

// Whether the info has a metadata object with EXIF, IPTC or XMP data.
bool HasMetadata(const ImageInfo& info);

// Sets an IPTC field (key such as "Iptc.Application2.DigitizationDate") from its text form.
// Answers false when the object is no kdExiv or the library refuses key or text.
bool SetIptcText(kdMetadata* metadata, const char* key, const char* text);

// exiv2's I/O interface over an open DuzFile. It never opens, closes or owns the file: it
// moves the file to its start when made and puts it back where it stood when destroyed, undoing
// any mapping it made itself.
class DuzFileIo : public Exiv2::BasicIo {
public:
  explicit DuzFileIo(DuzFile* file);
  ~DuzFileIo() override;

  int open() override { return 0; }
  int close() override { return 0; }
  long write(const Exiv2::byte* data, long count) override;
  long write(Exiv2::BasicIo& source) override;
  int putb(Exiv2::byte data) override;
  Exiv2::DataBuf read(long count) override;
  long read(Exiv2::byte* buffer, long count) override;
  int getb() override;
  void transfer(Exiv2::BasicIo& source) override;
  int seek(long offset, Position origin) override;
  // Read only, whatever is asked; throws when the file cannot be mapped.
  Exiv2::byte* mmap(bool writable = false) override;
  int munmap() override;
  long tell() const override;
  size_t size() const override;
  bool isopen() const override { return true; }
  int error() const override { return m_file ? 0 : 1; }
  bool eof() const override;
  std::string path() const override;

private:
  DuzFile* m_file;
  int64_t m_savedPosition;
  int m_mapCount = 0;  // mappings made through this object and not undone yet
};

// Writes the metadata into the first directory of a TIFF file that libtiff is writing, before
// any pixel row: the main-directory fields of a fixed table, the IPTC block (33723) and the XMP
// packet (700), then the EXIF and GPS sub-directories, laid out at the file's end. Failures skip
// what is left of the affected part silently.
void WriteTiffMetadata(TIFF* tif, const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc, const Exiv2::XmpData& xmp);
