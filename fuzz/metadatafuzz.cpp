// libFuzzer target for the metadata path of a resize: the source's EXIF, IPTC, XMP, ICC profile,
// Photoshop resources and comment are read, and written into a JPEG, a TIFF and a PNG output,
// as a resize job does it.
//
// The input is not a picture but the blocks themselves, so that mutations land in the metadata
// and not in pixels: a flags byte, then the blocks in this order, separated by kSeparator:
//   EXIF (a TIFF structure: byte-order mark, directories, values), IPTC (IIM records),
//   XMP packet, ICC profile, Photoshop image resources, JPEG comment.
// Missing blocks are empty. The harness wraps them into a small valid JPEG (APP1 Exif, APP1
// XMP, APP2 ICC, APP13 Photoshop with the IPTC block as resource 0x0404, COM) and a small
// uncompressed TIFF (the EXIF block at the start of the file, its main directory merged into the
// picture's; IPTC, XMP, ICC and Photoshop fields). Each is decoded through the registry, its
// orientation applied to the metadata as a job does, and written through the JPEG, TIFF and
// PNG encoders into files replaced the way a job replaces its output. Every output must decode
// again: a writer that damages the picture is a finding as much as a crash is.
//
// Set MAGNORA_FUZZ_DUMP to a folder to keep the JPEG and TIFF made from an input there
// (meta.jpg, meta.tif) with the outputs written from them (jpg-out.png is the PNG written from
// the JPEG, and so on), for turning a finding into a test file.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>

#include "formats/imageinfo.h"
#include "formats/jpgcodec.h"
#include "formats/metadata.h"
#include "formats/pngcodec.h"
#include "formats/registry.h"
#include "formats/tifcodec.h"
#include "fuzzmemory.h"
#include "util/memfile.h"
#include "util/replacefile.h"
#include "util/wxduzfile.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kSeparator[4] = {0xF5, 'M', 'G', 0xF5};
enum Block { Exif, Iptc, Xmp, Icc, Photoshop, Comment, BlockCount };

// Flags byte.
const uint8_t kModelMask = 0x03;        // 0 grey, 1 RGB, 2 CMYK, 3 RGB
const uint8_t kKeepOrientation = 0x04;  // as --keep-orientation: the metadata is not made upright
const uint8_t kCmykOutput = 0x08;       // JPEG and TIFF outputs in CMYK
const uint8_t kBigEndianTiff = 0x10;    // byte order of a TIFF whose EXIF block has none
const uint8_t kSmallIccMarkers = 0x20;  // the profile spread over many APP2 markers
const uint8_t kIptcAsLong = 0x40;       // TIFF IPTC field typed LONG, as many writers do

const uint32_t kWidth = 8, kHeight = 4;

// Where the outputs are written: a folder of this process's, or the dump folder.
std::string g_folder;
bool g_dumping = false;

struct Input {
  uint8_t flags = 0;
  Bytes blocks[BlockCount];
};

Input Split(const uint8_t* data, size_t size) {
  Input input;
  if (size == 0) return input;
  input.flags = data[0];
  const uint8_t* end = data + size;
  size_t at = 1;
  for (int b = 0; b < BlockCount && at <= size; ++b) {
    const uint8_t* next = b + 1 < BlockCount ? std::search(data + at, end, kSeparator, kSeparator + 4) : end;
    input.blocks[b].assign(data + at, next);
    at = size_t(next - data) + 4;
  }
  return input;
}

int Model(uint8_t flags) {
  return (flags & kModelMask) == 3 ? 1 : flags & kModelMask;
}
int Components(int model) {
  return model == 0 ? 1 : model == 1 ? 3 : 4;
}

// ---- JPEG ----

// A small baseline JPEG of the model, as libjpeg writes it (JFIF, or Adobe for CMYK).
Bytes BaseJpeg(int model) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = Components(model);
  cinfo.in_color_space = model == 0 ? JCS_GRAYSCALE : model == 1 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(size_t(kWidth) * cinfo.input_components);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = JSAMPLE(i * 29 + y * 71);
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes bytes(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return bytes;
}

