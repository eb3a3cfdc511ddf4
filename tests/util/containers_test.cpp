// Pointer lists, byte strings, string arrays, geometry and the memory fill/copy helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/duzstring.h"
#include "util/geometry.h"
#include "util/memops.h"
#include "util/ptrlist.h"

namespace {

// Counts destructions; destroyed through a base pointer to check DynList uses the virtual one.
struct Counted {
  // Keeps only the caller's counter pointer, so the counter has to outlive the object.
  explicit Counted(int* counter) : destroyed(counter) {}
  virtual ~Counted() { ++*destroyed; }
  int* destroyed;
};
// Deleting one of these bumps both counters: its own destructor adds to the derived one, then the
// base destructor adds to the shared one.
struct DerivedCounted : Counted {
  DerivedCounted(int* counter, int* derivedCounter) : Counted(counter), derived(derivedCounter) {}
  ~DerivedCounted() override { ++*derived; }
  int* derived;
};

// Copies the stored pointers out as integers so a whole list can be compared with a vector of
// small numbers.
std::vector<intptr_t> Contents(const PtrList& list) {
  std::vector<intptr_t> out;
  for (int64_t i = 0; i < list.GetCount(); ++i) out.push_back(reinterpret_cast<intptr_t>(list[i]));
  return out;
}

// Makes small integers into pointer values; the lists only store and compare them and never
// dereference them.
void* P(intptr_t v) {
  return reinterpret_cast<void*>(v);
}

}  // namespace

