/*
 * Sharpens a rectangle of image rows as they arrive and passes each finished row to an
 * ImageAccessor, optionally with grain. Init must run first: it builds an integer n x n kernel (n
 * = 2r + 1, weights summing to 4096), a ring of padded rows and the scratch buffers. WriteRow and
 * WriteRowBytes feed TakeRow. TakeRow rotates the ring and stores the new row in the last slot.
 * Once it is r rows past the first, it filters the ring's middle row into the destination's write
 * buffer, restores alpha from the unfiltered row and hands the row to Output. A kernel with the
 * checked symmetry and 16-bit weights goes through the blocked byte filter (FilterRowBytes); other
 * cases go through FilterRowT. In both, results are clamped to a band derived from the 5 x 5
 * neighbourhood's minimum and maximum.
 */
#include "methods/unsharpmask.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "image/imageaccessor.h"
#include "methods/grain.h"

#define MAGNORA_UNSHARP_KERNELS
#include "methods/unsharpkernels.h"

namespace {

// Both factors are applied with a 12-bit shift in the clamp below, the same fixed point as the
// kernel, whose weights sum to 4096.
constexpr int32_t kRangeFactor = kUnsharpRangeFactor;
constexpr int32_t kScaleFactor = kUnsharpScaleFactor;

// Filters the ring's middle row ring[r] from the n ring rows, each holding count pixels with pad
// pixels of padding on both sides. Scratch holds count x spp int64-sized accumulator slots, enough
// for either Acc, followed by the two range rows, the layout Init allocates. Acc must hold the sum
// of |weight| x maxValue.
template <typename Sample, typename Acc>
void FilterRowT(const uint8_t* const* ring, int32_t count, uint8_t* outBytes, const int32_t* kernel, int32_t r,
                int32_t pad, int32_t spp, void* scratch) {
  const int32_t n = 2 * r + 1;
  const size_t outSamples = size_t(count) * size_t(spp);
  const size_t rowSamples = size_t(count + 2 * pad) * size_t(spp);
  const int32_t maxValue = sizeof(Sample) == 1 ? 255 : 65535;
  Acc* acc = static_cast<Acc*>(scratch);
  // vmin and vmax span whole padded rows, so the horizontal pass can look two pixels past both
  // ends of the output.
  Sample* vmin = reinterpret_cast<Sample*>(static_cast<int64_t*>(scratch) + outSamples);
  Sample* vmax = vmin + rowSamples;
  Sample* out = reinterpret_cast<Sample*>(outBytes);

  // Weighted sum over the n x n window, one kernel tap at a time across the whole row.
  std::fill(acc, acc + outSamples, Acc(0));
  // Ring row i lines up with kernel row i, and column j starts at pixel pad - r + j, so output
  // pixel p reads ring pixels p + pad - r through p + pad + r.
  for (int32_t i = 0; i < n; ++i) {
    const Sample* row = reinterpret_cast<const Sample*>(ring[i]);
    for (int32_t j = 0; j < n; ++j) {
      const Acc w = kernel[i * n + j];
      if (w == 0) continue;
      const Sample* src = row + size_t(pad - r + j) * size_t(spp);
      for (size_t s = 0; s < outSamples; ++s) acc[s] += w * Acc(src[s]);
    }
  }

  // Local range: minimum and maximum over two rows each side (as far as the ring reaches), then
  // over two pixels each side.
  const int32_t top = std::max(r - 2, 0), bottom = std::min(r + 2, n - 1);
  {
    // Column-wise min and max over ring rows top..bottom; for r = 1 only rows 0..2 exist, so the
    // vertical extent shrinks to the ring.
    const Sample* row = reinterpret_cast<const Sample*>(ring[top]);
    std::copy(row, row + rowSamples, vmin);
    std::copy(row, row + rowSamples, vmax);
  }
  for (int32_t i = top + 1; i <= bottom; ++i) {
    const Sample* row = reinterpret_cast<const Sample*>(ring[i]);
    for (size_t s = 0; s < rowSamples; ++s) {
      vmin[s] = std::min(vmin[s], row[s]);
      vmax[s] = std::max(vmax[s], row[s]);
    }
  }
  const size_t step = size_t(spp);
  // Starts two pixels before the output column; steps of spp compare each channel only with the
  // same channel of its neighbours. Init keeps pad at least 2, so lo0 and the four steps after it
  // stay inside the padded row.
  const Sample* lo0 = vmin + size_t(pad - 2) * step;
  const Sample* hi0 = vmax + size_t(pad - 2) * step;
  for (size_t s = 0; s < outSamples; ++s) {
    const int32_t lo = std::min({lo0[s], lo0[s + step], lo0[s + 2 * step], lo0[s + 3 * step], lo0[s + 4 * step]});
    const int32_t hi = std::max({hi0[s], hi0[s + step], hi0[s + 2 * step], hi0[s + 3 * step], hi0[s + 4 * step]});
    // Both bounds are in 12-bit fixed point: the floor scales the local minimum, and the ceiling
    // scales the local maximum and adds kScaleFactor x maxValue before the shift.
    const int32_t floorValue = (kRangeFactor * lo) >> 12;
    const int32_t ceilValue = (kRangeFactor * hi + kScaleFactor * maxValue) >> 12;
    // acc >> 12 divides out the kernel's 4096 total: on a flat area of value 100 the sum is
    // 409600, which gives 100 before the clamp.
    const int32_t v = int32_t(std::min(std::max(acc[s] >> 12, Acc(floorValue)), Acc(ceilValue)));
    out[s] = Sample(v);
  }
}

// The same filter written pixel by pixel, straight from its definition.
template <typename Sample>
void FilterRowReferenceT(const uint8_t* const* ring, int32_t count, uint8_t* outBytes, const int32_t* kernel, int32_t r,
                         int32_t pad, int32_t spp) {
  // Uses int64 throughout, so it needs no accumulator choice, and reads pixels through the same
  // index arithmetic as FilterRowT.
  const int32_t n = 2 * r + 1;
  const int64_t maxValue = sizeof(Sample) == 1 ? 255 : 65535;
  Sample* out = reinterpret_cast<Sample*>(outBytes);
  for (int32_t p = 0; p < count; ++p) {
    for (int32_t c = 0; c < spp; ++c) {
      auto at = [&](int32_t row, int32_t column) {
        return int64_t(reinterpret_cast<const Sample*>(ring[row])[size_t(column) * spp + c]);
      };
      int64_t acc = 0;
      for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) acc += int64_t(kernel[i * n + j]) * at(i, p + pad - r + j);
      // lo starts at the largest sample and hi at zero, so the first window pixel sets both.
      int64_t lo = maxValue, hi = 0;
      for (int32_t i = std::max(r - 2, 0); i <= std::min(r + 2, n - 1); ++i)
        for (int32_t j = -2; j <= 2; ++j) {
          lo = std::min(lo, at(i, p + pad + j));
          hi = std::max(hi, at(i, p + pad + j));
        }
      int64_t v = acc >> 12;
      v = std::max(v, (kRangeFactor * lo) >> 12);
      v = std::min(v, (kRangeFactor * hi + kScaleFactor * maxValue) >> 12);
      out[size_t(p) * spp + c] = Sample(v);
    }
  }
}

}  // namespace

