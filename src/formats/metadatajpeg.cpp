// Writing metadata into a JPEG file: only the markers before the first scan are rewritten, in a
// small stand-in given to exiv2, and the file is replaced by the new head plus its own scans.
#include "formats/metadata.h"

#include <exiv2/image.hpp>

#include <cstdio>
#include <cstring>
#include <vector>

#include "util/duzfile.h"
#include "util/replacefile.h"

// exiv2 0.27 hands images and I/O objects around as std::auto_ptr.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

JpegHeadState FindJpegScan(const uint8_t* bytes, size_t size, size_t& scanAt, size_t& scanEnd) {
  if (size < 2) return JpegHeadIncomplete;
  if (bytes[0] != 0xFF || bytes[1] != 0xD8) return JpegHeadInvalid;
  size_t at = 2;
  for (;;) {
    if (at + 4 > size) return JpegHeadIncomplete;
    const uint8_t marker = bytes[at + 1];
    // No scan before the end, or markers that a writer never puts before a scan.
    if (bytes[at] != 0xFF || marker == 0xD9 || marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7) ||
        marker == 0xFF)
      return JpegHeadInvalid;
    const size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
    if (length < 2) return JpegHeadInvalid;
    if (at + 2 + length > size) return JpegHeadIncomplete;
    if (marker == 0xDA) {
      scanAt = at;
      scanEnd = at + 2 + length;
      return JpegHeadFound;
    }
    at += 2 + length;
  }
}

namespace {

// The bytes of a JPEG file from its start through the segment of its first scan header, and
// where the scan marker starts. False for a file that does not start like a JPEG, damaged
// markers, or a head too large to be worth the detour.
bool ReadJpegHead(std::FILE* file, std::vector<uint8_t>& head, size_t& scanAt) {
  const size_t kMaxHead = size_t(16) << 20, kChunk = size_t(64) << 10;
  head.clear();
  size_t scanEnd = 0;
  while (head.size() < kMaxHead) {
    const size_t at = head.size();
    head.resize(at + kChunk);
    const size_t got = std::fread(head.data() + at, 1, kChunk, file);
    head.resize(at + got);
    const JpegHeadState state = FindJpegScan(head.data(), head.size(), scanAt, scanEnd);
    if (state == JpegHeadFound) {
      head.resize(scanEnd);
      return true;
    }
    if (state == JpegHeadInvalid || got < kChunk) return false;
  }
  return false;
}

}  // namespace

// exiv2 rewrites a JPEG file by copying all of it into memory, which for a large picture costs
// as much memory as the file is long. It changes only the markers before the first scan and
// copies everything from the scan marker on as it stands. So it is given a small stand-in: the
// markers through the first scan header, followed by an end-of-image marker. Its result with
// the stand-in's tail (the scan header and the end marker) taken off is the new head of the
// file; the file's own bytes from the scan marker on follow it unchanged.
bool kdExiv::RewriteJpegHead(const uint8_t* head, size_t size, size_t scanAt, std::vector<uint8_t>& newHead) const {
  if (!head || scanAt >= size) return false;
  try {
    std::vector<uint8_t> stub(head, head + size);
    stub.push_back(0xFF);
    stub.push_back(0xD9);
    const size_t tail = stub.size() - scanAt;
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(stub.data(), long(stub.size()));
    if (!image.get()) return false;
    WriteInto(*image);
    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0) return false;
    const long resultSize = io.size();
    Exiv2::DataBuf result = io.read(resultSize);
    io.close();
    // Anything but the stand-in's tail at the end means exiv2 did more than expected.
    if (result.size_ != resultSize || size_t(resultSize) < tail ||
        std::memcmp(result.pData_ + size_t(resultSize) - tail, stub.data() + scanAt, tail) != 0)
      return false;
    newHead.assign(result.pData_, result.pData_ + size_t(resultSize) - tail);
    return true;
  } catch (...) {
    return false;
  }
}

// The file with its new head is written beside it (exclusively, under a name of its own that
// fits the folder's name limit) and renamed over it once it is complete and on the disk.
// Anything unexpected answers false with the file unchanged.
bool kdExiv::WriteToJpegFile(const char* path) const {
  if (!path || !*path) return false;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  std::vector<uint8_t> stub, head;
  size_t scanAt = 0;
  if (!ReadJpegHead(file, stub, scanAt) || !RewriteJpegHead(stub.data(), stub.size(), scanAt, head)) {
    std::fclose(file);
    return false;
  }
  // The new file: the new head, then the old file from its scan marker on.
  FileReplacement replacement(path);
  DuzFile* out = replacement.CreateTemporary();
  bool ok = out && out->Write(head.data(), uint32_t(head.size())) == head.size() &&
            std::fseek(file, long(scanAt), SEEK_SET) == 0;
  std::vector<uint8_t> buffer(size_t(1) << 20);
  while (ok) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    if (got == 0) {
      ok = !std::ferror(file);
      break;
    }
    ok = out->Write(buffer.data(), uint32_t(got)) == got;
  }
  std::fclose(file);
  // Closing flushes the file to the disk; a failure there is kept for Commit, which then
  // removes the new file instead.
  CloseFile(out);
  if (ok && replacement.Commit()) return true;
  replacement.Discard();
  return false;
}