TEST(PtrList, RemoveAtDestroysOnlyInOwningList) {
  int destroyed = 0, derived = 0;
  DynList<Counted> owning;
  Counted* first = new Counted(&destroyed);
  owning.Add(first);
  owning.Add(new DerivedCounted(&destroyed, &derived));
  Counted* kept = new Counted(&destroyed);
  owning.Add(kept);
  // Deleting index 1 runs the derived destructor, and the later entries shift down, so kept moves
  // from index 2 to index 1.
  owning.RemoveAt(1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(derived, 1);  // the virtual destructor was used
  ASSERT_EQ(owning.GetCount(), 2);
  EXPECT_EQ(owning[1], kept);

  // The plain list does not own kept, so removing it leaves the destruction count at 1.
  PtrList plain;
  plain.Add(kept);
  plain.RemoveAt(0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(plain.GetCount(), 0);

  owning.RemoveAll();  // drops the pointers, destroys nothing, keeps the slots
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(owning.GetCount(), 0);
  EXPECT_EQ(owning.GetCapacity(), 256);
  // RemoveAll did not destroy first or kept, so the test frees both itself.
  delete first;
  delete kept;
}

TEST(PtrList, DeleteItemStoredTwiceDestroysOnce) {
  int destroyed = 0;
  DynList<Counted> list;
  Counted* a = new Counted(&destroyed);
  Counted* b = new Counted(&destroyed);
  list.Add(a);
  list.Add(b);
  // With a stored twice, the single DeleteItem call destroys it once and removes both of its
  // entries, leaving only b.
  list.Add(a);
  list.DeleteItem(a);
  EXPECT_EQ(destroyed, 1);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list[0], b);
  // DeleteAll releases each distinct pointer once, even when stored several times.
  list.Add(b);
  // The list now holds b, b and a new object; DeleteAll destroys two distinct objects, taking the
  // count from 1 to 3.
  list.Add(new Counted(&destroyed));
  list.DeleteAll();
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(PtrList, NestedListsAndRawBlocks) {
  int destroyed = 0;
  DynList<DynList<Counted>> outer;
  auto* inner = new DynList<Counted>;
  inner->Add(new Counted(&destroyed));
  outer.Add(inner);
  inner->DeleteAll();  // destroying an inner list frees its slots only
  // The inner list has already been emptied here, so deleting it through the outer list destroys
  // no more Counted objects.
  outer.DeleteAll();
  EXPECT_EQ(destroyed, 1);

  DynList<void*> blocks;  // releasing frees malloc'd blocks (checked under sanitizers)
  blocks.Add(std::malloc(16));
  blocks.Add(std::malloc(32));
  // The 16-byte block is released by the single removal and the 32-byte one by DeleteAll.
  blocks.RemoveAt(0);
  blocks.DeleteAll();
  EXPECT_EQ(blocks.GetCount(), 0);
}

TEST(PtrList, InsertMoveIndexOfAndGrowth) {
  PtrList list;
  list.Add(P(1));
  list.Add(P(2));
  list.Add(P(3));
  // A target index past the end moves the entry to the last slot: {1,2,3} becomes {2,3,1}.
  list.Move(0, 99);
  EXPECT_EQ(Contents(list), (std::vector<intptr_t>{2, 3, 1}));
  list.Move(2, 0);
  EXPECT_EQ(Contents(list), (std::vector<intptr_t>{1, 2, 3}));
  list.InsertAt(1, P(9));
  // Index 4 equals the count here, so this insert appends.
  list.InsertAt(4, P(8));
  EXPECT_EQ(Contents(list), (std::vector<intptr_t>{1, 9, 2, 3, 8}));
  list.Add(P(2));
  EXPECT_EQ(list.IndexOf(P(2)), 2);
  // The search starts at index 3 and skips the 2 at index 2, finding the appended one at index 5.
  EXPECT_EQ(list.IndexOf(P(2), 3), 5);
  EXPECT_EQ(list.IndexOf(P(7)), -1);
  // Both copies of P(2) go, not just the first.
  list.RemoveItem(P(2));
  EXPECT_EQ(Contents(list), (std::vector<intptr_t>{1, 9, 3, 8}));

  PtrList big;
  // Add returns the new count, so the i-th add returns i + 1.
  for (intptr_t i = 0; i < 300; ++i) EXPECT_EQ(big.Add(P(i)), i + 1);
  // The count of 300 is rounded up to a multiple of 256.
  EXPECT_EQ(big.GetCapacity(), 512);
  EXPECT_EQ(big[299], P(299));
  EXPECT_EQ(big[0], P(0));
  big.Reserve(513);
  // Reserving 513 rounds up to 768, and the existing entries survive the move.
  EXPECT_EQ(big.GetCapacity(), 768);
  EXPECT_EQ(big[299], P(299));
}

TEST(String, CompareTakesBytesAsSigned) {
  const string null(nullptr);
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"", nullptr, 0}, {"a", "", 1},         {"", "a", -1},     {"\xC3\xA9t\xC3\xA9", "a", -1},
      {"a", "\xC3", 1}, {"abc", "abd", -1},   {"abc", "abc", 0}, {"ab", "abc", -1},
      {"abc", "ab", 1}, {"\x80", "\xFF", -1}, {"Z", "a", -1},
  };
  for (const Case& c : cases) {
    // The second check swaps the arguments and expects the negated result, so Compare returns
    // exactly -1, 0 or 1.
    EXPECT_EQ(string::Compare(c.a, c.b), c.expected) << c.a << " / " << (c.b ? c.b : "null");
    EXPECT_EQ(string::Compare(c.b, c.a), -c.expected) << c.a << " / " << (c.b ? c.b : "null");
  }
  EXPECT_TRUE(string("") == null);
  EXPECT_TRUE(string("abc") != "abd");
  EXPECT_TRUE(string("\xC3") < string("a"));
  EXPECT_EQ(string::CompareNoCase("ABC", "abc"), 0);
  // With folding, 'z' sorts after 'a'; a plain compare puts 'Z' (90) before 'a' (97).
  EXPECT_EQ(string::CompareNoCase("Zeta", "alpha"), 1);          // plain compare would say -1
  // As signed bytes, 0x89 is -119 and 0xA9 is -87, so the first string is less.
  EXPECT_EQ(string::CompareNoCase("\xC3\x89", "\xC3\xA9"), -1);  // only ASCII letters fold
}

