// Staircase pattern tables and the anti-aliasing of one window row.

#include "methods/steppattern.h"

#include <algorithm>
#include <cstdlib>

#include "methods/tesselcore.h"
#include "util/parallelrows.h"

// Column x takes column width - 1 - x, so the origin column flips too, e.g. width 5 with originX 1
// becomes originX 3.
StepPattern MirrorStepPattern(const StepPattern& k) {
  StepPattern m;
  m.width = k.width;
  m.height = k.height;
  m.originX = k.width - k.originX - 1;
  m.originY = k.originY;
  m.weights.resize(k.weights.size());
  for (int y = 0; y < k.height; ++y)
    for (int x = 0; x < k.width; ++x) m.weights[size_t(y * m.width + x)] = k.At(k.width - 1 - x, y);
  return m;
}

StepPattern RotateStepPattern(const StepPattern& k) {
  StepPattern r;
  r.width = k.height;
  r.height = k.width;
  r.originX = k.originY;
  // Width and height swap, and the origin follows its cell; a 3 x 3 kernel with origin (1, 1)
  // keeps that origin.
  r.originY = k.width - k.originX - 1;
  r.weights.resize(k.weights.size());
  // Cell (y, width - 1 - x) of the turned kernel takes cell (x, y).
  for (int y = 0; y < k.height; ++y)
    for (int x = 0; x < k.width; ++x) r.weights[size_t((k.width - 1 - x) * r.width + y)] = k.At(x, y);
  return r;
}

namespace {

// The origin is a positive cell of every pattern; one of its four neighbours is negative (the
// dark row above the run in the unturned pattern).
StepPatternCells SortCells(const StepPattern& p) {
  // The origin goes first as offset (0, 0), so MatchStepCells can take positive[0..1] as the
  // origin without searching.
  StepPatternCells cells;
  cells.positive = {0, 0};
  const int near[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
  for (const auto& n : near) {
    const int x = p.originX + n[0], y = p.originY + n[1];
    // Neighbours are tried in the order above, below, left, right; only the first in-bounds
    // negative one is kept, as negative[0..1].
    if (cells.negative.empty() && x >= 0 && y >= 0 && x < p.width && y < p.height && p.At(x, y) < 0)
      cells.negative = {int8_t(n[0]), int8_t(n[1])};
  }
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const int8_t dx = int8_t(x - p.originX), dy = int8_t(y - p.originY);
      const bool origin = dx == 0 && dy == 0;
      // The neighbour already stored is skipped during the full scan so it is not listed twice.
      const bool first = cells.negative.size() >= 2 && dx == cells.negative[0] && dy == cells.negative[1];
      if (p.At(x, y) > 0 && !origin) cells.positive.insert(cells.positive.end(), {dx, dy});
      if (p.At(x, y) < 0 && !first) cells.negative.insert(cells.negative.end(), {dx, dy});
    }
  return cells;
}

}  // namespace

