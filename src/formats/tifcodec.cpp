// TIFF through libtiff, over the codec's DuzFile by client procedures. Classic TIFF only: BigTIFF
// files are refused by the header check and output is always a classic big-endian file.
#include "formats/tifcodec.h"

#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "formats/codec.h"
#include "formats/metadata.h"
#include "formats/registry.h"
#include "util/duzfile.h"
#include "util/memorylimit.h"

namespace {

// ---- Client procedures and messages ----

// What libtiff's client procedures and message handlers get: the decoder or encoder and whether
// libtiff's messages are to be reported.
struct TiffClient {
  FormatBase* owner = nullptr;
  bool messages = true;
  // libtiff's last error, kept also while messages are not reported, for a file that cannot be
  // opened at all.
  char lastError[1200] = "";
};

DuzFile* ClientFile(thandle_t handle) {
  return static_cast<TiffClient*>(handle)->owner->m_file;
}

tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size) {
  DuzFile* file = ClientFile(handle);
  uint8_t* dest = static_cast<uint8_t*>(buffer);
  tmsize_t done = 0;
  while (done < size) {
    const uint32_t piece = size - done > 0x40000000 ? 0x40000000u : uint32_t(size - done);
    const uint32_t got = file->Read(dest + done, piece);
    done += got;
    if (got < piece) break;
  }
  return done;
}

tmsize_t TiffWrite(thandle_t handle, void* buffer, tmsize_t size) {
  FormatBase* owner = static_cast<TiffClient*>(handle)->owner;
  const uint8_t* src = static_cast<const uint8_t*>(buffer);
  for (tmsize_t done = 0; done < size;) {
    const uint32_t piece = size - done > 0x40000000 ? 0x40000000u : uint32_t(size - done);
    if (!WriteAll(owner, src + done, piece)) return 0;
    done += piece;
  }
  return size;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  if (offset == toff_t(-1)) return toff_t(-1);
  const int origin = whence == SEEK_CUR ? SeekCurrent : whence == SEEK_END ? SeekEnd : SeekStart;
  return toff_t(ClientFile(handle)->Seek(int64_t(offset), origin));
}

int TiffClose(thandle_t) {
  return 0;
}

toff_t TiffSize(thandle_t handle) {
  return toff_t(ClientFile(handle)->GetSize());
}

int TiffMap(thandle_t handle, void** base, toff_t* size) {
  DuzFile* file = ClientFile(handle);
  const int64_t length = file->GetSize();
  if (length <= 0 || length > int64_t(0xFFFFFFFF)) return 0;
  const uint8_t* block = MapFile(file);
  if (!block) {
    UnmapFile(file);  // MapFile counted the failed attempt
    return 0;
  }
  *base = const_cast<uint8_t*>(block);
  *size = toff_t(length);
  return 1;
}

void TiffUnmap(thandle_t handle, void*, toff_t) {
  UnmapFile(ClientFile(handle));
}

// Formats libtiff's message, drops a leading ": " and reports it while the client's messages
// are on.
void ReportTiffMessage(void* user, int code, const char* module, const char* format, va_list args) {
  TiffClient* client = static_cast<TiffClient*>(user);
  if (!client) return;
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  char message[1200];
  std::snprintf(message, sizeof message, "%s: %s", module ? module : "", text);
  const char* shown = std::strncmp(message, ": ", 2) == 0 ? message + 2 : message;
  // Rationals with a zero denominator are read as absent; they are not worth a message box.
  if (std::strstr(shown, "zero denominator") &&
      (std::strstr(shown, "ReferenceBlackWhite") || std::strstr(shown, "XResolution") ||
       std::strstr(shown, "YResolution")))
    return;
  if (code == CodecError) std::snprintf(client->lastError, sizeof client->lastError, "%s", shown);
  if (client->messages) ReportError(client->owner, code, shown);
}

int TiffErrorHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
  ReportTiffMessage(user, CodecError, module, format, args);
  return 1;
}

int TiffWarningHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
  ReportTiffMessage(user, CodecWarning, module, format, args);
  return 1;
}

// Messages that come without a file (none are expected: every handle has its own handlers).
void SilentHandler(const char*, const char*, va_list) {}

TIFF* OpenTiff(TiffClient& client, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffErrorHandler, &client);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarningHandler, &client);
  const string name = client.owner->m_file->GetName();
  TIFF* tif = TIFFClientOpenExt(name.IsEmpty() ? "TIFF" : name.c_str(), mode, &client, TiffRead, TiffWrite, TiffSeek,
                                TiffClose, TiffSize, TiffMap, TiffUnmap, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

// Messages of a file are shown once: the path of the last file whose header was read.
std::mutex g_lastPathLock;
string g_lastPath;

bool IsNewPath(const string& path) {
  // A file without a name (in memory) cannot be recognised again.
  if (path.IsEmpty()) return true;
  std::lock_guard<std::mutex> lock(g_lastPathLock);
  const bool differs = path.Compare(g_lastPath) != 0;
  g_lastPath = path;
  return differs;
}

uint16_t Load16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
}

// Sub-byte pixels: TIFF packs from the most significant bit, memory from the least.
void ReversePixelOrder(uint8_t* bytes, size_t count, int bits) {
  if (bits == 4) {
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t((bytes[i] >> 4) | (bytes[i] << 4));
  } else if (bits == 2) {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t b = bytes[i];
      bytes[i] = uint8_t(((b >> 6) & 3) | ((b >> 2) & 0x0C) | ((b << 2) & 0x30) | ((b << 6) & 0xC0));
    }
  } else if (bits == 1) {
    for (size_t i = 0; i < count; ++i) {
      uint8_t b = bytes[i];
      b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
      b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
      bytes[i] = uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
    }
  }
}

// Exchanges samples 0 and 2 of every pixel (RGBA <-> BGRA), for 8- or 16-bit samples.
void SwapRedBlue(uint8_t* data, uint32_t width, int sampleBytes, int channels) {
  if (sampleBytes == 1) {
    for (uint32_t x = 0; x < width; ++x, data += channels) {
      const uint8_t t = data[0];
      data[0] = data[2];
      data[2] = t;
    }
  } else {
    uint16_t* p = reinterpret_cast<uint16_t*>(data);
    for (uint32_t x = 0; x < width; ++x, p += channels) {
      const uint16_t t = p[0];
      p[0] = p[2];
      p[2] = t;
    }
  }
}

// TIFF stores a and b of CIE Lab as signed numbers; the Lab formats hold them offset by half
// the range. The same subtraction converts both ways.
void ShiftLab(uint8_t* data, uint32_t width, int sampleBytes) {
  if (sampleBytes == 1) {
    for (uint32_t x = 0; x < width; ++x, data += 3) {
      data[1] = uint8_t(data[1] - 128);
      data[2] = uint8_t(data[2] - 128);
    }
  } else {
    uint16_t* p = reinterpret_cast<uint16_t*>(data);
    for (uint32_t x = 0; x < width; ++x, p += 3) {
      p[1] = uint16_t(p[1] - 0x8000);
      p[2] = uint16_t(p[2] - 0x8000);
    }
  }
}

bool IsLab(const PixelFormat& f, uint64_t word) {
  return f.IsWordOnly() && f.formatWord == word;
}

// ---- Decoder ----

class TifDecoder : public FormatDecoder {
public:
  TifDecoder() { m_client.owner = this; }
  ~TifDecoder() override { Finish(); }

  bool ReadHeader(int level) override;
  bool BeginDecode() override { return true; }
  bool ReadRow(int y, PixelRow& row) override;
  void Finish() override;
  bool HoldsWholeImage() const override { return m_raster || m_compression == COMPRESSION_NONE; }

private:
  PixelFormat ChooseFormat();
  bool PrepareRows();

