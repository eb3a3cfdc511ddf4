// The Tessel engine's window and row loop.

#include "methods/tesselcore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>

#include "methods/detail.h"
#include "methods/steppattern.h"
#include "util/parallelrows.h"

namespace {

std::atomic<bool> g_referencePath{false};

// Output rows computed at a time on the fast path, at most; a batch also ends where the window
// must move.
const int kBatchRows = 64;
// Bytes of output rows in one batch, at most (two batches are held: one computed, one written).
const size_t kBatchBytes = size_t(2) << 20;
// Output columns per task of the pool, at least.
const int kSpanColumns = 2048;
// Weight sets a span caches at most (one per distinct x phase; more are made per pixel).
const int kMaxWeightSlots = 1024;
// The detail stage's grouped weight sets of a row made before, at most.
const int64_t kMaxDetailWeightBytes = int64_t(128) << 10;

// A stop flag in the shape of a TesselParams, for stages that ask one whether to stop.
class HaltFlag : public TesselParams {
public:
  explicit HaltFlag(const std::atomic<bool>& flag) : m_flag(flag) {}
  void SetSourceWindow(int, int, int, int) override {}
  bool ReadSourceRow(int, uint8_t*) override { return false; }
  bool WriteOutputRow(int, const uint8_t*) override { return false; }
  bool IsCancelled() override { return m_flag.load(std::memory_order_relaxed); }

private:
  const std::atomic<bool>& m_flag;
};

}  // namespace

void SetTesselReferencePath(bool reference) {
  g_referencePath = reference;
}
bool TesselReferencePath() {
  return g_referencePath;
}

const TesselSimdKernels* TesselKernelsAt(SimdLevel level) {
  switch (level) {
    case SimdLevel::Avx512:
      return TesselAvx512Kernels();
    case SimdLevel::Avx2:
      return TesselAvx2Kernels();
    case SimdLevel::Portable:
      break;
  }
  return nullptr;
}

TesselParams::~TesselParams() = default;

bool TesselParams::IsCancelled() {
  return false;
}

TesselEngine::TesselEngine(TesselParams* p) : params(p) {}

bool TesselEngine::Setup() {
  TesselSetup s;
  if (!ComputeTesselSetup(*params, &s)) return false;
  winWidth = s.winWidth;
  winHeight = s.winHeight;
  phases0 = s.phases0;
  phases = s.phases;
  phaseBits = s.phaseBits;
  phaseMask = phases - 1;

  // Every map starts zero-filled: border rows and columns that no stage computes then read as
  // "no edge" and black, and the output never depends on stale memory.
  // A quarter of a window of spare rows: a window moving by a few rows at a time slides over
  // them once or more between moves of its rows (more spare rows would save more moves, at the
  // cost of memory).
  const int spare = winHeight / 4;
  source.Allocate(RowBytes(), winHeight, spare);
  edgeMap.Allocate(RowBytes(), winHeight, spare);
  minMap.Allocate(RowBytes(), winHeight, spare);
  maxMap.Allocate(RowBytes(), winHeight, spare);
  if (params->antiAlias) smoothed.Allocate(RowBytes(), winHeight, spare);
  work = params->antiAlias ? &smoothed : &source;
  if (params->detail != 0) {
    for (int k = 0; k < 3; ++k) {
      levelWidth[k] = winWidth / (2 << k);
      levelHeight[k] = winHeight / (2 << k);
      levels[k].assign(size_t(levelWidth[k]) * size_t(levelHeight[k]) * 4, 0);
    }
    gradients = CurrentDetailGradients();
    zoomX = int32_t(float(params->dstWidth) / params->srcWidth);
    zoomY = int32_t(float(params->dstHeight) / params->srcHeight);
  }
  // The first row request then loads the whole window.
  winTop = -winHeight - 64;

  BuildTesselKernels(phases, &kernels);
  auto scaled = [](float v) {
    const double s = std::round(double(v) * 16384);
    return int32_t(std::min(std::max(s, -1073741824.0), 1073741824.0));
  };
  fast = !TesselReferencePath();
  simd = fast ? TesselKernelsAt(ActiveSimdLevel()) : nullptr;
  // The vectorised sampler multiplies 16-bit weights; tables beyond them take the plain one.
  for (const std::vector<int32_t>* t : {&kernels.bspline, &kernels.lanczos})
    for (int32_t w : *t)
      if (w < -32768 || w > 32767) simd = nullptr;
  params->simdLevel = simd ? simd->level : SimdLevel::Portable;
  groupedDetail = simd && simd->groupedDetail;
  gradWeight = scaled(params->gradientWeight);
  lapWeight = scaled(params->laplaceWeight);
  coneWeight = scaled(params->coneSlope);
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const double w = 16384 - std::trunc(std::sqrt(double(dx * dx + dy * dy)) * coneWeight);
      // A negative slope would weight neighbours beyond themselves; bound it to stay in range.
      cone[(dy + 2) * 5 + dx + 2] = int32_t(std::min(std::max(w, 0.0), 16384.0 * 16));
    }
  coneFits16 = *std::max_element(cone, cone + 25) <= 16384;
  // Noise positions scale with zoomX and zoomY; both 0 put every pixel at the corner of cell
  // (0, 0), where the smooth steps (0 there) and the fractions (0) make every term 0.
  detailVisible = params->detail != 0 && !(zoomX == 0 && zoomY == 0 && kernels.smoothStep[0] == 0);
  return true;
}