Bytes g_baseJpeg[3];

void PutMarker(Bytes& out, uint8_t marker, const char* signature, size_t signatureSize, const uint8_t* data,
               size_t size) {
  size = std::min(size, size_t(65533) - signatureSize);
  const size_t length = 2 + signatureSize + size;
  out.insert(out.end(), {0xFF, marker, uint8_t(length >> 8), uint8_t(length)});
  out.insert(out.end(), signature, signature + signatureSize);
  out.insert(out.end(), data, data + size);
}

// The Photoshop resources with the IPTC block appended as resource 0x0404.
Bytes PhotoshopResources(const Input& input) {
  Bytes out = input.blocks[Photoshop];
  const Bytes& iptc = input.blocks[Iptc];
  if (iptc.empty()) return out;
  const uint32_t size = uint32_t(iptc.size());
  out.insert(out.end(), {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, uint8_t(size >> 24), uint8_t(size >> 16),
                         uint8_t(size >> 8), uint8_t(size)});
  out.insert(out.end(), iptc.begin(), iptc.end());
  if (size & 1) out.push_back(0);
  return out;
}

Bytes MakeJpeg(const Input& input) {
  const Bytes& base = g_baseJpeg[Model(input.flags)];
  // The new markers follow SOI and the JFIF or Adobe segment libjpeg put first.
  const size_t split = 4 + (size_t(base[4]) << 8 | base[5]);
  Bytes out(base.begin(), base.begin() + split);
  const Bytes& exif = input.blocks[Exif];
  const Bytes& xmp = input.blocks[Xmp];
  const Bytes& icc = input.blocks[Icc];
  const Bytes& comment = input.blocks[Comment];
  if (!exif.empty()) PutMarker(out, 0xE1, "Exif\0", 6, exif.data(), exif.size());
  if (!xmp.empty()) PutMarker(out, 0xE1, "http://ns.adobe.com/xap/1.0/", 29, xmp.data(), xmp.size());
  if (!icc.empty()) {
    const size_t piece = (input.flags & kSmallIccMarkers) ? 257 : 65519;
    const size_t count = std::min<size_t>(255, (icc.size() + piece - 1) / piece);
    for (size_t i = 0; i < count; ++i) {
      char signature[14] = "ICC_PROFILE";
      signature[12] = char(i + 1);
      signature[13] = char(count);
      const size_t at = i * piece;
      PutMarker(out, 0xE2, signature, 14, icc.data() + at, std::min(piece, icc.size() - at));
    }
  }
  const Bytes resources = PhotoshopResources(input);
  if (!resources.empty()) PutMarker(out, 0xED, "Photoshop 3.0", 14, resources.data(), resources.size());
  if (!comment.empty()) PutMarker(out, 0xFE, "", 0, comment.data(), comment.size());
  out.insert(out.end(), base.begin() + split, base.end());
  return out;
}

// ---- TIFF ----

class TiffBuilder {
public:
  explicit TiffBuilder(bool bigEndian) : m_big(bigEndian) {}

  bool BigEndian() const { return m_big; }
  uint16_t Get16(const Bytes& b, size_t at) const {
    return m_big ? uint16_t(b[at] << 8 | b[at + 1]) : uint16_t(b[at + 1] << 8 | b[at]);
  }
  uint32_t Get32(const Bytes& b, size_t at) const {
    return m_big ? uint32_t(Get16(b, at)) << 16 | Get16(b, at + 2) : uint32_t(Get16(b, at + 2)) << 16 | Get16(b, at);
  }
  void Put16(Bytes& b, size_t at, uint16_t v) const {
    b[at + (m_big ? 0 : 1)] = uint8_t(v >> 8);
    b[at + (m_big ? 1 : 0)] = uint8_t(v);
  }
  void Put32(Bytes& b, size_t at, uint32_t v) const {
    Put16(b, at + (m_big ? 0 : 2), uint16_t(v >> 16));
    Put16(b, at + (m_big ? 2 : 0), uint16_t(v));
  }