StepPatternGroup BuildStepPatternGroup(int i) {
  StepPatternGroup g;
  g.runLength = i;
  // One base variant per origin in the half of the run nearest the step: run 2 gives 1, run 7
  // gives 4.
  g.count = (i + 1) / 2;
  // The positive weights sum to 2i + 1 and the negative ones to -(2i + 1), so a block at exactly
  // 255 and 0 correlates to this. For run 2 it is 1275.
  g.threshold = 255 * (2 * i + 1);
  for (int j = 0; j < g.count; ++j) {
    // A run of i pixels (row 1) under a dark row, ending in a one-pixel step (column i).
    StepPattern p;
    p.width = i + 1;
    p.height = 3;
    // j = 0 puts the origin on the last run pixel, next to the step; larger j moves it toward the
    // start of the run. Run 2 gives originX 1 on a 3-wide kernel.
    p.originX = i - j - 1;
    p.originY = 1;
    p.weights.assign(size_t(p.width) * 3, 0);
    // For run 2 the rows are -2 -2 0, then 1 1 -1, then 1 1 1.
    for (int x = 0; x < i; ++x) {
      p.weights[size_t(x)] = -2;
      p.weights[size_t(p.width + x)] = 1;
    }
    p.weights[size_t(p.width + i)] = -1;
    for (int x = 0; x <= i; ++x) p.weights[size_t(2 * p.width + x)] = 1;
    g.patterns.push_back(p);

    // Blend across the edge, weaker toward the middle of the run.
    const double e = 0.5 - double(j + 1) / i;
    const double f = 0.5 - double(j) / i;
    const double s = e >= 0 ? e + f : f / 2;
    const double gw = std::min(256.0, (1 - s / 2) * 0.9 * 256);
    StepPattern filter;
    filter.width = 3;
    filter.height = 3;
    filter.originX = 1;
    filter.originY = 1;
    filter.weights.assign(9, 0);
    // The three weights of the middle column sum to 512 before truncation (run 2, j = 0: 166, 172,
    // 172), which SmoothSample divides back out.
    filter.weights[1] = int32_t(2 * (256 - gw));
    filter.weights[4] = int32_t(gw);
    filter.weights[7] = int32_t(gw);
    g.filters.push_back(filter);
  }
  for (int j = 0; j < g.count; ++j) {
    // Filters are transformed along with their patterns so that filter n always pairs with pattern
    // n.
    g.patterns.push_back(MirrorStepPattern(g.patterns[size_t(j)]));
    g.filters.push_back(MirrorStepPattern(g.filters[size_t(j)]));
  }
  const size_t quarter = size_t(2 * g.count);
  // Each turn rotates the quarter added last, so the three turns give 90, 180 and 270 degrees, and
  // a group ends with 8 x count patterns: 8 for run 2, 32 for run 7.
  for (int turn = 0; turn < 3; ++turn) {
    const size_t from = g.patterns.size() - quarter;
    for (size_t j = 0; j < quarter; ++j) {
      g.patterns.push_back(RotateStepPattern(g.patterns[from + j]));
      g.filters.push_back(RotateStepPattern(g.filters[from + j]));
    }
  }
  for (const StepPattern& p : g.patterns) g.cells.push_back(SortCells(p));
  return g;
}

const std::vector<StepPatternGroup>& StepPatternGroups() {
  // A function-local static is built once, on first call, even if several threads call at once;
  // group index g holds run length g + 2.
  static const std::vector<StepPatternGroup> groups = [] {
    std::vector<StepPatternGroup> v;
    for (int run = 2; run <= 7; ++run) v.push_back(BuildStepPatternGroup(run));
    return v;
  }();
  return groups;
}

namespace {

inline bool Fits(const StepPattern& k, int width, int height, int x, int y) {
  // The kernel must lie wholly inside the window: at least originX columns to the left of x, and
  // width - originX columns from x to the right edge, and the same for rows.
  return x >= k.originX && y >= k.originY && width - x >= k.width - k.originX && height - y >= k.height - k.originY;
}

}  // namespace

int32_t CorrelateStepKernel(const StepPattern& k, const uint8_t* window, int width, int height, int x, int y, int c) {
  if (!Fits(k, width, height, x, y)) return -1;
  int32_t sum = 0;
  for (int row = 0; row < k.height; ++row) {
    // Pixels are 4 bytes, so stepping by 4 walks one channel c along a row.
    const uint8_t* p = window + (size_t(y - k.originY + row) * size_t(width) + size_t(x - k.originX)) * 4 + c;
    for (int col = 0; col < k.width; ++col) sum += k.At(col, row) * int32_t(p[col * 4]);
  }
  return sum;
}

bool MatchStepPattern(const StepPattern& k, int32_t threshold, const uint8_t* window, int width, int height, int x,
                      int y, int c) {
  if (!Fits(k, width, height, x, y)) return false;
  // The largest kernel is 8 x 3 cells.
  int32_t block[24];
  const int cells = k.width * k.height;
  // 24 cells is the 8 x 3 kernel of run 7, the largest in any group.
  if (cells > 24) return false;
  int32_t lo = 255, hi = 0, sum = 0;
  for (int row = 0; row < k.height; ++row) {
    const uint8_t* p = window + (size_t(y - k.originY + row) * size_t(width) + size_t(x - k.originX)) * 4 + c;
    for (int col = 0; col < k.width; ++col) {
      const int32_t v = p[col * 4];
      block[row * k.width + col] = v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      sum += v;
    }
  }
  const int32_t mean = sum / cells;
  // Samples below the midpoint of min and mean become 0, those above the midpoint of max and mean
  // become 255, and the rest 128. A flat block gets 128 everywhere and correlates to 0, since the
  // weights sum to 0.
  const int32_t low = (lo + mean) / 2, high = (hi + mean) / 2;
  int32_t corr = 0;
  for (int n = 0; n < cells; ++n) {
    const int32_t q = block[n] < low ? 0 : (block[n] > high ? 255 : 128);
    corr += k.weights[size_t(n)] * q;
  }
  // Any cell at 128, or on the wrong side, lowers the magnitude below the threshold, so only a
  // clean two-level step reaches it, with either polarity.
  return std::abs(corr) == threshold;
}

