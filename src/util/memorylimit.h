// The memory budget for decoded source pixels. Before a source is decoded, its decoded size
// (plus what the format's decoder keeps of the whole picture) is compared with this limit, so
// that no file, however large it claims to be, can make the process allocate without bound.
#pragma once

#include <cstdint>
#include <string>

// The limit in bytes. Unless set, it is taken once from the environment variable
// MAGNORA_MEMORY_LIMIT, then from the application setting "MemoryLimit", and otherwise it is
// a quarter of the machine's physical memory (at least 256 MiB).
uint64_t GetMemoryLimit();
// Sets the limit for the rest of the process (magnora-cli's --memory-limit); 0 returns to the
// default above.
void SetMemoryLimit(uint64_t bytes);

// "1073741824", "512M", "2g", "64K": bytes with an optional K, M or G suffix (powers of 1024,
// either case). False for anything else, for 0 and for values beyond 2^63.
bool ParseMemorySize(const std::string& text, uint64_t& bytes);

// While a decoding runs, the memory left to the format's decoder for a copy of the whole
// picture (interlaced PNG, TIFF read through RGBA, TGA, GIF): the decoding sets it to the
// limit less the decoded pixels for its thread; outside one, the whole limit is left.
class DecodeBudgetScope {
public:
  explicit DecodeBudgetScope(uint64_t bytes);
  ~DecodeBudgetScope();
  DecodeBudgetScope(const DecodeBudgetScope&) = delete;
  DecodeBudgetScope& operator=(const DecodeBudgetScope&) = delete;

private:
  uint64_t m_previous;
  bool m_hadPrevious;
};
// Called by a decoder before it allocates bytes for the whole picture: false when they do not
// fit what is left, and the refused amount is remembered for DecodeBudgetExceeded.
bool FitsDecodeBudget(uint64_t bytes);
// The amount FitsDecodeBudget last refused on this thread, 0 when none; cleared by reading.
uint64_t DecodeBudgetExceeded();