void TesselEngine::LoadWindow(int first, int last, int flags) {
  if (winTop + winHeight > last) return;
  // Anti-aliasing only touches samples on edges, so it needs the edge map.
  if (flags & WindowAntiAlias) flags |= WindowEdges;
  const int64_t d = int64_t(first) - winTop;
  const int kept = (d > 0 && d < winHeight) ? int(winHeight - d) : 0;
  bool levelsMoved = false;
  if (kept > 0) {
    std::vector<WindowBuffer*> moved;
    if (flags & WindowEnvelopes) {
      moved.push_back(&minMap);
      moved.push_back(&maxMap);
    }
    if (flags & WindowEdges) moved.push_back(&edgeMap);
    if ((flags & WindowAntiAlias) && !smoothed.empty()) moved.push_back(&smoothed);
    moved.push_back(&source);
    // Each buffer moves as a whole (its rows overlap their new places), the buffers side by side.
    // Mirrored buffers only move their start, which is not worth waking the pool for.
    if (std::all_of(moved.begin(), moved.end(), [](const WindowBuffer* b) { return b->Mirrored(); }))
      for (WindowBuffer* buffer : moved) buffer->Slide(int(d), kept);
    else
      ForRows(int(moved.size()), [&](int begin, int end, int) {
        for (int i = begin; i < end; ++i) moved[size_t(i)]->Slide(int(d), kept);
      });
    if (flags & WindowDetail) levelsMoved = DetailLevelsCanMove(int(d));
  }
  winTop = first;
  // Rows read ahead for this window (see StageSourceRows) are copied; a read ahead that failed
  // stops the run at its row, as the read itself would have.
  const bool staged = stagedTop == first;
  stagedTop = kNoStagedWindow;
  for (int i = kept; i < winHeight; ++i) {
    if (staged && i >= stagedFrom && i < stagedEnd) {
      std::memcpy(At(source, 0, i), stagedRows.data() + size_t(i - stagedFrom) * RowBytes(), RowBytes());
      continue;
    }
    if ((staged && stagedFailed && i == stagedEnd) ||
        !params->ReadSourceRow(i + winTop - rowOffset, At(source, 0, i))) {
      aborted = -1;
      return;
    }
  }
  // Rows near the old window's bottom were computed from inputs that the window cut off: an edge
  // row needs one row below it, a staircase pattern up to seven. Those rows are computed again
  // now that the rows below them are here, so that every row's result is the same wherever the
  // window stands (the envelopes follow two rows earlier, see below).
  const int a = std::max(kept - RecomputeMargin(), 2);
  const int b = std::max(winHeight - 2, 2);
  // The detail levels over unchanged rows of the work buffer moved with it; the rest are built
  // again from the first 8-row block with a changed row (the anti-aliased rows from a on).
  detailFrom = levelsMoved ? ((params->antiAlias ? std::min(a, kept) : kept) & ~7) : 0;
  levelMove = levelsMoved ? int(d) : 0;
  if (!ComputeWindowRows(a, b, flags)) aborted = -1;
  if (!pairedReady.empty()) std::fill(pairedReady.begin(), pairedReady.end(), 0);
}

bool TesselEngine::ComputeWindowRows(int a, int b, int flags) {
  if (!fast) {
    if (flags & WindowEdges)
      for (int r = a; r < b; ++r) ComputeEdgeRow(r);
    if (params->antiAlias)
      for (int r = a; r < b; ++r)
        if (!AntiAliasRow(r)) return false;
    if (flags & WindowEnvelopes) {
      const int envEnd = std::max(winHeight - 4, 2);
      for (int r = std::max(a - 2, 2); r < envEnd; ++r) ComputeEnvelopeRow(r);
    }
    if ((flags & WindowDetail) && params->detail != 0) BuildDetailPyramid();
    return true;
  }
  // The same stages with their rows on the pool: the rows of one stage are independent (edges
  // and anti-aliasing read the source, envelopes the finished work buffer).
  const int edgeRows = (flags & WindowEdges) ? std::max(b - a, 0) : 0;
  const int envFirst = std::max(a - 2, 2), envEnd = std::max(winHeight - 4, 2);
  const int envRows = (flags & WindowEnvelopes) ? std::max(envEnd - envFirst, 0) : 0;
  const bool detail = (flags & WindowDetail) && params->detail != 0;
  if (!params->antiAlias) {
    // Without anti-aliasing the work buffer is the source, which the edges, the envelopes and
    // the detail levels all read, so they go side by side in one call to the pool: the detail
    // levels as one item first (their steps build on one another), then the rows of the others.
    const int detailItems = detail ? 1 : 0;
    ForRows(detailItems + edgeRows + envRows, [&](int begin, int end, int) {
      std::vector<int32_t> scratch;
      for (int i = begin; i < end; ++i) {
        if (i < detailItems)
          UpdateDetailLevels();
        else if (i < detailItems + edgeRows)
          ComputeEdgeRow(a + i - detailItems);
        else
          ComputeEnvelopeRow(envFirst + i - detailItems - edgeRows, scratch);
      }
    });
    return true;
  }
  if (edgeRows > 0) {
    ForRows(edgeRows, [&](int begin, int end, int) {
      for (int r = a + begin; r < a + end; ++r) ComputeEdgeRow(r);
    });
  }
  if (b > a) {
    // The run's thread asks the job between rows; every thread stops at the flag.
    HaltFlag cancel(halt);
    if (stepSearch.Prepare(simd, source.data(), winWidth, winHeight, params->channels, a, b)) {
      ForRows(b - a, [&](int begin, int end, int) {
        for (int r = a + begin; r < a + end; ++r) stepSearch.SearchRow(r);
      });
      ForRows(winWidth, [&](int begin, int end, int) {
        for (int x = begin; x < end; ++x) stepSearch.SearchColumn(x);
      });
      ForRows(b - a, [&](int begin, int end, int) {
        const bool asks = std::this_thread::get_id() == runThread;
        for (int r = a + begin; r < a + end; ++r) {
          if (asks && params->IsCancelled()) halt = true;
          if (halt.load(std::memory_order_relaxed)) return;
          stepSearch.FinishRow(r, smoothed.data(), edgeMap.data(), &cancel);
        }
      });
    } else {
      ForRows(b - a, [&](int begin, int end, int) {
        const bool asks = std::this_thread::get_id() == runThread;
        for (int r = a + begin; r < a + end; ++r) {
          if (asks && params->IsCancelled()) halt = true;
          if (halt.load(std::memory_order_relaxed)) return;
          AntiAliasWindowRow(source.data(), smoothed.data(), edgeMap.data(), winWidth, winHeight, params->channels, r,
                             &cancel);
        }
      });
    }
    if (halt) return false;
  }
  if (envRows > 0)
    ForRows(envRows, [&](int begin, int end, int) {
      std::vector<int32_t> scratch;
      for (int r = envFirst + begin; r < envFirst + end; ++r) ComputeEnvelopeRow(r, scratch);
    });
  if (detail) UpdateDetailLevels();
  return true;
}