namespace {

// MatchStepPattern in fewer steps. The quantised correlation reaches the threshold exactly when
// every positive cell quantises to one extreme and every negative cell to the other (the
// positive weights sum to 2i + 1, the negative ones to -(2i + 1)). So the origin and its
// negative neighbour fix the polarity, every positive cell must lie beyond every negative
// cell, and only then are the block's quantisation levels worth computing.
bool MatchStepCells(const StepPattern& k, const StepPatternCells& cells, const uint8_t* window, int width, int height,
                    int x, int y, int c) {
  if (!Fits(k, width, height, x, y)) return false;
  const ptrdiff_t stride = ptrdiff_t(width) * 4;
  const uint8_t* o = window + (size_t(y) * size_t(width) + size_t(x)) * 4 + c;
  auto at = [&](const int8_t* d) { return int32_t(o[d[1] * stride + d[0] * 4]); };
  const size_t np = cells.positive.size(), nn = cells.negative.size();
  const int32_t origin = o[0], across = at(&cells.negative[0]);
  // Equal values cannot quantise to opposite extremes, since one would have to be above high and
  // the other below low.
  if (origin == across) return false;
  const bool up = origin > across;  // positive cells bright
  // Starts at pair 1, skipping the origin. Every positive cell must be beyond every negative one,
  // so each must be past the across value; this cheap necessary test avoids the block scan in most
  // cases.
  for (size_t i = 2; i < np; i += 2) {
    const int32_t v = at(&cells.positive[i]);
    if (up ? v <= across : v >= across) return false;
  }
  for (size_t i = 2; i < nn; i += 2) {
    const int32_t v = at(&cells.negative[i]);
    if (up ? v >= origin : v <= origin) return false;
  }
  // The quantisation levels of the whole block.
  int32_t lo = 255, hi = 0, sum = 0;
  // Top-left cell of the kernel, from which the same min, max and mean as MatchStepPattern are
  // gathered.
  const uint8_t* top = o - k.originY * stride - k.originX * 4;
  for (int row = 0; row < k.height; ++row)
    for (int col = 0; col < k.width; ++col) {
      const int32_t v = top[row * stride + col * 4];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      sum += v;
    }
  const int32_t mean = sum / (k.width * k.height);
  const int32_t low = (lo + mean) / 2, high = (hi + mean) / 2;
  // The exact quantisation test: with up, positives must be above high and negatives below low;
  // otherwise the reverse.
  for (size_t i = 0; i < np; i += 2) {
    const int32_t v = at(&cells.positive[i]);
    if (up ? v <= high : v >= low) return false;
  }
  for (size_t i = 0; i < nn; i += 2) {
    const int32_t v = at(&cells.negative[i]);
    if (up ? v >= low : v <= high) return false;
  }
  return true;
}

// Groups `last` down to `first`: longest runs first; the first group with a match decides.
template <bool kReference>
StepMatch Search(const uint8_t* window, int width, int height, int x, int y, int c, int first, int last) {
  const std::vector<StepPatternGroup>& groups = StepPatternGroups();
  StepMatch m;
  for (int g = last; g >= first; --g) {
    const StepPatternGroup& group = groups[size_t(g)];
    int32_t best = -1;
    for (size_t n = 0; n < group.patterns.size(); ++n) {
      const StepPattern& p = group.patterns[n];
      const bool match = kReference ? MatchStepPattern(p, group.threshold, window, width, height, x, y, c)
                                    : MatchStepCells(p, group.cells[n], window, width, height, x, y, c);
      if (!match) continue;
      // The group's choice is ranked by the raw source correlation, not the quantised one; the
      // strict comparison keeps the earliest pattern on a tie.
      const int32_t corr = CorrelateStepKernel(p, window, width, height, x, y, c);
      if (std::abs(corr) > best) {
        best = std::abs(corr);
        m.group = g;
        m.pattern = int(n);
        m.correlation = corr;
      }
    }
    // Stops at the longest run that matched, so shorter groups are never tried once one matches.
    if (m.group >= 0) break;
  }
  return m;
}

// A clear step's blend into the smoothed sample, and the edge raised to its maximum; faint
// steps are left alone.
void SmoothSample(const StepMatch& m, const uint8_t* source, int width, int height, int x, int row, int c, uint8_t* out,
                  uint8_t* edge) {
  if (m.group < 0) return;
  const StepPatternGroup& group = StepPatternGroups()[size_t(m.group)];
  // Weak steps are skipped: for run 2 the cutoff is 1275 >> 4 = 79, so |correlation| must exceed
  // 79.
  if ((group.threshold >> 4) >= std::abs(m.correlation)) return;
  // The pattern fitted here, and its filter is a centred 3 x 3, so the filter fits as well. With
  // weights near 512 in total, blend / 512 is a weighted average of three source samples.
  const int32_t blend = CorrelateStepKernel(group.filters[size_t(m.pattern)], source, width, height, x, row, c);
  *out = uint8_t(std::min(std::max(blend / 512, 0), 255));
  *edge = 255;
}

}  // namespace

