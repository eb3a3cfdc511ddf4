#include "util/format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Upper bounds that keep hostile specs from asking for absurd amounts of text. Number fields
// are one digit; longer ones are capped at 9, which also keeps the rounding bias invisible.
const int kMaxDigitsField = 9;
const int64_t kMaxHexWidth = 1024;
const int64_t kMaxIndex = 9999;

inline bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

inline char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

struct Placeholder {
  size_t begin = 0, end = 0;  // byte range in the format text
  int64_t index = 0;
  const char* spec = "";
  size_t specLength = 0;
  char conversion = 0;  // lower-case c, f, h, i or s; 0 for "%%"
};

// Reads a placeholder starting at format[pos] == '%'. Answers false when the text there is not
// one, in which case the "%" is ordinary text.
bool ParsePlaceholder(const char* format, size_t pos, Placeholder& out) {
  size_t p = pos + 1;
  if (format[p] == '%') {
    out.begin = pos;
    out.end = p + 1;
    out.conversion = 0;
    return true;
  }
  int64_t index = 0;
  while (IsDigit(format[p])) {
    index = index * 10 + (format[p++] - '0');
    if (index > kMaxIndex) return false;
  }
  const char* spec = "";
  size_t specLength = 0;
  if (format[p] == ':') {
    spec = format + ++p;
    while (IsDigit(format[p]) || format[p] == '+' || format[p] == '.') ++p;
    specLength = size_t(format + p - spec);
  }
  char conversion = Lower(format[p]);
  if (!conversion || !std::strchr("cfhis", conversion)) return false;
  out.begin = pos;
  out.end = p + 1;
  out.index = index;
  out.spec = spec;
  out.specLength = specLength;
  out.conversion = conversion;
  return true;
}

int64_t ArgAsInt(const FormatArg& a) {
  switch (a.kind) {
    case FormatArg::kInt:
      return a.i;
    case FormatArg::kUnsigned:
      return int64_t(a.u);
    case FormatArg::kChar:
      return static_cast<unsigned char>(a.c);
    case FormatArg::kText:
      return string::ParseInt(a.s);
    case FormatArg::kDouble:
      if (!(a.d == a.d)) return 0;
      if (a.d >= 9.2e18) return INT64_MAX;
      if (a.d <= -9.2e18) return INT64_MIN;
      return int64_t(a.d);
  }
  return 0;
}

double ArgAsDouble(const FormatArg& a) {
  switch (a.kind) {
    case FormatArg::kInt:
      return double(a.i);
    case FormatArg::kUnsigned:
      return double(a.u);
    case FormatArg::kDouble:
      return a.d;
    case FormatArg::kText:
      return a.s ? std::strtod(a.s, nullptr) : 0.0;
    case FormatArg::kChar:
      return static_cast<unsigned char>(a.c);
  }
  return 0;
}

string Decimal(const FormatArg& a) {
  char digits[32];
  if (a.kind == FormatArg::kUnsigned)
    std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(a.u));
  else
    std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(ArgAsInt(a)));
  return string(digits);
}

// The text of one argument under a placeholder's conversion and spec.
string Convert(const FormatArg& a, const Placeholder& ph) {
  string spec(ph.spec, int64_t(ph.specLength));
  switch (ph.conversion) {
    case 'c': {
      char c = a.kind == FormatArg::kChar ? a.c : a.kind == FormatArg::kText ? (a.s ? a.s[0] : 0) : char(ArgAsInt(a));
      string text;
      text.AppendByte(c);
      return text;
    }
    case 'f':
      return FormatNumber(ArgAsDouble(a), spec.c_str());
    case 'h': {
      uint64_t value;
      if (a.kind == FormatArg::kUnsigned)
        value = a.u;
      else {
        int64_t v = ArgAsInt(a);
        // A negative 32-bit value shows as its 32-bit pattern, as an unsigned int would.
        value = (v < 0 && v >= INT32_MIN) ? uint64_t(uint32_t(int32_t(v))) : uint64_t(v);
      }
      string text = string::Hex(value, true);
      int64_t width = spec.ParseInt();
      if (width > kMaxHexWidth) width = kMaxHexWidth;
      return text.PadLeft("0", width, false);
    }
    case 'i':
      return Decimal(a);
    case 's':
      switch (a.kind) {
        case FormatArg::kText:
          return string(a.s);
        case FormatArg::kChar: {
          string text;
          return text.AppendByte(a.c);
        }
        case FormatArg::kDouble:
          return FormatNumber(a.d, "");
        default:
          return Decimal(a);
      }
  }
  return string();
}

