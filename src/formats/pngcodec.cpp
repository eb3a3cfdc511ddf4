// PNG through libpng. libpng's own transformations give the built-in pixel layouts (blue first,
// little-endian 16-bit samples, sub-byte pixels from the least significant bit); libpng's error
// jumps end inside the codec call that caused them.
#include "formats/pngcodec.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "formats/codec.h"
#include "formats/metadata.h"
#include "formats/registry.h"
#include "util/duzfile.h"
#include "util/memorylimit.h"

namespace {

// zlib level for every file written: 1 favours speed over size.
const int kCompressionLevel = 1;

// Decoders keep quiet while probing; encoders always leave libpng's message behind.
void DecoderError(png_structp png, png_const_charp message) {
  // The message goes through the decoder's error path, then control jumps back to the setjmp of
  // the libpng call in progress; png_longjmp does not return.
  ReportError(static_cast<FormatBase*>(png_get_error_ptr(png)), CodecError, message);
  png_longjmp(png, 1);
}

void EncoderError(png_structp png, png_const_charp message) {
  // Encoders only store libpng's text as the last codec message before jumping back.
  SetLastCodecMessage(message);
  png_longjmp(png, 1);
}

// libpng would print warnings on the console.
void SilentWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep data, png_size_t length) {
  FormatBase* decoder = static_cast<FormatBase*>(png_get_io_ptr(png));
  while (length) {
    // Pieces are capped at 2^30 bytes so each fits Read's uint32_t count; a 3 GiB request becomes
    // three pieces. A short read raises png_error, which jumps out of the current libpng call.
    const uint32_t piece = length > 0x40000000 ? 0x40000000 : uint32_t(length);
    if (decoder->m_file->Read(data, piece) != piece) png_error(png, "Read Error");
    data += piece;
    length -= piece;
  }
}

void WriteData(png_structp png, png_bytep data, png_size_t length) {
  FormatBase* encoder = static_cast<FormatBase*>(png_get_io_ptr(png));
  while (length) {
    const uint32_t piece = length > 0x40000000 ? 0x40000000 : uint32_t(length);
    // Writing is split the same way, and a failed WriteAll ends the libpng call through png_error.
    if (!WriteAll(encoder, data, piece)) png_error(png, "File write error (disk full?)");
    data += piece;
    length -= piece;
  }
}

// Files flush when they are closed; libpng's default would treat the I/O pointer as a FILE.
void FlushData(png_structp) {}

// ---- Decoder ----

class PngDecoder : public FormatDecoder {
public:
  ~PngDecoder() override { Finish(); }

  bool ReadHeader(int level) override;
  bool BeginDecode() override { return true; }
  bool ReadRow(int y, PixelRow& row) override;
  void Finish() override;
  // True only for interlaced files, whose whole picture PrepareRows decoded up front.
  bool HoldsWholeImage() const override { return m_picture != nullptr; }

private:
  bool ReadInfo();
  bool PrepareRows();
  bool ReadLibraryRow(uint8_t* dest);

  png_structp m_png = nullptr;
  png_infop m_pngInfo = nullptr;
  PixelFormat m_format;
  bool m_interlaced = false;
  // Bytes per row after libpng's transformations; PrepareRows requires it to equal the row size of
  // m_format.
  size_t m_rowBytes = 0;
  // Whole interlaced picture with rows m_rowBytes apart. It stays null for non-interlaced files,
  // which are read row by row.
  uint8_t* m_picture = nullptr;
  png_bytepp m_rowPointers = nullptr;
};