void TesselEngine::UpdateDetailLevels() {
  if (levelMove != 0) MoveDetailLevels(levelMove);
  levelMove = 0;
  BuildDetailPyramid(detailFrom);
  if (detailWidth > 0)
    for (int k = 0; k < 3; ++k) {
      const size_t stride = size_t(levelWidth[k]) * 4;
      const size_t pairedStride = size_t(levelWidth[k]) * kTesselPairedPixelBytes;
      const bool columns = groupedDetail;
      // The grouped kernel may read a whole register of pairs from its last tap on.
      pairedLevels[k].resize(pairedStride * size_t(levelHeight[k]) + (columns ? 64 : 0));
      // A row-paired row covers its level row and the one below; a column-paired one only its
      // own.
      const int from = std::max((detailFrom >> (k + 1)) - (columns ? 0 : 1), 0);
      const int rows = levelHeight[k] - (columns ? 0 : 1) - from;
      ForRows(
          rows,
          [&](int begin, int end, int) {
            for (int r = from + begin; r < from + end; ++r) {
              const uint8_t* row = levels[k].data() + size_t(r) * stride;
              uint8_t* out = pairedLevels[k].data() + size_t(r) * pairedStride;
              if (columns) {
                // Pixel c with pixel c + 1; the last pixel has no neighbour.
                simd->pairRows(row, row + 4, out, levelWidth[k] - 1);
                std::memset(out + size_t(levelWidth[k] - 1) * kTesselPairedPixelBytes, 0, kTesselPairedPixelBytes);
              } else {
                simd->pairRows(row, row + stride, out, levelWidth[k]);
              }
            }
          },
          false, kLevelRowsGrain);
    }
}

bool TesselEngine::DetailLevelsCanMove(int d) const {
  if (!fast || params->detail == 0 || d % 8 != 0) return false;
  for (int k = 0; k < 3; ++k)
    if (levelHeight[k] - (d >> (k + 1)) <= 0) return false;
  return true;
}

void TesselEngine::MoveDetailLevels(int d) {
  // The levels and their paired copies, six moves side by side.
  ForRows(6, [&](int begin, int end, int) {
    for (int i = begin; i < end; ++i) {
      const int k = i / 2;
      const int rows = d >> (k + 1), kept = levelHeight[k] - rows;
      if (i % 2 == 0) {
        const size_t stride = size_t(levelWidth[k]) * 4;
        std::memmove(levels[k].data(), levels[k].data() + size_t(rows) * stride, size_t(kept) * stride);
        continue;
      }
      const size_t pairedStride = size_t(levelWidth[k]) * kTesselPairedPixelBytes;
      // Row-paired copies hold one row fewer than their level.
      const int pairedKept = groupedDetail ? kept : kept - 1;
      if (pairedLevels[k].size() >= pairedStride * size_t(levelHeight[k]) && pairedKept > 0)
        std::memmove(pairedLevels[k].data(), pairedLevels[k].data() + size_t(rows) * pairedStride,
                     size_t(pairedKept) * pairedStride);
    }
  });
}

void TesselEngine::StageSourceRows(int nextRow) {
  stagedTop = kNoStagedWindow;
  const int first = nextRow - 32;
  if (winTop + winHeight > nextRow + 32) return;  // the window will stand
  const int64_t d = int64_t(first) - winTop;
  const int kept = (d > 0 && d < winHeight) ? int(winHeight - d) : 0;
  stagedRows.resize(size_t(winHeight - kept) * RowBytes());
  stagedTop = first;
  stagedFrom = stagedEnd = kept;
  stagedFailed = false;
  for (int i = kept; i < winHeight; ++i, ++stagedEnd)
    if (!params->ReadSourceRow(i + first - rowOffset, stagedRows.data() + size_t(i - kept) * RowBytes())) {
      stagedFailed = true;
      return;
    }
}

void TesselEngine::ForRows(int count, const std::function<void(int, int, int)>& body, bool deliver, int grain) {
  if (count <= 0) return;
  if (!fast) {
    body(0, count, 0);
    return;
  }
  std::atomic<bool> written{!deliver || !writeRows};
  ParallelRowsSlots(
      count,
      [&](int begin, int end, int slot) {
        if (std::this_thread::get_id() == runThread && !written.exchange(true) && !writeRows()) halt = true;
        body(begin, end, slot);
      },
      grain);
  // The pool's threads may have taken every chunk before the run's thread came in.
  if (!written.exchange(true) && !writeRows()) halt = true;
}

namespace {

// Numbers the distinct phases of a list in order of first use: slots[i] is the slot of
// phases(i), slotPhase[slot] its phase.
template <typename PhaseOf>
void NumberPhases(int32_t count, int32_t phases, PhaseOf phaseOf, int32_t* slots, std::vector<int32_t>& slotPhase) {
  slotPhase.clear();
  std::vector<int32_t> slotOf(size_t(phases), -1);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t phase = phaseOf(i);
    if (slotOf[size_t(phase)] < 0) {
      slotOf[size_t(phase)] = int32_t(slotPhase.size());
      slotPhase.push_back(phase);
    }
    slots[i] = slotOf[size_t(phase)];
  }
}

// How MakeColumnGroups shapes a group: with `split` below `pixels`, the lanes from `split` on
// are a second part of the group, whose pixels take their offsets from the column of its first
// pixel (the group's secondColumn) or, where they all can, from the group's column; the first
// part's take theirs from the first pixel's, and the second part begins early where the first's
// next pixel lies too far. An offset is at most maxOffset, and 0 with `runs`.
struct GroupShape {
  int pixels;
  int split;
  int maxOffset;
  bool runs;
};

