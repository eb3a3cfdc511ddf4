// JPEG through libjpeg (the 6.2 interface): a source manager reading the decoder's file in
// 2048-byte pieces, a destination manager writing 4096-byte pieces, and error exits that jump
// back to the codec call so that no library error crosses it.
#include "formats/jpgcodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "formats/codec.h"
#include "formats/metadata.h"
#include "formats/registry.h"
#include "util/duzfile.h"
#include "util/memorylimit.h"

namespace {

const int kQuality = 100;
const size_t kInputBufferSize = 2048;
// The encoder's bytes go to the file in blocks this large: a 48-megapixel picture at quality
// 100 makes some 20 MB, which in 4 KiB blocks took thousands of writes, each also clearing the
// part of a new page of the file that it did not fill.
const size_t kOutputBufferSize = 64 * 1024;
const int kIccMarker = JPEG_APP0 + 2;
const uint8_t kIccSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

// libjpeg's error manager with the jump back into the codec call that is running.
struct JpgErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  FormatBase* owner;
  bool encoder;  // encoders store every message; decoders respect the reporting flag
  bool damaged;  // a decoder met corrupt or missing scan data (filled in grey by the library)
};

void SilentOutput(j_common_ptr) {}

// Warnings that mean the scan data is corrupt or cut short: the library goes on and fills the
// rest of the picture with grey, so the decoder treats them as errors (ReadRow fails).
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  JpgErrorManager* error = reinterpret_cast<JpgErrorManager*>(cinfo->err);
  ++cinfo->err->num_warnings;
  const int code = cinfo->err->msg_code;
  if (error->encoder || error->damaged ||
      (code != JWRN_HIT_MARKER && code != JWRN_HUFF_BAD_CODE && code != JWRN_ARITH_BAD_CODE &&
       code != JWRN_MUST_RESYNC && code != JWRN_JPEG_EOF))
    return;
  char message[JMSG_LENGTH_MAX > 200 ? JMSG_LENGTH_MAX : 200];
  (*cinfo->err->format_message)(cinfo, message);
  ReportError(error->owner, CodecError, message);
  error->damaged = true;
}

void ErrorExit(j_common_ptr cinfo) {
  JpgErrorManager* error = reinterpret_cast<JpgErrorManager*>(cinfo->err);
  char message[JMSG_LENGTH_MAX > 200 ? JMSG_LENGTH_MAX : 200];
  (*cinfo->err->format_message)(cinfo, message);
  if (error->encoder)
    SetLastCodecMessage(message);
  else
    ReportError(error->owner, CodecError, message);
  longjmp(error->jump, 1);
}

void InitErrorManager(JpgErrorManager& error, FormatBase* owner, bool encoder) {
  jpeg_std_error(&error.pub);
  error.pub.error_exit = ErrorExit;
  // Warnings (a truncated scan, say) never reach the console.
  error.pub.output_message = SilentOutput;
  error.pub.emit_message = EmitMessage;
  error.owner = owner;
  error.encoder = encoder;
  error.damaged = false;
}

// ---- Source manager ----