// The pixel type of a colour type and bit depth, or type 0.
PixelFormat PngPixelFormat(int colorType, int bitDepth) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
      switch (bitDepth) {
        case 1:
          return PixelFormat(PixelGray1);
        case 2:
          return PixelFormat(PixelGray2);
        case 4:
          return PixelFormat(PixelGray4);
        case 8:
          return PixelFormat(PixelGray8);
        case 16:
          return PixelFormat(PixelGray16);
      }
      break;
    case PNG_COLOR_TYPE_RGB:
      if (bitDepth == 8) return PixelFormat(PixelRgb24);
      if (bitDepth == 16) return PixelFormat(PixelRgb48);
      break;
    case PNG_COLOR_TYPE_PALETTE:
      // Palette images of any valid depth decode as 24-bit colour, because PrepareRows expands the
      // palette to RGB.
      if (bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8) return PixelFormat(PixelRgb24);
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      if (bitDepth == 8) return PixelFormat(PixelGrayAlpha8);
      if (bitDepth == 16) return PixelFormat(PixelGrayAlpha16);
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      if (bitDepth == 8) return PixelFormat(PixelArgb32);
      if (bitDepth == 16) return PixelFormat(PixelArgb64);
      break;
  }
  return PixelFormat();
}

// The header chunks: geometry, format, ICC profile and resolution. Everything that may jump
// back from libpng, kept free of objects with destructors.
bool PngDecoder::ReadInfo() {
  // The decoder itself is the error pointer, so DecoderError reports against this decoder.
  m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, DecoderError, SilentWarning);
  if (!m_png) return false;
  m_pngInfo = png_create_info_struct(m_png);
  if (!m_pngInfo) return false;
  // A libpng error anywhere below lands here and answers false; ReadHeader then calls Finish to
  // free the structs.
  if (setjmp(png_jmpbuf(m_png))) return false;
  png_set_read_fn(m_png, this, ReadData);
  // ReadHeader already consumed the 8 signature bytes, so libpng is told not to expect them.
  png_set_sig_bytes(m_png, 8);
  png_read_info(m_png, m_pngInfo);

  const png_uint_32 width = png_get_image_width(m_png, m_pngInfo);
  const png_uint_32 height = png_get_image_height(m_png, m_pngInfo);
  const int colorType = png_get_color_type(m_png, m_pngInfo);
  const int bitDepth = png_get_bit_depth(m_png, m_pngInfo);
  m_interlaced = png_get_interlace_type(m_png, m_pngInfo) != PNG_INTERLACE_NONE;
  m_format = PngPixelFormat(colorType, bitDepth);
  if (!m_format.IsValid()) return ReportError(this, CodecError, "Unknown image type");

  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileSize = 0;
  if (png_get_iCCP(m_png, m_pngInfo, &name, &compression, &profile, &profileSize) && profile && profileSize)
    m_info->SetIccProfile(profile, profileSize, name);

  // Without a pHYs chunk, both axes start at 96.
  double x = 96, y = 96;
  png_uint_32 xPerUnit = 0, yPerUnit = 0;
  int unit = 0;
  if (png_get_pHYs(m_png, m_pngInfo, &xPerUnit, &yPerUnit, &unit)) {
    // Pixels per metre to dots per inch, rounded to whole dots.
    x = int(float(xPerUnit) * 2.54f / 100.0f + 0.5f);
    y = int(float(yPerUnit) * 2.54f / 100.0f + 0.5f);
  }
  NormalizeResolution(x, y);
  SetDecodedInfo(this, width, height, x, y, m_format);
  return true;
}