TEST(String, FindAndFindByte) {
  const string s("Hello, hello");
  EXPECT_EQ(s.Find("hello"), 7);
  EXPECT_EQ(s.Find("Hello", 1), -1);
  // The third argument false makes the search ignore case.
  EXPECT_EQ(s.Find("HELLO", 1, false), 7);
  // A negative start is clamped to 0.
  EXPECT_EQ(s.Find("hello", -5, false), 0);
  // Starting at 11 leaves one byte, too few for a two-byte needle.
  EXPECT_EQ(s.Find("lo", 11), -1);
  EXPECT_EQ(s.Find("hello, hello, hello"), -1);
  EXPECT_TRUE(s.Contains(", h"));
  EXPECT_FALSE(s.Contains("xyz"));
  EXPECT_EQ(s.FindByte('l'), 2);
  EXPECT_EQ(s.FindByte('l', 4), 9);
  EXPECT_EQ(s.FindByte('H', -3), 0);
  EXPECT_EQ(s.FindByte('z'), -1);
  EXPECT_EQ(s.FindByte('o', 100), -1);
  // The terminator counts as found, at the length.
  EXPECT_EQ(s.FindByte('\0'), 12);
}

TEST(String, LeftRightMid) {
  const string six("abcdef");
  struct Case {
    string got;
    const char* expected;
  } cases[] = {
      {six.Left(0), ""},
      {six.Left(-1), ""},
      {six.Left(2), "ab"},
      {six.Left(9), "abcdef"},
      {six.Right(0), ""},
      {six.Right(2), "ef"},
      {six.Right(6), "abcdef"},
      {six.Right(7), "abcdef"},
      {six.Mid(1, 3), "bcd"},
      {six.Mid(-2, 4), "ab"},
      {six.Mid(-4, 4), ""},
      {six.Mid(4, 10), "ef"},
      {six.Mid(2, 0), ""},
      {string("abc").Mid(5, 2), ""},
      {string("abc").Mid(3, 1), ""},
  };
  // Mid clips its window to the string: Mid(-2, 4) covers [-2, 2), which leaves [0, 2) = "ab", and
  // Mid(-4, 4) covers [-4, 0), which leaves nothing.
  for (const Case& c : cases) EXPECT_STREQ(c.got.c_str(), c.expected);
}

TEST(String, PadHexParseAndFromInt) {
  struct PadCase {
    const char* text;
    const char* fill;
    int width;
    bool cut;
    const char* expected;
  } pads[] = {
      {"7", "0", 3, false, "007"},     {"abc", "xy", 7, false, "xyxyabc"}, {"abcdef", "0", 3, false, "abcdef"},
      {"abcdef", "0", 3, true, "def"}, {"abc", "0", 3, true, "abc"},       {"abc", "", 6, false, "abc"},
  };
  for (const PadCase& c : pads) {
    string s(c.text);
    // The fill repeats on the left up to the width ("abc" to width 7 takes "xyxy"). With cut, a
    // longer text keeps its rightmost width bytes. An empty fill leaves the text as it is.
    EXPECT_STREQ(s.PadLeft(c.fill, c.width, c.cut).c_str(), c.expected) << c.text;
  }
  // Hex writes no leading zeros, but zero still gives one digit; the flag picks upper or lower
  // case.
  EXPECT_STREQ(string::Hex(0, true).c_str(), "0");
  EXPECT_STREQ(string::Hex(0xBEEF, true).c_str(), "BEEF");
  EXPECT_STREQ(string::Hex(0xBEEF, false).c_str(), "beef");
  EXPECT_STREQ(string::Hex(UINT64_MAX, true).c_str(), "FFFFFFFFFFFFFFFF");

  struct ParseCase {
    const char* text;
    int64_t expected;
  } parses[] = {
      {" \t-42x", -42},
      {"+17", 17},
      {"12 3", 12},
      {"abc", 0},
      {"", 0},
      {nullptr, 0},
      {"- 5", 0},
      {"99999999999999999999", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"\n5", 0},
  };
  // ParseInt skips spaces and tabs but not a newline, takes one sign directly before the digits
  // and stops at the first non-digit. Overflow saturates at INT64_MAX, and a null or empty text
  // gives 0.
  for (const ParseCase& c : parses) EXPECT_EQ(string::ParseInt(c.text), c.expected) << (c.text ? c.text : "null");

  EXPECT_STREQ(string(int32_t(-2147483647 - 1)).c_str(), "-2147483648");
  EXPECT_STREQ(string(int32_t(305)).c_str(), "305");
}