struct JpgSource {
  jpeg_source_mgr pub;
  DuzFile* file;
  JOCTET buffer[kInputBufferSize];
  bool fake;  // the buffer holds the end-of-image marker made up at the end of the file
};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  JpgSource* source = reinterpret_cast<JpgSource*>(cinfo->src);
  uint32_t count = source->file->Read(source->buffer, uint32_t(kInputBufferSize));
  source->fake = count == 0;
  if (count == 0) {
    // A truncated file ends at a made-up end-of-image marker, so the picture ends cleanly.
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    count = 2;
  }
  source->pub.next_input_byte = source->buffer;
  source->pub.bytes_in_buffer = count;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = cinfo->src;
  while (size_t(count) > source->bytes_in_buffer) {
    count -= long(source->bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= size_t(count);
}

// Gives the bytes read ahead but not used back to the file.
void TermSource(j_decompress_ptr cinfo) {
  JpgSource* source = reinterpret_cast<JpgSource*>(cinfo->src);
  if (source->pub.bytes_in_buffer && !source->fake)
    source->file->Seek(-int64_t(source->pub.bytes_in_buffer), SeekCurrent);
  source->pub.bytes_in_buffer = 0;
}

// ---- Destination manager ----

// The start of a stream kept back until its first scan header is complete, so that the
// metadata can go into the head before any byte reaches the file (see EmitBytes).
struct HeldHead {
  std::vector<uint8_t> bytes;
  kdMetadata* metadata = nullptr;
  bool added = false;  // the head went out with the metadata
};

struct JpgDestination {
  jpeg_destination_mgr pub;
  FormatBase* owner;
  JOCTET* buffer;
  HeldHead* held;  // while the head is kept back
};

// Hands bytes of the stream to the file. While the head is kept back, bytes are collected until
// the first scan header is complete; then the head with the metadata goes out (the head that
// rewriting the finished file would give, see kdMetadata::RewriteJpegHead), followed by the
// bytes from the scan marker on. Without that rewrite the bytes go out as they are and the
// metadata is added after the end, as before. No exception may pass through libjpeg.
bool EmitBytes(JpgDestination* dest, const JOCTET* data, size_t count) {
  HeldHead* held = dest->held;
  if (!held) return WriteAll(dest->owner, data, uint32_t(count));
  size_t scanAt = 0, scanEnd = 0;
  JpegHeadState state = JpegHeadInvalid;
  try {
    held->bytes.insert(held->bytes.end(), data, data + count);
    state = FindJpegScan(held->bytes.data(), held->bytes.size(), scanAt, scanEnd);
    if (state == JpegHeadIncomplete && count > 0) return true;
    dest->held = nullptr;
    std::vector<uint8_t> head;
    if (state == JpegHeadFound && held->metadata->RewriteJpegHead(held->bytes.data(), scanEnd, scanAt, head)) {
      held->added = true;
      return WriteAll(dest->owner, head.data(), uint32_t(head.size())) &&
             WriteAll(dest->owner, held->bytes.data() + scanAt, uint32_t(held->bytes.size() - scanAt));
    }
  } catch (...) {
    dest->held = nullptr;
  }
  return WriteAll(dest->owner, held->bytes.data(), uint32_t(held->bytes.size()));
}

void InitDestination(j_compress_ptr cinfo) {
  JpgDestination* dest = reinterpret_cast<JpgDestination*>(cinfo->dest);
  dest->buffer = static_cast<JOCTET*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kOutputBufferSize));
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kOutputBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  JpgDestination* dest = reinterpret_cast<JpgDestination*>(cinfo->dest);
  if (!EmitBytes(dest, dest->buffer, kOutputBufferSize)) ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kOutputBufferSize;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  JpgDestination* dest = reinterpret_cast<JpgDestination*>(cinfo->dest);
  const size_t count = kOutputBufferSize - dest->pub.free_in_buffer;
  // A head still kept back goes out now, whatever it holds.
  if ((count || dest->held) && !EmitBytes(dest, dest->buffer, count)) ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->held = nullptr;
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kOutputBufferSize;
}

// ---- Decoder ----

class JpgDecoder : public FormatDecoder {
public:
  JpgDecoder() { std::memset(&m_cinfo, 0, sizeof m_cinfo); }
  ~JpgDecoder() override { Finish(); }

  bool ReadHeader(int level) override;
  bool BeginDecode() override { return true; }
  bool ReadRow(int y, PixelRow& row) override;
  void Finish() override;

private:
  bool StartDecompressor();
  void ReadMetadata(bool& haveMetadata);
  void StoreIccProfile();
  void Destroy();

  jpeg_decompress_struct m_cinfo;
  JpgErrorManager m_error;
  JpgSource m_source;
  bool m_created = false;
  bool m_bgrRows = false;       // the library delivers B, G, R itself
  bool m_invertedCmyk = false;  // CMYK samples stored inverted (files with an Adobe marker)
};