// Splits output columns [0, width) into groups of up to shape.pixels neighbouring columns
// (columnOf gives each its window column), the offset of lane p's pixel at bits 2p of the
// group's offsets (lanes past a part's last pixel repeat it). The groups' tuples of lane phases
// (phaseOf) are numbered in order of first use; newSlot gets each new tuple.
template <typename ColumnOf, typename PhaseOf, typename NewSlot>
void MakeColumnGroups(int32_t width, const GroupShape& shape, ColumnOf columnOf, PhaseOf phaseOf, NewSlot newSlot,
                      std::vector<TesselColumnGroup>& groups, std::vector<int32_t>& groupOf) {
  groups.clear();
  groupOf.assign(size_t(width), 0);
  std::map<std::vector<int32_t>, int32_t> slots;
  const int pixels = shape.pixels;
  auto fits = [&](int32_t offset) { return offset >= 0 && offset <= shape.maxOffset && !(shape.runs && offset != 0); };
  for (int32_t c = 0; c < width;) {
    TesselColumnGroup g;
    g.first = c;
    g.column = columnOf(c);
    int32_t n = 1, firstPart = 0;  // 0 while the first part is open
    while (n < pixels && c + n < width) {
      const int32_t column = columnOf(c + n);
      if (firstPart == 0) {
        if (n < shape.split && fits(column - g.column)) {
          ++n;
          continue;
        }
        if (shape.split >= pixels) break;
        firstPart = n;
        g.secondColumn = column;
      } else if (n - firstPart >= pixels - shape.split || !fits(column - g.secondColumn)) {
        break;
      }
      ++n;
    }
    if (firstPart == 0) {
      firstPart = n;
      g.secondColumn = columnOf(c + n - 1);
    }
    // A second part whose pixels all lie close enough to the first pixel's column takes its
    // offsets from that column too (one load then serves both parts).
    if (shape.split < pixels && fits(columnOf(c + n - 1) - g.column)) g.secondColumn = g.column;
    g.count = n;
    g.firstPart = firstPart;
    std::vector<int32_t> lanePhase(static_cast<size_t>(pixels));
    for (int lane = 0; lane < pixels; ++lane) {
      const bool second = lane >= shape.split;
      const int32_t pixel = second
                                ? (n > firstPart ? firstPart + std::min(lane - shape.split, n - firstPart - 1) : n - 1)
                                : std::min(lane, firstPart - 1);
      const int32_t column = columnOf(c + pixel);
      g.offsets |= uint32_t(column - (second ? g.secondColumn : g.column)) << (2 * lane);
      lanePhase[size_t(lane)] = phaseOf(c + pixel);
    }
    const auto found = slots.emplace(lanePhase, int32_t(slots.size()));
    if (found.second) newSlot(lanePhase);
    g.slot = found.first->second;
    std::fill(groupOf.begin() + c, groupOf.begin() + c + n, int32_t(groups.size()));
    groups.push_back(g);
    c += n;
  }
}

// Whether runs of columns sharing one level column make the better detail groups: each such
// group loads a tap once for all its lanes, but where the runs do not divide into whole groups
// of four (four or five columns a run at 2.37 times) the groups of neighbouring columns, which
// pick each pixel's taps from the loads, are fuller and fewer. Their picking costs about 5 %
// more per group.
template <typename ColumnOf>
bool RunsMakeBetterGroups(int32_t width, int runPixels, int pixels, ColumnOf columnOf) {
  std::vector<TesselColumnGroup> groups;
  std::vector<int32_t> groupOf;
  auto count = [&](int n, bool runs) {
    MakeColumnGroups(
        width, GroupShape{n, n, 3, runs}, columnOf, [](int32_t) { return 0; }, [](const std::vector<int32_t>&) {},
        groups, groupOf);
    return double(groups.size());
  };
  return count(runPixels, true) <= 1.05 * count(pixels, false);
}

}  // namespace

