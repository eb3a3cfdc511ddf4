// The codec registry, identification, dialog filters, save indices, the pixel-format choice, the
// decoder and encoder protocols, and the shared helpers (messages, ICC profiles, infos).
#include <lcms2.h>

#include <iterator>
#include <set>
#include <thread>

#include "codectest.h"
#include "formats/bmpcodec.h"
#include "formats/gifcodec.h"
#include "formats/memcodec.h"
#include "formats/tgacodec.h"

namespace {

// ---- Test codecs ----

// A decoder that accepts every file and delivers fixed rows in a format of the test's choice.
struct FakeDecoder : FormatDecoder {
  // Given to SetDecodedInfo from header level 1 on; pixel must be exactly one pixel of this format
  // wide, because ReadRow copies pixel.size() bytes per pixel.
  PixelFormat format;
  Bytes pixel;  // one pixel, repeated along each row
  // Accepts at every level, so any probe that reaches it succeeds; from level 1 on it declares a 2
  // x 2 picture, with zeros where the CMYK test later reads an xRes of 0.
  bool ReadHeader(int level) override {
    if (level > 0) SetDecodedInfo(this, 2, 2, 0, 0, format);
    return true;
  }
  bool BeginDecode() override { return true; }
  // Ignores the row index and fills both of the 2 pixels, so every row is the same; row.data must
  // hold at least 2 * pixel.size() bytes.
  bool ReadRow(int, PixelRow& row) override {
    for (uint32_t x = 0; x < 2; ++x) std::memcpy(row.data + x * pixel.size(), pixel.data(), pixel.size());
    return true;
  }
};

// Offers a single default PixelFormat, which the choice test shows keeps the source format, and
// accepts every header and row without writing anything.
struct FakeEncoder : FormatEncoder {
  int GetFormatCount(const ImageInfo&) const override { return 1; }
  const PixelFormat* GetFormats() const override {
    static const PixelFormat any[] = {PixelFormat()};
    return any;
  }
  bool WriteHeader() override { return true; }
  bool WriteRow(PixelRow&) override { return true; }
};

// A codec with a description and extensions of the test's choice.
struct FakeCodec : FormatCodec {
  const char* description;
  const char* extensions;
  // reads and writes decide whether NewDecoder and NewEncoder return an object; hidden is reported
  // as it stands.
  bool reads, writes, hidden;
  FakeCodec(const char* d, const char* e, bool r, bool w, bool h = false)
      : description(d), extensions(e), reads(r), writes(w), hidden(h) {}
  bool IsHidden() const override { return hidden; }
  string GetDescription() const override { return description; }
  FormatDecoder* NewDecoder() const override {
    if (!reads) return nullptr;
    FakeDecoder* d = new FakeDecoder;
    d->format = PixelFormat(PixelRgb24);
    d->pixel = {1, 2, 3};
    return d;
  }
  FormatEncoder* NewEncoder() const override { return writes ? new FakeEncoder : nullptr; }
  string GetExtensions() const override { return extensions; }
  // Every fake codec reports the same file type.
  uint32_t GetFileType() const override { return FourCC('T', 'E', 'S', 'T'); }
};

// These use the same description and extensions as the real TIFF and JPEG codecs in the table
// below, so filter and save-index results read like the real ones.
FormatCodec* FakeTiff() {
  return new FakeCodec("TIFF - Tagged Image File Format", "tif;tiff", true, true);
}
FormatCodec* FakeJpeg() {
  return new FakeCodec("JPEG - JFIF Compliant", "jpg;jpeg;jpe;jfif;jif", true, true);
}
FormatCodec* WriteOnly() {
  return new FakeCodec("Write Only", "wo", false, true);
}
// Hidden, and its decoder accepts anything, so only the registry's skipping of hidden codecs keeps
// it from claiming every file.
FormatCodec* HiddenGreedy() {
  return new FakeCodec("Greedy", "greedy", true, true, true);
}

// A BMP file of 3 x 2 pixels, 24 bits.
Bytes SmallBmp() {
  Bytes b;
  // The header fields in order: file size 54 + 24, reserved 0, pixel offset 54, info header size
  // 40, width 3 and height 2; then one plane and 24 bits.
  PutText(b, "BM");
  for (uint32_t v : {54u + 24u, 0u, 54u, 40u, 3u, 2u}) Put32(b, v);
  Put16(b, 1);
  Put16(b, 24);
  // Compression, image size, both resolutions and both colour counts, all zero.
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  // Each row of 3 pixels is 9 bytes, padded to 12, so the two rows take the 24 bytes counted in
  // the file size.
  for (int i = 0; i < 24; ++i) Put8(b, i);
  return b;
}

using RegistryTest = CodecTest;

// ---- Registry ----

TEST_F(RegistryTest, RegisteredCodecsInIdentificationOrder) {
  struct Row {
    const char* description;
    const char* extensions;
    uint32_t fileType;
    bool reads, writes, hidden;
  } expected[] = {
      {"TIFF - Tagged Image File Format", "tif;tiff", FourCC('T', 'I', 'F', 'F'), true, true, false},
      {"PNG - Portable Network Graphics", "png;ping", FourCC('P', 'N', 'G', 'f'), true, true, false},
      {"JPEG - JFIF Compliant", "jpg;jpeg;jpe;jfif;jif", FourCC('J', 'P', 'E', 'G'), true, true, false},
      {"BMP - Windows Bitmap", "bmp;dib", FourCC('B', 'M', 'P', ' '), true, true, false},
      {"TGA - Truevision Targa", "tga;targa;tpic;vda;icb;vst", FourCC('T', 'P', 'I', 'C'), true, true, false},
      {"GIF - Graphics Interchange Format", "gif", FourCC('G', 'I', 'F', 'f'), true, false, false},
      {"DuzImage", "duzimage", FourCC('D', 'U', 'Z', 'I'), true, true, true},
  };
  // The fixture's registry holds exactly these seven codecs, in the order in which identification
  // tries them.
  const DynList<FormatCodec>& codecs = GetCodecs();
  ASSERT_EQ(codecs.GetCount(), int64_t(std::size(expected)));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const FormatCodec* c = codecs[i];
    EXPECT_EQ(c->GetDescription(), expected[i].description);
    EXPECT_EQ(c->GetExtensions(), expected[i].extensions);
    EXPECT_EQ(c->GetFileType(), expected[i].fileType);
    EXPECT_EQ(c->CanRead(), expected[i].reads);
    EXPECT_EQ(c->CanWrite(), expected[i].writes);
    EXPECT_EQ(c->IsHidden(), expected[i].hidden);
  }
  RegisterAllCodecs();  // a second call registers nothing more
  EXPECT_EQ(codecs.GetCount(), int64_t(std::size(expected)));
  // After clearing, the registry is empty; the tests that need another set of codecs clear it
  // first and register their own.
  ClearCodecs();
  EXPECT_TRUE(GetCodecs().IsEmpty());
}

