// A file in memory that records how it is used, for tests of code layered over DuzFile. It can
// act as a file that lost its tail (its size still claims the old length but reads stop early)
// or as a failing one (reads answer the error count).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "util/duzfile.h"

struct SpyLog {
  struct Access {
    int64_t offset;
    uint32_t count;
  };
  std::vector<Access> reads;  // every Read call: where and how much was asked
  int maps = 0;
  int unmaps = 0;
  bool destroyed = false;
};

class SpyFile : public DuzFile {
public:
  SpyFile(std::vector<uint8_t> content, SpyLog* log, int32_t mode = FileModeReadWrite)
      : DuzFile(mode), data(std::move(content)), m_log(log) {}
  ~SpyFile() override { m_log->destroyed = true; }

  uint32_t Read(void* dest, uint32_t count) override {
    m_log->reads.push_back({pos, count});
    if (failReads) return 0xFFFFFFFFu;
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(data.size()), deliverLimit);
    const uint32_t n = static_cast<uint32_t>(std::clamp<int64_t>(end - pos, 0, count));
    if (n) std::memcpy(dest, data.data() + pos, n);
    pos += n;
    return n;
  }
  uint32_t Write(const void* src, uint32_t count) override {
    if (pos + count > static_cast<int64_t>(data.size())) data.resize(pos + count);
    std::memcpy(data.data() + pos, src, count);
    pos += count;
    return count;
  }
  int64_t Tell() override { return pos; }
  int64_t GetSize() override { return static_cast<int64_t>(data.size()); }
  int64_t Seek(int64_t offset, int origin) override {
    const int64_t base = origin == SeekCurrent ? pos : origin == SeekEnd ? GetSize() : 0;
    pos = std::clamp<int64_t>(base + offset, 0, GetSize());
    return pos;
  }
  const uint8_t* Map() override {
    ++m_log->maps;
    return data.data();
  }
  void Unmap() override { ++m_log->unmaps; }

  std::vector<uint8_t> data;
  int64_t pos = 0;
  int64_t deliverLimit = std::numeric_limits<int64_t>::max();
  bool failReads = false;

private:
  SpyLog* m_log;
};

// Bytes without a short period, so a read from the wrong offset never matches by chance.
inline std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed = 0x9E3779B9u) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}