void TesselEngine::PrepareDetailTables(const int64_t* xs, int32_t width) {
  detailWidth = 0;
  // The kernel's 32-bit sums hold for the method's strengths (0 ... 40) and well beyond.
  if (!simd || params->detail == 0 || params->detail > 1000 || params->detail < -1000 || !gradients) return;
  // Eight columns more than the row, repeating the last one, so that eight columns can always
  // be read at once.
  const int32_t padded = width + 8;
  const size_t total = size_t(3) * size_t(padded);
  // The grouped kernel reads its levels by column groups, not by these per-column tables.
  detailOffset.assign(groupedDetail ? 0 : total, 0);
  detailSlot.assign(groupedDetail ? 0 : total, 0);
  detailCellX.assign(total, 0);
  detailFx.assign(total, 0);
  detailSx.assign(total, 0);
  const int64_t noiseScale = int64_t(1) << (14 - phaseBits);
  const int shift = 14 - phaseBits;
  for (int k = 0; k < 3; ++k) {
    std::vector<int64_t> px(static_cast<size_t>(padded));
    for (int32_t i = 0; i < padded; ++i) {
      const int64_t x = xs[std::min(i, width - 1)];
      const size_t at = size_t(k) * size_t(padded) + size_t(i);
      // As AddDetail: the position on the level, and the noise cell along x.
      const int64_t xw = x - int64_t(winLeft) * phases;
      px[size_t(i)] = int64_t(levelWidth[k]) * xw / winWidth;
      if (!groupedDetail) detailOffset[at] = (int32_t(px[size_t(i)] >> phaseBits) - 1) * kTesselPairedPixelBytes;
      const int32_t u = int32_t(uint32_t(uint64_t(((zoomX * x) * noiseScale) >> k)));
      const int32_t fx = u & 16383;
      detailCellX[at] = u >> 14;
      detailFx[at] = fx;
      detailSx[at] = kernels.smoothStep[size_t(fx >> shift)];
    }
    detailSlotPhase[k].clear();
    if (!groupedDetail)
      NumberPhases(
          padded, phases, [&](int32_t i) { return int32_t(px[size_t(i)] & phaseMask); },
          detailSlot.data() + size_t(k) * size_t(padded), detailSlotPhase[k]);
    if (groupedDetail) {
      // Where a level column serves four output columns or more (a level k pixel spans 2^(k+1)
      // source pixels), groups of four share one and load each tap once for all their lanes;
      // else each pixel picks its own column.
      auto levelColumn = [&](int32_t c) { return int32_t(px[size_t(c)] >> phaseBits); };
      const bool runs = double(params->dstWidth) * double(2 << k) >= 4.0 * double(params->srcWidth) &&
                        RunsMakeBetterGroups(width, 4, 4, levelColumn);
      detailPhases[k].clear();
      MakeColumnGroups(
          width, GroupShape{4, 4, 3, runs}, levelColumn, [&](int32_t c) { return int32_t(px[size_t(c)] & phaseMask); },
          [&](const std::vector<int32_t>& pixelPhase) {
            TesselDetailPhases lanes;
            for (int lane = 0; lane < 16; ++lane) {
              const int32_t* b = kernels.bspline.data() + size_t(pixelPhase[size_t(lane / 4)]) * 4;
              for (int tap = 0; tap < 2; ++tap)
                for (int h = 0; h < 2; ++h) lanes.bspline[h][2 * lane + tap] = int16_t(b[2 * h + tap]);
            }
            detailPhases[k].push_back(lanes);
          },
          detailGroups[k], detailGroupOf[k]);
    }
  }
  // The kernel looks the noise gradients up once per chunk of columns and picks a block's by
  // their offsets from its first cell, which needs any `block` neighbouring columns to see at
  // most the kernel's reach of cells, in order. Enlargements move the cells on by about
  // zoomX / scale (at most 1) per column; where the columns' positions are rounded (integer
  // scales that do not divide the phase count) a step of two comes now and then, and the next
  // steps make up for it. Only 32-bit wrapping noise positions of enormous pictures go
  // backwards. Other rows take the plain per-pixel code.
  const size_t block = size_t(simd->detailBlock);
  for (int k = 0; k < 3; ++k) {
    const int32_t* cells = detailCellX.data() + size_t(k) * size_t(padded);
    for (size_t i = 1; i < size_t(padded); ++i) {
      if (cells[i] < cells[i - 1]) return;
      if (i + 1 >= block && cells[i] - cells[i + 1 - block] >= simd->detailReach) return;
    }
  }
  static_assert(14629 % kDetailGradientCount == kDetailWalkStep &&
                    kDetailWalkStep * kDetailWalkInverse % kDetailGradientCount == 1,
                "the walking order follows the cells' hashes");
  const size_t count = gradients->size();
  gradientPairs.resize(count);
  for (size_t i = 0; i < count; ++i)
    gradientPairs[i] = int32_t(uint32_t(uint16_t((*gradients)[i].gx)) | (uint32_t((*gradients)[i].gy) << 16));
  gradientWalk.clear();
  if (count == size_t(kDetailGradientCount)) {
    gradientWalk.resize(count + size_t(kDetailWalkPad));
    for (size_t j = 0; j < gradientWalk.size(); ++j)
      gradientWalk[j] = gradientPairs[j * size_t(kDetailWalkStep) % count];
  }
  detailWidth = width;
}

void TesselEngine::PrepareFastPath(const int64_t* xs, int32_t width) {
  columnSlot.clear();
  slotPhase.clear();
  paired.reset();
  pairedReady.clear();
  cubicSpan = simd && simd->cubicSpan && (sampler == TesselLagrange || sampler == TesselBSpline);
  vectorSampler = false;
  if (!simd || (sampler != TesselSampler && !cubicSpan)) return;
  if (!cubicSpan) {
    PrepareDetailTables(xs, width);
    BuildTesselCurveTable(kernels, &curveTable);
  }
  if (!cubicSpan) {
    // The Tessel sampler reads the maps as they are, by column groups.
    PrepareColumnGroups(xs, width);
    vectorSampler = true;
    return;
  }
  columnSlot.assign(size_t(width), 0);
  NumberPhases(
      width, phases, [&](int32_t c) { return int32_t(xs[c] & phaseMask); }, columnSlot.data(), slotPhase);
  pairedStride = size_t(winWidth) * kTesselPairedPixelBytes;
  pairedMapBytes = pairedStride * size_t(winHeight);
  // Not zero-filled: rows are made on demand, and pages never touched cost no memory. Without
  // the memory the plain sampler serves.
  paired.reset(new (std::nothrow) uint8_t[pairedMapBytes]);
  if (paired) pairedReady.assign(size_t(winHeight), 0);
}

void TesselEngine::PrepareColumnGroups(const int64_t* xs, int32_t width) {
  groupPhases.clear();
  auto columnOf = [&](int32_t c) { return int32_t(xs[c] >> phaseBits) - winLeft; };
  // Neighbouring columns make a group, each pixel picking its own window column. Lanes are
  // pixels (eight, in quads that each pick from 16 bytes), or serve only the picture's channels.
  const int samples = std::min(std::max(int(params->channels), 1), 4);
  const bool pixelLanes = simd->pixelLaneGroups;
  groupLanes = pixelLanes ? 1 : samples;
  const int pixels = pixelLanes ? 8 : 16 / samples;
  const int lanes = pixelLanes ? 8 : 16;
  const GroupShape shape = pixelLanes ? GroupShape{8, 4, 2, false} : GroupShape{pixels, pixels, 3, false};
  const int(*const lanczosPairs)[2] = pixelLanes ? kTesselNeighbourLanczosPairs : kTesselLanczosPairs;
  MakeColumnGroups(
      width, shape, columnOf, [&](int32_t c) { return int32_t(xs[c] & phaseMask); },
      [&](const std::vector<int32_t>& pixelPhase) {
        TesselGroupPhases x = {};
        for (int lane = 0; lane < lanes; ++lane) {
          // The lane's pixel (lanes past the last whole pixel repeat the last one).
          const int32_t phase = pixelPhase[size_t(std::min(lane / groupLanes, pixels - 1))];
          const int32_t* b = kernels.bspline.data() + size_t(phase) * 4;
          const int32_t* l = kernels.lanczos.data() + size_t(phase) * 6;
          for (int tap = 0; tap < 2; ++tap) {
            for (int h = 0; h < 2; ++h) x.bspline[h][2 * lane + tap] = int16_t(b[2 * h + tap]);
            for (int h = 0; h < 3; ++h) x.lanczos[h][2 * lane + tap] = int16_t(l[lanczosPairs[h][tap]]);
          }
        }
        groupPhases.push_back(x);
      },
      columnGroups, groupOfColumn);
}