// One-digit (or, tolerated, longer) field of a number spec, clamped to a sane range.
int ReadField(const char*& p, bool& present) {
  int value = 0;
  present = false;
  while (IsDigit(*p)) {
    present = true;
    value = value * 10 + (*p++ - '0');
    if (value > kMaxDigitsField) value = kMaxDigitsField;
  }
  return value;
}

}  // namespace

string FormatNumber(double value, const char* spec) {
  if (!spec) spec = "";
  // Sign mark: "+" shows a plus for values above zero, "++" also for zero.
  int plusMode = 0;
  while (*spec == '+') {
    if (plusMode < 2) ++plusMode;
    ++spec;
  }
  int field[3] = {0, 0, 0};
  bool present[3] = {false, false, false};
  const char* p = spec;
  for (int f = 0; f < 3; ++f) {
    field[f] = ReadField(p, present[f]);
    if (*p != '.') break;
    ++p;
  }
  int intDigits = 1, minFraction = 0, maxFraction = 5;
  if (present[0]) intDigits = field[0];
  if (present[1] && present[2]) {
    minFraction = field[1];
    maxFraction = field[2];
  } else if (present[1] || present[2]) {
    // A single field after the points is the maximum number of fraction digits.
    maxFraction = present[1] ? field[1] : field[2];
  }
  if (maxFraction < minFraction) maxFraction = minFraction;

  if (std::isnan(value)) return string("nan");
  if (std::isinf(value)) return string(value < 0 ? "-inf" : "inf");

  char buffer[400];  // the largest double has 309 integer digits
  bool negative;
  if (maxFraction == 0) {
    double rounded = std::round(value);  // half away from zero
    negative = rounded < 0;
    std::snprintf(buffer, sizeof buffer, "%.0f", std::fabs(rounded));
  } else {
    if (std::fabs(value) <= 1e-10)
      value = 0;
    else
      value += value > 0 ? 1e-10 : -1e-10;
    negative = value < 0;
    std::snprintf(buffer, sizeof buffer, "%.*f", maxFraction, std::fabs(value));
  }

  // Split into integer and fraction digits and shape both.
  const char* point = std::strchr(buffer, '.');
  string integer(buffer, point ? point - buffer : int64_t(std::strlen(buffer)));
  string fraction(point ? point + 1 : "");
  int64_t lead = 0;
  while (lead < integer.Length() - intDigits && integer[lead] == '0') ++lead;
  if (lead) integer = integer.Mid(lead, integer.Length());
  integer.PadLeft("0", intDigits, false);
  int64_t keep = fraction.Length();
  while (keep > minFraction && fraction[keep - 1] == '0') --keep;
  fraction = fraction.Left(keep);

  // A value that shows as zero is zero: no minus, and a plus only for "++".
  bool zero = std::strspn(buffer, "0.") == std::strlen(buffer);
  if (zero) negative = false;
  string result;
  if (plusMode == 2 ? !negative : (plusMode == 1 && !negative && !zero)) result += '+';
  if (negative) result += '-';
  result += integer;
  if (!fraction.IsEmpty()) {
    result += '.';
    result += fraction;
  }
  if (integer.IsEmpty() && fraction.IsEmpty()) result += '0';
  return result;
}

string FormatArgs(const char* format, const FormatArg* args, size_t count) {
  string out;
  if (!format) return out;
  // Scan the text once for placeholders; each index takes its conversion (and spec) from the
  // first placeholder that carries it.
  std::vector<Placeholder> placeholders;
  std::vector<int64_t> first;  // per index: position in placeholders, or -1
  for (size_t pos = 0; format[pos]; ++pos) {
    Placeholder ph;
    if (format[pos] != '%' || !ParsePlaceholder(format, pos, ph)) continue;
    if (ph.conversion) {
      if (size_t(ph.index) >= first.size()) first.resize(size_t(ph.index) + 1, -1);
      if (first[size_t(ph.index)] < 0) first[size_t(ph.index)] = int64_t(placeholders.size());
    }
    placeholders.push_back(ph);
    pos = ph.end - 1;
  }
  // Arguments go to indexes 0, 1, 2, ... in order; an index that occurs nowhere below a higher
  // one consumes its (integer) argument and shows nowhere.
  std::vector<string> texts(first.size());
  for (size_t index = 0; index < first.size() && index < count; ++index)
    if (first[index] >= 0) texts[index] = Convert(args[index], placeholders[size_t(first[index])]);

  size_t copied = 0;
  for (const Placeholder& ph : placeholders) {
    out.Append(format + copied, int64_t(ph.begin - copied));
    if (ph.conversion)
      out += texts[size_t(ph.index)];
    else
      out += '%';
    copied = ph.end;
  }
  out.Append(format + copied);
  return out;
}