TEST(String, GrowthAppendAndSelfReference) {
  string s;
  // A new empty string already has 256 bytes of capacity.
  EXPECT_EQ(s.GetCapacity(), 256);
  EXPECT_EQ(s.Length(), 0);
  // Append returns the string, so calls chain; null and "" add nothing.
  s.Append(nullptr).Append("");
  EXPECT_TRUE(s.IsEmpty());
  std::string reference;
  for (int i = 0; i < 300; ++i) {
    s.AppendByte(char('a' + i % 26));
    reference += char('a' + i % 26);
  }
  EXPECT_EQ(s.GetCapacity(), 512);  // 300 rounded up to the next multiple of 256 above it
  EXPECT_EQ(reference, s.c_str());
  // Appending and assigning parts of itself must survive the block moving while it grows.
  s.Append(s.c_str() + 1);
  reference += reference.substr(1);
  EXPECT_EQ(reference, s.c_str());
  s = s.c_str() + 10;
  EXPECT_EQ(reference.substr(10), s.c_str());
  EXPECT_STREQ(string("abcdef", 3).c_str(), "abc");
  // The length limit also stops at the terminator, so asking for 10 bytes of "ab" gives "ab".
  EXPECT_STREQ(string("ab", 10).c_str(), "ab");
  EXPECT_STREQ(string::Concat("x-", string("y")).c_str(), "x-y");
  string moved(std::move(s));
  EXPECT_TRUE(s.IsEmpty());  // a moved-from string reads as empty
  EXPECT_STREQ(s.c_str(), "");
}

TEST(StringArray, AddRemoveCopy) {
  StringArray a;
  // Unlike PtrList::Add, this Add returns the new entry's index.
  for (int i = 0; i < 300; ++i) EXPECT_EQ(a.Add(string(int32_t(i))), i);
  EXPECT_STREQ(a[299].c_str(), "299");
  a.RemoveAt(0);
  EXPECT_EQ(a.GetCount(), 299);
  EXPECT_STREQ(a[0].c_str(), "1");
  EXPECT_STREQ(a[298].c_str(), "299");
  // After the removal, index 5 holds "6". Adding it makes the count 300, so the array may grow
  // while the argument still refers to one of its own entries.
  a.Add(a[5]);  // adding one of its own entries while it grows
  EXPECT_STREQ(a[299].c_str(), "6");
  EXPECT_EQ(a.IndexOf("42"), 41);
  StringArray copy(a);
  // The copy owns its own strings, so clearing the original leaves it at 300 entries.
  a.Clear();
  EXPECT_EQ(a.GetCount(), 0);
  EXPECT_EQ(copy.GetCount(), 300);
  EXPECT_STREQ(copy[100].c_str(), "101");
}