void TesselEngine::EnsurePairedRowsFor(const int64_t* ys, int count) {
  if (!paired) return;
  // The cubic sampler reads the paired rows at row - 1 and row + 1. Below enlargement the rows
  // of neighbouring output rows leave gaps, which are not made.
  std::vector<int> rows;
  for (int i = 0; i < count; ++i) {
    const int row = int(ys[i] >> phaseBits) - winTop;
    for (int r = row - 1; r <= row + 1; r += 2)
      if (r >= 0 && r <= winHeight - 2 && !pairedReady[size_t(r)]) {
        pairedReady[size_t(r)] = 2;  // listed
        rows.push_back(r);
      }
  }
  MakePairedRows(rows);
}

void TesselEngine::MakePairedRows(const std::vector<int>& rows) {
  if (rows.empty()) return;
  // The cubic sampler reads the work buffer alone.
  ForRows(int(rows.size()), [&](int begin, int end, int) {
    for (int i = begin; i < end; ++i) {
      const int r = rows[size_t(i)];
      simd->pairRows(At(*work, 0, r), At(*work, 0, r + 1), paired.get() + size_t(r) * pairedStride, winWidth);
    }
  });
  for (const int r : rows) pairedReady[size_t(r)] = 1;
}

void TesselEngine::ComputeSpanFast(int64_t y, const int64_t* xs, int32_t first, int32_t end, uint8_t* out,
                                   TesselScratch& scratch) const {
  if (first >= end) return;
  if (vectorSampler && sampler == TesselSampler) {
    TesselSpanView v;
    v.maxMap = maxMap.data();
    v.minMap = minMap.data();
    v.edgeMap = edgeMap.data();
    v.workMap = work->data();
    v.mapStride = RowBytes();
    v.winLeft = winLeft;
    v.winTop = winTop;
    v.phaseBits = phaseBits;
    v.bspline = kernels.bspline.data();
    v.lanczos = kernels.lanczos.data();
    v.curve = curveTable.data();
    v.channels = params->channels;
    v.groups = columnGroups.data();
    v.groupOfColumn = groupOfColumn.data();
    v.groupPhases = groupPhases.data();
    v.groupSlotCount = int32_t(groupPhases.size());
    v.groupLanes = groupLanes;
    // A group's weight set serves four pixels or more.
    v.cacheGroupWeights = v.groupSlotCount <= kMaxWeightSlots && int64_t(v.groupSlotCount) * 8 <= int64_t(end - first);
    const size_t sets = v.cacheGroupWeights ? size_t(v.groupSlotCount) : 1;
    if (scratch.groupWeights.size() < sets) scratch.groupWeights.resize(sets);
    v.groupWeights = scratch.groupWeights.data();
    simd->sampleSpan(v, y, xs, first, end, out);
  } else if (paired && cubicSpan) {
    TesselSpanView v;
    v.pairedWork = paired.get();
    v.pairedStride = pairedStride;
    v.winLeft = winLeft;
    v.winTop = winTop;
    v.phaseBits = phaseBits;
    v.cubic = sampler == TesselLagrange ? kernels.lagrange.data() : kernels.bspline.data();
    v.columnSlot = columnSlot.data();
    v.slotPhase = slotPhase.data();
    v.slotCount = int32_t(slotPhase.size());
    v.cacheWeights = v.slotCount <= kMaxWeightSlots && int64_t(v.slotCount) * 2 <= int64_t(end - first);
    const size_t need = v.cacheWeights ? size_t(v.slotCount) : 1;
    if (scratch.weights.size() < need) scratch.weights.resize(need);
    v.weights = scratch.weights.data();
    simd->cubicSpan(v, y, xs, first, end, out);
  } else {
    for (int32_t c = first; c < end; ++c) Sample(sampler, xs[c], y, out + size_t(c) * 4);
  }
  if (params->detail != 0 && detailVisible) {
    // The detail kernels treat every channel alike; alpha gets its sampled value back after.
    const int alpha = params->alphaChannel;
    const bool keepAlpha = alpha >= 0 && alpha < params->channels;
    if (keepAlpha) {
      scratch.alpha.resize(size_t(end - first));
      for (int32_t c = first; c < end; ++c) scratch.alpha[size_t(c - first)] = out[size_t(c) * 4 + size_t(alpha)];
    }
    if (detailWidth > 0)
      AddDetailSpanFast(y, first, end, out, scratch);
    else
      for (int32_t c = first; c < end; ++c) AddDetail(out + size_t(c) * 4, xs[c], y);
    if (keepAlpha)
      for (int32_t c = first; c < end; ++c) out[size_t(c) * 4 + size_t(alpha)] = scratch.alpha[size_t(c - first)];
  }
  uint8_t mask[4];
  for (int c = 0; c < 4; ++c) mask[c] = c < params->channels ? 0xff : 0;
  for (int32_t c = first; c < end; ++c)
    for (int k = 0; k < 4; ++k) out[size_t(c) * 4 + size_t(k)] &= mask[k];
}

