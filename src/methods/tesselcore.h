// The Tessel resampling core: an output rectangle is produced row by row from a rolling window of
// source rows. Every output pixel blends a sharp Lanczos-3 interpolation with a smooth cubic
// B-spline one by a local edge map and is then pushed toward its neighbourhood envelope by an
// S-shaped contrast curve. Optional stages: staircase anti-aliasing of the source (steppattern.h)
// and synthetic fine detail (detail.h).
//
// The engine computes on 8-bit samples, four bytes per pixel: channel c is byte c of a pixel.
// Only the first `channels` channels carry results; the other output bytes are 0.
// Positions are fixed point in 1/N source pixel (N = phases); weights are scaled by 16384.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "methods/steppattern.h"
#include "methods/tesselsimd.h"
#include "methods/windowbuffer.h"

struct DetailGradient;

// The outside world of one run: where source rows come from and where output rows go.
class TesselParams {
public:
  TesselParams() = default;
  TesselParams(const TesselParams&) = delete;
  TesselParams& operator=(const TesselParams&) = delete;
  virtual ~TesselParams();

  int32_t channels = 4;  // 1 ... 4
  float srcX = 0, srcY = 0, srcWidth = 0, srcHeight = 0;
  int32_t dstX = 0, dstY = 0, dstWidth = 0, dstHeight = 0;
  float coneSlope = 0.22f;      // how far out the envelopes look (0: whole 5 x 5 unweighted)
  float gradientWeight = 0.7f;  // gradient term of the edge map
  float laplaceWeight = 0.4f;   // Laplacian term of the edge map
  uint8_t antiAlias = 0;        // run the staircase anti-aliasing
  int32_t detail = 0;           // strength of synthetic detail, 0 = off
  // The channel that holds alpha, or -1. Synthetic detail leaves it as the sampler made it:
  // alpha is only interpolated.
  int32_t alphaChannel = -1;
  // First output row to compute (rows before it exist already); on return the number of rows
  // completed.
  int32_t startRow = 0;
  // Output pixels done and in all; read by other threads while a run goes on. 64 bits wide so
  // that very large outputs cannot overflow them.
  std::atomic<int64_t> progressDone{0};
  std::atomic<int64_t> progressTotal{1};
  // Fraction of rows delivered; kept by the derived class.
  std::atomic<float> rowProgress{0};
  // Set by the run: the instruction-set level of the vectorised kernels it uses (Portable on the
  // reference path and wherever the plain kernels serve).
  SimdLevel simdLevel = SimdLevel::Portable;

  // Which source columns a row read covers (x, width) and the source row of index 0 (y).
  virtual void SetSourceWindow(int x, int y, int width, int height) = 0;
  // Fills the window width's pixels (4 bytes each) of source row y + index from column x.
  // False stops the run.
  virtual bool ReadSourceRow(int index, uint8_t* destination) = 0;
  // Takes one finished output row of dstWidth pixels. False stops the run.
  virtual bool WriteOutputRow(int row, const uint8_t* pixels) = 0;
  virtual bool IsCancelled();
};

// The per-pixel samplers of the row loop.
enum TesselMethod {
  TesselNearest = 0,
  TesselLagrange = 1,
  TesselBSpline = 2,
  TesselLanczos = 3,
  TesselSampler = 4,
};

// Window flags of LoadWindow.
enum {
  WindowEdges = 1,
  WindowEnvelopes = 2,
  WindowAntiAlias = 4,
  WindowDetail = 8,
};

// Window size and phase count of a run.
struct TesselSetup {
  int32_t winWidth = 0, winHeight = 0;
  int32_t phases0 = 0;  // the scale-derived phase count before rounding to a power of two
  int32_t phases = 0, phaseBits = 0;
};

// False when the rectangles cannot be resampled (empty, not finite, or too large to address).
bool ComputeTesselSetup(const TesselParams& params, TesselSetup* setup);

// The kernel tables for N phases, every weight scaled by 16384.
struct TesselKernels {
  int32_t phases = 0, phaseBits = 0;
  std::vector<int32_t> lagrange;    // N x 4
  std::vector<int32_t> bspline;     // N x 4
  std::vector<int32_t> lanczos;     // N x 6
  std::vector<int32_t> smoothStep;  // N + 1
};
void BuildTesselKernels(int32_t phases, TesselKernels* kernels);