TEST_F(RegistryTest, ExtensionsMatchWithoutRegardToCase) {
  const FormatCodec* bmp = GetCodecs()[3];
  const FormatCodec* tga = GetCodecs()[4];
  EXPECT_EQ(FindCodecByExtension("JPG"), GetCodecs()[2]);
  EXPECT_EQ(FindCodecByExtension("Jpeg"), GetCodecs()[2]);
  EXPECT_EQ(FindCodecByExtension("jpg"), GetCodecs()[2]);
  EXPECT_EQ(FindCodecByExtension("BMP"), bmp);
  EXPECT_EQ(FindCodecByExtension("Dib"), bmp);
  EXPECT_EQ(FindCodecByExtension("TaRgA"), tga);
  EXPECT_EQ(FindCodecByExtension("vst"), tga);
  EXPECT_NE(FindCodecByExtension("duzimage"), nullptr);  // hidden codecs are found by extension
  // Only a single whole extension matches: empty text, a prefix, a longer name, a list or a
  // leading dot finds nothing.
  for (const char* none : {"", "bm", "bmpx", "tga;targa", ".bmp"})
    EXPECT_EQ(FindCodecByExtension(none), nullptr) << none;
  // The caller owns the encoder and deletes it.
  FormatEncoder* encoder = NewEncoderForExtension("TGA");
  EXPECT_NE(encoder, nullptr);
  delete encoder;
  // The GIF codec cannot write, so no encoder is made.
  EXPECT_EQ(NewEncoderForExtension("gif"), nullptr);
}

