// One buffer of the resampling window: `rows` rows of rowBytes bytes, zero-filled at the start.
// The window moving down by d rows makes rows d ... d + kept - 1 its rows 0 ... kept - 1 without
// moving them where it can: in a block mapped twice (util/mirroredring.h) the rows' start just
// goes round; otherwise the start slides over spare rows below the rows, and only once those are
// used up are the kept rows moved to the allocation's start. Rows the window gains hold whatever
// the memory held, as the rows a moved window gains always did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/mirroredring.h"

class WindowBuffer {
public:
  // spareRows: the room to slide over when no mirrored block can be had (or `mirrored` is
  // false, which tests use to reach the sliding).
  void Allocate(size_t rowBytes, int rows, int spareRows, bool mirrored = true);
  uint8_t* data() { return m_base + m_start; }
  const uint8_t* data() const { return m_base + m_start; }
  bool empty() const { return m_base == nullptr; }
  // Rows d ... d + kept - 1 become rows 0 ... kept - 1 (0 < d, 0 < kept, d + kept = rows).
  void Slide(int d, int kept);
  // Whether the rows go round a mirrored block (for tests).
  bool Mirrored() const { return m_ring.data() != nullptr; }

private:
  MirroredRing m_ring;
  std::vector<uint8_t> m_bytes;  // without a mirrored block
  uint8_t* m_base = nullptr;
  size_t m_rowBytes = 0, m_rows = 0, m_start = 0;
};
