// The vectorised kernels of the Tessel engine: plain views of a run's window and tables, and the
// tables of kernels per instruction-set level (util/simdlevel.h). Declarations only: the
// per-level units (tessel_avx2.cpp, tessel_avx512.cpp, detail_avx2.cpp, detail_avx512.cpp,
// steppattern_avx2.cpp) include this file before their instruction-set pragmas, and nothing here
// may compile to code.
//
// The kernels give exactly the bytes of the plain per-pixel code (tesselkernels.cpp,
// steppattern.cpp, detail.cpp); the tests compare both on every preset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/simdlevel.h"

// The cubic sampler reads the work buffer, and the AVX2 detail stage its levels, "row-paired":
// paired row r holds rows r and r + 1 interleaved by sample and widened to 16 bits (16 bytes per
// pixel: c0(r) c0(r+1) c1(r) c1(r+1) ...), so that one 16-bit multiply-add weights two rows of
// two pixels at once.
const int kTesselPairedPixelBytes = 16;

// The 4 x 4 weights of one output column's x phase at one output row's y phase, in the order
// the row-paired multiply-adds take them: entry [q * 2 + h] holds, for row pair q and pixels 2h
// (low half) and 2h + 1 (high half), the weights of (row 2q, row 2q + 1) repeated for the four
// channels, rows and pixels from (column - 1, row - 1).
struct alignas(32) TesselPixelWeights {
  int16_t bspline[4][16];
};

// The AVX-512 sampler instead reads the window's maps as they are and samples several output
// columns at once: each 32-bit lane of a register serves one channel of one output pixel (16 /
// channels pixels of one lane per channel), and picks the samples of its channel at its pixel's
// tap column and the next from the loaded bytes, widened to a pair of 16-bit values. The detail
// stage's grouped kernel reads its levels "column-paired": column-paired row r holds, at pixel
// c, level row r's pixels c and c + 1 interleaved by sample and widened to 16 bits (16 bytes:
// c0(c) c0(c+1) c1(c) c1(c+1) ...).

// Output columns sampled together (16 / lanes-per-pixel at most). Pixel p (0 ... count - 1) is
// output column first + p, at window column `column` plus its offset (2 bits per pixel, pixel p
// at bits 2p; at most 3). Lanes past the group's pixels repeat its last one and are not stored.
//
// The AVX2 sampler's groups instead hold up to eight pixels, one per 32-bit lane and a register
// per channel, in two quads (the two 128-bit halves): lanes 0 ... firstPart - 1 are pixels
// 0 ... firstPart - 1, with offsets (at most 2) from `column`; lanes 4 ... are the pixels from
// firstPart on, with offsets (at most 2) from `secondColumn`, which is `column` itself where
// they all lie close enough to it. The second quad begins before pixel 4 where the first quad's
// pixels would lie too far apart. Offsets are per lane (lane l at bits 2l).
struct TesselColumnGroup {
  int32_t first = 0;
  int32_t column = 0;
  int32_t slot = 0;  // the group's x phases (TesselGroupPhases)
  uint32_t offsets = 0;
  int32_t count = 0;  // 1 ... 16 / channels
  int32_t secondColumn = 0;
  int32_t firstPart = 0;  // pixels in the first quad (all the group's in other groups)
};

// The x weights of a group's lanes: per 32-bit lane, the weights of two of its pixel's taps as a
// 16-bit pair; bspline[h] holds taps 2h and 2h + 1, lanczos[h] the taps kTesselLanczosPairs[h]
// (the outer two last, so that the inner pairs line up with the B-spline's). The AVX2 sampler's
// eight pixel lanes use the first sixteen entries of each row (and of TesselGroupWeights'), and
// its Lanczos pairs are kTesselNeighbourLanczosPairs (each pair picked from one 16-byte load).
const int kTesselLanczosPairs[3][2] = {{1, 2}, {3, 4}, {0, 5}};
const int kTesselNeighbourLanczosPairs[3][2] = {{0, 1}, {2, 3}, {4, 5}};
struct alignas(64) TesselGroupPhases {
  int16_t bspline[2][32];
  int16_t lanczos[3][32];
};

// A group's two-dimensional weights at one output row (x weights times the row's y weights):
// bspline[j][h] for the tap row j from row - 1, lanczos[j][h] for the tap row j from row - 2.
struct alignas(64) TesselGroupWeights {
  int16_t bspline[4][2][32];
  int16_t lanczos[6][3][32];
};