// Everything that may jump back from libjpeg, kept free of objects with destructors.
bool JpgDecoder::StartDecompressor() {
  InitErrorManager(m_error, this, false);
  m_cinfo.err = &m_error.pub;
  if (setjmp(m_error.jump)) {
    Destroy();
    return false;
  }
  jpeg_create_decompress(&m_cinfo);
  m_created = true;
  std::memset(&m_source.pub, 0, sizeof m_source.pub);
  m_source.file = m_file;
  m_source.fake = false;
  m_source.pub.init_source = InitSource;
  m_source.pub.fill_input_buffer = FillInputBuffer;
  m_source.pub.skip_input_data = SkipInputData;
  m_source.pub.resync_to_restart = jpeg_resync_to_restart;
  m_source.pub.term_source = TermSource;
  m_cinfo.src = &m_source.pub;
  jpeg_save_markers(&m_cinfo, kIccMarker, 0xFFFF);
  jpeg_read_header(&m_cinfo, TRUE);
  // Programs that write an Adobe marker with CMYK (Photoshop, and this program's encoder) store
  // the samples inverted, 0 for full ink; CMYK files without the marker store them as they are.
  m_invertedCmyk = m_cinfo.saw_Adobe_marker != 0;
#ifdef JCS_EXTENSIONS
  // Colour rows in the order B, G, R straight from the library (the same values as its R, G, B
  // in the other order), so that ReadRow need not swap every pixel.
  m_bgrRows = m_cinfo.out_color_space == JCS_RGB;
  if (m_bgrRows) m_cinfo.out_color_space = JCS_EXT_BGR;
#endif
  // A file of several scans (progressive) is held whole as DCT coefficients, 64 of 2 bytes per
  // block, from the start of the decompression: that copy must fit the memory left to the decoder.
  if (jpeg_has_multiple_scans(&m_cinfo)) {
    uint64_t bytes = 0;
    for (int c = 0; c < m_cinfo.num_components; ++c)
      bytes += uint64_t(m_cinfo.comp_info[c].width_in_blocks) * m_cinfo.comp_info[c].height_in_blocks * 128;
    if (!FitsDecodeBudget(bytes)) {
      Destroy();
      return ReportError(this, CodecError, "Image too large for the memory limit");
    }
  }
  jpeg_start_decompress(&m_cinfo);
  return true;
}

void JpgDecoder::ReadMetadata(bool& haveMetadata) {
  kdExiv metadata;
  haveMetadata = metadata.ReadFromFile(m_file);
  if (haveMetadata) {
    DeleteMetadata(m_info->metadata);
    m_info->metadata = metadata.Clone();
  }
}

bool JoinMarkerList(jpeg_saved_marker_ptr list, std::vector<uint8_t>& out) {
  std::vector<IccMarker> markers;
  for (jpeg_saved_marker_ptr m = list; m; m = m->next)
    if (m->marker == kIccMarker) markers.push_back({m->data, m->data_length});
  return JoinIccMarkers(markers, out);
}

void JpgDecoder::StoreIccProfile() {
  std::vector<uint8_t> profile;
  if (JoinMarkerList(m_cinfo.marker_list, profile))
    m_info->SetIccProfile(profile.data(), uint32_t(profile.size()), "ICC Profile");
}

