/*
 * Implements the heap-backed byte string and the array of strings. A string's block comes from
 * malloc in steps of 256 bytes and holds a terminating zero once allocated; Length scans to it, so
 * every edit puts that zero back. Assign and Append check whether the source lies inside the
 * object's own block before growing, since Reserve frees the old block. StringArray takes raw
 * storage from operator new in steps of 256 entries and constructs only the first m_count slots in
 * place.
 */
#include "util/duzstring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

const int64_t kByteStep = 256;
const int64_t kEntryStep = 256;

inline char FoldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

inline int64_t TextLength(const char* text) {
  return text ? int64_t(std::strlen(text)) : 0;
}

// Lexicographic order on bytes taken as signed values; a string that is a prefix of another
// sorts first (which also makes the empty string sort before everything else).
template <bool kFold>
int CompareBytes(const char* a, const char* b) {
  // Null reads as empty, so Compare(null, "") answers 0.
  if (!a) a = "";
  if (!b) b = "";
  for (;; ++a, ++b) {
    signed char ca = static_cast<signed char>(kFold ? FoldCase(*a) : *a);
    signed char cb = static_cast<signed char>(kFold ? FoldCase(*b) : *b);
    // A terminator on either side decides by length: "ab" against "abc" answers -1.
    if (!ca || !cb) return ca ? 1 : (cb ? -1 : 0);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
}

}  // namespace

string::string() {
  Reserve(0);
}

string::string(const char* text) {
  Assign(text, TextLength(text));
}

string::string(const char* text, int64_t n) {
  int64_t length = 0;
  if (text && n > 0) {
    // The copy stops at an embedded zero, so string("ab\0cd", 5) holds the two bytes "ab".
    const void* end = std::memchr(text, 0, size_t(n));
    length = end ? static_cast<const char*>(end) - text : n;
  }
  Assign(text, length);
}

string::string(int32_t value) {
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "%d", int(value));
  Assign(digits, n);
}

string::string(const string& other) {
  Assign(other.c_str(), other.Length());
}

// The moved-from string keeps no block; c_str answers "" for it and Reserve allocates anew on its
// next edit.
string::string(string&& other) noexcept : m_data(other.m_data), m_capacity(other.m_capacity) {
  other.m_data = nullptr;
  other.m_capacity = 0;
}

string::~string() {
  std::free(m_data);
}

string& string::operator=(const string& other) {
  if (this != &other) Assign(other.c_str(), other.Length());
  return *this;
}

string& string::operator=(string&& other) noexcept {
  if (this != &other) {
    std::swap(m_data, other.m_data);
    std::swap(m_capacity, other.m_capacity);
  }
  return *this;
}

string& string::operator=(const char* text) {
  Assign(text, TextLength(text));
  return *this;
}

int64_t string::Length() const {
  return TextLength(m_data);
}

void string::Clear() {
  if (m_data) m_data[0] = 0;
}

void string::Reserve(int64_t n) {
  if (m_data && m_capacity >= n + 1) return;
  // Always a multiple of 256 strictly above n: n = 255 gives 256, n = 256 gives 512, so the zero
  // byte fits.
  int64_t capacity = (n / kByteStep + 1) * kByteStep;
  char* block = static_cast<char*>(std::malloc(size_t(capacity)));
  if (!block) std::abort();  // out of memory: nothing sensible can continue
  if (m_data)
    std::memcpy(block, m_data, size_t(Length() + 1));
  else
    block[0] = 0;
  std::free(m_data);
  m_data = block;
  m_capacity = capacity;
}

void string::Assign(const char* text, int64_t n) {
  if (text && m_data && text >= m_data && text < m_data + m_capacity) {
    // The source lies inside our own block: take a copy first, as growing frees the block.
    string copy(text, n);
    std::swap(m_data, copy.m_data);
    std::swap(m_capacity, copy.m_capacity);
    return;
  }
  // Clearing first means a growing Reserve copies only an empty string, not the old content.
  Clear();
  Reserve(n);
  if (n > 0) std::memcpy(m_data, text, size_t(n));
  m_data[n] = 0;
}

string& string::Append(const char* text) {
  return Append(text, TextLength(text));
}