  // An entry whose value is stored in the file: inline when it fits in four bytes, otherwise
  // appended to the file (on a word boundary).
  void Add(Bytes& file, uint16_t tag, uint16_t type, uint32_t count, const Bytes& value) {
    Bytes entry(12, 0);
    Put16(entry, 0, tag);
    Put16(entry, 2, type);
    Put32(entry, 4, count);
    if (value.size() <= 4) {
      std::copy(value.begin(), value.end(), entry.begin() + 8);
    } else {
      if (file.size() & 1) file.push_back(0);
      Put32(entry, 8, uint32_t(file.size()));
      file.insert(file.end(), value.begin(), value.end());
    }
    m_entries.push_back(entry);
  }
  void AddShorts(Bytes& file, uint16_t tag, const std::vector<uint16_t>& values) {
    Bytes value(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) Put16(value, 2 * i, values[i]);
    Add(file, tag, 3, uint32_t(values.size()), value);
  }
  void AddLong(Bytes& file, uint16_t tag, uint32_t v) {
    Bytes value(4);
    Put32(value, 0, v);
    Add(file, tag, 4, 1, value);
  }
  // An entry copied as it stands (its value or offset already in the file's byte order).
  void AddRaw(const uint8_t* entry) { m_entries.emplace_back(entry, entry + 12); }

  // Appends the directory, entries sorted by tag, and points the header at it.
  void Finish(Bytes& file) {
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [this](const Bytes& a, const Bytes& b) { return Get16(a, 0) < Get16(b, 0); });
    if (file.size() & 1) file.push_back(0);
    const size_t at = file.size();
    file.resize(at + 2);
    Put16(file, at, uint16_t(m_entries.size()));
    for (const Bytes& e : m_entries) file.insert(file.end(), e.begin(), e.end());
    file.insert(file.end(), 4, 0);
    Put32(file, 4, uint32_t(at));
  }

private:
  bool m_big;
  std::vector<Bytes> m_entries;
};

// Fields of the fuzzed main directory that the harness sets itself, or that describe a picture
// layout other than its small strip.
bool IsLayoutTag(uint16_t tag) {
  switch (tag) {
    case 254:
    case 255:
    case 256:
    case 257:
    case 258:
    case 259:
    case 262:
    case 263:
    case 266:
    case 273:
    case 277:
    case 278:
    case 279:
    case 280:
    case 281:
    case 284:
    case 317:
    case 320:
    case 322:
    case 323:
    case 324:
    case 325:
    case 330:
    case 338:
    case 339:
    case 340:
    case 341:
    case 347:
    case 530:
    case 531:
    case 700:
    case 33723:
    case 34377:
    case 34675:
      return true;
    default:
      return tag >= 512 && tag <= 521;  // old-style JPEG
  }
}