// The contrast curve takes m = 0 ... 3 extra S-curve steps (by the edge strength) before its
// last one, each a smoothStep lookup of the previous value. All of them depend only on the first
// index i = t >> (14 - phaseBits), so they fold into one lookup: entry m (N + 1) + i holds, in
// its low 16 bits, t after the m steps (0 for m = 0, where t keeps its full value), and in its
// high 16 bits the smooth value u of the last step.
void BuildTesselCurveTable(const TesselKernels& kernels, std::vector<int32_t>* table);
// The curve table's blocks: m = 0 ... 3 extra steps (edge samples of at most 255 take at most
// three).
const int kTesselCurveSteps = 4;

// Interpolation shared by every sampler: taps x taps pixels of a window buffer (4 bytes per
// pixel, rows `stride` bytes apart) from `topLeft`, weighted by (wx[k] * wy[j]) >> 14. Writes all
// four bytes of `out`, each clamp((sum + 8192) >> 14, 0, 255).
void InterpolateTaps(const uint8_t* topLeft, size_t stride, int taps, const int32_t* wx, const int32_t* wy,
                     uint8_t out[4]);

// The plain single-threaded per-pixel code is the reference. The fast path gives the same bytes
// with vectorised kernels (those of ActiveSimdLevel(), util/simdlevel.h) and with rows split
// across the worker pool (util/parallelrows.h; one thread from the outside: every callback of
// TesselParams is made on the run's own thread, and rows are delivered in order). The fast path
// is the default; tests and benchmarks switch to compare.
void SetTesselReferencePath(bool reference);
bool TesselReferencePath();

// Per-thread work space of the fast path.
struct TesselScratch {
  std::vector<TesselPixelWeights> weights;              // the sampler's
  std::vector<TesselPixelWeights> detailWeights;        // the detail levels'
  std::vector<TesselGroupWeights> groupWeights;         // the grouped sampler's
  std::vector<TesselDetailWeights> detailGroupWeights;  // the grouped detail kernel's
  std::vector<uint8_t> alpha;                           // a span's alpha before the detail stage
};

// One run's state.
class TesselEngine {
public:
  explicit TesselEngine(TesselParams* params);
  TesselEngine(const TesselEngine&) = delete;
  TesselEngine& operator=(const TesselEngine&) = delete;

  // Window, tables and buffers; false when the parameters are unusable.
  bool Setup();
  // Produces output rows startRow ... dstHeight - 1 with the given sampler.
  void Run(int method);

  // Output columns [first, end) of the row at source position y (1/N units) into `out` (the
  // whole row's pixels); column c samples at xs[c]. Columns are independent, so a row may be
  // split into spans. Asks IsCancelled before every pixel; false when a stop was requested.
  bool ComputeSpan(int64_t y, const int64_t* xs, int32_t first, int32_t end, uint8_t* out);
  // The same bytes by the fast path, asking nothing (callable from any thread while the window
  // stands). Needs PrepareFastPath, and for the cubic sampler the paired rows of the
  // span's source row (see EnsurePairedRowsFor).
  void ComputeSpanFast(int64_t y, const int64_t* xs, int32_t first, int32_t end, uint8_t* out,
                       TesselScratch& scratch) const;
  // Sets up the fast path's tables for a row whose column c samples at xs[c] (width columns).
  void PrepareFastPath(const int64_t* xs, int32_t width);
  // Makes the row-paired copies of the work buffer that the cubic sampler reads for the `count`
  // output rows at source positions ys (1/N units): only the paired rows they read.
  void EnsurePairedRowsFor(const int64_t* ys, int count);
  // The column groups of the grouped sampler and their x phases, for a row whose column c
  // samples at xs[c].
  void PrepareColumnGroups(const int64_t* xs, int32_t width);
  // The detail stage's column tables of the fast path (vectorised kernels only).
  void PrepareDetailTables(const int64_t* xs, int32_t width);
  void AddDetailSpanFast(int64_t y, int32_t first, int32_t end, uint8_t* out, TesselScratch& scratch) const;
  // Makes the window cover source rows up to `last`, its top at `first`; rows still inside are
  // moved, not recomputed.
  void LoadWindow(int first, int last, int flags);
  // The computed stages of a window load over rows [a, b) (see LoadWindow); false when stopped.
  bool ComputeWindowRows(int a, int b, int flags);
  // Rows above the first new row of a moved window whose edges (and anti-aliasing) are computed
  // again: 2 for the edge map alone, 9 with anti-aliasing, whose patterns reach 7 rows down.
  int RecomputeMargin() const { return params->antiAlias ? 9 : 2; }
  void ComputeEdgeRow(int row);
  void ComputeEnvelopeRow(int row);
  void ComputeEnvelopeRow(int row, std::vector<int32_t>& scratch);
  // Anti-aliasing of window row `row` from `source` into `smoothed` (steppattern.cpp); false when
  // cancelled.
  bool AntiAliasRow(int row);
  // Detail stage (detail.cpp). The pyramid's levels over window rows from firstRow on (a
  // multiple of 8) are built; those above are kept.
  void BuildDetailPyramid(int firstRow = 0);
  // Whether the detail levels (and their paired copies) can follow a window that moved d rows
  // down (the fast path only, d a multiple of 8), and the move itself.
  bool DetailLevelsCanMove(int d) const;
  void MoveDetailLevels(int d);
  // The detail levels of a loaded window: moved with it by levelMove rows where they could
  // follow, then built again from detailFrom on, with their paired copies.
  void UpdateDetailLevels();
  void AddDetail(uint8_t pixel[4], int64_t x, int64_t y) const;