// GrainTable() is called on construction, before any row can reach Output.
UnsharpMaskPostProcess::UnsharpMaskPostProcess(ImageAccessor* destination) : dest(destination) {
  GrainTable();
}

UnsharpMaskPostProcess::~UnsharpMaskPostProcess() {
  Release();
}

// Frees every buffer and nulls every pointer, so Init and the destructor can both call it.
// byteRowOk and wideRowOk point into the byteRows block and are only nulled. terms and pairWeights
// come from new[], the rest from malloc or calloc.
void UnsharpMaskPostProcess::Release() {
  std::free(rows);
  rows = nullptr;
  std::free(kernel);
  kernel = nullptr;
  std::free(scratch);
  scratch = nullptr;
  std::free(byteScratch);
  byteScratch = nullptr;
  delete[] terms;
  terms = nullptr;
  termCount = 0;
  delete[] pairWeights;
  pairWeights = nullptr;
  std::free(byteRows);
  byteRows = nullptr;
  byteRowOk = nullptr;
  wideRowOk = nullptr;
}

// Returns false only when an allocation fails. Returning true with enabled left at 0 means rows
// pass through unsharpened.
bool UnsharpMaskPostProcess::Init(const IntRect& rect, const PixelFormat& rowFormat) {
  Release();
  enabled = 0;
  lastRow = kNoRow;
  r = n = 0;
  bytesPerPixel = rowFormat.GetBytesPerPixel();
  bitsPerSample = rowFormat.GetBitsPerSample();
  simdLevel = ActiveSimdLevel();
  // Grain goes to the colour samples only: noise on alpha would punch holes into opaque pixels.
  channels = rowFormat.GetColorChannels();
  // Alpha, when present, is taken to be the sample just after the colour channels.
  alphaSlot = rowFormat.HasAlpha() ? channels : -1;
  destX = rect.x;
  destY = rect.y;
  width = rect.width;
  height = rect.height;
  // Only 8- and 16-bit samples are handled; any other depth leaves samplesPerPixel and the grain
  // at 0 and disables sharpening.
  const bool knownSamples = (bitsPerSample == 8 || bitsPerSample == 16) && bytesPerPixel > 0;
  samplesPerPixel = knownSamples ? bytesPerPixel / (bitsPerSample / 8) : 0;
  if (alphaSlot >= samplesPerPixel) alphaSlot = -1;

  const double g = grain > 0 ? std::min(grain, 1.0) : 0.0;  // NaN reads as 0
  // Grain is a fraction of the sample range: g = 0.25 gives 0.25 x 2^8 = 64 for 8-bit samples and
  // 16384 for 16-bit ones.
  grainAmplitude = knownSamples ? int32_t(std::ldexp(g, bitsPerSample)) : 0;

  const double rad = radius > 0 ? std::min(radius, kMaxRadius) : 0.0;
  const double amt = amount > 0 ? std::min(amount, kMaxAmount) : 0.0;
  // The radius rounds up unless its fraction is under 0.01: 1.5 gives r = 2, 2.005 gives r = 2 and
  // 0.3 gives r = 1.
  r = int32_t(rad + 0.99);
  n = 2 * r + 1;
  // Sharpening needs a radius and amount of at least 0.01, at least r rows so TakeRow's flush can
  // emit them, a nonempty width and a known depth. Otherwise Init succeeds with the filter off.
  if (!(rad >= 0.01 && amt >= 0.01 && height >= r && width > 0 && knownSamples)) return true;

  // Kernel: 1 + amount at the centre minus amount times the normalised Gaussian. Truncating each
  // weight toward zero would let the sum drift above 4096 and brighten flat areas, so the centre
  // takes 4096 minus all the others and the weights sum to exactly 4096.
  kernel = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * size_t(n) * size_t(n)));
  if (!kernel) return false;
  // The Gaussian is exp(-3 t^2 / rad^2), so it has fallen to exp(-3) at t = rad.
  const double k = 3.0 / (rad * rad);
  // r is at most kMaxRadius + 0.99 rounded down, so n never exceeds this stack array's length.
  double gauss[2 * int32_t(kMaxRadius + 1) + 1];
  double sum = 0;
  for (int32_t t = 0; t < n; ++t) gauss[t] = std::exp(-k * double(t - r) * double(t - r));
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) sum += gauss[i] * gauss[j];
  // absSum is the sum of |weight|, which bounds the size of any weighted sum per unit of sample
  // value.
  int64_t others = 0, absSum = 0;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      const double centre = (i == r && j == r) ? amt + 1 : 0;
      // Each off-centre weight is -4096 x amount x that position's share of the 2D Gaussian,
      // truncated toward zero. The centre adds 4096 x (1 + amount).
      const int32_t w = int32_t(4096.0 * (-amt * gauss[i] * gauss[j] / sum + centre));
      kernel[i * n + j] = w;
      if (i != r || j != r) {
        others += w;
        absSum += w < 0 ? -int64_t(w) : w;
      }
    }
  kernel[r * n + r] = int32_t(4096 - others);
  absSum += std::abs(int64_t(kernel[r * n + r]));
  const int64_t maxValue = bitsPerSample == 8 ? 255 : 65535;
  // If absSum x maxValue reaches 2^31, int32 sums could overflow, so FilterRowT uses int64 and
  // BuildTerms keeps the byte filter off. Example: absSum 12000 with 16-bit samples gives
  // 786420000, which stays in int32.
  wideAccumulator = absSum * maxValue >= (int64_t(1) << 31);

  // Ring rows carry at least two pixels of padding, so the 5 x 5 range needs no edge tests.
  pad = std::max(r, 2);
  // Each ring row holds width pixels plus pad on each side; for r = 1, pad is still 2 because the
  // range pass reads two pixels out.
  rowBytes = size_t(width + 2 * pad) * size_t(bytesPerPixel);
  const size_t pointers = sizeof(uint8_t*) * size_t(n + 1);
  const size_t ringBytes = pointers + rowBytes * size_t(n + 1);
  // One zeroed block holds n + 1 row pointers followed by their rows, so a single free releases
  // all of them.
  rows = static_cast<uint8_t**>(std::calloc(ringBytes, 1));
  const size_t rowSamples = size_t(width + 2 * pad) * size_t(samplesPerPixel);
  // Sizes scratch as int64-sized accumulators for width x spp samples, then vmin and vmax rows of
  // the padded width at the sample size. This matches FilterRowT's layout.
  scratch = std::malloc(sizeof(int64_t) * size_t(width) * size_t(samplesPerPixel) +
                        2 * rowSamples * size_t(bitsPerSample / 8));
  if (!rows || !scratch) {
    Release();
    return false;
  }
  uint8_t* block = reinterpret_cast<uint8_t*>(rows) + pointers;
  for (int32_t i = 0; i <= n; ++i) rows[i] = block + size_t(i) * rowBytes;
  if (!BuildTerms()) {
    Release();
    return false;
  }
  // 16-bit rows that repeat their bytes enter the byte filter as bytes, narrowed once when
  // they join the ring instead of once for every output row they take part in.
  if (termCount > 0 && bitsPerSample == 16) {
    // The block holds n row pointers, then n rows of one byte per sample, then n byteRowOk flags
    // and n wideRowOk flags.
    const size_t byteRowBytes = size_t(width + 2 * pad) * size_t(samplesPerPixel);
    byteRows =
        static_cast<uint8_t**>(std::calloc(sizeof(uint8_t*) * size_t(n) + byteRowBytes * size_t(n) + 2 * size_t(n), 1));
    if (!byteRows) {
      Release();
      return false;
    }
    uint8_t* bytes = reinterpret_cast<uint8_t*>(byteRows + n);
    for (int32_t i = 0; i < n; ++i) byteRows[i] = bytes + size_t(i) * byteRowBytes;
    byteRowOk = bytes + size_t(n) * byteRowBytes;  // all false: nothing narrowed yet
    wideRowOk = byteRowOk + n;
    std::fill(wideRowOk, wideRowOk + n, uint8_t(1));  // the zeroed rows are filled alike
  }
  enabled = 1;
  return true;
}

