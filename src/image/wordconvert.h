// Pixel runs between two layouts described by format words: sample re-sizing, re-formatting
// between interleaved layouts, and Lab to RGB through Little CMS. Callers hold globalLcmsLock
// (ConvertPixels does).
#pragma once

#include <cstdint>

// Converts count pixels. srcExtrasArePadding marks a source whose extra channel is a padding
// byte (types 21 and 26), which is not copied as alpha. Answers false when the layouts cannot be
// handled (samples of 0 or more than 4 bytes, no colour transform could be made).
bool ConvertWordPixels(uint64_t srcWord, const void* src, uint64_t dstWord, void* dst, int count,
                       bool srcExtrasArePadding = false);

// The plain path through 16-bit channel values that the re-formatting fast path must match byte
// for byte (for tests and benchmarks). Same answers as ConvertWordPixels; takes no lock.
bool ReformatWordPixelsReference(uint64_t srcWord, const void* src, uint64_t dstWord, void* dst, int count,
                                 bool srcExtrasArePadding = false);
