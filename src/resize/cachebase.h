// Bases of the source caches: a cache with a current index and a budget, and one slot of a row
// cache.
#pragma once

#include <cstdint>

struct LineRequest;

class Cache {
public:
  Cache() = default;
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  virtual ~Cache() = default;
  // Number of entries or slots.
  virtual uint32_t GetCount() const = 0;
  virtual uint32_t GetBudget() const { return m_budget; }

  uint32_t m_currentIndex = 0;
  uint32_t m_budget = 0;
};

class CacheInfo {
public:
  virtual ~CacheInfo() = default;
  virtual void Clear() = 0;
  // Narrows the request to the piece that must be read and records it; false when nothing must.
  virtual bool ClipRequest(LineRequest& request) = 0;
};
