/*
 * Keeps a malloc'd array of pointer slots that grows in 256-slot steps, and sends every release
 * through the virtual DeleteElement so that a subclass decides what removal destroys. RemoveAt,
 * DeleteItem and DeleteAll release elements, while RemoveItem and RemoveAll only drop pointers.
 * Move reorders without releasing.
 */
#include "util/ptrlist.h"

#include <cstring>
#include <utility>

namespace {
const int64_t kSlotStep = 256;
}

PtrList::PtrList(PtrList&& other) noexcept
    : m_count(other.m_count), m_items(other.m_items), m_capacity(other.m_capacity) {
  other.m_count = 0;
  other.m_items = nullptr;
  other.m_capacity = 0;
}

PtrList& PtrList::operator=(PtrList&& other) noexcept {
  if (this != &other) {
    // Swapping hands this list's old array to other, whose destructor then frees it.
    std::swap(m_count, other.m_count);
    std::swap(m_items, other.m_items);
    std::swap(m_capacity, other.m_capacity);
  }
  return *this;
}

PtrList::~PtrList() {
  std::free(m_items);
}

void PtrList::DeleteElement(void*) {}

void PtrList::Reserve(int64_t n) {
  if (m_capacity >= n) return;
  // Rounds n up to a multiple of the step: n = 257 gives 512 slots.
  int64_t capacity = (n + kSlotStep - 1) / kSlotStep * kSlotStep;
  void** items = static_cast<void**>(std::malloc(size_t(capacity) * sizeof(void*)));
  if (!items) std::abort();  // out of memory: nothing sensible can continue
  if (m_count) std::memcpy(items, m_items, size_t(m_count) * sizeof(void*));
  std::free(m_items);
  m_items = items;
  m_capacity = capacity;
}

int64_t PtrList::Add(void* item) {
  if (m_count == m_capacity) Reserve(m_count + 1);
  m_items[m_count++] = item;
  return m_count;
}

void PtrList::InsertAt(int64_t index, void* item) {
  if (index < 0) index = 0;
  if (index > m_count) index = m_count;
  if (m_count == m_capacity) Reserve(m_count + 1);
  std::memmove(m_items + index + 1, m_items + index, size_t(m_count - index) * sizeof(void*));
  m_items[index] = item;
  ++m_count;
}

void PtrList::RemoveAt(int64_t index) {
  if (index < 0 || index >= m_count) return;
  void* item = m_items[index];
  DeleteElement(item);
  std::memmove(m_items + index, m_items + index + 1, size_t(m_count - index - 1) * sizeof(void*));
  --m_count;
}

void PtrList::Move(int64_t from, int64_t to) {
  if (from < 0 || from >= m_count) return;
  void* item = m_items[from];
  std::memmove(m_items + from, m_items + from + 1, size_t(m_count - from - 1) * sizeof(void*));
  --m_count;
  // The target index counts in the shortened list, so a `to` past the end appends: with 5 items,
  // Move(1, 9) puts the item last.
  InsertAt(to < m_count ? to : m_count, item);
}

int64_t PtrList::IndexOf(const void* item, int64_t start) const {
  for (int64_t i = start < 0 ? 0 : start; i < m_count; ++i)
    if (m_items[i] == item) return i;
  return -1;
}

void PtrList::RemoveItem(const void* item) {
  int64_t kept = 0;
  for (int64_t i = 0; i < m_count; ++i)
    if (m_items[i] != item) m_items[kept++] = m_items[i];
  m_count = kept;
}

// Every copy of the pointer leaves the list before the single DeleteElement, so a pointer stored
// twice is released once.
void PtrList::DeleteItem(void* item) {
  RemoveItem(item);
  DeleteElement(item);
}

void PtrList::DeleteAll() {
  while (m_count > 0) DeleteItem(m_items[0]);
}