// The EXIF block is the start of the file when it has a TIFF header, so every offset inside it
// stays right; the fields of its main directory join the picture's directory, which is written
// after everything else.
Bytes MakeTiff(const Input& input) {
  const Bytes& exif = input.blocks[Exif];
  const bool exifHeader = exif.size() >= 8 && ((exif[0] == 'I' && exif[1] == 'I' && exif[2] == 42 && exif[3] == 0) ||
                                               (exif[0] == 'M' && exif[1] == 'M' && exif[2] == 0 && exif[3] == 42));
  TiffBuilder tiff(exifHeader ? exif[0] == 'M' : (input.flags & kBigEndianTiff) != 0);
  Bytes file;
  if (exifHeader) {
    file = exif;
  } else {
    file = tiff.BigEndian() ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 0} : Bytes{'I', 'I', 42, 0, 0, 0, 0, 0};
  }
  if (exifHeader) {
    const uint32_t ifd = tiff.Get32(exif, 4);
    if (ifd <= exif.size() - 2) {
      const size_t count = std::min<size_t>(tiff.Get16(exif, ifd), (exif.size() - ifd - 2) / 12);
      for (size_t i = 0; i < std::min<size_t>(count, 512); ++i) {
        const uint8_t* entry = exif.data() + ifd + 2 + 12 * i;
        if (!IsLayoutTag(tiff.Get16(exif, ifd + 2 + 12 * i))) tiff.AddRaw(entry);
      }
    }
  }

  const int model = Model(input.flags);
  const uint16_t samples = uint16_t(Components(model));
  Bytes pixels(size_t(kWidth) * kHeight * samples);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 13);
  if (file.size() & 1) file.push_back(0);
  const uint32_t stripAt = uint32_t(file.size());
  file.insert(file.end(), pixels.begin(), pixels.end());

  tiff.AddShorts(file, 256, {uint16_t(kWidth)});
  tiff.AddShorts(file, 257, {uint16_t(kHeight)});
  tiff.AddShorts(file, 258, std::vector<uint16_t>(samples, 8));
  tiff.AddShorts(file, 259, {1});
  tiff.AddShorts(file, 262, {uint16_t(model == 0 ? 1 : model == 1 ? 2 : 5)});
  tiff.AddLong(file, 273, stripAt);
  tiff.AddShorts(file, 277, {samples});
  tiff.AddShorts(file, 278, {uint16_t(kHeight)});
  tiff.AddLong(file, 279, uint32_t(pixels.size()));
  tiff.AddShorts(file, 284, {1});
  const Bytes& xmp = input.blocks[Xmp];
  if (!xmp.empty()) tiff.Add(file, 700, 1, uint32_t(xmp.size()), xmp);
  Bytes iptc = input.blocks[Iptc];
  if (!iptc.empty()) {
    if (input.flags & kIptcAsLong) {
      iptc.resize((iptc.size() + 3) / 4 * 4, 0);
      tiff.Add(file, 33723, 4, uint32_t(iptc.size() / 4), iptc);
    } else {
      tiff.Add(file, 33723, 7, uint32_t(iptc.size()), iptc);
    }
  }
  const Bytes resources = PhotoshopResources(input);
  if (!resources.empty()) tiff.Add(file, 34377, 1, uint32_t(resources.size()), resources);
  const Bytes& icc = input.blocks[Icc];
  if (!icc.empty()) tiff.Add(file, 34675, 7, uint32_t(icc.size()), icc);
  tiff.Finish(file);
  return file;
}

// ---- Reading and writing ----

[[noreturn]] void Fail(const char* what, const char* output) {
  std::fprintf(stderr, "metadata fuzz: %s (%s output): %s\n", what, output, GetLastCodecMessage().c_str());
  std::abort();
}

// Opens the file with the codec of the extension and reads every row; the open decoder's info is
// copied to info when given.
bool Decode(DuzFile* file, const char* extension, ImageInfo* info) {
  FormatDecoder* decoder = AttachDecoder(FindCodecByExtension(extension), file);
  bool ok = decoder && OpenDecoder(decoder);
  if (ok) {
    if (info) *info = *decoder->m_info;
    PixelRow row(decoder->m_info->width, PixelFormat(PixelBgr24));
    for (uint32_t y = 0; ok && y < decoder->m_info->height; ++y) ok = row.IsValid() && ReadNextRow(decoder, row);
  }
  DeleteDecoder(decoder);
  return ok;
}

std::string OutputPath(const char* source, const char* extension) {
  return g_folder + "/" + source + "-out." + extension;
}