// Sets up the byte filter, or leaves termCount at 0 when it cannot be used. Returns false only
// when an allocation fails, which Init treats as failure.
bool UnsharpMaskPostProcess::BuildTerms() {
  termCount = 0;
  // The byte filter's final product (257 x the byte sum) must fit 32 bits like the general one.
  if (wideAccumulator) return true;
  auto w = [this](int32_t i, int32_t j) { return kernel[i * n + j]; };
  // Term grouping needs every weight to equal its transpose and both mirrors, and to fit int16 for
  // the packed pairs. Any exception leaves the general filter in charge.
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j)
      if (w(i, j) != w(j, i) || w(i, j) != w(n - 1 - i, j) || w(i, j) != w(i, n - 1 - j) || w(i, j) < -32768 ||
          w(i, j) > 32767)
        return true;
  // One term for each pair 0 <= d <= e <= r of distances from the centre: r = 2 gives 6 terms.
  const int32_t count = (r + 1) * (r + 2) / 2;
  terms = new (std::nothrow) UnsharpTerm[size_t(count)];
  pairWeights = new (std::nothrow) int32_t[size_t(count + 1) / 2];
  // Blocks whose V arrays and range (r + 3 arrays of 16-bit values) take about 24 KiB, in
  // whole 512-bit registers of output samples.
  const size_t halo = 2 * size_t(pad) * size_t(samplesPerPixel);
  // fit is the number of samples per array that keeps r + 3 int16 arrays near 24576 bytes. halo is
  // the 2 x pad padding samples each array also carries.
  const size_t fit = size_t(24576) / (2 * size_t(r + 3));
  // Example: r = 2 with three samples per pixel gives fit = 24576 / 10 = 2457 and halo = 12. Then
  // 2457 - 12 rounded down to a multiple of 32 gives 2432. Smaller results are raised to 64.
  blockSamples = std::max<size_t>(fit > halo ? (fit - halo) / 32 * 32 : 0, 64);
  const size_t stride = blockSamples + halo;
  // Layout read by FilterRowBytes: r + 1 V arrays, then vmin and vmax (one stride each), then
  // blockSamples int16 sums, then blockSamples int32 accumulators.
  byteScratch = std::malloc(sizeof(int16_t) * (size_t(r + 3) * stride + blockSamples) + sizeof(int32_t) * blockSamples);
  if (!terms || !pairWeights || !byteScratch) return false;
  // Offsets into the V arrays (V_d starts d strides in) relative to the output sample.
  const int32_t L = int32_t(stride), spp = samplesPerPixel;
  // Term (d, e) takes the weight at row distance d and column distance e. The checked symmetry
  // makes this weight equal at every position (±d, ±e) and (±e, ±d). Its offsets say where in the
  // V arrays those positions are read; offset d x L selects V_d.
  for (int32_t d = 0; d <= r; ++d)
    for (int32_t e = d; e <= r; ++e) {
      UnsharpTerm& t = terms[termCount++];
      t.weight = w(r - d, r - e);
      // e == 0 implies d == 0: the centre alone.
      if (e == 0) {
        t.count = 1;
        t.offsets[0] = 0;
      } else if (d == 0) {
        // Column offsets ±e in V_0, plus one offset into V_e at column 0.
        t.count = 3;
        t.offsets[0] = -e * spp;
        t.offsets[1] = e * spp;
        t.offsets[2] = e * L;
      } else if (d == e) {
        // Diagonal positions: columns ±d in V_d.
        t.count = 2;
        t.offsets[0] = d * L - d * spp;
        t.offsets[1] = d * L + d * spp;
      } else {
        // General case: columns ±e in V_d and columns ±d in V_e.
        t.count = 4;
        t.offsets[0] = d * L - e * spp;
        t.offsets[1] = d * L + e * spp;
        t.offsets[2] = e * L - d * spp;
        t.offsets[3] = e * L + d * spp;
      }
    }
  // Packs weights two per int32: the first term in the low half, the next in the high half, and 0
  // when the count is odd. Weights -5 then 7 give 0x0007FFFB.
  for (int32_t t = 0; t < termCount; t += 2) {
    const uint32_t second = t + 1 < termCount ? uint32_t(terms[t + 1].weight) : 0u;
    pairWeights[t / 2] = int32_t((second << 16) | (uint32_t(terms[t].weight) & 0xffffu));
  }
  return true;
}