bool JpgDecoder::ReadHeader(int level) {
  if (!m_file) return false;
  if (level == 0) {
    uint8_t signature[3];
    if (m_file->Read(signature, 3) != 3) return ReportError(this, CodecError, "File truncated");
    if (signature[0] != 0xFF || signature[1] != 0xD8 || signature[2] != 0xFF)
      return ReportError(this, CodecError, "Unknown header");
    return true;
  }
  Destroy();
  if (!m_info) m_info = new ImageInfo;
  if (!StartDecompressor()) return false;

  const int components = m_cinfo.num_components;
  const int outComponents = m_cinfo.output_components;
  // Two-component files give no meaningful picture; they are refused with the others.
  if (components < 1 || components > 4 || components == 2 ||
      (outComponents != 1 && outComponents != 3 && outComponents != 4)) {
    Destroy();
    return ReportError(this, CodecError, "Unknown image type");
  }

  bool haveMetadata = false;
  ReadMetadata(haveMetadata);

  double x = 96, y = 96;
  int16_t exifUnit = 0;
  if (m_cinfo.density_unit == 1) {
    x = m_cinfo.X_density;
    y = m_cinfo.Y_density;
  } else if (m_cinfo.density_unit == 2) {
    x = m_cinfo.X_density * 2.54;
    y = m_cinfo.Y_density * 2.54;
  } else if (haveMetadata && m_info->metadata->GetExifShort(296, exifUnit)) {
    if (exifUnit >= 1 && exifUnit <= 3) {
      const double scale = exifUnit == 3 ? 2.54 : 1.0;
      float value;
      if (m_info->metadata->GetExifFloat(282, value)) x = value * scale;
      if (m_info->metadata->GetExifFloat(283, value)) y = value * scale;
    }
  } else {
    // Densities of 1 only state the aspect ratio.
    if (m_cinfo.X_density > 1) x = m_cinfo.X_density;
    if (m_cinfo.Y_density > 1) y = m_cinfo.Y_density;
  }
  NormalizeResolution(x, y);

  StoreIccProfile();

  const PixelFormat format(outComponents == 1 ? PixelGray8 : outComponents == 4 ? PixelCmyk32 : PixelRgb24);
  SetDecodedInfo(this, m_cinfo.output_width, m_cinfo.output_height, x, y, format);
  return true;
}

bool JpgDecoder::ReadRow(int y, PixelRow& row) {
  if (!m_created || !row.data || y < 0 || JDIMENSION(y) != m_cinfo.output_scanline ||
      m_cinfo.output_scanline >= m_cinfo.output_height || row.width < m_cinfo.output_width)
    return false;
  if (setjmp(m_error.jump)) {
    Destroy();
    return false;
  }
  JSAMPROW line = row.data;
  if (m_error.damaged || jpeg_read_scanlines(&m_cinfo, &line, 1) != 1 || m_error.damaged) return false;

  uint8_t* p = row.data;
  const uint32_t width = m_cinfo.output_width;
  if (m_cinfo.output_components == 4) {
    if (m_invertedCmyk)
      for (size_t i = 0, n = size_t(width) * 4; i < n; ++i) p[i] = uint8_t(~p[i]);
  } else if (m_cinfo.output_components == 3 && !m_bgrRows) {
    // R, G, B from the library; the row holds type 20's B, G, R.
    for (uint32_t i = 0; i < width; ++i, p += 3) {
      const uint8_t r = p[0];
      p[0] = p[2];
      p[2] = r;
    }
  }
  return true;
}

void JpgDecoder::Destroy() {
  if (!m_created) return;
  m_created = false;
  if (m_cinfo.src) TermSource(&m_cinfo);
  jpeg_destroy_decompress(&m_cinfo);
  std::memset(&m_cinfo, 0, sizeof m_cinfo);
}

void JpgDecoder::Finish() {
  Destroy();
}

// ---- Encoder ----

const PixelFormat kJpgFormats[] = {PixelFormat(PixelGray8), PixelFormat(PixelBgr24), PixelFormat(PixelCmyk32)};

class JpgEncoder : public FormatEncoder {
public:
  JpgEncoder() { std::memset(&m_cinfo, 0, sizeof m_cinfo); }
  ~JpgEncoder() override {
    Release();
    DeleteMetadata(m_held.metadata);
  }

  int GetFormatCount(const ImageInfo&) const override { return 3; }
  const PixelFormat* GetFormats() const override { return kJpgFormats; }
  bool AllowsLargeImages() const override { return false; }
  bool WriteHeader() override;
  bool WriteRow(PixelRow& row) override;
  void Finish() override;

private:
  bool StartCompressor(int components, J_COLOR_SPACE space);
  void WriteIccProfile();
  void Release();
  // The metadata the finished file gets, or null for none.
  kdMetadata* MakeMetadata() const;
  void AddMetadata(const string& path);

  jpeg_compress_struct m_cinfo;
  JpgErrorManager m_error;
  JpgDestination m_dest;
  uint8_t* m_cmykRow = nullptr;
  bool m_created = false;
  bool m_streamDone = false;
  HeldHead m_held;
};

