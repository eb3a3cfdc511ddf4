// A byte string owned by the object, for machine text (UTF-8 file names, format names,
// extensions). Text shown to the user stays in the toolkit's wide strings. The length is the
// distance to the first zero byte; case rules touch only the ASCII letters A-Z and a-z.
#pragma once

#include <cstdint>

class string {
public:
  // An allocated empty string.
  string();
  // Copies the text; null text gives the empty string.
  string(const char* text);
  // Copies the first n bytes of text (fewer when the text ends before).
  string(const char* text, int64_t n);
  // Decimal form of the value, with a leading "-" for negatives.
  explicit string(int32_t value);
  string(const string& other);
  string(string&& other) noexcept;
  ~string();

  string& operator=(const string& other);
  string& operator=(string&& other) noexcept;
  string& operator=(const char* text);

  // Never null: the empty string answers "".
  const char* c_str() const { return m_data ? m_data : ""; }
  int64_t Length() const;
  bool IsEmpty() const { return !m_data || !m_data[0]; }
  int64_t GetCapacity() const { return m_capacity; }
  char operator[](int64_t index) const { return m_data[index]; }
  void Clear();

  // Null or empty text appends nothing.
  string& Append(const char* text);
  string& Append(const char* text, int64_t n);
  string& Append(const string& text) { return Append(text.c_str()); }
  string& AppendByte(char c);
  string& operator+=(const char* text) { return Append(text); }
  string& operator+=(const string& text) { return Append(text.c_str()); }
  string& operator+=(char c) { return AppendByte(c); }

  // -1, 0 or 1. Empty (or null) equals empty and sorts before anything else; otherwise bytes
  // compare as signed 8-bit values, so bytes of 128 and above sort before ASCII.
  static int Compare(const char* a, const char* b);
  // As Compare after mapping A-Z to a-z.
  static int CompareNoCase(const char* a, const char* b);
  int Compare(const string& other) const { return Compare(c_str(), other.c_str()); }
  int CompareNoCase(const string& other) const { return CompareNoCase(c_str(), other.c_str()); }

  // First position >= start (a negative start counts as 0) where text occurs, or -1.
  int64_t Find(const char* text, int64_t start = 0, bool caseSensitive = true) const;
  bool Contains(const char* text) const { return Find(text, 0, true) != -1; }
  // First position >= start holding c, or -1; searching for the zero byte answers the length.
  int64_t FindByte(char c, int64_t start = 0) const;

  // The first n bytes (n <= 0: empty; n >= length: all).
  string Left(int64_t n) const;
  // The last n bytes, with the same bounds.
  string Right(int64_t n) const;
  // n bytes from start; the count is cut at the end, a negative start shortens the count by its
  // amount and starts at 0, and a start at or beyond the end gives the empty string.
  string Mid(int64_t start, int64_t n) const;
  // When shorter than width, prefixes the fill text, cycled byte by byte, up to width bytes;
  // otherwise, when cut is set, keeps the last width bytes.
  string& PadLeft(const char* fill, int64_t width, bool cut);

  // Hexadecimal digits of value (at least one), upper or lower case.
  static string Hex(uint64_t value, bool upperCase);
  // Skips spaces and tabs, takes an optional sign, then decimal digits up to the first other
  // byte. Values beyond the 64-bit range saturate.
  static int64_t ParseInt(const char* text);
  int64_t ParseInt() const { return ParseInt(c_str()); }
  // A new string holding text followed by s.
  static string Concat(const char* text, const string& s);

private:
  // Makes room for a length of n bytes plus the zero byte, keeping the content.
  void Reserve(int64_t n);
  void Assign(const char* text, int64_t n);

  char* m_data = nullptr;
  int64_t m_capacity = 0;
};

bool operator==(const string& a, const string& b);
bool operator==(const string& a, const char* b);
bool operator==(const char* a, const string& b);
bool operator!=(const string& a, const string& b);
bool operator!=(const string& a, const char* b);
bool operator!=(const char* a, const string& b);
bool operator<(const string& a, const string& b);
string operator+(const string& a, const string& b);
string operator+(const string& a, const char* b);
string operator+(const char* a, const string& b);

// A value array of strings; grows in steps of 256 entries.
class StringArray {
public:
  StringArray() = default;
  StringArray(const StringArray& other);
  StringArray(StringArray&& other) noexcept;
  StringArray& operator=(const StringArray& other);
  StringArray& operator=(StringArray&& other) noexcept;
  ~StringArray();

  // Appends a copy of text and answers its index.
  int64_t Add(const char* text);
  int64_t Add(const string& text) { return Add(text.c_str()); }
  void RemoveAt(int64_t index);
  // Removes every entry, from the last one down.
  void Clear();
  // First index holding text (exact bytes), or -1.
  int64_t IndexOf(const char* text) const;

  int64_t GetCount() const { return m_count; }
  bool IsEmpty() const { return m_count == 0; }
  const string& Item(int64_t index) const { return m_items[index]; }
  string& Item(int64_t index) { return m_items[index]; }
  const string& operator[](int64_t index) const { return m_items[index]; }
  string& operator[](int64_t index) { return m_items[index]; }
  const string* begin() const { return m_items; }
  const string* end() const { return m_items + m_count; }

private:
  void Reserve(int64_t n);

  string* m_items = nullptr;
  int64_t m_count = 0;
  int64_t m_capacity = 0;
};
