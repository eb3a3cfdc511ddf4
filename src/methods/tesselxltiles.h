// Tessel XL's fast path, shared by the portable, the AVX2 and the AVX-512 kernels.
//
// Every sum of the method is separable: a source row is first filtered horizontally at the
// output columns (the column weights are fixed for the whole run), and each output row is then
// a short vertical combination of the filtered rows around it. Filtered rows are kept in a ring
// of eight, so a source row is filtered once for all the output rows of a tile that use it.
// The output is cut into tiles (a strip of output columns times a batch of output rows); tiles
// are independent and run on the worker pool, each thread with its own scratch.
//
// The integers are the same as the plain per-pixel sums of the reference path, and the
// refinement repeats the reference's floating-point operations in the same order (lane by lane
// in the vector kernels), so the bytes are identical. Where a kernel takes a shortcut it is
// exact: integer quotients by multiplication, rounding without a library call, and the skin
// factor skipped only where a test with a wide margin shows it is exactly 1.
#pragma once

#include <cstdint>
#include <vector>

#include "methods/tesselxl.h"
#include "util/simdlevel.h"

namespace tesselxl {

// Per-run tables in output-sample space (sample J = pixel * samples + channel). Taps are
// numbered 0 … 6 for the source columns centre - 3 … centre + 3 of the sample's pixel.
struct Plan {
  int samples = 0;         // bytes per pixel
  int width = 0;           // output pixels
  int refineChannels = 0;  // leading channels that are refined; the others keep S
  int skin[3] = {-1, -1, -1};
  int maxSpan = 0;            // bytes of source line that the widest strip reads
  std::vector<int32_t> base;  // byte offset in a source line of tap 0 of the sample
  // Weights of taps 1 … 5 (Mitchell and cubic B-spline, zero outside their four taps),
  // 0 … 6 (Lanczos, zero on the unused side) and 2 … 4 (quadratic B-spline).
  std::vector<int16_t> wm[5], wb[5], wl[7], wq[3];
  std::vector<double> fx;     // signed offset of the sample point from the centre column
  std::vector<int32_t> side;  // +samples when the point lies right of the centre, else -samples
};

// Builds the plan from the per-column taps; `left` is the source column of a line's byte 0.
// False when memory is exhausted.
bool MakePlan(const TesselXlTaps* columns, int width, int samples, int left, int colourChannels, const int skin[3],
              Plan& plan);

// Output columns of one tile: a multiple of 8, so that vector loops see whole groups.
constexpr int kStripPixels = 256;

// A strip of output columns [p0, p1): samples j0 … j0 + m - 1.
struct Strip {
  const Plan* plan;
  int p0, p1;
  int j0, m;
  int spanBegin, spanEnd;  // bytes of a source line the strip reads
};
Strip MakeStrip(const Plan& plan, int index);
int StripCount(const Plan& plan);

// The horizontally filtered forms of one source row over a strip's samples.
struct FilteredRow {
  int32_t* hm;   // Mitchell
  int32_t* hb;   // cubic B-spline
  int32_t* hl;   // Lanczos (six taps)
  int32_t* hxa;  // quadratic sums of |horizontal difference|
  int32_t* hxs;  // … of the signed horizontal difference
  int32_t* vya;  // … of |row below - row above|
  int32_t* vys;  // … of the signed vertical difference
  // Envelope: the minimum (maximum) of the 3 x 3 source window around the centre column
  // and of the one around the column on the sample point's side, blended by the point's
  // offset: (1 - |fx|) m0 + |fx| m1.
  double* envLo;
  double* envHi;
};

// One output row's weights and its filtered rows by role.
struct RowTerms {
  const TesselXlTaps* taps;
  const FilteredRow* mitchell[4];  // rows first … first + 3
  const FilteredRow* lanczos[6];   // rows centre - 2 … centre + 2 and the sixth row
  const FilteredRow* grad[3];      // rows centre - 1 … centre + 1
  const FilteredRow* env[2];       // rows centre and centre ± 1 toward the sample point
};

// Per-sample values of one output row of a strip. The envelope and the threshold are filled
// for every sample; the sums may be left to the refinement, which can then skip the samples
// that keep S.
struct RowStats {
  int32_t* lo;
  int32_t* hi;
  double* t1;   // low contrast threshold 8 A + t1Extra
  int32_t* bs;  // cubic B-spline sum (x 2^20)
  int32_t* l;   // Lanczos sum (x 2^20)
  int32_t* gxa;
  int32_t* gya;
  int32_t* gxs;
  int32_t* gys;
  // Scratch of the vector refinements: lanes whose gradient is clear, finished at the row's end
  // (5 and 6 arrays of capacity + 4 entries).
  int32_t* edgeInts;
  double* edgeDoubles;
};

// The kernels of one instruction set.
struct Kernels {
  // Base, Lanczos and horizontal gradient sums of source line `line`. `scratch` holds at
  // least plan.maxSpan + 64 bytes.
  void (*filterBase)(const Strip& strip, const uint8_t* line, uint8_t* scratch, const FilteredRow& out);
  // Vertical gradient sums and envelope of the source line between `above` and `below`.
  // `scratch` holds at least 8 x (plan.maxSpan + 64) bytes.
  void (*filterNeighbours)(const Strip& strip, const uint8_t* above, const uint8_t* line, const uint8_t* below,
                           uint8_t* scratch, const FilteredRow& out);
  // Vertical combination: S into out[0 … m-1], the envelope, and the sums the kernels'
  // refinement reads from `st`.
  void (*combine)(const Strip& strip, const RowTerms& terms, uint8_t* out, const RowStats& st);
  // The low contrast threshold of every sample, from the skin factor of its pixel's S.
  void (*thresholds)(const Strip& strip, const TesselXlParams& params, const uint8_t* out, const RowStats& st);
  // Refines out[0 … m-1] in place. `window[r]` is source row centre - 2 + r of the output row.
  void (*refine)(const Strip& strip, const TesselXlParams& params, const RowTerms& terms,
                 const uint8_t* const window[5], uint8_t* out, const RowStats& st);
  // The instruction-set level of the table.
  SimdLevel level;
};

const Kernels& PortableKernels();
// The AVX2 kernels; null where they are not built (other architectures). Use them only at the
// AVX2 level or above.
const Kernels* Avx2Kernels();
// The AVX-512 kernels (some of them the AVX2 ones); null where they are not built. Use them
// only at the AVX-512 level.
const Kernels* Avx512Kernels();
// The kernels a run uses: those of ActiveSimdLevel() (util/simdlevel.h).
const Kernels& ChooseKernels();

// The refinement of one sample from its statistics, with the reference's operations.
// `window[r]` points at the sample's byte in source row centre - 2 + r, column centre - 2;
// the window's columns lie `samples` bytes apart.
int RefineSample(const TesselXlParams& params, double t1, int lo, int hi, int32_t gxa, int32_t gya, int32_t gxs,
                 int32_t gys, double fx, double fy, int s, int32_t bs, double e, const uint8_t* const window[5],
                 int samples);

// RefineSample for sample j of a strip's row, with the sums from `st`.
int RefineLane(const Strip& strip, const TesselXlParams& params, double fy, const uint8_t* const window[5],
               const uint8_t* out, const RowStats& st, int j);

// Per-thread scratch of the tile loop: the ring of filtered rows and the row statistics.
class TileScratch {
public:
  // Sizes the buffers for the plan's strips; false when memory is exhausted.
  bool Reserve(const Plan& plan);

  // Computes output rows [rowBegin, rowEnd) of a batch for one strip. `lines[k]` is source
  // row top + k; `rowTaps[r]` holds the taps of batch row r, whose output goes to
  // out[r] + strip.j0.
  void RunTile(const Kernels& k, const Strip& strip, const TesselXlParams& params, const uint8_t* const* lines, int top,
               const TesselXlTaps* rowTaps, int rowBegin, int rowEnd, uint8_t* const* out);

private:
  struct Slot {
    int line = -1;
    bool base = false;        // filterBase done
    bool neighbours = false;  // filterNeighbours done
  };
  const FilteredRow* Row(const Kernels& k, const Strip& strip, const uint8_t* const* lines, int line, bool neighbours);

  static constexpr int kRing = 8;
  int capacity = 0;  // samples per filtered row
  Slot slots[kRing];
  FilteredRow rows[kRing];
  RowStats stats{};
  std::vector<int32_t> ints;
  std::vector<double> doubles;
  std::vector<uint8_t> scratch;
};

}  // namespace tesselxl