string& string::Append(const char* text, int64_t n) {
  if (!text || n <= 0) return *this;
  // The count is cut at the first zero in text, as Length would stop there anyway.
  const void* end = std::memchr(text, 0, size_t(n));
  if (end) n = static_cast<const char*>(end) - text;
  if (n == 0) return *this;
  int64_t length = Length();
  // Appending part of ourselves: remember the offset, the block may move while growing.
  bool inside = m_data && text >= m_data && text < m_data + m_capacity;
  int64_t offset = inside ? text - m_data : 0;
  Reserve(length + n);
  // The offset recomputes text inside the block Reserve may have moved; memmove then copies within
  // that one block.
  if (inside) text = m_data + offset;
  std::memmove(m_data + length, text, size_t(n));
  m_data[length + n] = 0;
  return *this;
}

string& string::AppendByte(char c) {
  // A zero byte would end the string where it already ends, so it is dropped.
  if (!c) return *this;
  int64_t length = Length();
  Reserve(length + 1);
  m_data[length] = c;
  m_data[length + 1] = 0;
  return *this;
}

int string::Compare(const char* a, const char* b) {
  return CompareBytes<false>(a, b);
}

int string::CompareNoCase(const char* a, const char* b) {
  return CompareBytes<true>(a, b);
}

int64_t string::Find(const char* text, int64_t start, bool caseSensitive) const {
  if (start < 0) start = 0;
  const char* hay = c_str();
  int64_t length = Length();
  int64_t n = TextLength(text);
  // Comparing n with length - start avoids overflowing start + n: length 5, start 3, n 3 answers
  // -1.
  if (start > length || n > length - start) return -1;
  if (n == 0) return start;
  if (caseSensitive) {
    const char* hit = std::strstr(hay + start, text);
    return hit ? hit - hay : -1;
  }
  // Tries each start in turn: "AbC" in "xxabc" matches at i = 2.
  for (int64_t i = start; i + n <= length; ++i) {
    int64_t j = 0;
    while (j < n && FoldCase(hay[i + j]) == FoldCase(text[j])) ++j;
    if (j == n) return i;
  }
  return -1;
}

int64_t string::FindByte(char c, int64_t start) const {
  int64_t length = Length();
  if (!c) return length;
  if (start < 0) start = 0;
  if (start >= length) return -1;
  const void* hit = std::memchr(c_str() + start, c, size_t(length - start));
  return hit ? static_cast<const char*>(hit) - c_str() : -1;
}

string string::Left(int64_t n) const {
  if (n <= 0) return string();
  return string(c_str(), n);
}

string string::Right(int64_t n) const {
  int64_t length = Length();
  if (n <= 0) return string();
  if (n >= length) return *this;
  // Length 5, n 2: the copy starts at index 3.
  return string(c_str() + length - n);
}

string string::Mid(int64_t start, int64_t n) const {
  if (start < 0) {
    // Start -2, n 5 becomes start 0, n 3: the bytes before 0 count against n.
    n += start;
    start = 0;
  }
  int64_t length = Length();
  if (n <= 0 || start >= length) return string();
  return string(c_str() + start, n);
}

string& string::PadLeft(const char* fill, int64_t width, bool cut) {
  int64_t length = Length();
  int64_t fillLength = TextLength(fill);
  if (length < width) {
    if (fillLength == 0) return *this;  // nothing to pad with
    string padded;
    padded.Reserve(width);
    int64_t pad = width - length;
    // Fill "ab", width 5 on "x" gives pad 4 and "ababx"; copying length + 1 bytes below carries
    // the zero.
    for (int64_t i = 0; i < pad; ++i) padded.m_data[i] = fill[i % fillLength];
    std::memcpy(padded.m_data + pad, c_str(), size_t(length + 1));
    *this = std::move(padded);
  } else if (cut) {
    *this = Right(width);
  }
  return *this;
}

string string::Hex(uint64_t value, bool upperCase) {
  const char* table = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[17];
  // Sixteen digits cover 64 bits; the do-while writes one digit for 0, so Hex(0x1F, false) is "1f"
  // and Hex(0) is "0".
  int pos = 16;
  digits[pos] = 0;
  do {
    digits[--pos] = table[value & 15];
    value >>= 4;
  } while (value);
  return string(digits + pos);
}