TEST_F(RegistryTest, DialogFilterStrings) {
  ClearCodecs();
  // WriteOnly cannot read and the DuzImage codec is hidden; the strings below show how each of
  // them is treated.
  for (auto factory : {FakeJpeg, NewBmpCodec, NewGifCodec, WriteOnly, NewDuzImageCodec}) RegisterCodec(factory);
  // All Formats lists every extension of the non-hidden codecs, the write-only one included, but
  // only readers get an entry of their own.
  const std::string all = "*.jpg;*.jpeg;*.jpe;*.jfif;*.jif;*.bmp;*.dib;*.gif;*.wo";
  const std::string jpeg =
      "JPEG - JFIF Compliant (*.jpg;*.jpeg;*.jpe;*.jfif;*.jif)|*.jpg;*.jpeg;*.jpe;*.jfif;*.jif;*.jpg";
  const std::string bmp = "BMP - Windows Bitmap (*.bmp;*.dib)|*.bmp;*.dib;*.bmp";
  const std::string gif = "GIF - Graphics Interchange Format (*.gif)|*.gif";
  const std::string writeOnly = "Write Only (*.wo)|*.wo";
  EXPECT_EQ(GetOpenFilter().c_str(),
            "All Formats (" + all + ")|" + all + "|" + jpeg + "|" + bmp + "|" + gif + "|All Files (*.*)|*.*");
  // The %s in the label is replaced by the pattern list.
  EXPECT_EQ(GetOpenFilter("Pictures [%s]").c_str(),
            "Pictures [" + all + "]|" + all + "|" + jpeg + "|" + bmp + "|" + gif + "|All Files (*.*)|*.*");
  // The save filter holds only the non-hidden writers, so GIF is left out and WriteOnly is in.
  EXPECT_EQ(GetSaveFilter().c_str(), jpeg + "|" + bmp + "|" + writeOnly);

  // Without any codec that reads there is no empty entry before "All Files".
  ClearCodecs();
  RegisterCodec(WriteOnly);
  EXPECT_STREQ(GetOpenFilter().c_str(), "All Formats (*.wo)|*.wo|All Files (*.*)|*.*");
}

TEST_F(RegistryTest, SaveIndexAndExtension) {
  ClearCodecs();
  for (auto factory : {FakeTiff, NewBmpCodec, NewTgaCodec, NewGifCodec, NewDuzImageCodec}) RegisterCodec(factory);
  // Indices count the non-hidden writers in registration order: TIFF 0, BMP 1, TGA 2; GIF and the
  // hidden codec get no index.
  EXPECT_EQ(GetSaveExtension(0), "tif");
  EXPECT_EQ(GetSaveExtension(1), "bmp");
  EXPECT_EQ(GetSaveExtension(2), "tga");
  EXPECT_EQ(GetSaveExtension(3), "tif");  // beyond the writers: the first registered codec
  EXPECT_EQ(GetSaveExtension(99), "tif");
  EXPECT_EQ(GetSaveExtension(-1), "tif");
  // Any extension of a codec matches, regardless of case.
  EXPECT_EQ(GetSaveIndex("TIFF"), 0);
  EXPECT_EQ(GetSaveIndex("dib"), 1);
  EXPECT_EQ(GetSaveIndex("icb"), 2);
  EXPECT_EQ(GetSaveIndex("gif"), -1);       // cannot write
  EXPECT_EQ(GetSaveIndex("duzimage"), -1);  // hidden
  EXPECT_EQ(GetSaveIndex("png"), -1);

  // The fallback is the first registered codec even when it cannot write.
  ClearCodecs();
  RegisterCodec(NewGifCodec);
  RegisterCodec(NewBmpCodec);
  EXPECT_EQ(GetSaveExtension(5), "gif");
  // Index 0 is BMP, the only writer.
  EXPECT_EQ(GetSaveExtension(0), "bmp");
}