  TiffClient m_client;
  TIFF* m_tif = nullptr;
  uint16_t m_compression = COMPRESSION_NONE;
  uint16_t m_photometric = 0;
  uint16_t m_sampleFormat = SAMPLEFORMAT_UINT;
  uint16_t m_bitsPerSample = 1;
  uint16_t m_samplesPerPixel = 1;
  uint16_t m_extraSamples = 0;
  uint16_t m_planar = PLANARCONFIG_CONTIG;
  PixelFormat m_format;  // what the file holds (CMYK and Lab before conversion)
  bool m_useRgba = false;
  bool m_floatGrey = false;
  uint32_t* m_raster = nullptr;
  uint8_t* m_scratch = nullptr;
  size_t m_scanlineSize = 0;
};

PixelFormat TifDecoder::ChooseFormat() {
  if (m_extraSamples > m_samplesPerPixel) return PixelFormat();
  const int colour = m_samplesPerPixel - m_extraSamples;
  const bool alpha = m_extraSamples == 1;
  const int bits = m_bitsPerSample;
  const bool grey = m_photometric == PHOTOMETRIC_MINISWHITE || m_photometric == PHOTOMETRIC_MINISBLACK;
  if (colour == 4 && m_photometric == PHOTOMETRIC_SEPARATED) {
    if (bits == 8) return PixelFormat(PixelCmyk32);
    if (bits == 16) return PixelFormat(PixelCmyk64);
  } else if (colour == 1 && grey) {
    switch (bits) {
      case 1:
        return PixelFormat(PixelGray1);
      case 4:
        return PixelFormat(PixelGray4);
      case 8:
        return PixelFormat(alpha ? PixelGrayAlpha8 : PixelGray8);
      case 16:
        return PixelFormat(alpha ? PixelGrayAlpha16 : PixelGray16);
      case 32:
        if (m_extraSamples) break;
        if (m_sampleFormat == SAMPLEFORMAT_IEEEFP) {
          m_floatGrey = true;
          return PixelFormat(PixelGray16);
        }
        if (m_sampleFormat == SAMPLEFORMAT_UINT)
          return PixelFormat::FromWord(FormatWord::Make(FormatWord::ColorSpaceGray, 1, 4));
        break;
    }
  } else if ((colour == 3 || colour == 4) && m_photometric == PHOTOMETRIC_RGB) {
    const bool withAlpha = alpha || colour == 4;
    if (bits == 8) return PixelFormat(withAlpha ? PixelArgb32 : PixelBgr24);
    if (bits == 16) return PixelFormat(withAlpha ? PixelArgb64 : PixelBgr48);
    if (colour == 3 && m_extraSamples == 0 && (bits == 24 || bits == 32))
      return PixelFormat::FromWord(FormatWord::Make(FormatWord::ColorSpaceRgb, 3, bits / 8));
  } else if (colour == 3 && m_photometric == PHOTOMETRIC_CIELAB) {
    if (bits == 8) return PixelFormat::FromWord(FormatWord::Lab8);
    if (bits == 16) return PixelFormat::FromWord(FormatWord::Lab16);
  }
  return PixelFormat();
}