// Sets libpng's transformations and, for interlaced files, decodes the whole picture.
bool PngDecoder::PrepareRows() {
  // Each function that calls libpng sets its own jump target, because the one set in ReadInfo is
  // no longer valid once that function has returned.
  if (setjmp(png_jmpbuf(m_png))) return false;
  const int colorType = png_get_color_type(m_png, m_pngInfo);
  const int bitDepth = png_get_bit_depth(m_png, m_pngInfo);
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
      // Sub-byte gray pixels are delivered least significant bits first, the program's own layout.
      png_set_packswap(m_png);
      break;
    case PNG_COLOR_TYPE_RGB:
      png_set_bgr(m_png);
      if (bitDepth == 16) png_set_strip_alpha(m_png);
      break;
    case PNG_COLOR_TYPE_PALETTE:
      // The palette is expanded to RGB, blue first, with any transparency stripped, which matches
      // the 24-bit format PngPixelFormat chose.
      png_set_palette_to_rgb(m_png);
      png_set_bgr(m_png);
      png_set_strip_alpha(m_png);
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      png_set_bgr(m_png);
      break;
  }
  // 16-bit samples become little-endian.
  if (bitDepth == 16) png_set_swap(m_png);
  if (m_interlaced) png_set_interlace_handling(m_png);
  // Afterwards png_get_rowbytes reports the row size after the transformations, not the file's.
  png_read_update_info(m_png, m_pngInfo);
  m_rowBytes = png_get_rowbytes(m_png, m_pngInfo);
  // A mismatch means the transformations produced another layout; for example, 8-bit gray 100
  // pixels wide must give 100 bytes.
  if (m_rowBytes != PixelRow::ByteCount(m_info->width, m_format))
    return ReportError(this, CodecError, "Unknown image type");
  if (!m_interlaced) return true;

  // For example, 4000 rows of 12000 bytes need 48,000,000 bytes, checked against the decode budget
  // before anything is allocated.
  const uint64_t total = uint64_t(m_rowBytes) * m_info->height;
  if (!FitsDecodeBudget(total)) return ReportError(this, CodecError, "Image too large for the memory limit");
  // The bound keeps the size_t conversion and the extra byte from overflowing. Above it both
  // pointers stay null, and the call fails with "Unknown error".
  if (total < SIZE_MAX / 2) {
    m_picture = static_cast<uint8_t*>(std::malloc(size_t(total) + 1));
    m_rowPointers = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * m_info->height + 1));
  }
  if (!m_picture || !m_rowPointers) return ReportError(this, CodecError, "Unknown error");
  for (uint32_t y = 0; y < m_info->height; ++y) m_rowPointers[y] = m_picture + size_t(y) * m_rowBytes;
  // All interlace passes run here, leaving complete rows for ReadRow to copy.
  png_read_image(m_png, m_rowPointers);
  return true;
}

// Level 0 checks only the signature. Levels 1 and 2 read the header information and then release
// libpng. Level 3 and above also prepare rows and keep libpng open, which ReadRow needs.
bool PngDecoder::ReadHeader(int level) {
  if (!m_file) return false;
  uint8_t signature[8];
  if (m_file->Read(signature, 8) != 8) return ReportError(this, CodecError, "File truncated");
  if (png_sig_cmp(signature, 0, 8) != 0) return ReportError(this, CodecError, "Unknown header");
  if (level == 0) return true;
  // State from an earlier call is released so the structs are created fresh.
  Finish();
  if (!m_info) m_info = new ImageInfo;
  bool ok = ReadInfo();
  if (ok && level >= 3) {
    ok = PrepareRows();
    if (ok) return true;
  }
  Finish();
  return ok;
}

bool PngDecoder::ReadLibraryRow(uint8_t* dest) {
  // A libpng error while reading the row lands here and releases everything, so later ReadRow
  // calls answer false.
  if (setjmp(png_jmpbuf(m_png))) {
    Finish();
    return false;
  }
  png_read_row(m_png, dest, nullptr);
  return true;
}

bool PngDecoder::ReadRow(int y, PixelRow& row) {
  // Without the whole picture, png_read_row delivers the file's next row whatever y is, so rows
  // must be asked for in order from 0.
  if (!m_info || !row.data || y < 0 || uint32_t(y) >= m_info->height || row.width < m_info->width) return false;
  if (m_picture) {
    std::memcpy(row.data, m_picture + size_t(y) * m_rowBytes, m_rowBytes);
    return true;
  }
  return m_png && ReadLibraryRow(row.data);
}