int64_t string::ParseInt(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  // Accumulate the magnitude unsigned and saturate at the 64-bit range.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    unsigned digit = unsigned(*text - '0');
    // The test holds exactly when value * 10 + digit would pass limit; once saturated, value stays
    // at limit.
    value = (value > (limit - digit) / 10) ? limit : value * 10 + digit;
  }
  if (!negative) return int64_t(value);
  // The magnitude 2^63 has no positive int64_t form, so it maps straight to INT64_MIN.
  return value == limit ? INT64_MIN : -int64_t(value);
}

string string::Concat(const char* text, const string& s) {
  string result(text);
  result.Append(s.c_str());
  return result;
}

// Through Compare, an empty string equals null text.
bool operator==(const string& a, const string& b) {
  return string::Compare(a.c_str(), b.c_str()) == 0;
}
bool operator==(const string& a, const char* b) {
  return string::Compare(a.c_str(), b) == 0;
}
bool operator==(const char* a, const string& b) {
  return string::Compare(a, b.c_str()) == 0;
}
bool operator!=(const string& a, const string& b) {
  return !(a == b);
}
bool operator!=(const string& a, const char* b) {
  return !(a == b);
}
bool operator!=(const char* a, const string& b) {
  return !(a == b);
}
bool operator<(const string& a, const string& b) {
  return string::Compare(a.c_str(), b.c_str()) < 0;
}
string operator+(const string& a, const string& b) {
  return string::Concat(a.c_str(), b);
}
string operator+(const string& a, const char* b) {
  return string(a).Append(b);
}
string operator+(const char* a, const string& b) {
  return string::Concat(a, b);
}

// ---------------------------------------------------------------------------------------------

StringArray::StringArray(const StringArray& other) {
  Reserve(other.m_count);
  for (int64_t i = 0; i < other.m_count; ++i) Add(other.m_items[i]);
}

StringArray::StringArray(StringArray&& other) noexcept
    : m_items(other.m_items), m_count(other.m_count), m_capacity(other.m_capacity) {
  other.m_items = nullptr;
  other.m_count = 0;
  other.m_capacity = 0;
}

StringArray& StringArray::operator=(const StringArray& other) {
  if (this != &other) {
    // The move swaps the copy in; the old entries leave with the copy's destructor.
    StringArray copy(other);
    *this = std::move(copy);
  }
  return *this;
}

StringArray& StringArray::operator=(StringArray&& other) noexcept {
  if (this != &other) {
    std::swap(m_items, other.m_items);
    std::swap(m_count, other.m_count);
    std::swap(m_capacity, other.m_capacity);
  }
  return *this;
}

StringArray::~StringArray() {
  Clear();
  ::operator delete(m_items);
}

void StringArray::Reserve(int64_t n) {
  if (m_capacity >= n) return;
  // Rounds up to a multiple of 256: n = 1 gives 256, n = 257 gives 512.
  int64_t capacity = (n + kEntryStep - 1) / kEntryStep * kEntryStep;
  string* items = static_cast<string*>(::operator new(size_t(capacity) * sizeof(string)));
  for (int64_t i = 0; i < m_count; ++i) {
    new (items + i) string(std::move(m_items[i]));
    m_items[i].~string();
  }
  ::operator delete(m_items);
  m_items = items;
  m_capacity = capacity;
}

int64_t StringArray::Add(const char* text) {
  if (m_count == m_capacity) {
    // The text may be one of our own entries, which move while growing.
    string copy(text);
    Reserve(m_count + 1);
    new (m_items + m_count) string(std::move(copy));
  } else {
    new (m_items + m_count) string(text);
  }
  return m_count++;
}

void StringArray::RemoveAt(int64_t index) {
  if (index < 0 || index >= m_count) return;
  // Move assignment swaps, so the removed entry moves to the last slot and is destroyed there.
  for (int64_t i = index; i + 1 < m_count; ++i) m_items[i] = std::move(m_items[i + 1]);
  m_items[--m_count].~string();
}

void StringArray::Clear() {
  while (m_count > 0) m_items[--m_count].~string();
}

int64_t StringArray::IndexOf(const char* text) const {
  for (int64_t i = 0; i < m_count; ++i)
    if (m_items[i] == text) return i;
  return -1;
}