StepMatch FindStepPattern(const uint8_t* window, int width, int height, int x, int y, int c) {
  return Search<false>(window, width, height, x, y, c, 0, int(StepPatternGroups().size()) - 1);
}

StepMatch FindStepPatternReference(const uint8_t* window, int width, int height, int x, int y, int c) {
  return Search<true>(window, width, height, x, y, c, 0, int(StepPatternGroups().size()) - 1);
}

StepMatch FindStepPatternInGroup(const uint8_t* window, int width, int height, int x, int y, int c, int group) {
  return Search<false>(window, width, height, x, y, c, group, group);
}

bool AntiAliasWindowRow(const uint8_t* source, uint8_t* smoothed, uint8_t* edgeMap, int width, int height, int channels,
                        int row, TesselParams* cancel) {
  const size_t rowStart = size_t(row) * size_t(width) * 4;
  for (int x = 0; x < width; ++x) {
    if (cancel && cancel->IsCancelled()) return false;
    const size_t at = rowStart + size_t(x) * 4;
    uint8_t* out = smoothed + at;
    // All four bytes are cleared first, so bytes past `channels` stay 0.
    out[0] = out[1] = out[2] = out[3] = 0;
    for (int c = 0; c < channels; ++c) {
      out[c] = source[at + size_t(c)];
      // Samples whose edge strength is 16 or less are copied unchanged, without any search.
      if (edgeMap[at + size_t(c)] <= 16) continue;
      SmoothSample(FindStepPattern(source, width, height, x, row, c), source, width, height, x, row, c, out + c,
                   edgeMap + at + size_t(c));
    }
  }
  return true;
}

// ---- The vectorised search ----

const std::vector<StepKernelPattern>& StepLyingPatterns() {
  static const std::vector<StepKernelPattern> patterns = [] {
    std::vector<StepKernelPattern> list;
    const std::vector<StepPatternGroup>& groups = StepPatternGroups();
    for (size_t g = 0; g < groups.size(); ++g) {
      const StepPatternGroup& group = groups[g];
      for (const StepPattern& p : group.patterns) {
        // Lying: the dark line (weight -2) is one row, the origin on the middle one.
        int darkRow = -1;
        bool oneRow = true;
        for (int y = 0; y < p.height; ++y)
          for (int x = 0; x < p.width; ++x)
            if (p.At(x, y) == -2) {
              // oneRow turns false as soon as a -2 cell appears on a second row.
              oneRow = oneRow && (darkRow < 0 || darkRow == y);
              darkRow = y;
            }
        // Run 2 patterns turned by 90 degrees are also 3 x 3 with originY 1; only the dark-row
        // test sets them apart.
        if (!oneRow || p.height != 3 || p.originY != 1) continue;
        StepKernelPattern k;
        k.group = int8_t(g);
        k.run = int8_t(group.runLength);
        k.originX = int8_t(p.originX);
        // The unturned base has its dark row on top and the step, weight -1, on the right; mirrors
        // move the step to the left, and the 180-degree turns move the dark row below.
        k.darkAbove = darkRow == 0;
        k.stepRight = p.At(p.width - 1, 1) == -1;
        list.push_back(k);
      }
    }
    // The stable sort keeps equal (group, originX) patterns adjacent, which StepLyingBlocks relies
    // on when it merges runs.
    std::stable_sort(list.begin(), list.end(), [](const StepKernelPattern& a, const StepKernelPattern& b) {
      return a.group != b.group ? a.group < b.group : a.originX < b.originX;
    });
    return list;
  }();
  return patterns;
}