// Writes the picture described by info through the encoder of the extension into a file that
// replaces the previous output, as a job writes its output, then decodes the output.
void WriteAndCheck(const ImageInfo& info, const char* source, const char* extension) {
  const std::string path = OutputPath(source, extension);
  // The file system would flush the new file to the disk when it is renamed over an old one.
  std::remove(path.c_str());
  FileReplacement output(path);
  DuzFile* file = output.CreateTemporary();
  if (!file) Fail("cannot create the output file", extension);
  FormatEncoder* encoder = NewEncoderForExtension(extension);
  bool ok = OpenEncoder(encoder, file, info);
  if (ok) {
    PixelRow row(info.width, GetEncoderFormat(encoder));
    ok = row.IsValid();
    if (ok) std::memset(row.data, 0x5A, row.GetByteCount());
    for (uint32_t y = 0; ok && y < info.height; ++y) ok = WriteNextRow(encoder, row);
  }
  CloseEncoder(encoder);
  DeleteEncoder(encoder);
  if (!ok) Fail("the encoder failed", extension);
  if (!output.Commit()) Fail("the output could not replace the previous one", extension);

  wxDuzFileSys fs;
  DuzFile* written = fs.OpenRead(path.c_str());
  if (!written) Fail("the output cannot be opened", extension);
  const bool decoded = Decode(written, extension, nullptr);
  CloseFile(written);
  if (!decoded) Fail("the output does not decode", extension);
}

void RoundTrip(const Bytes& bytes, const char* source, uint8_t flags) {
  Bytes copy = bytes;
  copy.push_back(0);
  MemFile* file = new MemFile(copy.data(), int64_t(bytes.size()));
  ImageInfo info;
  const bool decoded = Decode(file, source, &info);
  CloseFile(file);
  if (!decoded) return;

  // A job turns the pixels upright by the source's orientation and tags the output so, unless
  // asked to keep the stored orientation.
  if (!(flags & kKeepOrientation) && GetStoredOrientation(info.metadata) > 1) MarkUpright(info.metadata);
  info.xRes = 300;
  info.yRes = 150;
  const bool grey = Model(flags) == 0;
  const PixelFormat output((flags & kCmykOutput) ? PixelCmyk32 : grey ? PixelGray8 : PixelBgr24);
  for (const char* extension : {"jpg", "tif", "png"}) {
    ImageInfo out(info);
    const bool cmyk = output.IsType(PixelCmyk32) && std::strcmp(extension, "png") != 0;
    out.SetPixelFormat(cmyk || !output.IsType(PixelCmyk32) ? output : PixelFormat(PixelBgr24));
    WriteAndCheck(out, source, extension);
  }
}

void Dump(const Bytes& bytes, const char* name) {
  if (!g_dumping) return;
  const std::string path = g_folder + "/" + name;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

int NoFsync(int) {
  return 0;
}

void CleanUp() {
  ClearCodecs();
  if (g_dumping) return;
  for (const char* source : {"jpg", "tif"})
    for (const char* extension : {"jpg", "tif", "png"}) std::remove(OutputPath(source, extension).c_str());
  rmdir(g_folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitMetadataLibrary();
  SetFuzzMemoryLimit();
  RegisterCodec(NewTifCodec);
  RegisterCodec(NewPngCodec);
  RegisterCodec(NewJpgCodec);
  for (int model = 0; model < 3; ++model) g_baseJpeg[model] = BaseJpeg(model);
  const char* dump = std::getenv("MAGNORA_FUZZ_DUMP");
  g_dumping = dump && *dump;
  char folder[] = "/tmp/magnora-fuzz-metadata-XXXXXX";
  if (!g_dumping && !mkdtemp(folder)) std::abort();
  g_folder = g_dumping ? dump : folder;
  std::atexit(CleanUp);
  // Outputs live for one input only: they need not reach the disk.
  GetReplaceCalls().fsync = NoFsync;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input input = Split(data, size);
  const Bytes jpeg = MakeJpeg(input);
  const Bytes tiff = MakeTiff(input);
  Dump(jpeg, "meta.jpg");
  Dump(tiff, "meta.tif");
  RoundTrip(jpeg, "jpg", input.flags);
  RoundTrip(tiff, "tif", input.flags);
  return 0;
}
