// The codec framework: one FormatCodec per file format makes decoders and encoders bound to an
// open file. Both work row by row, so no codec needs the whole picture in memory; the protocol
// functions (OpenDecoder/ReadNextRow/CloseDecoder, OpenEncoder/WriteNextRow/CloseEncoder) live in
// registry.h.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/imageinfo.h"
#include "formats/pixelrow.h"
#include "image/pixelformat.h"
#include "util/duzstring.h"

class DuzFile;
class FormatDecoder;
class FormatEncoder;

// A four-character code, first character in the highest byte.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
         uint32_t(uint8_t(d));
}

// One per file format: stateless, owned by the registry.
class FormatCodec {
public:
  virtual ~FormatCodec() = default;
  // Hidden codecs take no part in content identification, dialog filters or save indices.
  virtual bool IsHidden() const { return false; }
  // The text shown in dialogs.
  virtual string GetDescription() const = 0;
  // A new decoder (state FormatBase::Failed until a file is attached), or null for formats that
  // cannot be read.
  virtual FormatDecoder* NewDecoder() const = 0;
  // A new encoder, or null for formats that cannot be written.
  virtual FormatEncoder* NewEncoder() const = 0;
  // Extensions without dots, separated by ";", the preferred one first.
  virtual string GetExtensions() const = 0;
  // The four-character file type given to newly created output files.
  virtual uint32_t GetFileType() const = 0;

  // Whether NewDecoder / NewEncoder make objects (the test object is deleted at once).
  bool CanRead() const;
  bool CanWrite() const;
};

// State shared by decoders and encoders.
class FormatBase {
public:
  enum State { Attached = 1, Open = 2, Finished = 3, Failed = 4 };

  FormatBase() = default;
  FormatBase(const FormatBase&) = delete;
  FormatBase& operator=(const FormatBase&) = delete;
  virtual ~FormatBase();
  // Releases the format's working state (library structures, decoded pictures).
  virtual void Finish() {}

  int m_state = Failed;
  DuzFile* m_file = nullptr;
  // When false, ReportError stays silent (while probing a file's content).
  bool m_reportErrors = true;
  ImageInfo* m_info = nullptr;
  // Rows read or written so far.
  int m_rowCounter = 0;
};

class FormatDecoder : public FormatBase {
public:
  ~FormatDecoder() override;

  // Whether the decoder holds the whole picture in memory (informational).
  virtual bool HoldsWholeImage() const { return false; }
  // Levels: 0 only checks the signature (cheap, leaves nothing behind); 1 also fills geometry,
  // pixel format and resolution (through SetDecodedInfo); 2 also metadata; 3 everything needed
  // before rows can be read.
  virtual bool ReadHeader(int level) = 0;
  virtual bool BeginDecode() = 0;
  // Row y in the native format (the info's format when there is no native one).
  virtual bool ReadRow(int y, PixelRow& row) = 0;
  // The current row (m_rowCounter) in the info's format; converts from the native format when
  // there is one.
  virtual bool ReadRowAs(PixelRow& row);
  // Whether the file stores rows bottom row first (informational).
  virtual bool RowsBottomUp() const { return false; }

  // Owned row in the info's format, for callers that ask for another format.
  PixelRow* m_rowBuffer = nullptr;
  // What the file really holds when rows are converted on the way out (CMYK, Lab); type 0 else.
  PixelFormat m_nativeFormat;
  // The file's own CMYK profile when CMYK rows are converted through it to sRGB (the info then
  // carries an sRGB profile); empty else (see SetDecodedInfo).
  std::vector<uint8_t> m_nativeProfile;

private:
  // Converts a native CMYK row through m_nativeProfile; false when that cannot be done.
  bool ConvertThroughProfile(const PixelRow& native, PixelRow& row);
  void ReleaseNativeTransform();
  friend void SetDecodedInfo(FormatDecoder*, uint32_t, uint32_t, double, double, const PixelFormat&);

  void* m_nativeTransform = nullptr;  // Little CMS transform for m_nativeProfile, made on first use
  bool m_transformFailed = false;
};

class FormatEncoder : public FormatBase {
public:
  // Rows are stored last row first: the caller must deliver the bottom row first.
  virtual bool RowsBottomUp() const { return false; }
  // The pixel formats the file format can store, in preference order; a single type 0 entry
  // stands for any format.
  virtual int GetFormatCount(const ImageInfo& info) const = 0;
  virtual const PixelFormat* GetFormats() const = 0;
  // False when sides above 65500 pixels cannot be stored.
  virtual bool AllowsLargeImages() const { return true; }
  virtual bool WriteHeader() = 0;
  // One row, already in the chosen pixel format (m_info's).
  virtual bool WriteRow(PixelRow& row) = 0;
};

// Error codes of ReportError.
enum { CodecError = -2, CodecWarning = 1 };

// Stores text as the process-wide last codec message when the object's reporting flag is on (a
// null object always stores). Answers false for errors and true otherwise.
bool ReportError(const FormatBase* object, int code, const char* text);
// Stores a format library's message regardless of any reporting flag.
void SetLastCodecMessage(const char* text);
// The last codec message (a copy; safe from any thread).
string GetLastCodecMessage();
void ClearLastCodecMessage();

// One Write of the whole block to the object's file; true only when every byte was written.
bool WriteAll(FormatBase* object, const void* bytes, uint32_t count);

// Whether the info holds an ICC profile whose colour space agrees with the colour model of the
// info's pixel format. An unreadable profile answers false.
bool ProfileMatchesFormat(const FormatEncoder* encoder);
bool ProfileMatchesFormat(const ImageInfo& info);

// What every decoder's ReadHeader calls at level 1 and above (after storing the file's ICC
// profile in the info): stores the geometry. CMYK and Lab formats become the decoder's native
// format and the info gets the RGB format of the same sample size; an undetermined alpha kind
// becomes 1 for formats with alpha. CMYK pictures with a CMYK profile are converted through it
// to sRGB (perceptual, with black-point compensation), and the info's profile becomes sRGB;
// without one, CMYK converts by the multiplicative rule of ColorToArgb.
void SetDecodedInfo(FormatDecoder* decoder, uint32_t width, uint32_t height, double xRes, double yRes,
                    const PixelFormat& format);
// Whether a profile converts CMYK: a CMYK device profile with a table for some intent.
bool IsCmykProfile(const void* bytes, uint32_t size);
// The sRGB profile that converted CMYK pictures carry.
const std::vector<uint8_t>& SrgbProfileBytes();

// The pixel format an encoder stores for a picture of format source, chosen from its list.
PixelFormat ChoosePixelFormat(const PixelFormat& source, const PixelFormat* candidates, int count);
