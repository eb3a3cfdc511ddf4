/*
 * Keeps a process-wide list of codecs and runs the decoder and encoder protocols over them.
 * Identification tries each non-hidden codec's level-0 header check in registration order and
 * rewinds the file each time; extension lookup, dialog filters and save indexes walk the same
 * list. A decoder goes from Attached to Open (OpenDecoder reads the header at level 3 and sizes a
 * row buffer), then reads rows through ReadNextRow and ends with CloseDecoder. An encoder goes
 * OpenEncoder, WriteNextRow per row, then CloseEncoder, and its m_state (Open, Failed, Finished)
 * decides what a close still does. Row counters stop both sides at the info's height.
 */
#include "formats/registry.h"

#include "formats/bmpcodec.h"
#include "formats/gifcodec.h"
#include "formats/memcodec.h"
#include "formats/tgacodec.h"
#include "formats/jpgcodec.h"
#include "formats/pngcodec.h"
#include "formats/tifcodec.h"
#include "util/duzfile.h"
#include "util/format.h"

namespace {
// Registration order is also identification order and the order of every filter entry and save
// index.
DynList<FormatCodec> g_codecs;

// The first extension of a ";"-separated list.
string FirstExtension(const string& extensions) {
  // Without a ';' the whole list is the first extension; "tif;tiff" gives "tif".
  int64_t end = extensions.FindByte(';');
  return end < 0 ? extensions : extensions.Left(end);
}

// Calls fn with each non-empty extension of a codec's ";"-separated list, in order, until fn
// answers true; answers whether it did.
template <class Fn>
bool AnyExtension(const FormatCodec* codec, Fn fn) {
  const string extensions = codec->GetExtensions();
  int64_t start = 0;
  const int64_t length = extensions.Length();
  // The test is start <= length so the piece after the last ';' is visited. Empty pieces are
  // skipped by end > start. For "a;;b": "a" (0..1), an empty piece at 2, "b" (3..4), then start 5
  // ends the loop.
  while (start <= length) {
    int64_t end = extensions.FindByte(';', start);
    if (end < 0) end = length;
    if (end > start && fn(extensions.Mid(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

// "*.a;*.b;..." for a codec's extensions.
string Patterns(const FormatCodec* codec) {
  string out;
  AnyExtension(codec, [&out](const string& extension) {
    if (!out.IsEmpty()) out += ";";
    out += "*.";
    out += extension;
    // False keeps the walk going, so every extension is appended.
    return false;
  });
  return out;
}

// Compares each extension ignoring ASCII case and stops at the first match.
bool HasExtension(const FormatCodec* codec, const char* extension) {
  return AnyExtension(
      codec, [extension](const string& candidate) { return string::CompareNoCase(candidate.c_str(), extension) == 0; });
}

// "Description (*.a;*.b)|*.a;*.b;*.a": the repeat of the first pattern only with several.
string FilterEntry(const FormatCodec* codec) {
  string patterns = Patterns(codec);
  string entry = codec->GetDescription() + " (" + patterns + ")|" + patterns;
  int64_t firstEnd = patterns.FindByte(';');
  // For "tga;targa" the patterns are "*.tga;*.targa" and the entry ends "|*.tga;*.targa;*.tga".
  // With one extension there is no ';' and nothing is repeated.
  if (firstEnd >= 0) entry += ";" + patterns.Left(firstEnd);
  return entry;
}

// The non-hidden codecs that can write, in registration order.
template <class Visit>
void ForEachWriter(Visit visit) {
  // visit answers false to stop the walk early.
  for (FormatCodec* codec : g_codecs)
    if (!codec->IsHidden() && codec->CanWrite() && !visit(codec)) return;
}
}  // namespace

// ---- Registry ----

void RegisterCodec(FormatCodec* (*factory)()) {
  if (!factory) return;
  // A factory that returns null adds nothing.
  if (FormatCodec* codec = factory()) g_codecs.Add(codec);
}

void RegisterAllCodecs() {
  // A second call leaves the list unchanged, so codecs are never registered twice. The order below
  // decides which codec wins when several header checks would accept a file.
  if (!g_codecs.IsEmpty()) return;
  RegisterCodec(NewTifCodec);
  RegisterCodec(NewPngCodec);
  RegisterCodec(NewJpgCodec);
  RegisterCodec(NewBmpCodec);
  RegisterCodec(NewTgaCodec);
  RegisterCodec(NewGifCodec);
  RegisterCodec(NewDuzImageCodec);
}

// Removes from the end, so the last registered codec goes first.
void ClearCodecs() {
  while (!g_codecs.IsEmpty()) g_codecs.RemoveAt(g_codecs.GetCount() - 1);
}

const DynList<FormatCodec>& GetCodecs() {
  return g_codecs;
}

FormatCodec* FindCodecByExtension(const char* extension) {
  if (!extension) return nullptr;
  for (FormatCodec* codec : g_codecs)
    if (HasExtension(codec, extension)) return codec;
  return nullptr;
}

FormatEncoder* NewEncoderForExtension(const char* extension) {
  FormatCodec* codec = FindCodecByExtension(extension);
  return codec ? codec->NewEncoder() : nullptr;
}

FormatCodec* IdentifyCodec(DuzFile* file) {
  if (!file) return nullptr;
  // Each codec's header check reads from here, and the file is put back here afterwards.
  const int64_t position = file->Tell();
  FormatCodec* found = nullptr;
  for (FormatCodec* codec : g_codecs) {
    if (codec->IsHidden()) continue;
    FormatDecoder* decoder = AttachDecoder(codec, file);
    if (!decoder) continue;
    // Codecs that do not match are expected to fail their header check. Their errors are muted
    // while probing and switched back on before the decoder is deleted.
    decoder->m_reportErrors = false;
    bool recognised = decoder->ReadHeader(0);
    decoder->m_reportErrors = true;
    // Rewinds before the next codec so every check starts from the same position.
    file->Seek(position, SeekStart);
    DeleteDecoder(decoder);
    if (recognised) {
      found = codec;
      break;
    }
  }
  // Also restores the position when no decoder could be made at all.
  file->Seek(position, SeekStart);
  return found;
}

FormatDecoder* AttachDecoder(FormatCodec* codec, DuzFile* file) {
  if (!codec) return nullptr;
  FormatDecoder* decoder = codec->NewDecoder();
  if (!decoder) return nullptr;
  decoder->m_file = file;
  // The row buffer is dropped here; OpenDecoder makes one sized to the header's width and format.
  delete decoder->m_rowBuffer;
  decoder->m_rowBuffer = nullptr;
  if (!decoder->m_info) decoder->m_info = new ImageInfo;
  decoder->m_state = FormatBase::Attached;
  return decoder;
}

FormatDecoder* OpenDecoderForFile(DuzFile* file) {
  FormatCodec* codec = IdentifyCodec(file);
  return codec ? AttachDecoder(codec, file) : nullptr;
}

bool ReadImageInfo(DuzFile* file, ImageInfo& info, int level, const char* formatName) {
  if (!file) return false;
  // With a name the codec is chosen by extension and content is not checked; otherwise
  // IdentifyCodec probes the file.
  FormatCodec* codec = (formatName && *formatName) ? FindCodecByExtension(formatName) : IdentifyCodec(file);
  if (!codec) return false;
  const int64_t position = file->Tell();
  FormatDecoder* decoder = AttachDecoder(codec, file);
  if (!decoder) return false;
  // A fresh info, so nothing left over from an earlier read reaches the caller.
  delete decoder->m_info;
  decoder->m_info = new ImageInfo;
  bool ok = decoder->ReadHeader(level);
  // The caller's info is changed only when the header was read.
  if (ok) info = *decoder->m_info;
  DeleteDecoder(decoder);
  file->Seek(position, SeekStart);
  return ok;
}

string GetOpenFilter(const char* title) {
  string all;
  string entries;
  for (FormatCodec* codec : g_codecs) {
    if (codec->IsHidden()) continue;
    if (!all.IsEmpty()) all += ";";
    // The combined list takes patterns from every non-hidden codec, including those that cannot
    // read; only readers get an entry of their own.
    all += Patterns(codec);
    if (codec->CanRead()) {
      if (!entries.IsEmpty()) entries += "|";
      entries += FilterEntry(codec);
    }
  }
  // A given title is itself the format string, so a %s in it receives the combined pattern list.
  string filter = Format((title && *title) ? title : "All Formats (%s)", all);
  // Result: title, the combined patterns, each reader's entry, then "All Files (*.*)|*.*".
  filter += "|" + all + "|" + entries;
  if (!entries.IsEmpty()) filter += "|";
  filter += "All Files (*.*)|*.*";
  return filter;
}

string GetSaveFilter() {
  string filter;
  ForEachWriter([&](FormatCodec* codec) {
    if (!filter.IsEmpty()) filter += "|";
    filter += FilterEntry(codec);
    return true;
  });
  return filter;
}

string GetSaveExtension(int index) {
  string found;
  int position = 0;
  ForEachWriter([&](FormatCodec* codec) {
    // Counts only writers, so index n names the codec of the n-th entry of GetSaveFilter.
    if (position++ != index) return true;
    found = FirstExtension(codec->GetExtensions());
    return false;
  });
  // An index past the writers falls back to the first registered codec, hidden or not.
  if (found.IsEmpty() && !g_codecs.IsEmpty()) found = FirstExtension(g_codecs[0]->GetExtensions());
  return found;
}

int GetSaveIndex(const char* extension) {
  int result = -1;
  int position = 0;
  ForEachWriter([&](FormatCodec* codec) {
    // A null extension matches nothing, so the result stays -1.
    if (extension && HasExtension(codec, extension)) {
      result = position;
      return false;
    }
    ++position;
    return true;
  });
  return result;
}

// ---- Decoder protocol ----

bool OpenDecoder(FormatDecoder* decoder) {
  if (!decoder) return false;
  // Clears info, row buffer and row counter so a decoder can be opened again.
  delete decoder->m_info;
  decoder->m_info = new ImageInfo;
  delete decoder->m_rowBuffer;
  decoder->m_rowBuffer = nullptr;
  decoder->m_rowCounter = 0;
  if (decoder->ReadHeader(3) && decoder->BeginDecode()) {
    const ImageInfo& info = *decoder->m_info;
    // This buffer receives rows whenever the caller's row has a different format from the file's.
    decoder->m_rowBuffer = new PixelRow(info.width, info.GetPixelFormat(), info.GetPalette());
    if (decoder->m_rowBuffer->IsValid()) {
      decoder->m_state = FormatBase::Open;
      return true;
    }
  }
  // Failed is set before closing, and CloseDecoder leaves that state in place.
  decoder->m_state = FormatBase::Failed;
  CloseDecoder(decoder);
  return false;
}

bool ReadNextRow(FormatDecoder* decoder, PixelRow& row) {
  if (!decoder || decoder->m_state != FormatBase::Open || !decoder->m_info) return false;
  const ImageInfo& info = *decoder->m_info;
  // Past the last row the call fails without advancing the counter.
  if (decoder->m_rowCounter < 0 || uint32_t(decoder->m_rowCounter) >= info.height) return false;
  bool ok = false;
  // A row without data or narrower than the image leaves ok false.
  if (row.data && row.width >= info.width) {
    const PixelFormat& format = info.GetPixelFormat();
    if (row.format == format) {
      ok = decoder->ReadRowAs(row);
    } else {
      PixelRow& buffer = *decoder->m_rowBuffer;
      ok = decoder->ReadRowAs(buffer);
      if (ok) {
        // RGB to BGR is done inline: source bytes 10, 20, 30 become 30, 20, 10.
        if (format.IsType(PixelRgb24) && row.format.IsType(PixelBgr24)) {
          const uint8_t* s = buffer.data;
          uint8_t* d = row.data;
          for (uint32_t x = 0; x < info.width; ++x, s += 3, d += 3) {
            uint8_t b = s[0];
            d[1] = s[1];
            d[0] = s[2];
            d[2] = b;
          }
        } else {
          ConvertRow(buffer, row);
        }
      }
    }
  }
  // Advances even when the read failed, so a bad row is skipped, not retried.
  ++decoder->m_rowCounter;
  return ok;
}

void CloseDecoder(FormatDecoder* decoder) {
  if (!decoder) return;
  delete decoder->m_info;
  decoder->m_info = nullptr;
  delete decoder->m_rowBuffer;
  decoder->m_rowBuffer = nullptr;
  // Finish runs in both cases; only the state differs.
  if (decoder->m_state != FormatBase::Failed) decoder->m_state = FormatBase::Finished;
  decoder->Finish();
}

void DeleteDecoder(FormatDecoder* decoder) {
  CloseDecoder(decoder);
  delete decoder;
}

// ---- Encoder protocol ----

bool OpenEncoder(FormatEncoder* encoder, DuzFile* file, const ImageInfo& info) {
  if (!encoder) {
    // The file is closed even without an encoder, since the call takes ownership of it.
    CloseFile(file);
    return false;
  }
  encoder->m_file = file;
  if (!encoder->AllowsLargeImages() && (info.width > 65500 || info.height > 65500)) {
    ReportError(encoder, CodecError, "Image is too large for image format");
    CloseFile(file);
    // Cleared so a later CloseEncoder does not close the file a second time.
    encoder->m_file = nullptr;
    return false;
  }
  delete encoder->m_info;
  encoder->m_info = new ImageInfo(info);
  encoder->m_rowCounter = 0;
  // The encoder's list and count decide the format the rows will be written in.
  PixelFormat chosen = ChoosePixelFormat(info.GetPixelFormat(), encoder->GetFormats(), encoder->GetFormatCount(info));
  // Keep the palette when the format stays.
  if (chosen != encoder->m_info->GetPixelFormat()) encoder->m_info->SetPixelFormat(chosen);
  encoder->m_state = FormatBase::Open;
  if (encoder->WriteHeader()) return true;
  // A file whose header could not be written is never finished as if it had succeeded.
  encoder->m_state = FormatBase::Failed;
  return false;
}

bool WriteNextRow(FormatEncoder* encoder, PixelRow& row) {
  if (!encoder || encoder->m_state != FormatBase::Open || !encoder->m_info) return false;
  const ImageInfo& info = *encoder->m_info;
  if (encoder->m_rowCounter < 0 || uint32_t(encoder->m_rowCounter) >= info.height) return false;
  // A row that is unusable fails without advancing the counter or failing the encoder.
  if (!row.data || row.width < info.width) return false;
  bool ok;
  if (row.format == info.GetPixelFormat()) {
    ok = encoder->WriteRow(row);
  } else {
    // A temporary row converted into the chosen format; the caller's row is left as it was.
    PixelRow converted(row, info.GetPixelFormat());
    ok = converted.IsValid() && encoder->WriteRow(converted);
  }
  // Advanced after WriteRow, because encoders such as the TIFF one take m_rowCounter as the index
  // of the row being written.
  ++encoder->m_rowCounter;
  if (!ok) {
    encoder->m_state = FormatBase::Failed;
    CloseEncoder(encoder);
  }
  return ok;
}

void CloseEncoder(FormatEncoder* encoder) {
  // Finished encoders return at once, so a second close does nothing.
  if (!encoder || encoder->m_state == FormatBase::Finished) return;
  const bool failed = encoder->m_state == FormatBase::Failed;
  // A failed encoder still releases its codec's state once, on the close that gives up its file;
  // codecs look at m_state to skip what only a complete file gets (metadata).
  if (!failed || encoder->m_file) {
    if (!failed) encoder->m_state = FormatBase::Finished;
    encoder->Finish();
  }
  if (encoder->m_file) {
    CloseFile(encoder->m_file);
    encoder->m_file = nullptr;
  }
  // A failed encoder keeps its info, so GetEncoderFormat and IsLastRow still answer.
  if (!failed) {
    delete encoder->m_info;
    encoder->m_info = nullptr;
  }
}

void DeleteEncoder(FormatEncoder* encoder) {
  CloseEncoder(encoder);
  delete encoder;
}

bool IsLastRow(const FormatEncoder* encoder) {
  // With height 100 this is true while m_rowCounter is 99, that is, inside WriteRow of the last
  // row. Widening to 64 bits keeps counter + 1 from overflowing.
  return encoder && encoder->m_info && int64_t(encoder->m_info->height) == int64_t(encoder->m_rowCounter) + 1;
}

PixelFormat GetEncoderFormat(const FormatEncoder* encoder) {
  // Without an encoder or info the answer is a default PixelFormat.
  return (encoder && encoder->m_info) ? encoder->m_info->GetPixelFormat() : PixelFormat();
}
