// Growable arrays of pointers: PtrList holds untyped pointers and never owns them; DynList<T>
// holds T pointers and destroys an element when it is removed by RemoveAt, DeleteItem or DeleteAll.
// Neither destructor destroys elements: an owner calls DeleteAll before dropping the list.
#pragma once

#include <cstdint>
#include <cstdlib>

class PtrList {
public:
  PtrList() = default;
  PtrList(const PtrList&) = delete;
  PtrList& operator=(const PtrList&) = delete;
  PtrList(PtrList&& other) noexcept;
  PtrList& operator=(PtrList&& other) noexcept;
  // Frees the slot array only.
  virtual ~PtrList();
  // Releases one element; a plain pointer list owns nothing, so this does nothing here.
  virtual void DeleteElement(void* item);

  // Makes room for n slots; capacity grows in steps of 256 slots.
  void Reserve(int64_t n);
  // Appends and answers the new count.
  int64_t Add(void* item);
  // Shifts the items from index on up by one and stores item at index (index <= count).
  void InsertAt(int64_t index, void* item);
  // Releases the item by DeleteElement, then closes the gap.
  void RemoveAt(int64_t index);
  // Takes the item out of position from and inserts it at min(to, count - 1).
  void Move(int64_t from, int64_t to);
  // First index >= start that holds the same pointer, or -1.
  int64_t IndexOf(const void* item, int64_t start = 0) const;
  // Removes every occurrence of the pointer without releasing it.
  void RemoveItem(const void* item);
  // RemoveItem, then DeleteElement once.
  void DeleteItem(void* item);
  // Releases every element (each distinct pointer once) and empties the list.
  void DeleteAll();
  // Empties the list, releasing nothing and keeping the slots.
  void RemoveAll() { m_count = 0; }

  int64_t GetCount() const { return m_count; }
  int64_t GetCapacity() const { return m_capacity; }
  bool IsEmpty() const { return m_count == 0; }
  void* Item(int64_t index) const { return m_items[index]; }
  void* operator[](int64_t index) const { return m_items[index]; }
  // The slot array itself (count entries), for bulk reads.
  void* const* Items() const { return m_items; }

protected:
  int64_t m_count = 0;
  void** m_items = nullptr;
  int64_t m_capacity = 0;
};

// Owning typed list: DeleteElement destroys the element with delete.
template <class T>
class DynList : public PtrList {
public:
  DynList() = default;
  DynList(DynList&&) noexcept = default;
  DynList& operator=(DynList&&) noexcept = default;

  void DeleteElement(void* item) override {
    static_assert(sizeof(T) > 0, "DynList element type must be complete where the list is used");
    delete static_cast<T*>(item);
  }

  int64_t Add(T* item) { return PtrList::Add(item); }
  void InsertAt(int64_t index, T* item) { PtrList::InsertAt(index, item); }
  int64_t IndexOf(const T* item, int64_t start = 0) const { return PtrList::IndexOf(item, start); }
  void RemoveItem(const T* item) { PtrList::RemoveItem(item); }
  void DeleteItem(T* item) { PtrList::DeleteItem(item); }

  T* Item(int64_t index) const { return static_cast<T*>(m_items[index]); }
  T* operator[](int64_t index) const { return static_cast<T*>(m_items[index]); }
  T* const* begin() const { return reinterpret_cast<T* const*>(m_items); }
  T* const* end() const { return reinterpret_cast<T* const*>(m_items) + m_count; }
};

// A list of raw memory blocks obtained from malloc; releasing an element frees the block.
template <>
class DynList<void*> : public PtrList {
public:
  DynList() = default;
  DynList(DynList&&) noexcept = default;
  DynList& operator=(DynList&&) noexcept = default;

  void DeleteElement(void* item) override { std::free(item); }

  void* const* begin() const { return m_items; }
  void* const* end() const { return m_items + m_count; }
};
