// Malformed input: every prefix of small valid files, headers promising absurd sizes, and the
// inputs the fuzz targets found, all end in success or in one of the codecs' own messages, without
// a crash and without unbounded work.
#include <dirent.h>

#include <fstream>
#include <iterator>
#include <set>

#include "codectest.h"

namespace {

const std::set<std::string> kMessages = {"File truncated", "Unknown header", "Unknown image type", "File seek failure",
                                         "Unknown error"};

// Pictures larger than this are opened but their rows are not read.
const uint64_t kMaxReadBytes = 64u << 20;

FormatCodec* IdentifyCodecOf(Bytes bytes) {
  MemFile file(bytes.data(), int64_t(bytes.size()));
  return IdentifyCodec(&file);
}

// Decodes bytes identified by content and with each of the TGA, BMP and GIF decoders forced. A
// failure of one of these must name one of their messages (probing itself reports nothing); the
// library codecs that identification may pick instead only have to end without harm.
void ExpectCleanOutcome(const Bytes& bytes, const std::string& label) {
  Decoded identified = DecodeBytes(bytes, "", PixelFormat(), kMaxReadBytes);
  if (!identified.identified) {
    EXPECT_EQ(identified.message, "") << label;
  }
  const FormatCodec* codec = IdentifyCodecOf(bytes);
  const bool ours = codec && (codec == FindCodecByExtension("bmp") || codec == FindCodecByExtension("tga") ||
                              codec == FindCodecByExtension("gif"));
  std::vector<Decoded> outcomes = {DecodeBytes(bytes, "bmp", PixelFormat(), kMaxReadBytes),
                                   DecodeBytes(bytes, "tga", PixelFormat(), kMaxReadBytes),
                                   DecodeBytes(bytes, "gif", PixelFormat(), kMaxReadBytes)};
  if (ours) outcomes.push_back(identified);
  for (const Decoded& d : outcomes) {
    if (d.Failed()) {
      EXPECT_TRUE(kMessages.count(d.message)) << label << ": \"" << d.message << "\"";
    }
  }
}

// Small valid files of every codec and of their main decoding paths.
std::vector<std::pair<std::string, Bytes>> ValidFiles() {
  std::vector<std::pair<std::string, Bytes>> files;

  Bytes tga = TgaHeader(0, 0, 2, 0, 0, 0, 3, 2, 24, 0);
  for (int i = 0; i < 18; ++i) Put8(tga, i * 7);
  files.push_back({"tga 24-bit", tga});

  Bytes tgaRle = TgaHeader(5, 1, 9, 0, 3, 24, 4, 2, 8, 0x20);
  PutBytes(tgaRle, {1, 2, 3, 4, 5});
  PutBytes(tgaRle, {10, 11, 12, 20, 21, 22, 30, 31, 32});
  PutBytes(tgaRle, {0x83, 1, 0x01, 2, 0, 0x81, 1});
  files.push_back({"tga colour-mapped rle", tgaRle});

  Bytes bmp = BmpHeader(3, 2, 24, 0);
  for (int i = 0; i < 24; ++i) Put8(bmp, i);
  files.push_back({"bmp 24-bit", bmp});

  Bytes bmp8 = BmpHeader(2, -2, 8, 0, 2, 2);
  PutBytes(bmp8, {1, 2, 3, 0, 4, 5, 6, 0});
  PutBytes(bmp8, {0, 1, 0, 0, 1, 0, 0, 0});
  files.push_back({"bmp 8-bit palette", bmp8});

  Bytes rle = BmpHeader(4, 3, 8, 1, 4, 4);
  PutBytes(rle, {0, 0, 0, 0, 9, 9, 9, 0, 7, 7, 7, 0, 5, 5, 5, 0});
  PutBytes(rle, {2, 1, 0, 0, 0, 2, 1, 1, 0, 3, 1, 2, 3, 0, 0, 1});
  files.push_back({"bmp rle8", rle});

  Bytes bits16 = BmpHeader(2, 1, 16, 3, 0, 0, 12);
  for (uint32_t m : {0xF800u, 0x7E0u, 0x1Fu}) Put32(bits16, m);
  PutBytes(bits16, {1, 2, 3, 4});
  files.push_back({"bmp 565", bits16});

  const Bytes colors = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3};
  GifBuilder gif(4, 4, colors);
  gif.Comment("x").Control(1, 5).Image(2, 9, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1}, {}, true, 2);
  gif.Image(1, 1, {3}, colors, false, 2).Trailer();
  files.push_back({"gif interlaced animated", gif.bytes});
  return files;
}

TEST(MalformedTest, EveryPrefixOfAValidFileEndsCleanly) {
  ClearCodecs();
  RegisterAllCodecs();
  for (const auto& [name, bytes] : ValidFiles()) {
    ASSERT_TRUE(DecodeBytes(bytes).complete) << name << " must be valid as a whole";
    for (size_t n = 0; n < bytes.size(); ++n) {
      Bytes prefix(bytes.begin(), bytes.begin() + n);
      ExpectCleanOutcome(prefix, name + " cut at " + std::to_string(n));
      // The short files of a codec that needs all of its data must not open.
      if (name.rfind("tga", 0) == 0 || name.rfind("gif", 0) == 0) {
        Decoded d = DecodeBytes(prefix);
        EXPECT_FALSE(d.opened) << name << " cut at " << n;
      }
    }
  }
  ClearCodecs();
}