// The detail stage's column groups read the levels column-paired too, four lanes per pixel: a
// group's x weights per lane (as TesselGroupPhases), and its two-dimensional weights at one
// output row: bspline[j][h] for tap row j from row - 1.
struct alignas(64) TesselDetailPhases {
  int16_t bspline[2][32];
};
struct alignas(64) TesselDetailWeights {
  int16_t bspline[4][2][32];
};

// Along a row of noise cells, from cell (ix, iy) to (ix + 1, iy), the hash moves on by 14629
// modulo the gradient count (4051), that is by kDetailWalkStep. Entry j of the walking order is
// the gradient of hash (j x kDetailWalkStep) mod 4051, so the cells of a row are neighbouring
// entries from that of its first cell's hash h, (h x kDetailWalkInverse) mod 4051 (as long as
// the hash sums do not wrap around 32 bits).
const int32_t kDetailWalkStep = 2476;
const int32_t kDetailWalkInverse = 1160;
const int32_t kDetailWalkPad = 512;

// What the Tessel sampler (or the cubic one) reads for one span of an output row.
struct TesselSpanView {
  // The cubic sampler's row-paired copy of the work buffer (see above); paired row r starts at
  // r * pairedStride.
  const uint8_t* pairedWork = nullptr;
  size_t pairedStride = 0;
  // The Tessel sampler's maps as they are (window row r at r * mapStride).
  const uint8_t* maxMap = nullptr;
  const uint8_t* minMap = nullptr;
  const uint8_t* edgeMap = nullptr;
  const uint8_t* workMap = nullptr;
  size_t mapStride = 0;
  int32_t winLeft = 0, winTop = 0, phaseBits = 0;
  const int32_t* bspline = nullptr;  // N x 4
  const int32_t* lanczos = nullptr;  // N x 6
  // The contrast curve's steps folded into one lookup (see BuildTesselCurveTable).
  const int32_t* curve = nullptr;
  // The cubic sampler's x phases: output column c uses slotPhase[columnSlot[c]].
  const int32_t* columnSlot = nullptr;
  const int32_t* slotPhase = nullptr;
  int32_t slotCount = 0;
  // Scratch: slotCount weight sets when cacheWeights, else one.
  TesselPixelWeights* weights = nullptr;
  bool cacheWeights = false;
  // Channels that carry results (the other bytes of a pixel are left 0 or don't-care).
  int32_t channels = 4;
  // The Tessel sampler's column groups: group groupOfColumn[c] holds output column c;
  // groupPhases by slot.
  const TesselColumnGroup* groups = nullptr;
  const int32_t* groupOfColumn = nullptr;
  const TesselGroupPhases* groupPhases = nullptr;
  int32_t groupSlotCount = 0;
  int32_t groupLanes = 4;  // lanes per pixel: the channels, or 1 (pixel lanes)
  // Scratch: groupSlotCount weight sets when cacheGroupWeights, else one.
  TesselGroupWeights* groupWeights = nullptr;
  bool cacheGroupWeights = false;
  // The cubic sampler's table (N x 4: Lagrange or B-spline weights); it reads pairedWork only.
  const int32_t* cubic = nullptr;
};

// What the Tessel sampler's output row at y (1/N source pixels) reads: the maps' rows from its
// 6 x 6 taps' first one on, `stride` bytes apart, and the row's y weights (B-spline and Lanczos).
struct TesselSampleRow {
  const uint8_t* maxTop;
  const uint8_t* minTop;
  const uint8_t* edgeTop;
  const uint8_t* workTop;
  size_t stride;
  const int32_t* bspline;  // 4
  const int32_t* lanczos;  // 6
};