uint16_t Density(double dpi) {
  const double d = dpi + 0.5;
  return d <= 0 ? 0 : d >= 65535 ? 65535 : uint16_t(d);
}

bool JpgEncoder::StartCompressor(int components, J_COLOR_SPACE space) {
  InitErrorManager(m_error, this, true);
  m_cinfo.err = &m_error.pub;
  if (setjmp(m_error.jump)) {
    Release();
    return false;
  }
  jpeg_create_compress(&m_cinfo);
  m_created = true;
  std::memset(&m_dest.pub, 0, sizeof m_dest.pub);
  m_dest.owner = this;
  m_dest.buffer = nullptr;
  // The metadata goes into the head as it is written, so that the finished file need not be
  // rewritten (a rewrite would cost as much as the file is long).
  DeleteMetadata(m_held.metadata);
  m_held = HeldHead();
  m_held.metadata = MakeMetadata();
  m_dest.held = m_held.metadata ? &m_held : nullptr;
  m_dest.pub.init_destination = InitDestination;
  m_dest.pub.empty_output_buffer = EmptyOutputBuffer;
  m_dest.pub.term_destination = TermDestination;
  m_cinfo.dest = &m_dest.pub;

  m_cinfo.image_width = m_info->width;
  m_cinfo.image_height = m_info->height;
  m_cinfo.input_components = components;
  m_cinfo.in_color_space = space;
  jpeg_set_defaults(&m_cinfo);
  m_cinfo.density_unit = 1;
  m_cinfo.X_density = Density(m_info->xRes);
  m_cinfo.Y_density = Density(m_info->yRes);
  jpeg_set_quality(&m_cinfo, kQuality, TRUE);
  jpeg_start_compress(&m_cinfo, TRUE);
  if (ProfileMatchesFormat(this)) WriteIccProfile();
  return true;
}

// The profile in as few APP2 markers as possible, in sequence order.
void JpgEncoder::WriteIccProfile() {
  const uint8_t* profile = m_info->GetIccProfile();
  const size_t size = m_info->GetIccProfileSize();
  const size_t count = (size + kIccBytesPerMarker - 1) / kIccBytesPerMarker;
  if (count == 0 || count > 255) return;
  JOCTET marker[kIccMarkerHeader + kIccBytesPerMarker];
  std::memcpy(marker, kIccSignature, sizeof kIccSignature);
  marker[13] = JOCTET(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t offset = i * kIccBytesPerMarker;
    const size_t piece = size - offset < kIccBytesPerMarker ? size - offset : kIccBytesPerMarker;
    marker[12] = JOCTET(i + 1);
    std::memcpy(marker + kIccMarkerHeader, profile + offset, piece);
    jpeg_write_marker(&m_cinfo, kIccMarker, marker, unsigned(kIccMarkerHeader + piece));
  }
}

bool JpgEncoder::WriteHeader() {
  if (!m_info || !m_file) return false;
  const PixelFormat& format = m_info->GetPixelFormat();
  int components;
  J_COLOR_SPACE space;
  if (format.IsType(PixelBgr24)) {
    components = 3;
    space = JCS_RGB;
  } else if (format.IsType(PixelCmyk32)) {
    components = 4;
    space = JCS_CMYK;
    m_cmykRow = static_cast<uint8_t*>(std::malloc(size_t(m_info->width) * 4 + 1));
    if (!m_cmykRow) return false;
  } else if (format.IsType(PixelGray8)) {
    components = 1;
    space = JCS_GRAYSCALE;
  } else {
    return false;
  }
  return StartCompressor(components, space);
}