void TesselEngine::AddDetailSpanFast(int64_t y, int32_t first, int32_t end, uint8_t* out,
                                     TesselScratch& scratch) const {
  TesselDetailView v;
  const int64_t yw = y - int64_t(winTop) * phases;
  const int64_t noiseScale = int64_t(1) << (14 - phaseBits);
  const int shift = 14 - phaseBits;
  int32_t slots = 0;
  for (int k = 0; k < 3; ++k) {
    // As AddDetail: the row on the level, and the noise cell along y.
    const int64_t py = yw * levelHeight[k] / winHeight;
    v.levels[k] = pairedLevels[k].data();
    v.levelStride[k] = size_t(levelWidth[k]) * kTesselPairedPixelBytes;
    v.levelRow[k] = int32_t(py >> phaseBits) - 1;
    v.levelRowPhase[k] = int32_t(py & phaseMask);
    const int32_t u = int32_t(uint32_t(uint64_t(((zoomY * y) * noiseScale) >> k)));
    const int32_t fy = u & 16383;
    v.noiseHashY[k] = int32_t(uint32_t(14633) * uint32_t(u >> 14));
    v.noiseFy[k] = fy;
    v.noiseSy[k] = kernels.smoothStep[size_t(fy >> shift)];
    v.slotPhase[k] = detailSlotPhase[k].data();
    v.slotCount[k] = int32_t(detailSlotPhase[k].size());
    slots += v.slotCount[k];
  }
  v.levelOffset = detailOffset.data();
  v.levelSlot = detailSlot.data();
  v.noiseCellX = detailCellX.data();
  v.noiseFx = detailFx.data();
  v.noiseSx = detailSx.data();
  v.width = detailWidth;
  v.bspline = kernels.bspline.data();
  v.gradientPairs = gradientPairs.data();
  v.gradientWalk = gradientWalk.empty() ? nullptr : gradientWalk.data();
  v.channels = params->channels;
  v.detail = params->detail;
  if (groupedDetail) {
    int32_t sets = 0;
    for (int k = 0; k < 3; ++k) {
      v.groups[k] = detailGroups[k].data();
      v.groupOfColumn[k] = detailGroupOf[k].data();
      v.groupPhases[k] = detailPhases[k].data();
      v.groupSlotCount[k] = int32_t(detailPhases[k].size());
      sets += v.groupSlotCount[k];
    }
    // A weight set serves four pixels of a level or more. Where the levels' phases hardly repeat
    // (6 x: some 1,400 sets a row, 700 KiB) the sets would leave the caches between their
    // uses; made as they are used they cost a few multiplies a group.
    v.cacheGroupWeights = int64_t(sets) * int64_t(sizeof(TesselDetailWeights)) <= kMaxDetailWeightBytes &&
                          int64_t(sets) * 2 <= int64_t(end - first);
    const size_t need = v.cacheGroupWeights ? size_t(sets) : 1;
    if (scratch.detailGroupWeights.size() < need) scratch.detailGroupWeights.resize(need);
    v.groupWeights = scratch.detailGroupWeights.data();
  } else {
    v.cacheWeights = slots <= 3 * kMaxWeightSlots && int64_t(slots) * 2 <= int64_t(end - first);
    const size_t need = v.cacheWeights ? size_t(slots) : 3;
    if (scratch.detailWeights.size() < need) scratch.detailWeights.resize(need);
    v.weights = scratch.detailWeights.data();
  }
  simd->addDetailSpan(v, first, end, out);
}

void TesselEngine::Run(int method) {
  TesselParams& p = *params;
  winLeft = int32_t(std::floor(p.srcX)) - 32;
  rowOffset = int32_t(std::floor(p.srcY)) - 32;
  p.SetSourceWindow(winLeft, rowOffset, winWidth, int(std::floor(64 + p.srcHeight)));
  // The window starts wholly above the first row the run asks for, so that request loads every
  // window row. Measured from the source rectangle's own top, this holds for rectangles above the
  // picture too (a fixed start would keep unread rows there, or none at all).
  winTop = rowOffset - winHeight - 64;

  // Output pixel centres map onto source pixel centres.
  const float ratioX = p.srcWidth / float(p.dstWidth);
  const float ratioY = p.srcHeight / float(p.dstHeight);
  const int64_t x0 = int64_t(std::round(double(phases) * (p.srcX + double(ratioX - 1) * 0.5)));
  const int64_t y0 = int64_t(std::round(double(phases) * (p.srcY + double(ratioY - 1) * 0.5)));
  const int64_t spanW = int64_t(std::round(double(phases) * p.srcWidth));
  const int64_t spanH = int64_t(std::round(double(phases) * p.srcHeight));

  // Narrowing uses plain cubic interpolation; the window keeps the requested method's stages.
  sampler = p.srcWidth > float(p.dstWidth) ? TesselLagrange : method;
  int flags = method == TesselSampler ? 15 : 12;
  // The fast path leaves out what no output byte depends on: the envelopes and the edge map
  // serve only the Tessel sampler (anti-aliasing asks for the edges again), and the detail
  // levels only a visible detail stage.
  if (fast && !p.antiAlias) flags &= ~WindowAntiAlias;
  if (fast && sampler != TesselSampler) flags &= ~(WindowEdges | WindowEnvelopes);
  if (fast && !detailVisible) flags &= ~WindowDetail;

  const int32_t width = p.dstWidth;
  int32_t r = std::min(std::max(p.startRow, 0), p.dstHeight);
  p.progressDone = int64_t(width) * r;
  p.progressTotal = int64_t(width) * p.dstHeight;

  const int s = phaseBits - 4;
  const int64_t stepX = (spanW << s) / width;
  const int64_t stepY = (spanH << s) / p.dstHeight;
  std::vector<int64_t> xs(size_t(width), 0);
  for (int32_t c = 0; c < width; ++c) xs[size_t(c)] = x0 + ((int64_t(c) * stepX) >> s);
  // Source position (1/N pixels) of output row r.
  auto rowY = [=](int32_t row) { return y0 + ((int64_t(row) * stepY) >> s); };
  runThread = std::this_thread::get_id();
  if (fast)
    RunFast(rowY, xs, flags, r);
  else
    RunReference(rowY, xs, flags, r);
}

void TesselEngine::RunReference(const std::function<int64_t(int32_t)>& rowY, const std::vector<int64_t>& xs, int flags,
                                int32_t r) {
  TesselParams& p = *params;
  const int32_t width = p.dstWidth;
  std::vector<uint8_t> out(size_t(width) * 4, 0);
  for (; r < p.dstHeight; ++r) {
    const int64_t y = rowY(r);
    const int row = int(y >> phaseBits);
    LoadWindow(row - 32, row + 32, flags);
    if (aborted) break;
    if (!ComputeSpan(y, xs.data(), 0, width, out.data())) {
      aborted = -1;
      break;
    }
    p.progressDone += width;
    if (!p.WriteOutputRow(r, out.data())) {
      aborted = -1;
      break;
    }
  }
  p.startRow = r;
}