namespace {

// Repeats the first and the last of the `count` pixels at `row + pad` pixels over the `pad`
// pixels on each side.
void PadRingRow(uint8_t* row, int32_t count, int32_t pad, size_t bpp) {
  // bpp is the pixel size in bytes; byte rings pass spp because each of their samples is one byte.
  const uint8_t* firstPixel = row + size_t(pad) * bpp;
  const uint8_t* lastPixel = row + size_t(pad + count - 1) * bpp;
  uint8_t* right = row + size_t(pad + count) * bpp;
  for (int32_t i = 0; i < pad; ++i) {
    std::memcpy(row + size_t(i) * bpp, firstPixel, bpp);
    std::memcpy(right + size_t(i) * bpp, lastPixel, bpp);
  }
}

// The sample slots of `count` pixels given as bytes `pixelBytes` apart, packed.
void PackBytes(const uint8_t* in, size_t pixelBytes, uint8_t* out, size_t count, size_t slots, SimdLevel level) {
  // Pixels already packed are copied whole. 4-byte pixels keeping three slots use vector paths
  // when the SIMD level allows, and the rest are gathered slot by slot.
  if (pixelBytes == slots)
    std::memcpy(out, in, count * slots);
  else if (pixelBytes == 4 && slots == 3 && level == SimdLevel::Avx512)
    UnsharpPackRgbAvx512(in, out, count);
  else if (pixelBytes == 4 && slots == 3 && level >= SimdLevel::Avx2)
    UnsharpPackRgbAvx2(in, out, count);
  else
    UnsharpPackPixels<uint8_t>(in, pixelBytes, out, count, slots);
}

}  // namespace