  // Samplers at a position in 1/N source pixels; write four bytes.
  void SampleNearest(int64_t x, int64_t y, uint8_t out[4]) const;
  void SampleCubic(const int32_t* table, int64_t x, int64_t y, uint8_t out[4]) const;
  void SampleLanczos(int64_t x, int64_t y, uint8_t out[4]) const;
  void SampleTessel(int64_t x, int64_t y, uint8_t out[4]) const;
  void Sample(int method, int64_t x, int64_t y, uint8_t out[4]) const;

  // Pixel (column, row) of a window buffer.
  uint8_t* At(WindowBuffer& buffer, int column, int row) {
    return buffer.data() + (size_t(row) * size_t(winWidth) + size_t(column)) * 4;
  }
  const uint8_t* At(const WindowBuffer& buffer, int column, int row) const {
    return buffer.data() + (size_t(row) * size_t(winWidth) + size_t(column)) * 4;
  }
  size_t RowBytes() const { return size_t(winWidth) * 4; }

  TesselParams* params;
  int32_t winWidth = 0, winHeight = 0;
  int32_t winLeft = 0, winTop = 0;
  int32_t rowOffset = 0;
  WindowBuffer source;
  WindowBuffer smoothed;         // only with anti-aliasing
  WindowBuffer* work = nullptr;  // `smoothed` when it exists, else `source`
  WindowBuffer edgeMap, minMap, maxMap;
  std::vector<uint8_t> levels[3];  // detail pyramid, only with detail
  int32_t levelWidth[3] = {0, 0, 0}, levelHeight[3] = {0, 0, 0};
  int32_t phases0 = 0;
  int32_t phases = 0, phaseBits = 0, phaseMask = 0;
  TesselKernels kernels;    // lagrangeTable, bsplineTable, lanczosTable, smoothStepTable
  int32_t cone[25] = {};    // [dy + 2][dx + 2]
  bool coneFits16 = false;  // every cone weight at most 16384
  int32_t gradWeight = 0, lapWeight = 0, coneWeight = 0;
  int32_t sampler = TesselSampler;
  int32_t aborted = 0;  // -1 once a callback asked to stop
  // Detail: noise scale (whole output pixels per source pixel) and the gradient table in use.
  int32_t zoomX = 0, zoomY = 0;
  std::shared_ptr<const std::vector<DetailGradient>> gradients;
  // Work space of the envelope rows (the reference path's).
  std::vector<int32_t> envelopeScratch;