void TesselEngine::RunFast(const std::function<int64_t(int32_t)>& rowY, const std::vector<int64_t>& xs, int flags,
                           int32_t r) {
  TesselParams& p = *params;
  const int32_t width = p.dstWidth;
  const size_t rowBytes = size_t(width) * 4;
  const int batchCap = int(std::max<size_t>(1, std::min<size_t>(kBatchRows, kBatchBytes / rowBytes)));
  // Two batches: one being computed, the previous one being delivered. Not zero-filled: every
  // byte is written before it is delivered, and the rows of batches shorter than batchCap (the
  // window moves every few rows at small scales) then cost no memory.
  const std::unique_ptr<uint8_t[]> buffers(new uint8_t[size_t(2) * size_t(batchCap) * rowBytes]);
  std::vector<TesselScratch> scratch(static_cast<size_t>(ParallelSlotCount()));
  PrepareFastPath(xs.data(), width);
  const int spans = std::max(1, std::min(width / kSpanColumns, 64));
  std::vector<int64_t> ys(static_cast<size_t>(batchCap));

  // Rows computed and not yet delivered: [pendingNext, pendingEnd), row pendingFirst at
  // pendingRows. Delivered in order on this thread, asking before each whether to stop, as the
  // plain loop asks before each pixel.
  int32_t pendingFirst = r, pendingNext = r, pendingEnd = r;
  const uint8_t* pendingRows = nullptr;
  writeRows = [&]() -> bool {
    for (; pendingNext < pendingEnd; ++pendingNext) {
      if (p.IsCancelled()) return false;
      p.progressDone += width;
      if (!p.WriteOutputRow(pendingNext, pendingRows + size_t(pendingNext - pendingFirst) * rowBytes)) return false;
    }
    return true;
  };

  for (int batch = 0; r < p.dstHeight && !halt; ++batch) {
    ys[0] = rowY(r);
    const int firstRow = int(ys[0] >> phaseBits);
    LoadWindow(firstRow - 32, firstRow + 32, flags);
    if (aborted || halt) break;
    // The rows that the window serves as it stands, in batches of even size: a short batch
    // after full ones would leave the other threads waiting while this one hands over the full
    // batch before it. (Where the window serves many batches, one short batch now and then
    // costs little.)
    const int look = 4 * batchCap;
    int served = 1;
    while (served < look && r + served < p.dstHeight && winTop + winHeight > int(rowY(r + served) >> phaseBits) + 32)
      ++served;
    const int batches = (served + batchCap - 1) / batchCap;
    const int count = served < look ? (served + batches - 1) / batches : batchCap;
    for (int i = 1; i < count; ++i) ys[size_t(i)] = rowY(r + i);
    EnsurePairedRowsFor(ys.data(), count);

    uint8_t* buffer = buffers.get() + size_t(batch & 1) * size_t(batchCap) * rowBytes;
    // Every thread takes spans one by one until none is left, so that all finish together. The
    // run's thread first reads the source rows that the next batch's window will want, so that
    // the other threads compute meanwhile.
    std::atomic<int> nextTask{0};
    const int tasks = count * spans;
    const int nextRow = r + count < p.dstHeight ? int(rowY(r + count) >> phaseBits) : 0;
    std::atomic<bool> staging{r + count < p.dstHeight};
    ForRows(
        GetParallelThreadCount(),
        [&](int, int, int slot) {
          const bool asks = std::this_thread::get_id() == runThread;
          if (asks && staging.exchange(false)) StageSourceRows(nextRow);
          for (int task; (task = nextTask++) < tasks;) {
            if (asks && p.IsCancelled()) halt = true;
            if (halt.load(std::memory_order_relaxed)) return;
            const int i = task / spans, part = task % spans;
            const int32_t first = int32_t(int64_t(width) * part / spans);
            const int32_t last = int32_t(int64_t(width) * (part + 1) / spans);
            ComputeSpanFast(ys[size_t(i)], xs.data(), first, last, buffer + size_t(i) * rowBytes,
                            scratch[size_t(slot)]);
          }
        },
        true);
    if (halt) break;
    pendingRows = buffer;
    pendingFirst = pendingNext = r;
    pendingEnd = r + count;
    r += count;
  }
  if (!halt && !aborted && !writeRows()) halt = true;
  writeRows = nullptr;
  if (halt) aborted = -1;
  p.startRow = pendingNext;
}

bool TesselEngine::ComputeSpan(int64_t y, const int64_t* xs, int32_t first, int32_t end, uint8_t* out) {
  // Bytes past the channel count are 0 in every output pixel.
  uint8_t mask[4];
  for (int c = 0; c < 4; ++c) mask[c] = c < params->channels ? 0xff : 0;
  for (int32_t c = first; c < end; ++c) {
    if (params->IsCancelled()) return false;
    uint8_t* px = out + size_t(c) * 4;
    Sample(sampler, xs[c], y, px);
    if (params->detail != 0) {
      // Detail goes into the colour channels only; alpha keeps its sampled value.
      const int alpha = params->alphaChannel;
      const uint8_t sampled = alpha >= 0 && alpha < 4 ? px[alpha] : 0;
      AddDetail(px, xs[c], y);
      if (alpha >= 0 && alpha < 4) px[alpha] = sampled;
    }
    for (int k = 0; k < 4; ++k) px[k] &= mask[k];
  }
  return true;
}

bool RunTessel(TesselParams* params, int method) {
  if (!params || method < TesselNearest || method > TesselSampler) return false;
  try {
    TesselEngine engine(params);
    if (!engine.Setup()) return false;
    engine.Run(method);
    return true;
  } catch (const std::bad_alloc&) {
    // A window too large for memory ends the run like any failed callback.
    return false;
  }
}

void BuildSharedTables() {
  BuildDetailGradients();
  StepPatternGroups();
}

void FreeSharedTables() {
  FreeDetailGradients();
}