// Writes the arriving row into rows[n - 1], and into byteRows[n - 1] when the byte ring exists;
// TakeRow has just rotated both slots to the back. pixelBytes 0 means pixels are already in the
// destination layout, bytesPerPixel apart. Otherwise the first samplesPerPixel slots of each
// pixelBytes-wide pixel are packed.
void UnsharpMaskPostProcess::StoreRingRow(int32_t count, const uint8_t* pixels, int32_t pixelBytes) {
  const size_t bpp = size_t(bytesPerPixel), spp = size_t(samplesPerPixel);
  const size_t samples = size_t(count) * spp;
  uint8_t* wide = rows[n - 1];
  if (!byteRows) {
    // Only the ring of samples (for 8-bit rows, their bytes).
    if (pixelBytes == 0)
      std::memcpy(wide + size_t(pad) * bpp, pixels, size_t(count) * bpp);
    else if (bitsPerSample == 16)
      UnsharpPackPixels<uint16_t>(pixels, size_t(pixelBytes), reinterpret_cast<uint16_t*>(wide) + size_t(pad) * spp,
                                  size_t(count), spp);
    else
      PackBytes(pixels, size_t(pixelBytes), wide + size_t(pad) * bpp, size_t(count), spp, simdLevel);
    PadRingRow(wide, count, pad, bpp);
    return;
  }
  // With a byte ring, byte input is packed straight into the narrow row. 16-bit input is narrowed
  // instead, and ok reports whether every sample could be held as a byte.
  uint8_t* narrow = byteRows[n - 1];
  bool ok = true;
  if (pixelBytes != 0)
    PackBytes(pixels, size_t(pixelBytes), narrow + size_t(pad) * spp, size_t(count), spp, simdLevel);
  else
    ok = UnsharpNarrowRow(reinterpret_cast<const uint16_t*>(pixels), narrow + size_t(pad) * spp, samples);
  // Exactly one form is marked current for the new row; the other stays stale until FilterOwnRing
  // widens it, if needed.
  byteRowOk[n - 1] = ok;
  wideRowOk[n - 1] = !ok;
  if (ok) {
    PadRingRow(narrow, count, pad, spp);
  } else {
    std::memcpy(wide + size_t(pad) * bpp, pixels, size_t(count) * bpp);
    PadRingRow(wide, count, pad, bpp);
  }
}

