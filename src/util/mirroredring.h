// A block of memory mapped twice, back to back: byte i and byte i + Period() are the same byte.
// A window of bytes that moves through the block stays contiguous wherever it starts in the
// first copy, so a moving window never has to move its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

class MirroredRing {
public:
  MirroredRing() = default;
  MirroredRing(const MirroredRing&) = delete;
  MirroredRing& operator=(const MirroredRing&) = delete;
  ~MirroredRing() { Release(); }

  // A zero-filled block of at least `bytes` bytes (whole pages), mapped twice. False when the
  // system cannot give one; the block held before is released either way.
  bool Allocate(size_t bytes);
  void Release();
  // The first copy's start (null without a block); Period() further on, the second copy.
  uint8_t* data() const { return m_base; }
  size_t Period() const { return m_period; }

private:
  uint8_t* m_base = nullptr;
  size_t m_period = 0;
};