// The detail stage of one output row, with the tables made once per run. The levels of the
// texture pyramid are read row-paired (or column-paired, for the grouped detail kernel) and
// interpolated with B-spline weights as the sampler does.
struct TesselDetailView {
  const uint8_t* levels[3] = {nullptr, nullptr, nullptr};  // row- or column-paired
  size_t levelStride[3] = {0, 0, 0};                       // bytes per paired row
  // Per level k, index k * (width + 8) + c for output column c (the 8 past the row repeat its
  // last column): the byte offset of the top-left tap within a paired row, the weight slot of
  // its x phase, and the noise cell along x, its fraction and the fraction's smooth step.
  const int32_t* levelOffset = nullptr;
  const int32_t* levelSlot = nullptr;
  const int32_t* noiseCellX = nullptr;
  const int32_t* noiseFx = nullptr;
  const int32_t* noiseSx = nullptr;
  // Output columns of the tables. Along a row every level's noise cells go in order, and any
  // TesselSimdKernels::detailBlock neighbouring columns see at most detailReach cells.
  int32_t width = 0;
  // The distinct x phases of each level's columns.
  const int32_t* slotPhase[3] = {nullptr, nullptr, nullptr};
  int32_t slotCount[3] = {0, 0, 0};
  // Per level for the row: the top tap row, its phase, and the noise cell along y (times
  // 14633, wrapping), its fraction and the fraction's smooth step.
  int32_t levelRow[3] = {0, 0, 0};
  int32_t levelRowPhase[3] = {0, 0, 0};
  int32_t noiseHashY[3] = {0, 0, 0};
  int32_t noiseFy[3] = {0, 0, 0};
  int32_t noiseSy[3] = {0, 0, 0};
  const int32_t* bspline = nullptr;
  // The gradient table as 16-bit pairs (gx low, gy high), by hash; and the same pairs in walking
  // order (see kDetailWalkStep), kDetailWalkPad entries past the table going round again.
  const int32_t* gradientPairs = nullptr;
  const int32_t* gradientWalk = nullptr;
  int32_t channels = 4;
  int32_t detail = 0;
  // Scratch: the weight sets of the three levels (slotCount[0] + [1] + [2] entries when
  // cacheWeights, else 3).
  TesselPixelWeights* weights = nullptr;
  bool cacheWeights = false;
  // The grouped detail kernel's column groups per level (four lanes per pixel; `column` is the
  // level column of the group's first pixel, whose taps start one column left of it): group
  // groupOfColumn[k][c] holds output column c, groupPhases[k] by slot.
  const TesselColumnGroup* groups[3] = {nullptr, nullptr, nullptr};
  const int32_t* groupOfColumn[3] = {nullptr, nullptr, nullptr};
  const TesselDetailPhases* groupPhases[3] = {nullptr, nullptr, nullptr};
  int32_t groupSlotCount[3] = {0, 0, 0};
  // Scratch: the groups' weight sets of the three levels (groupSlotCount[0] + [1] + [2] when
  // cacheGroupWeights, else 1).
  TesselDetailWeights* groupWeights = nullptr;
  bool cacheGroupWeights = false;
};

// A staircase pattern lying along rows, with its origin on the middle row (see steppattern.h).
struct StepKernelPattern {
  int8_t group;      // 0 ... 5
  int8_t run;        // run length 2 ... 7
  int8_t originX;    // the block spans lanes p - originX ... p - originX + run
  int8_t darkAbove;  // the dark line (weight -2) on the line above, else below
  int8_t stepRight;  // the run's one-pixel step at its right end, else its left end
};

// The lying patterns that share a block (group, run and originX): bit 2 darkAbove + stepRight of
// `orientations` is set for each one that exists.
struct StepKernelBlock {
  int8_t group;
  int8_t run;
  int8_t originX;
  int8_t orientations;
};

// One line of a byte plane and its neighbours for the staircase search: lane i is at index i
// of each pointer, for lanes 0 ... count - 1, and bytes -8 ... count + 63 may be read.
struct StepLineView {
  const uint8_t* above = nullptr;
  const uint8_t* line = nullptr;
  const uint8_t* below = nullptr;
  int32_t first = 0;  // the position of lane 0 along the line
  int32_t count = 0;
  int32_t length = 0;                       // positions 0 ... length - 1 exist; a pattern fits where its block does
  const StepKernelBlock* blocks = nullptr;  // by group
  int32_t blockCount = 0;
};