// Returns false when there are no terms or count is outside 1..width, and the caller then falls
// back. byteRing marks the ring rows as bytes even when the output is 16-bit.
bool UnsharpMaskPostProcess::FilterRowBytes(const uint8_t* const* ring, int32_t count, uint8_t* out, bool byteRing) {
  if (termCount == 0 || count <= 0 || count > width) return false;
  UnsharpPlan plan;
  plan.r = r;
  plan.spp = samplesPerPixel;
  plan.pad = pad;
  plan.outSamples = size_t(count) * size_t(samplesPerPixel);
  plan.blockSamples = blockSamples;
  plan.vStride = blockSamples + 2 * size_t(pad) * size_t(samplesPerPixel);
  // 16-bit output is 257 x the byte-scale value, so byte 255 maps to 65535.
  plan.scale = bitsPerSample == 16 ? 257 : 1;
  plan.maxValue = bitsPerSample == 16 ? 65535 : 255;
  plan.terms = terms;
  plan.termCount = termCount;
  plan.pairWeights = pairWeights;
  // Carves byteScratch in the layout BuildTerms allocated.
  UnsharpScratch s;
  s.v = static_cast<int16_t*>(byteScratch);
  s.vmin = s.v + size_t(r + 1) * plan.vStride;
  s.vmax = s.vmin + plan.vStride;
  s.sum = s.vmax + plan.vStride;
  s.acc = reinterpret_cast<int32_t*>(s.sum + blockSamples);
  const bool wideOut = bitsPerSample == 16;
  // wideRing means the ring holds 16-bit samples; wideOut means the output samples are 16-bit.
  const bool wideRing = wideOut && !byteRing;
  switch (simdLevel) {
    case SimdLevel::Avx512:
      return UnsharpFilterRowAvx512(plan, ring, wideRing, wideOut, s, out);
    case SimdLevel::Avx2:
      return UnsharpFilterRowAvx2(plan, ring, wideRing, wideOut, s, out);
    case SimdLevel::Portable:
      break;
  }
  // Portable fallback covering the same three ring and output combinations.
  if (wideRing) return UnsharpBlocks<uint16_t, uint16_t>(plan, ring, s, out, UnsharpHorizontalRows<uint16_t>);
  if (wideOut) return UnsharpBlocks<uint8_t, uint16_t>(plan, ring, s, out, UnsharpHorizontalRows<uint16_t>);
  return UnsharpBlocks<uint8_t, uint8_t>(plan, ring, s, out, UnsharpHorizontalRows<uint8_t>);
}

// Tries the byte filter on a ring in the destination layout, then falls back to the general
// filter.
void UnsharpMaskPostProcess::FilterRow(const uint8_t* const* ring, int32_t count, uint8_t* out) {
  if (!FilterRowBytes(ring, count, out, false)) FilterRowGeneral(ring, count, out);
}