  // The fast path (see SetTesselReferencePath): whether this run takes it, and the vectorised
  // kernels (null: the plain per-pixel kernels, on the worker pool).
  bool fast = false;
  const TesselSimdKernels* simd = nullptr;
  // The fast path's cubic sampler (simd->cubicSpan) serves a Lagrange or B-spline run: only the
  // work buffer is paired, row by row.
  bool cubicSpan = false;
  // The vectorised Tessel sampler serves the run (simd->sampleSpan; set up by PrepareFastPath).
  bool vectorSampler = false;
  // Whether the detail stage changes any pixel. Where no output dimension is at least the
  // source's (zoomX and zoomY 0) every noise value is 0, so the fast path leaves the stage out.
  bool detailVisible = false;
  std::vector<int32_t> curveTable;  // see BuildTesselCurveTable
  // The row-paired copy of work for the cubic sampler, made on demand per window (pairedReady
  // per paired row); the Tessel sampler reads the maps themselves.
  std::unique_ptr<uint8_t[]> paired;
  size_t pairedStride = 0, pairedMapBytes = 0;
  std::vector<uint8_t> pairedReady;
  // The cubic sampler's distinct x phases of the output columns: column c has phase
  // slotPhase[columnSlot[c]].
  std::vector<int32_t> columnSlot, slotPhase;
  // The grouped sampler's column groups (see TesselColumnGroup).
  std::vector<TesselColumnGroup> columnGroups;
  std::vector<int32_t> groupOfColumn;
  std::vector<TesselGroupPhases> groupPhases;
  int32_t groupLanes = 4;  // lanes per pixel
  // The detail stage's column tables (see TesselDetailView), each 3 x (width + 8) entries.
  std::vector<int32_t> detailOffset, detailSlot, detailCellX, detailFx, detailSx;  // the first two ungrouped only
  std::vector<int32_t> detailSlotPhase[3];
  std::vector<int32_t> gradientPairs, gradientWalk;
  int32_t detailWidth = 0;
  // Whether the detail kernel is the grouped one (see TesselSimdKernels::groupedDetail), and its
  // column groups per level (see TesselDetailView).
  bool groupedDetail = false;
  std::vector<TesselColumnGroup> detailGroups[3];
  std::vector<int32_t> detailGroupOf[3];
  std::vector<TesselDetailPhases> detailPhases[3];
  // Row-paired (or column-paired, for the grouped detail kernel) copies of the detail levels.
  std::vector<uint8_t> pairedLevels[3];
  // The first window row whose detail levels the current window load builds again.
  int32_t detailFrom = 0;
  // Rows the detail levels move up with the window before that load builds them again (0: they
  // are built whole).
  int32_t levelMove = 0;
  // The vectorised staircase search and its work space.
  StepSearchRows stepSearch;
  // Set when the run must stop; read by the pool's threads.
  std::atomic<bool> halt{false};

private:
  // The row loops from output row r; rowY gives an output row's source position.
  void RunReference(const std::function<int64_t(int32_t)>& rowY, const std::vector<int64_t>& xs, int flags, int32_t r);
  void RunFast(const std::function<int64_t(int32_t)>& rowY, const std::vector<int64_t>& xs, int flags, int32_t r);
  // Runs body(begin, end, slot) over [0, count) on the worker pool (a plain loop on the
  // reference path). With `deliver` the calling thread first delivers the rows waiting in
  // `writeRows` (when set), so that writing overlaps computing; only the calls with plenty of
  // work for the other threads deliver, so that they never wait for the writing. Ranges of up to
  // `grain` indexes run on the calling thread alone (waking the pool costs more than they do).
  void ForRows(int count, const std::function<void(int begin, int end, int slot)>& body, bool deliver = false,
               int grain = 1);
  // Makes the paired rows listed (none made yet) on the pool.
  void MakePairedRows(const std::vector<int>& rows);
  // The grain of the small per-window steps of the detail levels (rows of a level).
  static const int kLevelRowsGrain = 16;
  std::function<bool()> writeRows;
  std::thread::id runThread;
  // Reads ahead, on the run's thread, the source rows that LoadWindow(nextRow - 32, nextRow + 32)
  // will read: window rows [stagedFrom, stagedEnd) of the window whose top is stagedTop
  // (stagedFailed: the read of row stagedEnd failed).
  void StageSourceRows(int nextRow);
  static const int kNoStagedWindow = -2147483647 - 1;
  std::vector<uint8_t> stagedRows;
  int32_t stagedTop = kNoStagedWindow, stagedFrom = 0, stagedEnd = 0;
  bool stagedFailed = false;
};

// The one entry point: builds an engine, runs it and frees it. `method` is a TesselMethod.
// Answers false when the run could not start (unusable rectangles or method, memory exhausted).
// A run stopped by a callback answers true; params->startRow tells how many rows are done.
bool RunTessel(TesselParams* params, int method);

// The process-wide tables of the two optional stages, built before and released after each
// method run.
void BuildSharedTables();
void FreeSharedTables();