void PngDecoder::Finish() {
  // The pointers are reset so that Finish can run again, as the destructor does after a failed
  // ReadHeader.
  if (m_png) png_destroy_read_struct(&m_png, m_pngInfo ? &m_pngInfo : nullptr, nullptr);
  m_png = nullptr;
  m_pngInfo = nullptr;
  std::free(m_picture);
  m_picture = nullptr;
  std::free(m_rowPointers);
  m_rowPointers = nullptr;
}

// ---- Encoder ----

const PixelFormat kPngFormats[] = {
    PixelFormat(PixelGray8),       PixelFormat(PixelGray16), PixelFormat(PixelGrayAlpha8),
    PixelFormat(PixelGrayAlpha16), PixelFormat(PixelBgr24),  PixelFormat(PixelRgb24),
    PixelFormat(PixelArgb32),      PixelFormat(PixelRgb48),  PixelFormat(PixelArgb64)};

// Writes non-interlaced files. WriteHeader picks the colour type and prepares metadata, WriteInfo
// writes the header chunks, and WriteRow writes each row, ending the file after the last one.
class PngEncoder : public FormatEncoder {
public:
  ~PngEncoder() override { Finish(); }

  // Nine is the number of entries in kPngFormats.
  int GetFormatCount(const ImageInfo&) const override { return 9; }
  const PixelFormat* GetFormats() const override { return kPngFormats; }
  bool WriteHeader() override;
  bool WriteRow(PixelRow& row) override;
  void Finish() override;

private:
  bool WriteInfo(int colorType, bool bgr);

  png_structp m_png = nullptr;
  png_infop m_pngInfo = nullptr;
  // The source's EXIF and XMP brought up to date, made before libpng may jump back.
  PngMetadata m_metadata;
};

// For example, 96 dpi gives 9600 / 2.54 + 0.5 = 3780.03, so 3780. Results are clamped to 0 ...
// 2^31-1, the range PNG allows.
png_uint_32 PixelsPerMetre(double dpi) {
  const double v = dpi * 100.0 / 2.54 + 0.5;
  return v <= 0 ? 0 : v >= 2147483647.0 ? 2147483647u : png_uint_32(v);
}

bool PngEncoder::WriteInfo(int colorType, bool bgr) {
  m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, EncoderError, SilentWarning);
  if (!m_png) return false;
  m_pngInfo = png_create_info_struct(m_png);
  if (!m_pngInfo) return false;
  // This is the jump target for every libpng error raised while the header chunks are written.
  if (setjmp(png_jmpbuf(m_png))) return false;
  // A profile libpng finds fault with is left out rather than failing the whole file.
  png_set_benign_errors(m_png, 1);
  png_set_write_fn(m_png, this, WriteData, FlushData);
  const PixelFormat& format = m_info->GetPixelFormat();
  const int bitDepth = format.GetBitsPerSample();
  // The bit depth comes from bits per sample, for example 16 for Rgb48.
  png_set_IHDR(m_png, m_pngInfo, m_info->width, m_info->height, bitDepth, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (ProfileMatchesFormat(this))
    png_set_iCCP(m_png, m_pngInfo, m_info->GetIccProfileName().c_str(), PNG_COMPRESSION_TYPE_BASE,
                 m_info->GetIccProfile(), m_info->GetIccProfileSize());
  png_set_pHYs(m_png, m_pngInfo, PixelsPerMetre(m_info->xRes), PixelsPerMetre(m_info->yRes), PNG_RESOLUTION_METER);
  // XMP in an iTXt chunk, which libpng writes with the header chunks.
  if (!m_metadata.xmp.empty()) {
    png_text xmp;
    // Zeroing leaves every field not set below null or zero.
    std::memset(&xmp, 0, sizeof xmp);
    xmp.compression = PNG_ITXT_COMPRESSION_NONE;
    xmp.key = const_cast<char*>("XML:com.adobe.xmp");
    xmp.text = &m_metadata.xmp[0];
    xmp.itxt_length = m_metadata.xmp.size();
    xmp.lang = const_cast<char*>("");
    xmp.lang_key = const_cast<char*>("");
    png_set_text(m_png, m_pngInfo, &xmp, 1);
  }
  png_set_compression_level(m_png, kCompressionLevel);
  png_write_info(m_png, m_pngInfo);
  // EXIF in an eXIf chunk, written here so that it comes before the pixels (libpng would put
  // the chunk it keeps itself after them).
  if (!m_metadata.exif.empty() && m_metadata.exif.size() < 0x7FFFFFFFu)
    png_write_chunk(m_png, reinterpret_cast<png_const_bytep>("eXIf"), m_metadata.exif.data(), m_metadata.exif.size());
  // Row transformations go after the header: libpng judges them by the written bit depth.
  if (bitDepth == 16) png_set_swap(m_png);
  // Sub-byte gray would take the same least-significant-first bit order that the decoder uses.
  if (colorType == PNG_COLOR_TYPE_GRAY) png_set_packswap(m_png);
  // These layouts are stored blue first, and png_set_bgr turns them into PNG's red-first order.
  if (bgr) png_set_bgr(m_png);
  return true;
}