// Filters the middle of this object's own ring into out. The byte ring is used only when all n
// rows are held as bytes.
void UnsharpMaskPostProcess::FilterOwnRing(int32_t count, uint8_t* out) {
  if (byteRows) {
    if (std::all_of(byteRowOk, byteRowOk + n, [](uint8_t ok) { return ok != 0; }) &&
        FilterRowBytes(byteRows, count, out, true))
      return;
    // The general filter reads the 16-bit ring: fill the rows that so far stand as bytes.
    const size_t samples = size_t(width + 2 * pad) * size_t(samplesPerPixel);
    // Widens each byte-only row once and marks it, so later output rows reuse the 16-bit copy.
    for (int32_t k = 0; k < n; ++k)
      if (!wideRowOk[k]) {
        UnsharpWidenRow(byteRows[k], reinterpret_cast<uint16_t*>(rows[k]), samples);
        wideRowOk[k] = 1;
      }
  }
  FilterRow(rows, count, out);
}

// Chooses FilterRowT's instance by sample depth and by whether Init found that int32 sums could
// overflow.
void UnsharpMaskPostProcess::FilterRowGeneral(const uint8_t* const* ring, int32_t count, uint8_t* out) {
  if (bitsPerSample == 8) {
    if (wideAccumulator)
      FilterRowT<uint8_t, int64_t>(ring, count, out, kernel, r, pad, samplesPerPixel, scratch);
    else
      FilterRowT<uint8_t, int32_t>(ring, count, out, kernel, r, pad, samplesPerPixel, scratch);
  } else {
    if (wideAccumulator)
      FilterRowT<uint16_t, int64_t>(ring, count, out, kernel, r, pad, samplesPerPixel, scratch);
    else
      FilterRowT<uint16_t, int32_t>(ring, count, out, kernel, r, pad, samplesPerPixel, scratch);
  }
}

// Gives FilterRowGeneral's result, computed pixel by pixel.
void UnsharpMaskPostProcess::FilterRowReference(const uint8_t* const* ring, int32_t count, uint8_t* out) const {
  if (bitsPerSample == 8)
    FilterRowReferenceT<uint8_t>(ring, count, out, kernel, r, pad, samplesPerPixel);
  else
    FilterRowReferenceT<uint16_t>(ring, count, out, kernel, r, pad, samplesPerPixel);
}

// Overwrites each output pixel's filtered alpha with the unfiltered alpha of the middle ring row,
// skipping its pad pixels of padding.
void UnsharpMaskPostProcess::KeepAlpha(int32_t count, uint8_t* out) const {
  if (alphaSlot < 0) return;
  const size_t spp = size_t(samplesPerPixel), slot = size_t(alphaSlot);
  const size_t first = size_t(pad) * spp + slot;
  if (bitsPerSample == 8) {
    const uint8_t* middle = rows[r];
    for (int32_t p = 0; p < count; ++p) out[size_t(p) * spp + slot] = middle[first + size_t(p) * spp];
    return;
  }
  uint16_t* wide = reinterpret_cast<uint16_t*>(out);
  if (byteRows && byteRowOk[r]) {
    // The middle row stands as bytes: each byte b is the sample 257 b.
    const uint8_t* middle = byteRows[r];
    for (int32_t p = 0; p < count; ++p) wide[size_t(p) * spp + slot] = uint16_t(middle[first + size_t(p) * spp] * 257);
    return;
  }
  const uint16_t* middle = reinterpret_cast<const uint16_t*>(rows[r]);
  for (int32_t p = 0; p < count; ++p) wide[size_t(p) * spp + slot] = middle[first + size_t(p) * spp];
}

// a is the row index within the rectangle. When pixels already is the write buffer, because the
// filter wrote there, no copy is made.
bool UnsharpMaskPostProcess::Output(int32_t a, int32_t count, const uint8_t* pixels) {
  if (!dest) return false;
  uint8_t* buffer = dest->GetWriteBuffer(destX, a + destY, count);
  if (!buffer) return false;
  if (pixels != buffer) std::memcpy(buffer, pixels, size_t(count) * size_t(bytesPerPixel));
  if (grainAmplitude != 0) {
    // The seed depends only on the destination position (139 x y + x), so a row gets the same
    // noise whenever it is written.
    const uint32_t seed = 139u * uint32_t(a + destY) + uint32_t(destX);
    AddGrain(buffer, buffer, count, bitsPerSample, channels, bytesPerPixel, grainAmplitude, int32_t(seed));
  }
  return dest->CommitWriteBuffer(this);
}

// pixelBytes 0 marks pixels as already in the destination's pixel layout.
bool UnsharpMaskPostProcess::WriteRow(int32_t row, int32_t count, const uint8_t* pixels) {
  return TakeRow(row, count, pixels, 0);
}

