// Positional formatter. A placeholder is "%", an optional decimal index (none means 0), an
// optional ":" with a spec of digits, "+" and ".", and a conversion letter (either case):
//   c  one character      f  a number (see FormatNumber)     h  unsigned, upper-case hex
//   i  decimal integer    s  zero-terminated text
// "%%" is a literal "%". Arguments are matched to indexes 0, 1, 2, ... in order; an index may
// appear several times, and an index that occurs nowhere but below a higher one still takes
// an (integer) argument. "h" zero-pads to the width given by its spec. Anything else after "%"
// is copied as it stands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/duzstring.h"

// One argument of Format, tagged with its kind so that no argument is read as another type.
struct FormatArg {
  enum Kind { kInt, kUnsigned, kDouble, kText, kChar };
  Kind kind;
  union {
    int64_t i;
    uint64_t u;
    double d;
    const char* s;
    char c;
  };

  FormatArg(int v) : kind(kInt), i(v) {}
  FormatArg(long v) : kind(kInt), i(v) {}
  FormatArg(long long v) : kind(kInt), i(v) {}
  FormatArg(short v) : kind(kInt), i(v) {}
  FormatArg(unsigned v) : kind(kUnsigned), u(v) {}
  FormatArg(unsigned long v) : kind(kUnsigned), u(v) {}
  FormatArg(unsigned long long v) : kind(kUnsigned), u(v) {}
  FormatArg(unsigned short v) : kind(kUnsigned), u(v) {}
  FormatArg(unsigned char v) : kind(kUnsigned), u(v) {}
  FormatArg(signed char v) : kind(kInt), i(v) {}
  FormatArg(bool v) : kind(kInt), i(v ? 1 : 0) {}
  FormatArg(double v) : kind(kDouble), d(v) {}
  FormatArg(float v) : kind(kDouble), d(v) {}
  FormatArg(char v) : kind(kChar), c(v) {}
  FormatArg(const char* v) : kind(kText), s(v) {}
  FormatArg(const string& v) : kind(kText), s(v.c_str()) {}
};

// The formatter itself over an argument array; a missing argument formats as empty text.
string FormatArgs(const char* format, const FormatArg* args, size_t count);

template <class... Args>
string Format(const char* format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  return FormatArgs(format, list, sizeof...(Args));
}

// The "f" conversion: value formatted by spec, which is an optional sign mark ("+": "+" for
// values above 0, "++": for values at or above 0) and up to three one-digit fields I.m.M
// (minimum integer digits, default 1; minimum fraction digits, default 0; maximum fraction
// digits, default 5). A lone field after one or two points is the maximum; a first field with
// one more after the points gives the integer digits and the maximum.
string FormatNumber(double value, const char* spec);
