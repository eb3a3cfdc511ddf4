/*
 * Computes a process-wide memory limit once, parses size text, and keeps a per-thread decode
 * budget. GetMemoryLimit fills the shared limit lazily; SetMemoryLimit replaces it, and 0 makes
 * the next GetMemoryLimit compute it again. A DecodeBudgetScope sets its thread's budget, which
 * FitsDecodeBudget checks, falling back to the whole limit outside any scope.
 */
#include "util/memorylimit.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>

#include "util/settings.h"

namespace {

// Zero means not yet computed.
std::atomic<uint64_t> g_limit{0};

uint64_t DefaultLimit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  const uint64_t kFloor = uint64_t(256) << 20;
  // When sysconf cannot tell, the limit is 1 GiB.
  if (pages <= 0 || pageSize <= 0) return uint64_t(1) << 30;
  // A quarter leaves room for the method's window, the output and the rest of the desktop.
  const uint64_t quarter = uint64_t(pages) * uint64_t(pageSize) / 4;
  return quarter < kFloor ? kFloor : quarter;
}

uint64_t InitialLimit() {
  uint64_t bytes = 0;
  if (const char* text = std::getenv("MAGNORA_MEMORY_LIMIT"))
    if (ParseMemorySize(text, bytes)) return bytes;
  wxString setting;
  if (ReadSetting(StoreApplication, "MemoryLimit", setting) && ParseMemorySize(std::string(setting.utf8_str()), bytes))
    return bytes;
  return DefaultLimit();
}

}  // namespace

uint64_t GetMemoryLimit() {
  uint64_t limit = g_limit.load();
  if (limit == 0) {
    limit = InitialLimit();
    uint64_t unset = 0;
    // If another thread stored first, the failed exchange loads its value into unset, so every
    // caller answers the same limit.
    if (!g_limit.compare_exchange_strong(unset, limit)) limit = unset;
  }
  return limit;
}

void SetMemoryLimit(uint64_t bytes) {
  g_limit.store(bytes);
}

bool ParseMemorySize(const std::string& text, uint64_t& bytes) {
  size_t i = 0;
  uint64_t value = 0;
  const uint64_t kMax = uint64_t(1) << 63;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + uint64_t(text[i] - '0');
    if (value > kMax) return false;
    ++i;
  }
  if (i == 0) return false;
  int shift = 0;
  if (i < text.size()) {
    switch (std::toupper(static_cast<unsigned char>(text[i]))) {
      case 'K':
        shift = 10;
        break;
      case 'M':
        shift = 20;
        break;
      case 'G':
        shift = 30;
        break;
      default:
        return false;
    }
    ++i;
  }
  // For "512M": value 512, shift 20, 512 is within 2^63 >> 20, so bytes becomes 536870912; any
  // text after the suffix fails.
  if (i != text.size() || value == 0 || value > (kMax >> shift)) return false;
  bytes = value << shift;
  return true;
}

namespace {
thread_local bool t_budgetSet = false;
thread_local uint64_t t_budget = 0;
thread_local uint64_t t_refused = 0;
}  // namespace

// Saving the previous budget lets nested scopes restore it on destruction; the refused amount
// starts at 0 for each scope.
DecodeBudgetScope::DecodeBudgetScope(uint64_t bytes) : m_previous(t_budget), m_hadPrevious(t_budgetSet) {
  t_budget = bytes;
  t_budgetSet = true;
  t_refused = 0;
}

DecodeBudgetScope::~DecodeBudgetScope() {
  t_budget = m_previous;
  t_budgetSet = m_hadPrevious;
}

bool FitsDecodeBudget(uint64_t bytes) {
  const uint64_t budget = t_budgetSet ? t_budget : GetMemoryLimit();
  if (bytes <= budget) return true;
  // Only the latest refusal is kept.
  t_refused = bytes;
  return false;
}

uint64_t DecodeBudgetExceeded() {
  const uint64_t refused = t_refused;
  t_refused = 0;
  return refused;
}
