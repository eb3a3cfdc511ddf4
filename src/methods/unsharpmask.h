// Unsharp masking and film-like grain (grain.h) for a method's output rows.
//
// UnsharpMaskPostProcess sits between a method and the destination accessor: the method hands
// it finished rows in order; it keeps a ring of the last 2r + 1 rows, filters each row with a
// Gaussian-based unsharp-mask kernel whose result is kept near the local 5 x 5 range, adds
// grain when asked, and writes the row to the accessor. Without sharpening it only adds grain
// (if any) and passes rows straight through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/pixelformat.h"
#include "util/geometry.h"
#include "util/simdlevel.h"

class ImageAccessor;
struct UnsharpTerm;

class UnsharpMaskPostProcess {
public:
  // Sentinel of lastRow before the first row.
  static constexpr int32_t kNoRow = -123456;
  // Settings beyond these mean nothing visible and would overflow the kernel arithmetic.
  static constexpr double kMaxRadius = 50;
  static constexpr double kMaxAmount = 100;

  explicit UnsharpMaskPostProcess(ImageAccessor* destination);
  UnsharpMaskPostProcess(const UnsharpMaskPostProcess&) = delete;
  UnsharpMaskPostProcess& operator=(const UnsharpMaskPostProcess&) = delete;
  virtual ~UnsharpMaskPostProcess();

  void SetRadius(double value) { radius = value; }
  void SetAmount(double value) { amount = value; }
  void SetGrain(double value) { grain = value; }

  // Prepares for the destination rectangle and the row format (8 or 16 bits per sample).
  // Sharpening is on when radius and amount are at least 0.01 and the rectangle has at least r
  // rows. False when the buffers cannot be had (nothing is written then).
  bool Init(const IntRect& rect, const PixelFormat& rowFormat);
  // Takes the next output row (absolute row number; rows strictly in order from the first row
  // the method produces). With sharpening, row a - r is written once row a has arrived, and the
  // last row flushes the remaining r rows. Answers false when a write to the accessor failed.
  bool WriteRow(int32_t row, int32_t count, const uint8_t* pixels);
  // The same for a row given as bytes: pixel i's sample slots (bytesPerPixel / (bitsPerSample /
  // 8) of them) are the first bytes at bytes + i x pixelBytes, each byte b standing for the
  // sample 257 b of a 16-bit row (and for itself in an 8-bit row). Writes exactly what WriteRow
  // writes for those samples; the symmetric byte filter then reads the bytes as they come, and
  // a 16-bit copy of a ring row is only made when a neighbouring row needs the general filter.
  bool WriteRowBytes(int32_t row, int32_t count, const uint8_t* bytes, int32_t pixelBytes);
  // Frees the ring, the kernel and the work buffers.
  void Release();

  // The row filter alone, for one output row: `ring` holds n padded rows (pad pixels of padding
  // on each side), `count` pixels of output. Kept public so that the fast paths can be checked
  // against the plain one. FilterRow takes the symmetric byte filter (AVX-512, AVX2 or portable, by
  // simdLevel) where it applies and the general vectorised one otherwise; FilterRowGeneral is the
  // latter alone.
  void FilterRow(const uint8_t* const* ring, int32_t count, uint8_t* out);
  void FilterRowGeneral(const uint8_t* const* ring, int32_t count, uint8_t* out);
  void FilterRowReference(const uint8_t* const* ring, int32_t count, uint8_t* out) const;

  double radius = 0;
  double amount = 0;
  double grain = 0;
  int32_t grainAmplitude = 0;
  ImageAccessor* dest;
  int32_t destX = 0;
  int32_t destY = 0;
  int32_t r = 0;             // kernel half-size
  int32_t n = 0;             // kernel size, 2r + 1
  uint8_t** rows = nullptr;  // n ring rows, then the output row (pointers in front of the rows)
  int32_t enabled = 0;
  int32_t bytesPerPixel = 0;
  int32_t channels = 0;
  int32_t bitsPerSample = 0;
  size_t rowBytes = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t lastRow = kNoRow;
  int32_t shift = 12;
  int32_t* kernel = nullptr;  // n x n weights scaled by 4096, summing to exactly 4096
  int32_t pad = 0;            // padding pixels on each side of a ring row: max(r, 2)
  int32_t alphaSlot = -1;     // the sample slot of alpha, or -1: sharpening passes it through
  // The instruction-set level of the row filter and the row packing, chosen by Init:
  // ActiveSimdLevel() (every level of util/simdlevel.h has its filter).
  SimdLevel simdLevel = SimdLevel::Portable;

private:
  bool Output(int32_t a, int32_t count, const uint8_t* pixels);
  // WriteRow (pixelBytes 0: `pixels` holds the samples) and WriteRowBytes.
  bool TakeRow(int32_t row, int32_t count, const uint8_t* pixels, int32_t pixelBytes);
  // Makes the ring's last row from an arriving row (see TakeRow).
  void StoreRingRow(int32_t count, const uint8_t* pixels, int32_t pixelBytes);
  // Gives the filtered row `out` the alpha samples of the ring's middle row, the row it was
  // filtered from.
  void KeepAlpha(int32_t count, uint8_t* out) const;

  // The symmetric byte filter for `count` output pixels; false when it does not apply to these
  // rows (16-bit samples that do not repeat their byte). With byteRing, `ring` holds the bytes
  // of 16-bit rows (byteRows).
  bool FilterRowBytes(const uint8_t* const* ring, int32_t count, uint8_t* out, bool byteRing);
  // Filters the ring's middle row into `out`, from the byte ring when every row in it repeats
  // its bytes.
  void FilterOwnRing(int32_t count, uint8_t* out);
  // Builds the distinct weights of the symmetric filter; leaves termCount 0 when the kernel is
  // not symmetric or a weight does not fit 16 bits.
  bool BuildTerms();

  int32_t samplesPerPixel = 0;   // sample slots per pixel, padding included
  bool wideAccumulator = false;  // the kernel sum could overflow 32 bits
  void* scratch = nullptr;       // accumulators and the vertical minimum and maximum
  UnsharpTerm* terms = nullptr;  // distinct weights of the symmetric filter
  int32_t termCount = 0;
  int32_t* pairWeights = nullptr;  // two terms' weights in one word, for the vector filters
  size_t blockSamples = 0;         // output samples per block of the symmetric filter
  // 16-bit rows only: the ring's rows as bytes (in the ring's order), whether each row
  // repeats its bytes (its bytes stand for it), and whether its 16-bit row in `rows` is filled
  // (rows standing as bytes get it only when the general filter needs it); null without the
  // symmetric filter, and then every row of `rows` is filled.
  uint8_t** byteRows = nullptr;
  uint8_t* byteRowOk = nullptr;
  uint8_t* wideRowOk = nullptr;
  void* byteScratch = nullptr;  // V arrays, range and sums of one block
};
