#include "methods/grain.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include "util/simdlevel.h"

namespace {

// splitmix64: small, fast and the same on every platform, unlike the standard distributions.
uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

struct GrainTableData {
  int32_t values[kGrainTableSize];
  GrainTableData() {
    uint64_t state = 0x4D61676E6F726131ull;  // fixed seed: every run draws the same grain
    for (int32_t& v : values) {
      // Rejection keeps the 8001 outcomes exactly equally likely.
      uint64_t x;
      do x = NextRandom(state) >> 32;
      while (x >= (uint64_t(1) << 32) - (uint64_t(1) << 32) % 8001);
      v = int32_t(x % 8001) - 4000;
    }
  }
};

// The noise values of `count` pixels from table entry `first` on (wrapping at the table's end).
// The products take 32 bits while they fit (amplitudes of a post-process reach 2^16 and table
// values 4000), 64 bits otherwise.
void GrainValues(int32_t* values, int32_t count, int32_t amplitude, uint32_t first) {
  const int32_t* table = GrainTable();
  const bool narrow = amplitude >= -(INT32_MAX / 4000) && amplitude <= INT32_MAX / 4000;
  for (int32_t done = 0; done < count;) {
    const uint32_t at = (first + uint32_t(done)) & (kGrainTableSize - 1);
    const int32_t run = std::min(count - done, int32_t(kGrainTableSize - at));
    const int32_t* from = table + at;
    int32_t* to = values + done;
    if (narrow) {
      for (int32_t i = 0; i < run; ++i) to[i] = (amplitude * from[i]) >> 16;
    } else {
      for (int32_t i = 0; i < run; ++i) to[i] = int32_t((int64_t(amplitude) * from[i]) >> 16);
    }
    done += run;
  }
}

// One pixel layout with its sample slots and colour channels known to the compiler, so the
// per-pixel loop vectorises.
template <typename Sample, int Slots, int Channels>
void AddGrainLayout(const Sample* in, Sample* out, const int32_t* values, int32_t count) {
  const int32_t maxValue = sizeof(Sample) == 1 ? 255 : 65535;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t v = values[i];
    const Sample* src = in + size_t(i) * Slots;
    Sample* dst = out + size_t(i) * Slots;
    for (int c = 0; c < Channels; ++c) {
      const int32_t x = int32_t(src[c]) + v;
      dst[c] = Sample(x < 0 ? 0 : (x > maxValue ? maxValue : x));
    }
    for (int c = Channels; c < Slots; ++c) dst[c] = src[c];
  }
}

template <typename Sample>
void AddGrainT(const Sample* in, Sample* out, int32_t count, int channels, int samplesPerPixel, int32_t amplitude,
               uint32_t seed) {
  // Pixel i takes table entry (seed + i + 1) mod the table size; values in pieces that stay in
  // the first-level cache.
  const int32_t kPiece = 1024;
  int32_t values[kPiece];
  for (int32_t first = 0; first < count; first += kPiece) {
    const int32_t n = std::min(kPiece, count - first);
    GrainValues(values, n, amplitude, seed + uint32_t(first) + 1u);
    const Sample* src = in + size_t(first) * size_t(samplesPerPixel);
    Sample* dst = out + size_t(first) * size_t(samplesPerPixel);
    const int layout = samplesPerPixel * 8 + channels;
    switch (layout) {
      case 1 * 8 + 1:
        AddGrainLayout<Sample, 1, 1>(src, dst, values, n);
        break;
      case 2 * 8 + 1:
        AddGrainLayout<Sample, 2, 1>(src, dst, values, n);
        break;
      case 3 * 8 + 3: {
        int32_t done = 0;
        if (sizeof(Sample) == 1 && ActiveSimdLevel() >= SimdLevel::Avx512)
          done = AddGrainRgb8Avx512(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), values, n);
        AddGrainLayout<Sample, 3, 3>(src + size_t(done) * 3, dst + size_t(done) * 3, values + done, n - done);
        break;
      }
      case 4 * 8 + 3:
        AddGrainLayout<Sample, 4, 3>(src, dst, values, n);
        break;
      case 4 * 8 + 4:
        AddGrainLayout<Sample, 4, 4>(src, dst, values, n);
        break;
      default: {
        const int32_t maxValue = sizeof(Sample) == 1 ? 255 : 65535;
        for (int32_t i = 0; i < n; ++i) {
          const Sample* p = src + size_t(i) * size_t(samplesPerPixel);
          Sample* q = dst + size_t(i) * size_t(samplesPerPixel);
          int c = 0;
          for (; c < channels; ++c) q[c] = Sample(std::min(std::max(int32_t(p[c]) + values[i], 0), maxValue));
          for (; c < samplesPerPixel; ++c) q[c] = p[c];
        }
      }
    }
  }
}

}  // namespace

const int32_t* GrainTable() {
  static const GrainTableData table;
  return table.values;
}

void AddGrain(const uint8_t* in, uint8_t* out, int32_t count, int bitsPerSample, int channels, int bytesPerPixel,
              int32_t amplitude, int32_t seed) {
  if (count <= 0 || (bitsPerSample != 8 && bitsPerSample != 16)) return;
  const int bytesPerSample = bitsPerSample / 8;
  const int samplesPerPixel = bytesPerPixel / bytesPerSample;
  channels = std::min(channels, samplesPerPixel);
  if (amplitude == 0 || channels <= 0) {
    if (in != out) std::memmove(out, in, size_t(count) * size_t(bytesPerPixel));
    return;
  }
  if (bitsPerSample == 8)
    AddGrainT(in, out, count, channels, samplesPerPixel, amplitude, uint32_t(seed));
  else
    AddGrainT(reinterpret_cast<const uint16_t*>(in), reinterpret_cast<uint16_t*>(out), count, channels, samplesPerPixel,
              amplitude, uint32_t(seed));
}