TEST(Geometry, IntersectInflateAndConversions) {
  struct Case {
    IntRect a, b, expected;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
      {{0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}},  // touching edges do not overlap
      {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
      {{-5, -5, 10, 10}, {0, 4, 20, 20}, {0, 4, 5, 1}},
      {{0, 0, 10, 10}, {0, 20, 10, 10}, {0, 0, 0, 0}},
      {{2147483600, 0, 100, 10}, {2147483610, 0, 10, 10}, {2147483610, 0, 10, 10}},
  };
  for (const Case& c : cases) {
    // Rects are x, y, width, height, and no overlap gives the all-zero rect; the swapped call
    // checks the order does not matter. In the last case the larger rect's right edge, 2147483700,
    // lies past the int32 range.
    EXPECT_TRUE(Intersect(c.a, c.b) == c.expected);
    EXPECT_TRUE(Intersect(c.b, c.a) == c.expected);
  }
  FloatRect f = Intersect(FloatRect(0, 0, 1.5f, 1.5f), FloatRect(1, 1, 2, 2));
  EXPECT_FLOAT_EQ(f.x, 1);
  EXPECT_FLOAT_EQ(f.width, 0.5f);
  FloatRect none = Intersect(FloatRect(0, 0, 1, 1), FloatRect(1, 0, 1, 1));
  EXPECT_EQ(none.width, 0);

  IntRect r(10, 20, 30, 40);
  Inflate(r, 1, 2, 3, 4);
  // The four amounts widen the left, top, right and bottom sides: x is 10-1, y is 20-2, width is
  // 30+1+3 and height is 40+2+4.
  EXPECT_TRUE(r == IntRect(9, 18, 34, 46));
  EXPECT_TRUE(r != IntRect(9, 18, 34, 47));

  // The conversion truncates toward zero, giving 2 and -2.
  IntPoint p = ToIntPoint(FloatPoint(2.9f, -2.9f));
  EXPECT_EQ(p.x, 2);
  EXPECT_EQ(p.y, -2);
  EXPECT_EQ(FloatRect().width, -1);
  EXPECT_EQ(DoubleRect().height, -1);
  // 1.5, 2.5 and 3.5 are exact in float, so the round trip through FloatRect keeps them.
  DoubleRect d = ToDoubleRect(ToFloatRect(DoubleRect(1.5, 2.5, 3.5, -1)));
  EXPECT_EQ(d.x, 1.5);
  EXPECT_EQ(d.width, 3.5);
  EXPECT_EQ(d.height, -1);
}

TEST(MemOps, FillsMatchBytewiseReference) {
  const uint64_t value = 0x1122334455667788ull;
  const size_t counts[] = {0, 1, 2, 3, 7, 33, 1000};
  struct Width {
    size_t bytes;
    void (*fill)(void*, uint64_t, size_t);
  } widths[] = {
      {1, [](void* d, uint64_t v, size_t n) { MemFill8(d, uint8_t(v), n); }},
      {2, [](void* d, uint64_t v, size_t n) { MemFill16(d, uint16_t(v), n); }},
      {3, [](void* d, uint64_t v, size_t n) { MemFill24(d, uint32_t(v), n); }},
      {4, [](void* d, uint64_t v, size_t n) { MemFill32(d, uint32_t(v), n); }},
      {6, [](void* d, uint64_t v, size_t n) { MemFill48(d, v, n); }},
      {8, [](void* d, uint64_t v, size_t n) { MemFill64(d, v, n); }},
  };
  // The low bytes of the value in memory order (this machine is little-endian, as are the
  // 16-bit samples the 48-bit form writes).
  unsigned char low[8];
  std::memcpy(low, &value, 8);
  for (const Width& w : widths) {
    for (size_t count : counts) {
      // One guard byte of 0xEE before the fill and two after it catch any write outside count *
      // bytes; a count of 0 must leave all guard bytes.
      std::vector<unsigned char> got(count * w.bytes + 3, 0xEE), expected(got);
      for (size_t i = 0; i < count * w.bytes; ++i) expected[1 + i] = low[i % w.bytes];
      w.fill(got.data() + 1, value, count);  // deliberately unaligned
      EXPECT_EQ(got, expected) << w.bytes << " bytes x " << count;
    }
  }
}

TEST(MemOps, CopyRowsWithStrides) {
  // Source: 4 rows of 6 bytes in a 10-byte stride; copy 5 bytes of each row.
  std::vector<unsigned char> src(40);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> dst(32, 0);
  // Arguments as used here: row bytes 5, rows 4, destination stride 8, source stride 10; bytes 5
  // to 7 of each destination row must stay zero.
  MemCopyRows(dst.data(), src.data(), 5, 4, 8, 10);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(dst[r * 8 + c], c < 5 ? src[r * 10 + c] : 0) << r << "," << c;

  // Negative destination stride flips the rows; equal strides copy the block in one piece.
  std::vector<unsigned char> flipped(20, 0);
  // Starting at offset 15 (row 3) and stepping -5 writes rows at 15, 10, 5 and 0.
  MemCopyRows(flipped.data() + 15, src.data(), 5, 4, -5, 10);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(flipped[(3 - r) * 5], src[r * 10]);
  std::vector<unsigned char> block(40, 0);
  // Row bytes equal both strides, so 40 contiguous bytes are copied.
  MemCopyRows(block.data(), src.data(), 10, 4, 10, 10);
  EXPECT_EQ(block, src);
}