bool TifDecoder::ReadHeader(int level) {
  if (!m_file) return false;
  uint8_t header[4];
  if (m_file->Read(header, 2) != 2) return ReportError(this, CodecError, "File truncated");
  const bool bigEndian = header[0] == 'M' && header[1] == 'M';
  if (!bigEndian && !(header[0] == 'I' && header[1] == 'I')) return ReportError(this, CodecError, "Unknown header");
  if (m_file->Read(header + 2, 2) != 2) return ReportError(this, CodecError, "File truncated");
  if (Load16(header + 2, bigEndian) != 42) return ReportError(this, CodecError, "Unknown header");
  if (level == 0) return true;

  Finish();
  if (!m_info) m_info = new ImageInfo;
  m_client.messages = IsNewPath(m_file->GetName());
  m_file->Seek(0, SeekStart);
  m_client.lastError[0] = 0;
  m_tif = OpenTiff(m_client, "r");
  if (!m_tif) {
    // A file that cannot be opened always says why, also when its messages were shown before.
    return ReportError(this, CodecError, m_client.lastError[0] ? m_client.lastError : "Unknown image type");
  }

  uint32_t count = 0;
  void* data = nullptr;
  if (TIFFGetField(m_tif, TIFFTAG_PHOTOSHOP, &count, &data) && data && count)
    m_info->SetPhotoshopResources(data, count);

  uint32_t width = 0, length = 0;
  TIFFGetFieldDefaulted(m_tif, TIFFTAG_COMPRESSION, &m_compression);
  TIFFGetField(m_tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(m_tif, TIFFTAG_IMAGELENGTH, &length);
  TIFFGetFieldDefaulted(m_tif, TIFFTAG_PLANARCONFIG, &m_planar);

  double x = 96, y = 96;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(m_tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  float xr = 0, yr = 0;
  // A rational with a zero denominator reads as 0 and counts as absent.
  if ((unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER) && TIFFGetField(m_tif, TIFFTAG_XRESOLUTION, &xr) &&
      TIFFGetField(m_tif, TIFFTAG_YRESOLUTION, &yr) && std::isfinite(xr) && std::isfinite(yr) && xr > 0 && yr > 0) {
    const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    x = xr * scale;
    y = yr * scale;
    NormalizeResolution(x, y);
  }

  TIFFGetFieldDefaulted(m_tif, TIFFTAG_SAMPLESPERPIXEL, &m_samplesPerPixel);
  uint16_t* extraKinds = nullptr;
  m_extraSamples = 0;
  if (TIFFGetField(m_tif, TIFFTAG_EXTRASAMPLES, &m_extraSamples, &extraKinds) && m_extraSamples && extraKinds)
    m_info->alphaKind = uint8_t(extraKinds[0]);
  if (!TIFFGetField(m_tif, TIFFTAG_PHOTOMETRIC, &m_photometric)) m_photometric = 0xFFFF;
  TIFFGetFieldDefaulted(m_tif, TIFFTAG_BITSPERSAMPLE, &m_bitsPerSample);
  TIFFGetFieldDefaulted(m_tif, TIFFTAG_SAMPLEFORMAT, &m_sampleFormat);
  if (m_sampleFormat == SAMPLEFORMAT_VOID) m_sampleFormat = SAMPLEFORMAT_UINT;

  m_floatGrey = false;
  m_format = ChooseFormat();

  if (TIFFGetField(m_tif, TIFFTAG_ICCPROFILE, &count, &data) && data && count) {
    m_info->SetIccProfile(data, count, "ICC Profile");
    if (!m_info->HasIccProfile()) return false;
  }

  // libtiff's whole-picture reader takes what the scan-line path cannot: planar and tiled
  // layouts, YCbCr, palettes and the like.
  m_useRgba = (!m_format.IsValid() || m_planar == PLANARCONFIG_SEPARATE || TIFFIsTiled(m_tif)) &&
              (m_bitsPerSample == 8 || (m_bitsPerSample == 16 && m_photometric == PHOTOMETRIC_RGB));
  if (m_useRgba) {
    m_format = PixelFormat(PixelBgr24);
    m_floatGrey = false;
  }
  if (!m_format.IsValid() || width == 0 || length == 0) return ReportError(this, CodecError, "Unknown image type");

  SetDecodedInfo(this, width, length, x, y, m_format);
  if (level == 1) return true;

  kdExiv metadata;
  if (metadata.ReadFromFile(m_file)) {
    DeleteMetadata(m_info->metadata);
    m_info->metadata = metadata.Clone();
  }
  if (level == 2) return true;

  m_client.messages = true;
  return PrepareRows();
}

// Whether the stored strips or tiles could decode to `bytes` bytes. No compression the format
// offers expands data by more than about a thousand times, so a small file that announces a huge
// picture is refused before a whole-picture buffer is allocated for it.
bool StoredDataCanFill(TIFF* tif, DuzFile* file, uint64_t bytes) {
  const uint64_t kMaxExpansion = 4096;
  const uint64_t fileSize = uint64_t(file->GetSize() > 0 ? file->GetSize() : 0);
  const uint32_t pieces = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t stored = 0;
  for (uint32_t i = 0; i < pieces && stored * kMaxExpansion < bytes && stored < fileSize; ++i)
    stored += TIFFGetStrileByteCount(tif, i);
  if (stored > fileSize) stored = fileSize;
  return stored * kMaxExpansion >= bytes;
}

bool TifDecoder::PrepareRows() {
  const uint32_t width = m_info->width, length = m_info->height;
  if (m_useRgba) {
    uint64_t bytes = uint64_t(width) * length * 4;
    if (!StoredDataCanFill(m_tif, m_file, bytes)) return ReportError(this, CodecError, "File truncated");
    if (!FitsDecodeBudget(bytes)) return ReportError(this, CodecError, "Image too large for the memory limit");
    if (bytes > uint64_t(SIZE_MAX) / 2) bytes = 0;
    m_raster = static_cast<uint32_t*>(bytes ? std::malloc(size_t(bytes)) : nullptr);
    if (!m_raster) return ReportError(this, CodecError, "Unknown error");
    // libtiff's reader mirrors the rows by the file's orientation tag (taking 5 ... 8 as their
    // unturned pairs). The orientation asked for differs from the file's by a vertical flip
    // alone, so the raster holds the rows as stored, bottom row first, as the scan-line path
    // delivers them; turning the picture upright is the document's business.
    static const uint16_t kBottomUpAsStored[9] = {ORIENTATION_BOTLEFT,  ORIENTATION_BOTLEFT,  ORIENTATION_BOTRIGHT,
                                                  ORIENTATION_TOPRIGHT, ORIENTATION_TOPLEFT,  ORIENTATION_BOTLEFT,
                                                  ORIENTATION_BOTRIGHT, ORIENTATION_TOPRIGHT, ORIENTATION_TOPLEFT};
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_ORIENTATION, &orientation);
    const int requested = kBottomUpAsStored[orientation <= 8 ? orientation : 0];
    // Errors are not fatal: what could be read is shown.
    TIFFReadRGBAImageOriented(m_tif, width, length, m_raster, requested, 0);
    return true;
  }
  const uint64_t scanline = TIFFScanlineSize64(m_tif);
  const size_t rowBytes = PixelRow::ByteCount(width, m_format);
  m_scanlineSize = size_t(scanline);
  // Straight into the caller's row when the file's scan line is exactly a row of the format.
  if (!m_floatGrey && scanline == rowBytes && m_samplesPerPixel == m_format.GetChannels()) return true;
  m_scratch =
      static_cast<uint8_t*>(scanline && scanline < uint64_t(SIZE_MAX) / 2 ? std::malloc(size_t(scanline)) : nullptr);
  return m_scratch ? true : ReportError(this, CodecError, "Unknown error");
}

bool TifDecoder::ReadRow(int y, PixelRow& row) {
  if (!m_tif || !m_info || !row.data || y < 0 || uint32_t(y) >= m_info->height || row.width < m_info->width)
    return false;
  const uint32_t width = m_info->width;
  uint8_t* out = row.data;
  if (m_raster) {
    const uint32_t* source = m_raster + size_t(m_info->height - 1 - uint32_t(y)) * width;
    for (uint32_t x = 0; x < width; ++x, out += 3) {
      const uint32_t v = source[x];
      out[0] = uint8_t(v);
      out[1] = uint8_t(v >> 8);
      out[2] = uint8_t(v >> 16);
    }
    return true;
  }

  uint8_t* buffer = m_scratch ? m_scratch : out;
  if (TIFFReadScanline(m_tif, buffer, uint32_t(y), 0) < 0) return false;
  const int bits = m_bitsPerSample;
  const bool minIsWhite = m_photometric == PHOTOMETRIC_MINISWHITE;
  const size_t rowBytes = PixelRow::ByteCount(width, m_format);

  if (m_floatGrey) {
    const float* source = reinterpret_cast<const float*>(m_scratch);
    uint16_t* dest = reinterpret_cast<uint16_t*>(out);
    for (uint32_t x = 0; x < width; ++x) {
      const float v = source[x];
      dest[x] = v >= 65535.0f ? 65535 : v > 0.0f ? uint16_t(v) : 0;
    }
  } else if (m_scratch) {
    const int sampleBytes = bits / 8;
    const int keep = m_format.GetChannels();
    if (sampleBytes >= 1 && m_samplesPerPixel > keep) {
      // Drop the extra samples that are not the picture's alpha.
      const size_t in = size_t(m_samplesPerPixel) * sampleBytes, kept = size_t(keep) * sampleBytes;
      for (uint32_t x = 0; x < width; ++x) std::memcpy(out + x * kept, m_scratch + x * in, kept);
    } else {
      std::memcpy(out, m_scratch, rowBytes < m_scanlineSize ? rowBytes : m_scanlineSize);
    }
  }

  if (bits < 8) {
    ReversePixelOrder(out, rowBytes, bits);
    if (minIsWhite)
      for (size_t i = 0; i < rowBytes; ++i) out[i] = uint8_t(~out[i]);
  } else if (minIsWhite && (m_format.IsType(PixelGray8) || m_format.IsType(PixelGrayAlpha8))) {
    // White is zero: the grey sample (not the alpha) is turned around.
    const int step = m_format.GetChannels();
    for (uint32_t x = 0; x < width; ++x) out[x * step] = uint8_t(~out[x * step]);
  } else if (minIsWhite && (m_format.IsType(PixelGray16) || m_format.IsType(PixelGrayAlpha16))) {
    uint16_t* p = reinterpret_cast<uint16_t*>(out);
    const int step = m_format.GetChannels();
    for (uint32_t x = 0; x < width; ++x) p[x * step] = uint16_t(~p[x * step]);
  }

  if (m_format.IsType(PixelArgb32))
    SwapRedBlue(out, width, 1, 4);
  else if (m_format.IsType(PixelArgb64))
    SwapRedBlue(out, width, 2, 4);
  else if (IsLab(m_format, FormatWord::Lab8))
    ShiftLab(out, width, 1);
  else if (IsLab(m_format, FormatWord::Lab16))
    ShiftLab(out, width, 2);
  return true;
}

void TifDecoder::Finish() {
  if (m_tif) TIFFClose(m_tif);
  m_tif = nullptr;
  std::free(m_raster);
  m_raster = nullptr;
  std::free(m_scratch);
  m_scratch = nullptr;
}

// ---- Encoder ----

const PixelFormat kTifFormats[] = {PixelFormat(PixelGray8),
                                   PixelFormat(PixelBgr24),
                                   PixelFormat(PixelArgb32),
                                   PixelFormat(PixelCmyk32),
                                   PixelFormat(PixelGray16),
                                   PixelFormat(PixelBgr48),
                                   PixelFormat(PixelArgb64),
                                   PixelFormat(PixelCmyk64),
                                   PixelFormat::FromWord(FormatWord::Lab8),
                                   PixelFormat::FromWord(FormatWord::Lab16)};

struct TifLayout {
  uint16_t bits;
  uint16_t photometric;
  uint16_t samples;
};

bool LayoutFor(const PixelFormat& f, TifLayout& layout) {
  if (f.IsType(PixelGray8))
    layout = {8, PHOTOMETRIC_MINISBLACK, 1};
  else if (f.IsType(PixelBgr24))
    layout = {8, PHOTOMETRIC_RGB, 3};
  else if (f.IsType(PixelArgb32))
    layout = {8, PHOTOMETRIC_RGB, 4};
  else if (f.IsType(PixelGray16))
    layout = {16, PHOTOMETRIC_MINISBLACK, 1};
  else if (f.IsType(PixelBgr48))
    layout = {16, PHOTOMETRIC_RGB, 3};
  else if (f.IsType(PixelArgb64))
    layout = {16, PHOTOMETRIC_RGB, 4};
  else if (f.IsType(PixelCmyk32))
    layout = {8, PHOTOMETRIC_SEPARATED, 4};
  else if (f.IsType(PixelCmyk64))
    layout = {16, PHOTOMETRIC_SEPARATED, 4};
  else if (IsLab(f, FormatWord::Lab8))
    layout = {8, PHOTOMETRIC_CIELAB, 3};
  else if (IsLab(f, FormatWord::Lab16))
    layout = {16, PHOTOMETRIC_CIELAB, 3};
  else
    return false;
  return true;
}

void Store32BE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

uint32_t Fixed16(double dpi) {
  const double v = dpi * 65536.0 + 0.5;
  return v <= 0 ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(v);
}

class TifEncoder : public FormatEncoder {
public:
  TifEncoder() { m_client.owner = this; }
  ~TifEncoder() override { Finish(); }

  int GetFormatCount(const ImageInfo&) const override { return 10; }
  const PixelFormat* GetFormats() const override { return kTifFormats; }
  bool WriteHeader() override;
  bool WriteRow(PixelRow& row) override;
  void Finish() override;

private:
  bool SetFields(const TifLayout& layout);
  void SetPhotoshopResources();

  TiffClient m_client;
  TIFF* m_tif = nullptr;
  uint8_t* m_scratch = nullptr;
};

// The resources block with the resolution resource brought up to the output's resolution.
void TifEncoder::SetPhotoshopResources() {
  const uint32_t size = m_info->GetPhotoshopResourcesSize();
  std::vector<uint8_t> block(m_info->GetPhotoshopResources(), m_info->GetPhotoshopResources() + size);
  uint8_t* p = block.data();
  size_t at = 0;
  while (at + 12 <= size && std::memcmp(p + at, "8BIM", 4) == 0) {
    const unsigned id = (p[at + 4] << 8) | p[at + 5];
    const size_t nameBytes = (size_t(p[at + 6]) + 2) & ~size_t(1);  // length byte + name, even
    const size_t sizeAt = at + 6 + nameBytes;
    if (sizeAt + 4 > size) break;
    const size_t dataSize =
        (size_t(p[sizeAt]) << 24) | (size_t(p[sizeAt + 1]) << 16) | (size_t(p[sizeAt + 2]) << 8) | p[sizeAt + 3];
    const size_t dataAt = sizeAt + 4;
    if (dataSize > size - dataAt) break;
    if (id == 0x03ED && dataSize >= 12) {
      Store32BE(p + dataAt, Fixed16(m_info->xRes));
      Store32BE(p + dataAt + 8, Fixed16(m_info->yRes));
    }
    at = dataAt + ((dataSize + 1) & ~size_t(1));
  }
  TIFFSetField(m_tif, TIFFTAG_PHOTOSHOP, size, block.data());
}

bool TifEncoder::SetFields(const TifLayout& layout) {
  const uint32_t width = m_info->width, length = m_info->height;
  TIFFSetField(m_tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(m_tif, TIFFTAG_IMAGELENGTH, length);
  if (ProfileMatchesFormat(this))
    TIFFSetField(m_tif, TIFFTAG_ICCPROFILE, m_info->GetIccProfileSize(), m_info->GetIccProfile());
  if (m_info->GetPhotoshopResources() && m_info->GetPhotoshopResourcesSize()) SetPhotoshopResources();

  TIFFSetField(m_tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(m_tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(m_tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);

  const uint64_t rowBytes = (uint64_t(width) * m_info->GetPixelFormat().GetBitsPerPixel() + 7) / 8;
  // Uncompressed output would pass 2 GiB: deflate it.
  const bool deflate = rowBytes * length > 0x7FFF0000u;
  TIFFSetField(m_tif, TIFFTAG_COMPRESSION, deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
  // The orientation the metadata gives (the source's, or 1 once the job turned the pixels
  // upright); rows are written as they come.
  const int orientation = GetStoredOrientation(m_info->metadata);
  TIFFSetField(m_tif, TIFFTAG_ORIENTATION, uint16_t(orientation >= 1 ? orientation : ORIENTATION_TOPLEFT));
  const uint64_t rowsPerStrip = rowBytes ? 8192 / rowBytes : 1;
  TIFFSetField(m_tif, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip < 1 ? 1 : rowsPerStrip));
  TIFFSetField(m_tif, TIFFTAG_XRESOLUTION, m_info->xRes);
  TIFFSetField(m_tif, TIFFTAG_YRESOLUTION, m_info->yRes);
  TIFFSetField(m_tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(m_tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (m_info->GetPixelFormat().HasAlpha()) {
    const uint16_t kind = m_info->alphaKind < 3 ? m_info->alphaKind : 0;
    TIFFSetField(m_tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }

  if (HasMetadata(*m_info)) {
    m_info->metadata->UpdateFromInfo(*m_info);
    MetadataContainers c = m_info->metadata->GetContainers();
    if (c.exif && c.iptc && c.xmp) WriteTiffMetadata(m_tif, *c.exif, *c.iptc, *c.xmp);
  }
  return true;
}

bool TifEncoder::WriteHeader() {
  if (!m_info || !m_file) return false;
  TifLayout layout;
  if (!LayoutFor(m_info->GetPixelFormat(), layout)) return false;
  m_client.messages = true;
  m_tif = OpenTiff(m_client, "wb");
  if (!m_tif) return false;
  // Rows go out through a copy: libtiff swaps 16-bit samples of a big-endian file in the buffer
  // it is given, and some formats are reordered first; the caller's row stays as it was.
  m_scratch = static_cast<uint8_t*>(std::malloc(PixelRow::ByteCount(m_info->width, m_info->GetPixelFormat()) + 1));
  if (!m_scratch) return false;
  return SetFields(layout);
}

bool TifEncoder::WriteRow(PixelRow& row) {
  if (!m_tif || !m_scratch || !row.data || row.width < m_info->width) return false;
  const PixelFormat& f = m_info->GetPixelFormat();
  const uint32_t width = m_info->width;
  uint8_t* data = m_scratch;
  std::memcpy(data, row.data, PixelRow::ByteCount(width, f));
  if (f.IsType(PixelArgb32))
    SwapRedBlue(data, width, 1, 4);
  else if (f.IsType(PixelArgb64))
    SwapRedBlue(data, width, 2, 4);
  else if (IsLab(f, FormatWord::Lab8))
    ShiftLab(data, width, 1);
  else if (IsLab(f, FormatWord::Lab16))
    ShiftLab(data, width, 2);
  return TIFFWriteScanline(m_tif, data, uint32_t(m_rowCounter), 0) >= 0;
}

void TifEncoder::Finish() {
  if (m_tif) {
    // A failed file is abandoned: nothing more is written to it.
    if (m_state == Failed)
      TIFFCleanup(m_tif);
    else
      TIFFClose(m_tif);
  }
  m_tif = nullptr;
  std::free(m_scratch);
  m_scratch = nullptr;
}

class TifCodec : public FormatCodec {
public:
  TifCodec() {
    TIFFSetErrorHandler(SilentHandler);
    TIFFSetWarningHandler(SilentHandler);
  }
  string GetDescription() const override { return "TIFF - Tagged Image File Format"; }
  FormatDecoder* NewDecoder() const override { return new (std::nothrow) TifDecoder; }
  FormatEncoder* NewEncoder() const override { return new (std::nothrow) TifEncoder; }
  string GetExtensions() const override { return "tif;tiff"; }
  uint32_t GetFileType() const override { return FourCC('T', 'I', 'F', 'F'); }
};

}  // namespace

FormatCodec* NewTifCodec() {
  return new TifCodec;
}