bool PngEncoder::WriteHeader() {
  if (!m_info || !m_file) return false;
  const PixelFormat& format = m_info->GetPixelFormat();
  int colorType;
  bool bgr = false;
  if (format.IsType(PixelGray8) || format.IsType(PixelGray16)) {
    colorType = PNG_COLOR_TYPE_GRAY;
  } else if (format.IsType(PixelGrayAlpha8) || format.IsType(PixelGrayAlpha16)) {
    colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
  } else if (format.IsType(PixelBgr24)) {
    colorType = PNG_COLOR_TYPE_RGB;
  } else if (format.IsType(PixelRgb24) || format.IsType(PixelRgb48)) {
    colorType = PNG_COLOR_TYPE_RGB;
    bgr = true;
  } else if (format.IsType(PixelArgb32) || format.IsType(PixelArgb64)) {
    colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    bgr = true;
  } else {
    return false;
  }
  // Reset so that metadata from an earlier file is not written again when none is found now.
  m_metadata = PngMetadata();
  if (HasMetadata(*m_info)) {
    // A copy, so that the info's own metadata stays as the source had it.
    kdMetadata* metadata = CloneMetadata(m_info->metadata);
    if (metadata) {
      // The size and resolution fields are matched to the output before encoding.
      metadata->UpdateFromInfo(*m_info);
      m_metadata = EncodePngMetadata(metadata);
      DeleteMetadata(metadata);
    }
  }
  if (WriteInfo(colorType, bgr)) return true;
  // Frees whatever WriteInfo created before failing.
  Finish();
  return false;
}

bool PngEncoder::WriteRow(PixelRow& row) {
  if (!m_png || !row.data || row.width < m_info->width) return false;
  // Each row needs its own jump target; a libpng error while writing frees the encoder, so later
  // rows fail.
  if (setjmp(png_jmpbuf(m_png))) {
    Finish();
    return false;
  }
  png_write_row(m_png, row.data);
  // After the last row, png_write_end writes the closing chunks.
  if (IsLastRow(this)) png_write_end(m_png, m_pngInfo);
  return true;
}

void PngEncoder::Finish() {
  if (m_png) png_destroy_write_struct(&m_png, m_pngInfo ? &m_pngInfo : nullptr);
  m_png = nullptr;
  m_pngInfo = nullptr;
}

class PngCodec : public FormatCodec {
public:
  string GetDescription() const override { return "PNG - Portable Network Graphics"; }
  // The nothrow form makes allocation failure answer null instead of throwing.
  FormatDecoder* NewDecoder() const override { return new (std::nothrow) PngDecoder; }
  FormatEncoder* NewEncoder() const override { return new (std::nothrow) PngEncoder; }
  string GetExtensions() const override { return "png;ping"; }
  uint32_t GetFileType() const override { return FourCC('P', 'N', 'G', 'f'); }
};

}  // namespace

FormatCodec* NewPngCodec() {
  return new PngCodec;
}