struct TesselSimdKernels {
  // Output columns [first, end) of the row at y (1/N source pixels) with the Tessel sampler,
  // which reads the maps as they are by column groups: four bytes per pixel into out + 4 c.
  void (*sampleSpan)(const TesselSpanView& view, int64_t y, const int64_t* xs, int32_t first, int32_t end,
                     uint8_t* out);
  // Row-pairs `pixels` pixels of two window rows (kTesselPairedPixelBytes per pixel), for the
  // cubic sampler and the detail levels.
  void (*pairRows)(const uint8_t* upper, const uint8_t* lower, uint8_t* out, int32_t pixels);
  // Adds the detail of output columns [first, end) to the pixels at out + 4 c.
  void (*addDetailSpan)(const TesselDetailView& view, int32_t first, int32_t end, uint8_t* out);
  // For every lane of the line: 1 + the highest group with a pattern that matches there, or 0.
  void (*stepLine)(const StepLineView& view, uint8_t* best);
  // The envelopes of `count` bytes from `centre` (rows `stride` bytes apart, pixels 4 bytes):
  // with each neighbour's cone weight w (0 ... 16384, [dy + 2][dx + 2]), lo and hi are the centre
  // plus the least and greatest of 0 and floor(w (neighbour - centre) / 16384).
  void (*envelopeRow)(const uint8_t* centre, ptrdiff_t stride, const int32_t* cone, uint8_t* lo, uint8_t* hi,
                      int32_t count);
  // The edge row of tesseledgerow.h with 32-bit sums.
  void (*edgeRow)(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, int end, int32_t gw,
                  int32_t lw, int32_t h, int32_t k);
  // Whether addDetailSpan is the grouped detail kernel (column-paired levels, column groups per
  // level).
  bool groupedDetail = false;
  // addDetailSpan looks a block's noise gradients up by the cells' offsets from the block's
  // first cell: any detailBlock neighbouring columns of a level must see at most detailReach
  // cells, in order (rows that do not take the plain code).
  int32_t detailBlock = 8;
  int32_t detailReach = 8;
  // The instruction-set level of the table.
  SimdLevel level = SimdLevel::Portable;
  // Whether the grouped sampler's lanes are eight pixels in two quads, a register per channel
  // (see TesselColumnGroup), else the channels of 16 / channels pixels.
  bool pixelLaneGroups = false;
  // Output columns [first, end) of the row at y with the 4 x 4 interpolation of the work buffer
  // by view.cubic, read row-paired from view.pairedWork (the weight sets of the x phases as the
  // sampler's B-spline ones): four bytes per pixel into out + 4 c. Null: the plain code serves.
  void (*cubicSpan)(const TesselSpanView& view, int64_t y, const int64_t* xs, int32_t first, int32_t end,
                    uint8_t* out) = nullptr;
};

namespace {
// Whether Lanczos weights can be doubled within 16 bits (all but the weight 16384 itself can):
// then the high half of (2 a) x (2 b) is (a x b) >> 14, one multiply instead of several. Internal
// linkage, so that each kernel unit keeps its own copy compiled for its instruction set.
inline bool LanczosWeightsDouble(const int32_t* w, int count) {
  for (int i = 0; i < count; ++i)
    if (w[i] < -16384 || w[i] > 16383) return false;
  return true;
}

// The sampler's output row at y (see TesselSampleRow).
inline TesselSampleRow SampleRowAt(const TesselSpanView& v, int64_t y) {
  const int64_t phase = y & ((int64_t(1) << v.phaseBits) - 1);
  const size_t top = size_t(int(y >> v.phaseBits) - v.winTop - 2) * v.mapStride;
  return TesselSampleRow{v.maxMap + top, v.minMap + top,        v.edgeMap + top,      v.workMap + top,
                         v.mapStride,    v.bspline + phase * 4, v.lanczos + phase * 6};
}
}  // namespace

// The kernels of a level: the AVX-512 table (with the AVX2 kernels where 512 bits gain nothing),
// the AVX2 table, or null at the portable level (and for every level on other architectures).
// Call it only with a level the processor has (ActiveSimdLevel()).
const TesselSimdKernels* TesselKernelsAt(SimdLevel level);
// The tables of the two levels, as TesselKernelsAt hands them out.
const TesselSimdKernels* TesselAvx2Kernels();
const TesselSimdKernels* TesselAvx512Kernels();

// The neighbours that move a row's envelopes, shared by the vectorised envelope rows: with each
// neighbour's cone weight w (1 ... 32767), floor(w d / 16384) is the high half of (4 d) x w.
struct EnvelopeNeighbours {
  ptrdiff_t offsets[25];
  int16_t weights[25];
  int count = 0;
  EnvelopeNeighbours(const int32_t* cone, ptrdiff_t stride);
  // The envelopes of samples [from, count) one by one (the tail of a vectorised row).
  void Tail(const uint8_t* centre, uint8_t* lo, uint8_t* hi, int32_t from, int32_t count) const;
};

// The gradients of a level's row of noise cells and of the row below, from cell `first` on, as
// runs of the walking order (see kDetailWalkStep): false where the cells' hash sums wrap around
// 32 bits within `count` cells (their gradients must then be looked up one by one).
bool DetailWalkRows(const int32_t* walk, int32_t first, int32_t hashY, int32_t count, const int32_t* rows[2]);

// The kernels of the per-level units that the tables are made of (x86 builds only).
void AddDetailSpanAvx2(const TesselDetailView& view, int32_t first, int32_t end, uint8_t* out);
void AddDetailSpanAvx512(const TesselDetailView& view, int32_t first, int32_t end, uint8_t* out);
void StepLineAvx2(const StepLineView& view, uint8_t* best);
// Whether the AVX2 staircase search's divisions by multiplication are exact (checked once; the
// table leaves the search to the plain code otherwise).
bool StepLineAvx2Exact();
