// Whole resizes through the built magnora-cli program: metadata and colour profile of a JPEG
// photograph, alpha, bottom-up BMP output, 16-bit TIFF, unreadable input, and every option of
// the usage. Fixtures are written with our own encoders, metadata with exiv2's API.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <wx/filefn.h>

#include "formats/metadata_testutil.h"

namespace {

// Drives the built magnora-cli through sh with stdout and stderr redirected to files, or through
// forkpty when it must see a terminal. Each result is checked by decoding the output with the
// library's own decoders and by reading metadata with exiv2. CliTest's SetUp writes a 40 x 30 PNG
// at 254 dpi with a light top, a dark bottom and a dark top-left quarter, so Brightness over
// rectangles can confirm size, rotation, mirroring and row order. Resize puts the input first and
// -o with --force last, and decodes the output only when the expected status is 0.
const std::string kCli = std::string(MAGNORA_BUILD_DIR) + "/magnora-cli";

struct CliRun {
  int status = -1;
  std::string out, err;
};

// Single-quotes the text for sh and closes the quote around each embedded quote, so the shell
// passes every byte unchanged: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Copies the whole file into a string; a missing file gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the tool with stdout and stderr captured in files (so stderr is not a terminal).
CliRun RunCli(const std::vector<std::string>& args) {
  std::string command = Quote(kCli);
  for (const std::string& a : args) command += " " + Quote(a);
  // Every run reuses the same two capture files, and the redirections truncate them, so a run's
  // text holds only until the next RunCli.
  const std::string out = TempPath("cli.out"), err = TempPath("cli.err");
  command += " >" + Quote(out) + " 2>" + Quote(err);
  CliRun run;
  // std::system returns sh's wait status; when the tool cannot be started, sh exits with 127 and
  // that value is reported, while a death by a signal becomes -1.
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadText(out);
  run.err = ReadText(err);
  return run;
}

// Runs the tool with stderr on a pseudo-terminal; answers what it wrote there.
std::string RunCliOnTerminal(const std::vector<std::string>& args, int& status) {
  int master = -1;
  // forkpty makes the pty the child's controlling terminal and its stdin, stdout and stderr.
  // Pointing stdout at /dev/null afterwards leaves only stderr on the master.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(kCli.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kCli.c_str(), argv.data());
    _exit(127);
  }
  std::string text;
  char buffer[4096];
  // Reads until end of file or error; on Linux a read of the master fails with EIO once every
  // slave descriptor is closed, so n <= 0 ends the loop when the child exits.
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  int raw = 0;
  // Reaped only after the output is drained, so a child blocked on a full pty cannot deadlock the
  // wait.
  waitpid(pid, &raw, 0);
  close(master);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return text;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool Exists(const std::string& path) {
  return wxFileExists(wxString::FromUTF8(path.c_str()));
}

// The header and metadata of a file (level 2).
ImageInfo ReadInfo(const std::string& path) {
  ImageInfo info;
  wxDuzFileSys fs;
  // A failed open is reported, and an empty info is returned, so the caller's comparisons fail
  // rather than using a null file.
  DuzFile* file = fs.OpenRead(path.c_str());
  EXPECT_NE(file, nullptr) << path;
  if (!file) return info;
  EXPECT_TRUE(ReadImageInfo(file, info, 2, "")) << path;
  CloseFile(file);
  return info;
}

// A picture of 8-bit BGR pixels (type 20) from a function of the position.
template <class F>
std::vector<Bytes> RgbRows(int width, int height, F color) {
  std::vector<Bytes> rows;
  for (int y = 0; y < height; ++y) {
    Bytes row;
    for (int x = 0; x < width; ++x) {
      const uint32_t c = color(x, y);
      // The lowest byte of the colour is stored first: 0x0A0B0C is written as 0C, 0B, 0A, and grey
      // values such as 0x404040 give three equal bytes.
      PutBytes(row, {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    }
    rows.push_back(row);
  }
  return rows;
}

// Average brightness of a rectangle of a decoded picture with 3- or 4-byte pixels.
double Brightness(const Decoded& d, int x0, int y0, int w, int h) {
  // Sums only the first three bytes of each pixel and steps by bpp, so a fourth byte is skipped.
  // The mean lies in 0 to 255; for a 2 x 1 rectangle of one black and one 240-grey pixel it is
  // 120. The rectangle must lie inside the decoded rows.
  const int bpp = d.info.GetPixelFormat().GetBytesPerPixel();
  double sum = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      for (int c = 0; c < 3; ++c) sum += d.rows[size_t(y)][size_t(x * bpp + c)];
  return sum / (3.0 * w * h);
}

class CliTest : public LibCodecTest {
protected:
  void SetUp() override {
    LibCodecTest::SetUp();
    ASSERT_TRUE(Exists(kCli)) << "build magnora-cli first";
    // A 40 x 30 picture at 254 dpi (10 dots per mm): top half light, bottom half dark, with
    // a dark left quarter in the light half.
    picture = TempPath("picture.png");
    ASSERT_TRUE(EncodeToFile(
        picture, "png", MakeInfo(40, 30, PixelFormat(uint64_t(PixelRgb24)), 254),
        RgbRows(40, 30, [](int x, int y) { return y < 15 ? (x < 10 ? 0x404040u : 0xF0F0F0u) : 0x101010u; }),
        PixelFormat(uint64_t(PixelRgb24))));
  }

  // Resizes the picture with the options into a fresh file; answers the decoded result.
  Decoded Resize(std::vector<std::string> options, const std::string& name, int expectStatus = 0,
                 const std::string& source = std::string()) {
    // With --force an output left by an earlier test is replaced; when a failure is expected, an
    // empty Decoded is returned and the file is not read.
    const std::string output = TempPath(name);
    options.insert(options.begin(), source.empty() ? picture : source);
    options.push_back("-o");
    options.push_back(output);
    options.push_back("--force");
    const CliRun run = RunCli(options);
    EXPECT_EQ(run.status, expectStatus) << run.err;
    return expectStatus == 0 ? DecodeFile(output) : Decoded();
  }

  std::string picture;
};

TEST_F(CliTest, JpegKeepsItsMetadataAndProfileWithTheNewSizeAndResolution) {
  const std::string photo = TempPath("photo.jpg");
  ImageInfo info = MakeInfo(80, 60, PixelFormat(uint64_t(PixelBgr24)), 72);
  const Bytes profile = ProfileFor(info.GetPixelFormat());
  info.SetIccProfile(profile.data(), uint32_t(profile.size()));
  ASSERT_TRUE(EncodeToFile(photo, "jpg", info, MakeRows(80, 60, info.GetPixelFormat()), info.GetPixelFormat()));
  WriteMetadataWithExiv2(photo, [](Exiv2::Image& image) {
    image.exifData()["Exif.Image.Make"] = "Magnora Test Camera";
    image.exifData()["Exif.Photo.PixelXDimension"] = uint32_t(80);
    image.exifData()["Exif.Photo.PixelYDimension"] = uint32_t(60);
    image.exifData()["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
    image.xmpData()["Xmp.dc.title"] = "Harbour at dawn";
    image.xmpData()["Xmp.exif.PixelXDimension"] = "80";
    image.iptcData()["Iptc.Application2.Caption"] = "Boats";
  });

  // 250% of 80 x 60 is 200 x 150; without -o the output is named photo-Resized.jpg beside the
  // input.
  const CliRun run = RunCli({photo, "--width", "250%", "--resolution", "300"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string output = TempPath("photo-Resized.jpg");
  const ImageInfo result = ReadInfo(output);
  EXPECT_EQ(result.width, 200u);
  EXPECT_EQ(result.height, 150u);
  EXPECT_DOUBLE_EQ(result.xRes, 300);
  ASSERT_EQ(result.GetIccProfileSize(), profile.size());
  // The ICC profile must come back byte for byte.
  EXPECT_TRUE(std::equal(profile.begin(), profile.end(), result.GetIccProfile()));

  const ExivRead meta = ReadMetadataWithExiv2(output);
  EXPECT_EQ(ExifText(meta.exif, "Exif.Image.Make"), "Magnora Test Camera");
  // The pixel dimensions in EXIF and XMP are rewritten to the new size, while the other tags pass
  // through unchanged.
  EXPECT_EQ(ExifText(meta.exif, "Exif.Photo.PixelXDimension"), "200");
  EXPECT_EQ(ExifText(meta.exif, "Exif.Photo.PixelYDimension"), "150");
  EXPECT_FLOAT_EQ(meta.exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"))->toFloat(), 300.0f);
  // exiv2 renders a language-alternative value with its lang qualifier, hence the prefix.
  EXPECT_EQ(XmpText(meta.xmp, "Xmp.dc.title"), "lang=\"x-default\" Harbour at dawn");
  EXPECT_EQ(XmpText(meta.xmp, "Xmp.exif.PixelXDimension"), "200");
  EXPECT_EQ(IptcText(meta.iptc, "Iptc.Application2.Caption"), "Boats");
  // stdout reports each written file with its new size.
  EXPECT_NE(run.out.find("photo-Resized.jpg (200 x 150)"), std::string::npos) << run.out;
}

// The chunks of a PNG file in order: type and data.
std::vector<std::pair<std::string, Bytes>> PngChunks(const Bytes& file) {
  // Walks the chunks after the 8-byte signature: a 4-byte big-endian length, the 4-byte type, the
  // data and a 4-byte CRC, so each chunk takes 12 + length bytes. A first chunk of length 13 puts
  // the next one at 8 + 12 + 13 = 33. A chunk that runs past the end stops the walk, and the CRCs
  // are not checked.
  std::vector<std::pair<std::string, Bytes>> chunks;
  for (size_t at = 8; at + 12 <= file.size();) {
    const size_t length =
        size_t(file[at]) << 24 | size_t(file[at + 1]) << 16 | size_t(file[at + 2]) << 8 | file[at + 3];
    if (at + 12 + length > file.size()) break;
    chunks.emplace_back(std::string(file.begin() + long(at + 4), file.begin() + long(at + 8)),
                        Bytes(file.begin() + long(at + 8), file.begin() + long(at + 8 + length)));
    at += 12 + length;
  }
  return chunks;
}

TEST_F(CliTest, PngKeepsExifAndXmpWithTheNewSize) {
  const std::string photo = TempPath("tagged.jpg");
  ImageInfo info = MakeInfo(80, 60, PixelFormat(uint64_t(PixelBgr24)), 72);
  ASSERT_TRUE(EncodeToFile(photo, "jpg", info, MakeRows(80, 60, info.GetPixelFormat()), info.GetPixelFormat()));
  WriteMetadataWithExiv2(photo, [](Exiv2::Image& image) {
    image.exifData()["Exif.Image.Make"] = "Magnora Test Camera";
    image.exifData()["Exif.Photo.PixelXDimension"] = uint32_t(80);
    image.exifData()["Exif.Photo.PixelYDimension"] = uint32_t(60);
    image.xmpData()["Xmp.dc.title"] = "Harbour at dawn";
    image.xmpData()["Xmp.exif.PixelXDimension"] = "80";
  });
  // The .png name makes the output a PNG although the input is a JPEG.
  const CliRun run = RunCli({photo, "--width", "250%", "--resolution", "300", "-o", TempPath("tagged.png")});
  ASSERT_EQ(run.status, 0) << run.err;

  // An eXIf chunk with the EXIF data and an iTXt chunk "XML:com.adobe.xmp", both before the
  // pixels, with the size and resolution fields of the output.
  const auto chunks = PngChunks(ReadWholeFile(TempPath("tagged.png")));
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  bool pixelsSeen = false, exifSeen = false, xmpSeen = false;
  for (const auto& chunk : chunks) {
    const Bytes& data = chunk.second;
    if (chunk.first == "IDAT") pixelsSeen = true;
    if (chunk.first == "eXIf") {
      EXPECT_FALSE(pixelsSeen);
      exifSeen = true;
      Exiv2::ExifParser::decode(exif, data.data(), uint32_t(data.size()));
    }
    const std::string keyword = "XML:com.adobe.xmp";
    // The size check guarantees the null after the keyword, the two flag bytes and the two
    // empty-string nulls before any of them is indexed.
    if (chunk.first == "iTXt" && data.size() > keyword.size() + 5 &&
        std::string(data.begin(), data.begin() + long(keyword.size())) == keyword) {
      EXPECT_FALSE(pixelsSeen);
      xmpSeen = true;
      // Keyword, 0, compression flag 0, method, empty language and translated keyword.
      size_t at = keyword.size() + 1;
      // Compression flag 0 means the XMP text is stored plain, so it can go to the parser as it
      // is.
      EXPECT_EQ(data[at], 0);
      at += 2;
      // Each find skips one null-terminated field: first the language tag, then the translated
      // keyword.
      at = size_t(std::find(data.begin() + long(at), data.end(), 0) - data.begin()) + 1;
      at = size_t(std::find(data.begin() + long(at), data.end(), 0) - data.begin()) + 1;
      Exiv2::XmpParser::decode(xmp, std::string(data.begin() + long(at), data.end()));
    }
  }
  ASSERT_TRUE(exifSeen);
  ASSERT_TRUE(xmpSeen);
  EXPECT_EQ(ExifText(exif, "Exif.Image.Make"), "Magnora Test Camera");
  EXPECT_EQ(ExifText(exif, "Exif.Photo.PixelXDimension"), "200");
  EXPECT_EQ(ExifText(exif, "Exif.Photo.PixelYDimension"), "150");
  EXPECT_FLOAT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"))->toFloat(), 300.0f);
  EXPECT_EQ(XmpText(xmp, "Xmp.dc.title"), "lang=\"x-default\" Harbour at dawn");
  EXPECT_EQ(XmpText(xmp, "Xmp.exif.PixelXDimension"), "200");
}

TEST_F(CliTest, EverySettingSwitchedOffIsItsNeutralValue) {
  // KEY=off gives the bytes of KEY=0 (nousm and aa: the switch off), which differ from the
  // preset's; the help says what every key does.
  const std::string texture = TempPath("texture-off.png");
  // The lambda captures seed by reference, so each pixel draws the next noise value and the
  // texture is the same on every run.
  uint32_t seed = 3;
  ASSERT_TRUE(EncodeToFile(texture, "png", MakeInfo(32, 24, PixelFormat(uint64_t(PixelRgb24))),
                           RgbRows(32, 24,
                                   [&seed](int x, int y) {
                                     seed = seed * 1103515245u + 12345u;
                                     const uint32_t v = uint32_t(x * 5 + y * 3) + (seed >> 16) % 50;
                                     // Pixels on the x == y diagonal have 0x10 ORed into each
                                     // channel, which marks a thin line in the texture.
                                     return (x == y ? 0x101010u : 0) | v | ((v / 2) << 8) | ((255 - v) << 16);
                                   }),
                           PixelFormat(uint64_t(PixelRgb24))));
  // Each key is paired with a method and preset whose own value for it is not neutral; otherwise
  // the run without --set would match the =off bytes and the EXPECT_NE would fail.
  const struct {
    const char* method;
    const char* preset;
    const char* key;
  } cases[] = {
      {"tessel", "Generic", "nousm"},     {"tessel", "Generic", "in"},           {"tessel", "Generic", "ra"},
      {"tessel", "Generic", "de"},        {"tessel", "Generic", "st"},           {"tessel", "Generic", "se"},
      {"tessel", "Text", "aa"},           {"tesselxl", "Photo - Soft", "nousm"}, {"tesselxl", "Photo - Soft", "in"},
      {"tesselxl", "Photo - Soft", "ra"}, {"tesselxl", "Generic", "sh"},         {"tesselxl", "Generic", "de"},
      {"tesselxl", "Generic", "eb"},      {"tesselxl", "Generic", "db"},
  };
  // The help text is read once and searched for every key.
  const std::string help = RunCli({"--help"}).out;
  int n = 0;
  for (const auto& c : cases) {
    // n gives every run of the lambda its own file name, and the file's bytes are returned so runs
    // can be compared exactly.
    auto run = [&](std::vector<std::string> extra) {
      std::vector<std::string> options = {"--method", c.method, "--preset", c.preset, "--width", "80"};
      options.insert(options.end(), extra.begin(), extra.end());
      const std::string name = "off" + std::to_string(n++) + ".png";
      EXPECT_TRUE(Resize(options, name, 0, texture).complete) << c.key;
      return ReadWholeFile(TempPath(name));
    };
    const Bytes off = run({"--set", std::string(c.key) + "=off"});
    EXPECT_EQ(off, run({"--set", std::string(c.key) + "=0"})) << c.method << " " << c.key;
    EXPECT_NE(off, run({})) << c.method << " " << c.key;
    // Help lists each key indented by four spaces and followed by a space; only the key's presence
    // is checked.
    EXPECT_NE(help.find("    " + std::string(c.key) + " "), std::string::npos) << c.key;
  }
}

TEST_F(CliTest, PngAlphaSurvives) {
  // Transparent left half, opaque right half.
  const std::string source = TempPath("alpha.png");
  std::vector<Bytes> rows;
  for (int y = 0; y < 20; ++y) {
    Bytes row;
    // 80, 120, 200 and then the alpha byte, 0 for x below 15 and 255 from 15 on.
    for (int x = 0; x < 30; ++x) PutBytes(row, {80, 120, 200, uint8_t(x < 15 ? 0 : 255)});
    rows.push_back(row);
  }
  ASSERT_TRUE(EncodeToFile(source, "png", MakeInfo(30, 20, PixelFormat(uint64_t(PixelArgb32))), rows,
                           PixelFormat(uint64_t(PixelArgb32))));
  const CliRun run = RunCli({source, "--width", "60", "-o", TempPath("alpha-out.png")});
  ASSERT_EQ(run.status, 0) << run.err;
  const Decoded d = DecodeFile(TempPath("alpha-out.png"), PixelFormat(uint64_t(PixelArgb32)));
  ASSERT_TRUE(d.complete);
  EXPECT_EQ(d.info.width, 60u);
  EXPECT_EQ(d.info.height, 40u);
  EXPECT_TRUE(d.info.GetPixelFormat().HasAlpha());
  // Rows 0, 20 and 39 span the doubled 60 x 40 result. The alpha byte is at offset 3 of each
  // 4-byte pixel; x 5 lies deep in the transparent half (0 to 29) and x 55 deep in the opaque
  // half. The limits 20 and 235 allow for filtering.
  for (int y : {0, 20, 39}) {
    EXPECT_LT(d.rows[size_t(y)][5 * 4 + 3], 20) << y;
    EXPECT_GT(d.rows[size_t(y)][55 * 4 + 3], 235) << y;
  }
}

TEST_F(CliTest, BmpOutputIsUpright) {
  const Decoded d = Resize({"--width", "80"}, "upright.bmp");
  ASSERT_TRUE(d.complete);
  EXPECT_EQ(d.info.width, 80u);
  EXPECT_EQ(d.info.height, 60u);
  // Rows 5 to 14 at x 40 to 69 lie in the light top half (rows 0 to 29 after doubling), right of
  // the dark quarter (x 0 to 19). A bottom-up file read in the wrong order would put the dark half
  // here.
  EXPECT_GT(Brightness(d, 40, 5, 30, 10), 200);
  // Rows 45 to 54 lie in the dark bottom half of the 80 x 60 result.
  EXPECT_LT(Brightness(d, 10, 45, 60, 10), 40);
}

TEST_F(CliTest, SixteenBitTiffIsReadAndWritten) {
  const std::string source = TempPath("deep.tif");
  const PixelFormat deep{uint64_t(PixelBgr48)};
  const std::vector<Bytes> rows = MakeRows(24, 16, deep);
  ASSERT_TRUE(EncodeToFile(source, "tif", MakeInfo(24, 16, deep), rows, deep));
  // With --format tif and no -o, the output is deep-Resized.tif beside the input.
  const CliRun run = RunCli({source, "--width", "48", "--format", "tif"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Decoded d = DecodeFile(TempPath("deep-Resized.tif"));
  ASSERT_TRUE(d.complete);
  EXPECT_EQ(d.info.GetPixelFormat().GetBitsPerSample(), 16);
  EXPECT_EQ(d.info.width, 48u);
  EXPECT_EQ(d.info.height, 32u);
  // The corners keep the source's colours (high bytes of the 16-bit samples).
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(d.rows[0][size_t(c * 2 + 1)], rows[0][size_t(c * 2 + 1)], 6) << c;
    // Pixel 47 of row 31 is the output's bottom-right corner and pixel 23 of row 15 the source's;
    // each pixel is 6 bytes for three 16-bit samples.
    EXPECT_NEAR(d.rows[31][size_t(47 * 6 + c * 2 + 1)], rows[15][size_t(23 * 6 + c * 2 + 1)], 6) << c;
  }
}

TEST_F(CliTest, UnreadableInputFailsAndTheOthersStillRun) {
  const std::string broken = TempPath("broken.jpg");
  WriteBytes(broken, Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  // The output folder does not exist yet: the tool makes it.
  const std::string folder = TempPath("several/deeper");
  const CliRun run = RunCli({broken, picture, "--output-dir", folder, "--quiet"});
  // Status 1 because one input failed, although the other was written.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("'" + broken + "' is not an image in a format this program knows."), std::string::npos)
      << run.err;
  EXPECT_FALSE(Exists(folder + "/broken-Resized.jpg"));
  EXPECT_TRUE(DecodeFile(folder + "/picture-Resized.png").complete);
  // --quiet leaves stdout empty even though an input succeeded.
  EXPECT_TRUE(run.out.empty());
}

TEST_F(CliTest, SizeOptions) {
  // The picture is 40 x 30 at 10 dots per mm. A width alone keeps the 4:3 ratio, so 150% gives 60
  // x 45 and 10mm gives 100 x 75. --resolution changes the dots per unit: 1in, 6pica or 72pt at
  // 300 dpi is 300 wide, and 2.54cm at 100 dpcm is 254 x 190.5, rounded to 191. A resolution of
  // 200% doubles the dot count for the same physical size. A crop applies before scaling, and 90
  // or 270 degrees swaps the sides.
  struct Case {
    std::vector<std::string> options;
    uint32_t width, height;
  } cases[] = {
      {{}, 40, 30},
      {{"--width", "80"}, 80, 60},
      {{"--width", "80px"}, 80, 60},
      {{"--height", "60"}, 80, 60},
      {{"--width", "50", "--height", "50"}, 50, 50},
      {{"--width", "150%"}, 60, 45},
      {{"--width", "200%", "--height", "100%"}, 80, 30},
      {{"--width", "10mm"}, 100, 75},
      {{"--width", "1cm", "--height", "2cm"}, 100, 200},
      {{"--width", "1in", "--resolution", "300"}, 300, 225},
      {{"--width", "6pica", "--resolution", "300dpi"}, 300, 225},
      {{"--width", "72pt", "--resolution", "300"}, 300, 225},
      {{"--width", "2.54cm", "--resolution", "100dpcm"}, 254, 191},
      {{"--resolution", "200%"}, 80, 60},
      {{"--crop", "10,5,20,10"}, 20, 10},
      {{"--crop", "10,5,20,10", "--width", "200%"}, 40, 20},
      {{"--rotate", "90"}, 30, 40},
      {{"--rotate", "270", "--width", "60"}, 60, 80},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case writes its own file; n has already been increased when a failure message prints
    // it.
    const Decoded d = Resize(c.options, "size" + std::to_string(n++) + ".png");
    ASSERT_TRUE(d.complete) << n;
    EXPECT_EQ(d.info.width, c.width) << n;
    EXPECT_EQ(d.info.height, c.height) << n;
  }
}

TEST_F(CliTest, OrientationOptionsTurnAndMirrorThePicture) {
  // The picture: light top with a dark top-left quarter, dark bottom.
  const Decoded right = Resize({"--rotate", "90"}, "r90.png");
  EXPECT_LT(Brightness(right, 0, 5, 10, 30), 40);    // the dark bottom is now on the left
  EXPECT_GT(Brightness(right, 20, 15, 8, 20), 200);  // the light top on the right
  EXPECT_LT(Brightness(right, 20, 2, 8, 6), 100);    // with the dark quarter at its top
  // After a half turn the dark half is on top and the dark quarter has moved to x 30 to 39, rows
  // 15 to 29.
  const Decoded half = Resize({"--rotate", "180"}, "r180.png");
  EXPECT_LT(Brightness(half, 0, 0, 40, 12), 40);
  EXPECT_LT(Brightness(half, 32, 18, 8, 10), 100);
  // A horizontal mirror moves the dark quarter to x 30 to 39 at the top, leaving the top left
  // light.
  const Decoded mirrored = Resize({"--flip", "h"}, "fh.png");
  EXPECT_LT(Brightness(mirrored, 32, 2, 8, 10), 100);
  EXPECT_GT(Brightness(mirrored, 2, 2, 8, 10), 200);
  // A vertical flip puts the dark half on top and the dark quarter at x 0 to 9 in rows 15 to 29,
  // with light to its right.
  const Decoded flipped = Resize({"--flip", "v"}, "fv.png");
  EXPECT_LT(Brightness(flipped, 0, 0, 40, 12), 40);
  EXPECT_LT(Brightness(flipped, 2, 18, 6, 10), 100);
  EXPECT_GT(Brightness(flipped, 20, 18, 18, 10), 200);
}

TEST_F(CliTest, MethodOptionsChangeTheResult) {
  // Fine noise over a gradient, so that detail, sharpening and smoothing all show.
  const std::string texture = TempPath("texture.png");
  uint32_t seed = 7;
  ASSERT_TRUE(EncodeToFile(texture, "png", MakeInfo(40, 30, PixelFormat(uint64_t(PixelRgb24))),
                           RgbRows(40, 30,
                                   [&seed](int x, int y) {
                                     seed = seed * 1103515245u + 12345u;
                                     const uint32_t v = uint32_t(x * 4 + y * 3) + (seed >> 16) % 40;
                                     return v | (v << 8) | ((255 - v) << 16);
                                   }),
                           PixelFormat(uint64_t(PixelRgb24))));
  auto run = [&](std::vector<std::string> options, const std::string& name) {
    options.push_back("--width");
    options.push_back("100");
    const Decoded d = Resize(options, name, 0, texture);
    EXPECT_TRUE(d.complete) << name;
    EXPECT_EQ(d.info.width, 100u) << name;
    return ReadWholeFile(TempPath(name));
  };
  const Bytes plain = run({}, "m-default.png");
  // Each variant changes one thing from the default and must change the output bytes.
  const std::vector<std::vector<std::string>> variants = {
      {"--method", "tesselxl"}, {"--reduce-noise"},     {"--preset", "Photo - Soft"},
      {"--set", "de=60"},       {"--set", "nousm=off"}, {"--set", "st=0", "--set", "se=100"},
  };
  int n = 0;
  for (const auto& options : variants)
    EXPECT_NE(run(options, "m" + std::to_string(n++) + ".png"), plain) << options[0] << " " << options[1];
  // Tessel XL options act on Tessel XL.
  const Bytes xl = run({"--method", "tesselxl", "--preset", "Text"}, "xl-text.png");
  // Setting sh=0 must change the Tessel XL Text result, so Tessel XL reads the key.
  EXPECT_NE(run({"--method", "tesselxl", "--preset", "Text", "--set", "sh=0"}, "xl-text-sh.png"), xl);
  // The default is the method's first listed preset, and runs are repeatable.
  EXPECT_EQ(run({"--preset", "Generic"}, "m-generic.png"), plain);
  EXPECT_EQ(run({"--method", "tesselxl", "--preset", "Generic"}, "xl-generic.png"),
            run({"--method", "tesselxl"}, "xl-default.png"));
}

TEST_F(CliTest, OutputNamesFormatsAndExistingFiles) {
  // The default name sits beside the input; --format changes the kind and the extension.
  CliRun run = RunCli({picture, "--width", "50", "--format", "bmp", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.empty() && run.err.empty());
  const Decoded bmp = DecodeFile(TempPath("picture-Resized.bmp"));
  ASSERT_TRUE(bmp.complete);
  EXPECT_EQ(bmp.info.width, 50u);

  // An existing output is refused without --force and left as it was.
  const std::string taken = TempPath("taken.png");
  WriteBytes(taken, Bytes{'o', 'l', 'd'});
  run = RunCli({picture, "-o", taken});
  EXPECT_EQ(run.status, 1);
  // Status 1 and the "already exists" message come before any write, so the three old bytes stay.
  EXPECT_NE(run.err.find("already exists"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(taken), (Bytes{'o', 'l', 'd'}));
  run = RunCli({picture, "-o", taken, "--force"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(DecodeFile(taken).complete);
  // The forced replacement leaves no .part file beside the output.
  EXPECT_FALSE(Exists(taken + ".part"));

  // --format with an explicit name writes that kind under that name.
  run = RunCli({picture, "-o", TempPath("named.png"), "--format", "tga", "--force"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(DecodeBytes(ReadWholeFile(TempPath("named.png")), "tga").complete);
}

TEST_F(CliTest, InformationOptions) {
  CliRun run = RunCli({"--help"});
  EXPECT_EQ(run.status, 0);
  // rfind from position 0 matches only when the text starts with the usage line.
  EXPECT_EQ(run.out.rfind("Usage: magnora-cli [options] INPUT...", 0), 0u) << run.out;
  run = RunCli({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "magnora-cli 4.0.2\n");
  run = RunCli({"--list-presets"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("tessel (Tessel):\n  Generic\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  Reduce noise/artifacts\n"), std::string::npos);
  run = RunCli({"--list-presets", "--method", "tessel"});
  // The preset seen in the full list is absent once the list is limited to tessel, so --method
  // filters the listing.
  EXPECT_EQ(run.out.find("Reduce noise/artifacts"), std::string::npos);
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndWriteNothing) {
  const std::string out = TempPath("never.png");
  // Each case is a bad command line: no input, an unknown option, a missing value, bad numbers or
  // units, a percentage mixed with pixels, an unsupported angle or flip, a short or zero-sized
  // crop, -o with two inputs or with --output-dir, an unknown method, preset or key, an
  // out-of-range or valueless --set, --reduce-noise with tessel, formats it refuses, and --force
  // with no input.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--bogus", picture},
      {"--width"},
      {picture, "--width", "abc"},
      {picture, "--width", "-5"},
      {picture, "--width", "10furlong"},
      {picture, "--resolution", "300mm"},
      {picture, "--width", "100", "--height", "50%"},
      {picture, "--rotate", "45"},
      {picture, "--flip", "x"},
      {picture, "--crop", "1,2,3"},
      {picture, "--crop", "0,0,0,5"},
      {picture, picture, "-o", out},
      {picture, "-o", out, "--output-dir", TestTempRoot()},
      {picture, "--method", "bicubic"},
      {picture, "--preset", "No Such Preset"},
      {picture, "--set", "zz=1"},
      {picture, "--set", "st=500"},
      {picture, "--set", "st"},
      {picture, "--reduce-noise", "--method", "tessel"},
      {picture, "--format", "gif"},
      {picture, "--format", "duzimage"},
      {"--force"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> withOutput = args;
    const CliRun run = RunCli(withOutput);
    std::string text;
    for (const auto& a : args) text += a + " ";
    // Exit status 2 sets usage errors apart from the 1 of a failed input.
    EXPECT_EQ(run.status, 2) << text << "\n" << run.err;
    EXPECT_FALSE(run.err.empty()) << text;
  }
  EXPECT_FALSE(Exists(out));
  // No case wrote its named output or the default-named one.
  EXPECT_FALSE(Exists(TempPath("picture-Resized.png")));
}

TEST_F(CliTest, ACropOutsideThePictureFailsThatInput) {
  // A crop that starts at 30,20 and is 20 x 20 ends at 50,40, beyond the 40 x 30 picture.
  const CliRun run = RunCli({picture, "--crop", "30,20,20,20", "-o", TempPath("outside.png")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("outside"), std::string::npos) << run.err;
  // The failed input produces no output file.
  EXPECT_FALSE(Exists(TempPath("outside.png")));
}

TEST_F(CliTest, ProgressGoesToATerminal) {
  int status = -1;
  const std::string text =
      RunCliOnTerminal({picture, "--width", "400", "-o", TempPath("progress.png"), "--force"}, status);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("100%"), std::string::npos) << text;
  EXPECT_NE(text.find(" left"), std::string::npos) << text;
  // The progress line names the input before its bracketed bar.
  EXPECT_NE(text.find("picture.png ["), std::string::npos) << text;
  // --quiet keeps the terminal clean.
  const std::string quiet =
      RunCliOnTerminal({picture, "--width", "400", "-o", TempPath("progress.png"), "--force", "--quiet"}, status);
  EXPECT_EQ(status, 0);
  // With --quiet nothing at all reaches the terminal, not even a newline.
  EXPECT_EQ(quiet, "");
}

}  // namespace