const std::vector<StepKernelBlock>& StepLyingBlocks() {
  static const std::vector<StepKernelBlock> blocks = [] {
    std::vector<StepKernelBlock> list;
    for (const StepKernelPattern& p : StepLyingPatterns()) {
      // A new block starts whenever group or originX changes; this works only because the list is
      // sorted by both.
      if (list.empty() || list.back().group != p.group || list.back().originX != p.originX)
        list.push_back({p.group, p.run, p.originX, 0});
      // Each orientation sets bit darkAbove x 2 + stepRight, e.g. dark row above with the step on
      // the right sets bit 3.
      list.back().orientations = int8_t(list.back().orientations | (1 << (p.darkAbove * 2 + p.stepRight)));
    }
    return list;
  }();
  return blocks;
}

namespace {

// Margins of the planes: the line search reads 8 bytes before its first lane and 64 after its
// last; patterns reach 7 rows (columns) either way.
const int kLeftMargin = 8;
const int kRightMargin = 64;
const int kReach = 7;
// Rows of one search along columns, at most.
const int kMaxColumnLanes = 512;
// Columns laid out together.
const int kColumnBlock = 64;

}  // namespace

bool StepSearchRows::Prepare(const TesselSimdKernels* kernels, const uint8_t* source, int width, int height,
                             int channels, int a, int b) {
  // a >= 2 and b <= height - 2 keep the rows a - 1 through b inside the window, and b - a <= 512
  // keeps SearchColumn's fixed buffer large enough.
  if (!kernels || !kernels->stepLine || a < 2 || b > height - 2 || b <= a || b - a > kMaxColumnLanes) return false;
  m_kernels = kernels;
  m_source = source;
  m_width = width;
  m_height = height;
  m_channels = channels;
  m_a = a;
  m_b = b;
  // Along rows: rows a - 1 ... b.
  const int rows = b - a + 2;
  m_rowStride = size_t(kLeftMargin + width + kRightMargin);
  // The line data starts kLeftMargin bytes into each row; the margins are never written here.
  m_rows.resize(size_t(channels) * size_t(rows) * m_rowStride);
  // Along columns: entry j of a column is row a - kLeftMargin + j; rows the patterns reach.
  m_columnStride = size_t(kLeftMargin + (b - a) + kRightMargin);
  m_columns.resize(size_t(channels) * size_t(width) * m_columnStride);
  // Only the rows that patterns can reach around [a, b) are copied into the column planes, clamped
  // to the window.
  const int top = std::max(a - kReach, 0), bottom = std::min(b + kReach, height);
  // The planes' rows one by one, and the columns in blocks whose lines stay in the cache while
  // the block's rows go by; on the pool's threads.
  const int columnBlocks = (width + kColumnBlock - 1) / kColumnBlock;
  // Work items 0 .. rows - 1 are rows, and the rest are blocks of 64 columns, e.g. width 130 gives
  // 3 blocks of 64, 64 and 2 columns.
  ParallelRows(rows + columnBlocks, [&](int begin, int end) {
    for (int item = begin; item < end; ++item) {
      if (item < rows) {
        const uint8_t* in = source + size_t(a - 1 + item) * size_t(width) * 4;
        for (int c = 0; c < channels; ++c) {
          uint8_t* out = m_rows.data() + (size_t(c) * size_t(rows) + size_t(item)) * m_rowStride + kLeftMargin;
          for (int x = 0; x < width; ++x) out[x] = in[size_t(x) * 4 + size_t(c)];
        }
        continue;
      }
      const int x0 = (item - rows) * kColumnBlock, x1 = std::min(x0 + kColumnBlock, width);
      for (int r = top; r < bottom; ++r) {
        const uint8_t* in = source + size_t(r) * size_t(width) * 4;
        // Row r is stored at entry r - a + 8; the top row a - 7 lands at entry 1, inside the
        // stride.
        const size_t j = size_t(r - (a - kLeftMargin));
        for (int c = 0; c < channels; ++c) {
          uint8_t* out = m_columns.data() + size_t(c) * size_t(width) * m_columnStride + j;
          for (int x = x0; x < x1; ++x) out[size_t(x) * m_columnStride] = in[size_t(x) * 4 + size_t(c)];
        }
      }
    }
  });
  // Indexed by channel, row - a and column, as Best computes.
  m_best.resize(size_t(channels) * size_t(b - a) * size_t(width));
  return true;
}