bool JpgEncoder::WriteRow(PixelRow& row) {
  if (!m_created || !row.data || row.width < m_info->width) return false;
  const PixelFormat& format = m_info->GetPixelFormat();
  if (!format.IsType(PixelBgr24) && !format.IsType(PixelCmyk32) && !format.IsType(PixelGray8)) return false;
  JSAMPROW line = row.data;
  if (m_cmykRow) {
    // CMYK files store inverted values.
    for (size_t i = 0, n = size_t(m_info->width) * 4; i < n; ++i) m_cmykRow[i] = uint8_t(~row.data[i]);
    line = m_cmykRow;
  }
  if (setjmp(m_error.jump)) {
    Release();
    return false;
  }
  if (jpeg_write_scanlines(&m_cinfo, &line, 1) != 1) return false;
  if (IsLastRow(this)) {
    jpeg_finish_compress(&m_cinfo);
    m_streamDone = true;
  }
  return true;
}

void JpgEncoder::Release() {
  std::free(m_cmykRow);
  m_cmykRow = nullptr;
  if (m_created) {
    m_created = false;
    // Destroying only frees memory; it raises no error.
    jpeg_destroy_compress(&m_cinfo);
    std::memset(&m_cinfo, 0, sizeof m_cinfo);
  }
}

void JpgEncoder::Finish() {
  Release();
  if (m_state == Failed || !m_file) return;
  const string path = m_file->GetName();
  CloseFile(m_file);
  m_file = nullptr;
  if (m_info && m_streamDone && uint32_t(m_rowCounter) == m_info->height && !m_held.added) AddMetadata(path);
  DeleteMetadata(m_held.metadata);
  m_held = HeldHead();
}

// The source's metadata brought up to date. CMYK output always gets metadata: it has no JFIF
// header, so its resolution lives in the EXIF fields.
kdMetadata* JpgEncoder::MakeMetadata() const {
  const bool cmyk = m_info->GetPixelFormat().IsType(PixelCmyk32);
  kdMetadata* metadata = nullptr;
  if (HasMetadata(*m_info))
    metadata = CloneMetadata(m_info->metadata);
  else if (cmyk)
    metadata = new (std::nothrow) kdExiv;
  if (!metadata) return nullptr;
  if (cmyk && !metadata->HasIptc()) {
    char date[16];
    const std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    SetIptcText(metadata, "Iptc.Application2.DigitizationDate", date);
  }
  metadata->UpdateFromInfo(*m_info);
  return metadata;
}

// Rewrites the finished file with the metadata, when it could not go into the head.
void JpgEncoder::AddMetadata(const string& path) {
  kdMetadata* metadata = MakeMetadata();
  if (!metadata) return;
  metadata->WriteToFile(path.c_str());
  DeleteMetadata(metadata);
}

class JpgCodec : public FormatCodec {
public:
  string GetDescription() const override { return "JPEG - JFIF Compliant"; }
  FormatDecoder* NewDecoder() const override { return new (std::nothrow) JpgDecoder; }
  FormatEncoder* NewEncoder() const override { return new (std::nothrow) JpgEncoder; }
  string GetExtensions() const override { return "jpg;jpeg;jpe;jfif;jif"; }
  uint32_t GetFileType() const override { return FourCC('J', 'P', 'E', 'G'); }
};

}  // namespace

bool JoinIccMarkers(const std::vector<IccMarker>& markers, std::vector<uint8_t>& out) {
  out.clear();
  const IccMarker* pieces[256] = {};
  int count = 0;
  for (const IccMarker& m : markers) {
    if (!m.data || m.size < kIccMarkerHeader || std::memcmp(m.data, kIccSignature, sizeof kIccSignature) != 0) continue;
    const int sequence = m.data[12];
    const int total = m.data[13];
    if (count == 0) count = total;
    if (total != count || sequence == 0 || sequence > count || pieces[sequence]) return false;
    pieces[sequence] = &m;
  }
  if (count == 0) return false;
  size_t size = 0;
  for (int i = 1; i <= count; ++i) {
    if (!pieces[i]) return false;
    size += pieces[i]->size - kIccMarkerHeader;
  }
  if (size == 0) return false;
  out.reserve(size);
  for (int i = 1; i <= count; ++i)
    out.insert(out.end(), pieces[i]->data + kIccMarkerHeader, pieces[i]->data + pieces[i]->size);
  return true;
}

FormatCodec* NewJpgCodec() {
  return new JpgCodec;
}
