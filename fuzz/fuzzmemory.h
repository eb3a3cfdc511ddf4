// The memory limit of the decoders while fuzzing.
#pragma once

#include <cstdint>

#include "util/memorylimit.h"

// By default the decoders may hold a quarter of the machine's memory, so a small file may ask
// for gigabytes and be right to; libFuzzer's RSS limit would take that for a finding. With a
// limit of 256 MiB every such file must be refused, and a decoder that still allocates far more
// than the limit is a real finding (fuzz/run.sh stops at 1 GiB in one allocation, 2 GiB in all).
inline void SetFuzzMemoryLimit() {
  SetMemoryLimit(uint64_t(256) << 20);
}