TEST_F(RegistryTest, ContentIdentificationBeatsTheExtension) {
  // A bitmap named as a Targa file opens as a bitmap unless the Targa codec is forced.
  const std::string path = TempPath("really-a-bitmap.tga");
  {
    wxDuzFileSys fs;
    // The written file holds the bitmap bytes, though its name ends in .tga.
    DuzFile* file = fs.Create(path.c_str(), 0, 0);
    Bytes bmp = SmallBmp();
    ASSERT_EQ(file->Write(bmp.data(), uint32_t(bmp.size())), bmp.size());
    CloseFile(file);
  }
  wxDuzFileSys fs;
  DuzFile* file = fs.OpenRead(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(IdentifyCodec(file), FindCodecByExtension("bmp"));
  // Identification puts the file back where it found it, and so does the header read below.
  EXPECT_EQ(file->Tell(), 0);
  ImageInfo info;
  ASSERT_TRUE(ReadImageInfo(file, info, 1, ""));
  EXPECT_EQ(file->Tell(), 0);
  EXPECT_EQ(info.width, 3u);
  EXPECT_TRUE(info.GetPixelFormat().IsType(PixelRgb24));
  ImageInfo forced;
  // Forcing the Targa codec makes the read fail and leaves the position unchanged; an extension
  // that no codec has fails as well.
  EXPECT_FALSE(ReadImageInfo(file, forced, 1, "tga"));
  EXPECT_EQ(file->Tell(), 0);
  EXPECT_FALSE(ReadImageInfo(file, forced, 1, "nothing"));
  CloseFile(file);
}

TEST_F(RegistryTest, HiddenCodecsAreNeverIdentified) {
  // A hidden codec that would accept anything, registered first, is passed over.
  ClearCodecs();
  for (auto factory : {HiddenGreedy, NewBmpCodec, NewTgaCodec, NewGifCodec, NewDuzImageCodec}) RegisterCodec(factory);
  Bytes bmp = SmallBmp();
  MemFile bmpFile(bmp.data(), int64_t(bmp.size()));
  EXPECT_EQ(IdentifyCodec(&bmpFile)->GetDescription(), "BMP - Windows Bitmap");
  Bytes noise = {'x', 'y', 'z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  MemFile noiseFile(noise.data(), int64_t(noise.size()));
  // Starting away from 0 shows that identification restores the caller's position rather than
  // rewinding.
  noiseFile.Seek(3, SeekStart);
  EXPECT_EQ(IdentifyCodec(&noiseFile), nullptr);
  EXPECT_EQ(noiseFile.Tell(), 3);
  // With no codec found, there is no decoder.
  EXPECT_EQ(OpenDecoderForFile(&noiseFile), nullptr);
  EXPECT_EQ(GetLastCodecMessage(), "");  // probing reports nothing

  // The in-memory codec's decoder recognises nothing, whatever it is given.
  FormatDecoder* decoder = AttachDecoder(FindCodecByExtension("duzimage"), &bmpFile);
  ASSERT_NE(decoder, nullptr);
  for (int level = 0; level <= 3; ++level) EXPECT_FALSE(decoder->ReadHeader(level));
  EXPECT_FALSE(OpenDecoder(decoder));
  // A failed open leaves the decoder in the Failed state.
  EXPECT_EQ(decoder->m_state, FormatBase::Failed);
  DeleteDecoder(decoder);
}

// ---- Pixel format choice ----

TEST_F(RegistryTest, PixelFormatChoice) {
  // Each array is a candidate list as an encoder offers it; in each case ChoosePixelFormat picks
  // among the first count entries for the source format.
  const PixelFormat jpeg[] = {PixelFormat(10), PixelFormat(19), PixelFormat(23)};
  const PixelFormat png[] = {PixelFormat(10), PixelFormat(11), PixelFormat(12), PixelFormat(13), PixelFormat(19),
                             PixelFormat(20), PixelFormat(22), PixelFormat(25), PixelFormat(27)};
  const PixelFormat tga[] = {PixelFormat(10), PixelFormat(20), PixelFormat(21), PixelFormat(22)};
  const PixelFormat memory[] = {PixelFormat(19), PixelFormat(20), PixelFormat(21), PixelFormat(22)};
  const PixelFormat cmykOnly[] = {PixelFormat(23), PixelFormat(28)};
  const PixelFormat any[] = {PixelFormat()};
  struct Case {
    uint64_t source;
    const PixelFormat* list;
    int count;
    uint64_t expected;
  } cases[] = {
      {20, jpeg, 3, 19},                // 8-bit RGB to JPEG: BGR at no cost
      {11, png, 9, 11},                 // taken at once
      {25, jpeg, 3, 19},                // 48-bit RGB to JPEG: d wraps to 248 but the model decides
      {23, jpeg, 3, 23},                // CMYK stays CMYK when offered
      {23, tga, 4, 20},                 // CMYK candidates skipped; RGB costs 1
      {27, tga, 4, 22},                 // 64-bit ARGB keeps alpha
      {11, tga, 4, 10},                 // 16-bit grey to 8-bit grey
      {12, tga, 4, 22},                 // grey-alpha to ARGB
      {5, memory, 4, 19},               // paletted: RGB and BGR cost 0, the earlier wins
      {22, memory, 4, 22},              // the preview's ARGB view
      {25, png, 9, 25},                 // 48-bit RGB stays 16 bits
      {24, png, 9, 25},                 // 48-bit BGR: RGB of the same depth (d = 0) beats BGR at 8 bits
      {20, cmykOnly, 2, 23},            // all skipped: the first
      {13, any, 1, 13},                 // "any format" keeps the source
      {FormatWord::Lab16, tga, 4, 20},  // Lab to RGB
  };
  for (const Case& c : cases) {
    // count must equal the length of the list passed, as it does in every row above.
    PixelFormat chosen = ChoosePixelFormat(PixelFormat(c.source), c.list, c.count);
    EXPECT_EQ(chosen.GetTypeCode(), c.expected) << "source " << c.source;
  }
}

// ---- Decoder protocol ----

struct CmykCodec : FakeCodec {
  // The same fake decoder, with a CMYK32 format and pixel instead of RGB24.
  CmykCodec() : FakeCodec("CMYK", "cmyk", true, false) {}
  FormatDecoder* NewDecoder() const override {
    FakeDecoder* d = new FakeDecoder;
    d->format = PixelFormat(PixelCmyk32);
    d->pixel = {0, 255, 255, 0};  // pure red
    return d;
  }
};

struct ArgbCodec : FakeCodec {
  // Delivers ARGB32, so the test can see which alpha kind the framework assigns.
  ArgbCodec() : FakeCodec("ARGB", "argb", true, false) {}
  FormatDecoder* NewDecoder() const override {
    FakeDecoder* d = new FakeDecoder;
    d->format = PixelFormat(PixelArgb32);
    d->pixel = {1, 2, 3, 4};
    return d;
  }
};

TEST_F(RegistryTest, CmykPicturesAreDeliveredAsRgb) {
  ClearCodecs();
  RegisterCodec([]() -> FormatCodec* { return new CmykCodec; });
  RegisterCodec([]() -> FormatCodec* { return new ArgbCodec; });
  // The fake decoders never read the file, so its single byte is never looked at.
  Bytes none = {0};
  Decoded d = DecodeBytes(none, "cmyk");
  ASSERT_TRUE(d.complete);
  EXPECT_TRUE(d.info.GetPixelFormat().IsType(PixelRgb24));
  EXPECT_EQ(d.info.xRes, 0);  // the decoder's own values, as given
  EXPECT_EQ(d.info.alphaKind, 255);
  // The CMYK pixel 0, 255, 255, 0 becomes red, stored in RGB24 as the bytes 0, 0, 255, and this
  // repeats for both pixels of the row.
  EXPECT_EQ(d.rows[0], (Bytes{0, 0, 255, 0, 0, 255}));
  // Asked for another format, the converted row is converted once more.
  d = DecodeBytes(none, "cmyk", PixelFormat(PixelBgr24));
  ASSERT_TRUE(d.complete);
  // BGR24 holds the same red as 255, 0, 0; row 1 equals row 0 because the fake decoder repeats its
  // pixel on every row.
  EXPECT_EQ(d.rows[1], (Bytes{255, 0, 0, 255, 0, 0}));

  d = DecodeBytes(none, "argb");
  ASSERT_TRUE(d.complete);
  EXPECT_EQ(d.info.alphaKind, 1);  // an alpha channel of unknown kind counts as associated
}

TEST_F(RegistryTest, RowsBeyondTheHeightAreRefused) {
  Bytes bmp = SmallBmp();
  MemFile file(bmp.data(), int64_t(bmp.size()));
  // Content identification picks the BMP codec for this 3 x 2 bitmap.
  FormatDecoder* decoder = OpenDecoderForFile(&file);
  ASSERT_NE(decoder, nullptr);
  ASSERT_TRUE(OpenDecoder(decoder));
  EXPECT_EQ(decoder->m_state, FormatBase::Open);
  Bytes pixels(9);
  // Room for 3 pixels of 3 bytes.
  PixelRow row(3, PixelFormat(PixelRgb24), pixels.data());
  EXPECT_TRUE(ReadNextRow(decoder, row));
  EXPECT_TRUE(ReadNextRow(decoder, row));
  // Only two rows exist, so the third read is refused.
  EXPECT_FALSE(ReadNextRow(decoder, row));
  // Closing moves the decoder to Finished and drops its info; any read after that fails.
  CloseDecoder(decoder);
  EXPECT_EQ(decoder->m_state, FormatBase::Finished);
  EXPECT_EQ(decoder->m_info, nullptr);
  EXPECT_FALSE(ReadNextRow(decoder, row));
  DeleteDecoder(decoder);
  EXPECT_EQ(file.GetOpenMode(), FileModeReadWrite);  // the caller's file is left alone
}

// ---- Encoder protocol ----

// A memory file that can be told to refuse writes, and reports whether it was closed.
class SpyFile : public MemFile {
public:
  // A writeLimit of -1 means no limit.
  explicit SpyFile(bool* closed, int64_t writeLimit = -1) : m_closed(closed), m_limit(writeLimit) {}
  uint32_t Write(const void* src, uint32_t count) override {
    // A write that would take the total past the limit is refused whole and returns 0, so nothing
    // partial lands: with a limit of 24, an 18-byte header and a 6-byte row fit, but the next row
    // does not.
    if (m_limit >= 0 && GetSize() + count > m_limit) return 0;
    return MemFile::Write(src, count);
  }
  void Close() override {
    *m_closed = true;
    MemFile::Close();
  }

private:
  bool* m_closed;
  int64_t m_limit;
};

// Resolution stays at the ImageInfo default; type is taken as a format code.
ImageInfo RgbInfo(uint32_t width, uint32_t height, int type = PixelRgb24) {
  ImageInfo info;
  info.width = width;
  info.height = height;
  info.SetPixelFormat(PixelFormat(static_cast<uint64_t>(type)));
  return info;
}

TEST_F(RegistryTest, LargeImagesAreRefusedWhereTheFormatCannotHoldThem) {
  // A width of 70000 is refused by TGA and JPEG and accepted by the others; the refusing encoders
  // close the file at once.
  for (const char* extension : {"tga", "jpg", "bmp", "png", "tif", "duzimage"}) {
    bool closed = false;
    SpyFile* file = new SpyFile(&closed);
    FormatEncoder* encoder = NewEncoderForExtension(extension);
    ClearLastCodecMessage();
    bool opened = OpenEncoder(encoder, file, RgbInfo(70000, 10));
    const bool expectRefusal = std::string(extension) == "tga" || std::string(extension) == "jpg";
    EXPECT_EQ(opened, !expectRefusal) << extension;
    if (expectRefusal) {
      EXPECT_TRUE(closed);
      EXPECT_EQ(GetLastCodecMessage(), "Image is too large for image format");
    }
    DeleteEncoder(encoder);
    // Deleting the encoder closes the file in every case.
    EXPECT_TRUE(closed);
  }
  // 65500 is still allowed.
  bool closed = false;
  FormatEncoder* encoder = NewEncoderForExtension("tga");
  EXPECT_TRUE(OpenEncoder(encoder, new SpyFile(&closed), RgbInfo(65500, 1)));
  DeleteEncoder(encoder);
}

TEST_F(RegistryTest, RowsBeyondTheHeightAreNotWritten) {
  bool closed = false;
  SpyFile* file = new SpyFile(&closed);
  FormatEncoder* encoder = NewEncoderForExtension("tga");
  ASSERT_TRUE(OpenEncoder(encoder, file, RgbInfo(2, 2)));
  EXPECT_TRUE(GetEncoderFormat(encoder).IsType(PixelRgb24));
  // Two pixels of three bytes make a 6-byte row.
  Bytes pixels = {1, 2, 3, 4, 5, 6};
  PixelRow row(2, PixelFormat(PixelRgb24), pixels.data());
  EXPECT_FALSE(IsLastRow(encoder));
  EXPECT_TRUE(WriteNextRow(encoder, row));
  // IsLastRow becomes true once the next row is the last one.
  EXPECT_TRUE(IsLastRow(encoder));
  EXPECT_TRUE(WriteNextRow(encoder, row));
  const int64_t size = file->GetSize();
  // An 18-byte header plus two 6-byte rows.
  EXPECT_EQ(size, 18 + 12);
  EXPECT_FALSE(WriteNextRow(encoder, row));
  EXPECT_EQ(file->GetSize(), size);
  // A row past the height is refused without writing anything and without failing the encoder.
  EXPECT_EQ(encoder->m_state, FormatBase::Open);
  CloseEncoder(encoder);
  EXPECT_TRUE(closed);
  EXPECT_EQ(encoder->m_state, FormatBase::Finished);
  CloseEncoder(encoder);  // a second close does nothing
  DeleteEncoder(encoder);
}

TEST_F(RegistryTest, AFailedWriteClosesTheEncoderAtOnce) {
  struct Case {
    const char* extension;
    int64_t limit;  // bytes the file accepts
    bool opens;
  } cases[] = {{"tga", 18 + 6, true}, {"bmp", 54 + 8, true}, {"tga", 10, false}, {"bmp", 20, false}};
  for (const Case& c : cases) {
    bool closed = false;
    FormatEncoder* encoder = NewEncoderForExtension(c.extension);
    ClearLastCodecMessage();
    ASSERT_EQ(OpenEncoder(encoder, new SpyFile(&closed, c.limit), RgbInfo(2, 3)), c.opens) << c.extension;
    if (c.opens) {
      Bytes pixels = {1, 2, 3, 4, 5, 6};
      PixelRow row(2, PixelFormat(PixelRgb24), pixels.data());
      EXPECT_TRUE(WriteNextRow(encoder, row));
      // The second row passes the limit: the write fails and the encoder closes the file at once,
      // before any CloseEncoder.
      EXPECT_FALSE(WriteNextRow(encoder, row));
      EXPECT_TRUE(closed);
      EXPECT_FALSE(WriteNextRow(encoder, row));
    }
    EXPECT_EQ(encoder->m_state, FormatBase::Failed);
    EXPECT_EQ(GetLastCodecMessage(), "File write error");
    CloseEncoder(encoder);
    // Closing a failed encoder keeps it Failed.
    EXPECT_EQ(encoder->m_state, FormatBase::Failed);
    EXPECT_NE(encoder->m_info, nullptr);  // a failed encoder keeps its info
    DeleteEncoder(encoder);
    EXPECT_TRUE(closed);
  }
}

TEST_F(RegistryTest, InMemoryCodecTakesPartInTheFormatChoiceButWritesNothing) {
  bool closed = false;
  SpyFile* file = new SpyFile(&closed);
  FormatEncoder* encoder = NewEncoderForExtension("duzimage");
  ASSERT_TRUE(OpenEncoder(encoder, file, RgbInfo(3, 2, PixelArgb64)));
  // A 64-bit ARGB source gets the codec's 32-bit ARGB.
  EXPECT_TRUE(GetEncoderFormat(encoder).IsType(PixelArgb32));
  EXPECT_FALSE(encoder->RowsBottomUp());
  Bytes pixels(3 * 8, 7);
  // The row is in the source's 64-bit layout, 8 bytes per pixel, and is still accepted.
  PixelRow row(3, PixelFormat(PixelArgb64), pixels.data());
  EXPECT_TRUE(WriteNextRow(encoder, row));
  EXPECT_TRUE(WriteNextRow(encoder, row));
  // Rows are accepted, but nothing reaches the file.
  EXPECT_EQ(file->GetSize(), 0);
  DeleteEncoder(encoder);
  EXPECT_TRUE(closed);
}

// ---- Shared helpers ----

TEST_F(RegistryTest, ReportErrorHonoursTheReportingFlag) {
  FakeDecoder decoder;
  // An error returns false and a warning returns true; both store their text while reporting is
  // on.
  EXPECT_FALSE(ReportError(&decoder, CodecError, "Read Error"));
  EXPECT_EQ(GetLastCodecMessage(), "Read Error");
  EXPECT_TRUE(ReportError(&decoder, CodecWarning, "a warning"));
  EXPECT_EQ(GetLastCodecMessage(), "a warning");
  decoder.m_reportErrors = false;
  // With reporting off, the error still returns false, but its text is not stored.
  EXPECT_FALSE(ReportError(&decoder, CodecError, "Unknown error"));
  EXPECT_EQ(GetLastCodecMessage(), "a warning");
  SetLastCodecMessage("library text");  // libraries store regardless of any flag
  EXPECT_EQ(GetLastCodecMessage(), "library text");
}

TEST_F(RegistryTest, LastMessageIsWholeUnderConcurrentCodecs) {
  const std::set<std::string> known = {"File truncated", "Unknown image type with a longer text to copy",
                                       "Image is too large for image format"};
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Four threads each report one of the three texts (thread 3 uses the same one as thread 0) and
    // read it back; the texts differ in length, so a torn copy would match none of them.
    threads.emplace_back([&, t] {
      auto it = known.begin();
      std::advance(it, t % known.size());
      for (int i = 0; i < 5000; ++i) {
        ReportError(nullptr, CodecError, it->c_str());
        // The text read may be another thread's; only that it is whole is checked.
        if (!known.count(GetLastCodecMessage().c_str())) ++bad[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

// An ICC profile of the given colour space, serialised.
Bytes Profile(cmsHPROFILE profile) {
  // The first call only asks for the size and the second fills the buffer; the handle is closed
  // here, so the caller must not use it again.
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

Bytes ProfileOfSpace(cmsColorSpaceSignature space) {
  // A placeholder profile with only header fields set and no tags, enough to carry a colour space.
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetColorSpace(p, space);
  cmsSetPCS(p, cmsSigXYZData);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  return Profile(p);
}

TEST_F(RegistryTest, ProfileMustAgreeWithThePixelFormat) {
  const Bytes rgb = Profile(cmsCreate_sRGBProfile());
  const Bytes lab = Profile(cmsCreateLab4Profile(nullptr));
  const Bytes cmyk = ProfileOfSpace(cmsSigCmykData);
  const Bytes cmy = ProfileOfSpace(cmsSigCmyData);
  const Bytes grey = ProfileOfSpace(cmsSigGrayData);
  // Not a profile at all: 200 bytes of one value.
  const Bytes junk(200, 0x5A);
  // A colour space that no signature names (header bytes 16-19), as damaged files carry.
  Bytes unnamed = rgb;
  for (int i = 0; i < 4; ++i) unnamed[16 + i] = uint8_t(0xC3B2A1B4u >> (24 - 8 * i));
  // An RGB profile fits each RGB layout, with or without alpha, and a grey one fits grey with
  // alpha too; a CMY profile is taken for a 64-bit CMYK format, while a mismatch, junk or an
  // unnamed space is refused.
  struct Case {
    const Bytes* profile;
    uint64_t format;
    bool matches;
  } cases[] = {
      {&rgb, PixelRgb24, true},       {&rgb, PixelBgr24, true},   {&rgb, PixelArgb32, true},
      {&rgb, PixelCmyk32, false},     {&cmyk, PixelCmyk32, true}, {&cmyk, PixelRgb24, false},
      {&cmy, PixelCmyk64, true},      {&grey, PixelGray8, true},  {&grey, PixelGrayAlpha8, true},
      {&lab, FormatWord::Lab8, true}, {&lab, PixelRgb24, false},  {&junk, PixelRgb24, false},
      {&unnamed, PixelRgb24, false},
  };
  for (const Case& c : cases) {
    ImageInfo info = RgbInfo(1, 1);
    info.SetPixelFormat(PixelFormat(c.format));
    info.SetIccProfile(c.profile->data(), uint32_t(c.profile->size()));
    EXPECT_EQ(ProfileMatchesFormat(info), c.matches) << c.format;
  }
  EXPECT_FALSE(ProfileMatchesFormat(RgbInfo(1, 1)));  // no profile at all
}

TEST_F(RegistryTest, InfoCopiesOwnTheirBlocks) {
  ImageInfo info = RgbInfo(4, 5);
  info.xRes = 300;
  const uint8_t icc[] = {1, 2, 3}, resources[] = {9, 8};
  // An empty name gives the default name.
  info.SetIccProfile(icc, 3, "");
  EXPECT_EQ(info.GetIccProfileName(), "ICC Color Profile");
  info.SetIccProfile(nullptr, 0, "ignored");  // leaves the profile in place
  // A size of 0 leaves the profile in place too.
  info.SetIccProfile(icc, 0, "ignored");
  EXPECT_EQ(info.GetIccProfileSize(), 3u);
  EXPECT_EQ(info.GetIccProfileName(), "ICC Color Profile");
  // Replaces both the profile, now 2 bytes, and the name.
  info.SetIccProfile(icc, 2, "ICC Profile");
  info.SetPhotoshopResources(resources, 2);
  info.alphaKind = 2;

  ImageInfo copy(info);
  ImageInfo assigned;
  assigned = info;
  for (const ImageInfo* c : {&copy, &assigned}) {
    EXPECT_EQ(c->width, 4u);
    EXPECT_EQ(c->xRes, 300);
    EXPECT_EQ(c->alphaKind, 2);
    EXPECT_EQ(c->GetIccProfileName(), "ICC Profile");
    ASSERT_EQ(c->GetIccProfileSize(), 2u);
    // A different address shows that the copy has its own block, not the original's.
    EXPECT_NE(c->GetIccProfile(), info.GetIccProfile());
    EXPECT_EQ(std::memcmp(c->GetIccProfile(), icc, 2), 0);
    ASSERT_EQ(c->GetPhotoshopResourcesSize(), 2u);
    EXPECT_NE(c->GetPhotoshopResources(), info.GetPhotoshopResources());
  }

  // A paletted format brings a palette of 2^bits entries; the copy keeps its colours.
  ImageInfo paletted;
  paletted.SetPixelFormat(PixelFormat(Pixel16Colors));
  ASSERT_NE(paletted.GetPalette(), nullptr);
  EXPECT_EQ(paletted.GetPalette()->count, 16u);
  paletted.GetPalette()->SetEntry(3, 10, 20, 30);
  ImageInfo palettedCopy(paletted);
  // The copy keeps the entry set before copying; index 2 holds the third value given to SetEntry.
  EXPECT_EQ(palettedCopy.GetPalette()->Entry(3)[2], 30);
  paletted.SetPixelFormat(PixelFormat(PixelRgb24));
  // A format without a palette drops it.
  EXPECT_EQ(paletted.GetPalette(), nullptr);
}

TEST_F(RegistryTest, ResolutionNormalisation) {
  struct Case {
    // An axis of 0, 0.5 or -5 takes the other axis when that one is usable; with neither usable,
    // both become 96; two different usable values stay as they are.
    double x, y, expectedX, expectedY;
  } cases[] = {
      {300, 300, 300, 300}, {0, 150, 150, 150}, {0.5, 150, 150, 150}, {72, 0, 72, 72},
      {0, 0, 96, 96},       {-5, 0, 96, 96},    {200, 100, 200, 100},
  };
  for (const Case& c : cases) {
    double x = c.x, y = c.y;
    NormalizeResolution(x, y);
    EXPECT_EQ(x, c.expectedX) << c.x << " " << c.y;
    EXPECT_EQ(y, c.expectedY) << c.x << " " << c.y;
  }
}

}  // namespace