bool UnsharpMaskPostProcess::WriteRowBytes(int32_t row, int32_t count, const uint8_t* bytes, int32_t pixelBytes) {
  // Byte input must give at least one byte per sample for each pixel.
  if ((bitsPerSample != 8 && bitsPerSample != 16) || pixelBytes < samplesPerPixel || pixelBytes <= 0) return false;
  return TakeRow(row, count, bytes, pixelBytes);
}

// row is in destination coordinates. The ring relies on rows arriving top to bottom, one call
// each, after Init.
bool UnsharpMaskPostProcess::TakeRow(int32_t row, int32_t count, const uint8_t* pixels, int32_t pixelBytes) {
  const int32_t a = row - destY;
  // Disabled: the row goes out unsharpened, and Output still adds grain.
  if (!enabled) {
    if (pixelBytes == 0) return Output(a, count, pixels);
    // The samples are made straight in the destination's buffer.
    if (count <= 0 || !pixels || !dest) return false;
    uint8_t* buffer = dest->GetWriteBuffer(destX, row, count);
    if (!buffer) return false;
    if (bitsPerSample == 16)
      UnsharpPackPixels<uint16_t>(pixels, size_t(pixelBytes), reinterpret_cast<uint16_t*>(buffer), size_t(count),
                                  size_t(samplesPerPixel));
    else
      PackBytes(pixels, size_t(pixelBytes), buffer, size_t(count), size_t(samplesPerPixel), simdLevel);
    return Output(a, count, buffer);
  }
  // Rows longer than the rectangle are cut to its width so they fit the ring rows.
  count = std::min(count, width);
  if (count <= 0 || !pixels) return false;

  // For the first row after Init, the ring takes r + 1 copies of it. The top r output rows thus
  // see that row repeated above them, and the zeroed slots are shifted out before they are read.
  const bool first = lastRow == kNoRow;
  lastRow = a;
  // On the last row, r extra passes copy the bottom row into the ring so the last r rows are
  // filtered too. With r = 2 and height 10, row 9 emits rows 7, 8 and 9.
  const int32_t repeats = a + 1 == height ? r + 1 : 1;
  const size_t byteRowBytes = size_t(count + 2 * pad) * size_t(samplesPerPixel);
  bool ok = true;
  for (int32_t t = 0; t < repeats; ++t) {
    // Move every ring row one place toward the front; the row leaving the front is reused as
    // the new last row: the arriving row, or during the flush a copy of the bottom row.
    const int32_t steps = (t == 0 && first) ? r + 1 : 1;
    for (int32_t step = 0; step < steps; ++step) {
      uint8_t* front = rows[0];
      std::memmove(rows, rows + 1, sizeof(uint8_t*) * size_t(n - 1));
      rows[n - 1] = front;
      if (byteRows) {
        uint8_t* frontBytes = byteRows[0];
        std::memmove(byteRows, byteRows + 1, sizeof(uint8_t*) * size_t(n - 1));
        std::rotate(byteRowOk, byteRowOk + 1, byteRowOk + n);
        std::rotate(wideRowOk, wideRowOk + 1, wideRowOk + n);
        byteRows[n - 1] = frontBytes;
      }
      if (t == 0) {
        StoreRingRow(count, pixels, pixelBytes);
      } else if (!byteRows) {
        // Flush pass: front now sits at rows[n - 1] and takes a copy of the row before it.
        std::memcpy(front, rows[n - 2], rowBytes);
      } else {
        // Only the forms marked current are copied, and their flags follow them.
        if (wideRowOk[n - 2]) std::memcpy(front, rows[n - 2], rowBytes);
        wideRowOk[n - 1] = wideRowOk[n - 2];
        if (byteRowOk[n - 2]) std::memcpy(byteRows[n - 1], byteRows[n - 2], byteRowBytes);
        byteRowOk[n - 1] = byteRowOk[n - 2];
      }
    }
    // Rows before r have no full window below them yet. (Counting the flush steps here keeps a
    // rectangle of exactly r rows from losing all of them.)
    if (a + t < r) continue;
    // The row is filtered straight into the destination's buffer.
    uint8_t* out = dest ? dest->GetWriteBuffer(destX, a + t - r + destY, count) : nullptr;
    // A row whose buffer cannot be had counts as a failure, but the remaining passes still run.
    if (!out) {
      ok = false;
      continue;
    }
    // With r = 2, rectangle row a = 5 at t = 0 completes the window of row 3, which is filtered
    // now.
    FilterOwnRing(count, out);
    KeepAlpha(count, out);
    ok = Output(a + t - r, count, out) && ok;
  }
  return ok;
}