TEST(MalformedTest, AbsurdSizesInTinyFilesAreRefused) {
  ClearCodecs();
  RegisterAllCodecs();
  auto pad = [](Bytes b) {
    b.resize(100, 0x11);
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      {"tga raw", pad(TgaHeader(0, 0, 2, 0, 0, 0, 65535, 65535, 24, 0)), "File truncated"},
      {"tga rle", pad(TgaHeader(0, 0, 10, 0, 0, 0, 65535, 65535, 32, 0x28)), "File truncated"},
      {"tga colour map", pad(TgaHeader(0, 1, 1, 0, 65535, 32, 2, 2, 8, 0)), "File truncated"},
      {"bmp 24-bit", pad(BmpHeader(65535, 65535, 24, 0)), "File truncated"},
      {"bmp 32-bit widest", pad(BmpHeader(0x7FFFFFFF, -0x7FFFFFFF, 32, 0)), "File truncated"},
      {"bmp 1-bit", pad(BmpHeader(0x7FFFFFFF, 0x7FFFFFFF, 1, 0, 0, 2)), "File truncated"},
      {"bmp negative width", pad(BmpHeader(-5, 5, 24, 0)), "Unknown image type"},
      {"bmp lowest height", pad(BmpHeader(5, INT32_MIN, 24, 0)), "Unknown image type"},
      {"bmp rle8 without end", pad(BmpHeader(65535, 65535, 8, 1, 1, 0)), "File truncated"},
  };
  for (const Case& c : cases) {
    // The codec is named: headers that break the basic rules are not even identified.
    Decoded d = DecodeBytes(c.file, std::string(c.name).substr(0, 3).c_str(), PixelFormat(), kMaxReadBytes);
    EXPECT_FALSE(d.opened) << c.name;
    EXPECT_EQ(d.message, c.message) << c.name;
  }

  // A GIF whose image claims the largest size but holds a few bytes of data.
  GifBuilder gif(65535, 65535, {0, 0, 0, 255, 255, 255});
  gif.Image(65535, 65535, {0, 1, 1, 0}, {}, false, 2).Trailer();
  Decoded d = DecodeBytes(gif.bytes);
  EXPECT_FALSE(d.opened);
  EXPECT_EQ(d.message, "Unknown error");

  // An RLE8 stream that jumps far up and right and ends: only what it wrote is held, the rest
  // reads as 0.
  Bytes rle = BmpHeader(65535, 65535, 8, 1, 0, 256);
  for (int i = 0; i < 256; ++i) PutBytes(rle, {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  for (int i = 0; i < 20; ++i) PutBytes(rle, {0, 2, 255, 255});
  PutBytes(rle, {3, 42, 0, 1});
  MemFile file(rle.data(), int64_t(rle.size()));
  FormatDecoder* decoder = OpenDecoderForFile(&file);
  ASSERT_NE(decoder, nullptr);
  ASSERT_TRUE(OpenDecoder(decoder));
  Bytes pixels(65535);
  PixelRow row(65535, PixelFormat(PixelGray8), pixels.data());
  const int written = 65535 - 1 - 20 * 255;
  for (int y : {0, written - 1, written, written + 1, 65534}) {
    std::fill(pixels.begin(), pixels.end(), 0xEE);
    ASSERT_TRUE(decoder->ReadRow(y, row));
    Bytes expected(65535, 0);
    if (y == written) std::fill(expected.begin() + 20 * 255, expected.begin() + 20 * 255 + 3, 42);
    EXPECT_TRUE(pixels == expected) << y;
  }
  DeleteDecoder(decoder);
  ClearCodecs();
}

// Inputs kept from fuzzing any decoder: every one must end cleanly, through identification and
// each decoder.
TEST(MalformedTest, FuzzFindingsEndCleanly) {
  ClearCodecs();
  RegisterAllCodecs();
  const std::string folder = std::string(MAGNORA_TEST_DATA) + "/fuzz";
  DIR* dir = opendir(folder.c_str());
  ASSERT_NE(dir, nullptr) << folder;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name[0] == '.' || name == "README.md") continue;
    std::ifstream in(folder + "/" + name, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ExpectCleanOutcome(bytes, name);
    ++count;
  }
  closedir(dir);
  EXPECT_GT(count, 0);
  ClearCodecs();
}

// The fuzz targets start from these seeds: each must be a complete, valid picture of its format.
TEST(MalformedTest, FuzzSeedsAreValidPictures) {
  ClearCodecs();
  RegisterAllCodecs();
  int count = 0;
  for (const char* format : {"tga", "bmp", "gif"}) {
    const std::string folder = std::string(MAGNORA_TEST_DATA) + "/../../fuzz/seeds/" + format;
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr) << folder;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream in(folder + "/" + entry->d_name, std::ios::binary);
      Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Decoded d = DecodeBytes(bytes);
      EXPECT_TRUE(d.complete) << entry->d_name << ": " << d.message;
      EXPECT_EQ(FindCodecByExtension(format), d.identified ? IdentifyCodecOf(bytes) : nullptr) << entry->d_name;
      ++count;
    }
    closedir(dir);
  }
  EXPECT_GT(count, 0);
  ClearCodecs();
}

}  // namespace