void StepSearchRows::SearchRow(int row) {
  const std::vector<StepKernelBlock>& blocks = StepLyingBlocks();
  const int rows = m_b - m_a + 2;
  for (int c = 0; c < m_channels; ++c) {
    const uint8_t* line =
        m_rows.data() + (size_t(c) * size_t(rows) + size_t(row - m_a + 1)) * m_rowStride + kLeftMargin;
    StepLineView v;
    v.above = line - m_rowStride;
    v.line = line;
    v.below = line + m_rowStride;
    v.first = 0;
    v.count = m_width;
    v.length = m_width;
    v.blocks = blocks.data();
    v.blockCount = int32_t(blocks.size());
    m_kernels->stepLine(v, Best(c, row));
  }
}

void StepSearchRows::SearchColumn(int x) {
  // Standing patterns are three columns wide.
  if (x < 1 || x > m_width - 2) return;
  const std::vector<StepKernelBlock>& blocks = StepLyingBlocks();
  // Sized for b - a <= kMaxColumnLanes, which Prepare enforces.
  uint8_t found[kMaxColumnLanes];
  for (int c = 0; c < m_channels; ++c) {
    const uint8_t* line = m_columns.data() + (size_t(c) * size_t(m_width) + size_t(x)) * m_columnStride + kLeftMargin;
    StepLineView v;
    // Columns of a channel lie one after another, so x - 1 and x + 1 are one column stride away.
    v.above = line - m_columnStride;
    v.line = line;
    v.below = line + m_columnStride;
    v.first = m_a;
    v.count = m_b - m_a;
    v.length = m_height;
    v.blocks = blocks.data();
    v.blockCount = int32_t(blocks.size());
    m_kernels->stepLine(v, found);
    for (int r = m_a; r < m_b; ++r) {
      uint8_t& best = Best(c, r)[x];
      // Keeps the larger group from either search, so this must run after SearchRow has written
      // the row's values.
      best = std::max(best, found[r - m_a]);
    }
  }
}

bool StepSearchRows::FinishRow(int row, uint8_t* smoothed, uint8_t* edgeMap, TesselParams* cancel) const {
  const size_t rowStart = size_t(row) * size_t(m_width) * 4;
  const uint8_t* in = m_source + rowStart;
  uint8_t* out = smoothed + rowStart;
  uint8_t* edge = edgeMap + rowStart;
  for (int x = 0; x < m_width; ++x) {
    if (cancel && cancel->IsCancelled()) return false;
    uint8_t* px = out + size_t(x) * 4;
    px[0] = px[1] = px[2] = px[3] = 0;
    for (int c = 0; c < m_channels; ++c) {
      px[c] = in[size_t(x) * 4 + size_t(c)];
      if (edge[size_t(x) * 4 + size_t(c)] <= 16) continue;
      const uint8_t best = m_best[(size_t(c) * size_t(m_b - m_a) + size_t(row - m_a)) * size_t(m_width) + size_t(x)];
      // 0 means no group matched in either direction, so the per-sample search is skipped.
      if (best == 0) continue;
      // best - 1 is the longest group found, the same group the full search would stop at, so
      // searching only that group gives the same match.
      SmoothSample(FindStepPatternInGroup(m_source, m_width, m_height, x, row, c, best - 1), m_source, m_width,
                   m_height, x, row, c, px + c, edge + size_t(x) * 4 + size_t(c));
    }
  }
  return true;
}

bool TesselEngine::AntiAliasRow(int row) {
  // The params object also serves as the cancel check, polled per pixel.
  return AntiAliasWindowRow(source.data(), smoothed.data(), edgeMap.data(), winWidth, winHeight, params->channels, row,
                            params);
}
