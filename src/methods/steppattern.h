// Staircase anti-aliasing: runs of 2 to 7 pixels along an almost horizontal or vertical edge that
// end in a one-pixel step are recognised per channel in eight orientations, and the pixel at
// the step is replaced by a short blend across the edge whose weight depends on where along the
// run it lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "methods/tesselsimd.h"

class TesselParams;

// A small integer kernel laid on the window with its origin cell on the tested pixel.
struct StepPattern {
  int32_t width = 0, height = 0;
  int32_t originX = 0, originY = 0;
  std::vector<int32_t> weights;  // width x height, row by row

  int32_t At(int x, int y) const { return weights[size_t(y) * size_t(width) + size_t(x)]; }
};

// A pattern's cells by the sign of their weight, as (column, row) offsets from its origin, the
// origin cell itself first among the positive ones and its neighbour across the edge first
// among the negative ones. A pattern matches exactly when its positive cells quantise to one
// level extreme and its negative cells to the other, which these lists test cheaply.
struct StepPatternCells {
  std::vector<int8_t> positive;  // pairs dx, dy
  std::vector<int8_t> negative;
};

// The patterns of one run length with their blend filters, in the order: base variants, their
// mirrors, then all of those turned by 90, 180 and 270 degrees.
struct StepPatternGroup {
  int32_t runLength = 0;
  int32_t count = 0;      // base variants: ceil(runLength / 2)
  int32_t threshold = 0;  // 255 x (2 runLength + 1): the correlation of a perfect step
  std::vector<StepPattern> patterns;
  std::vector<StepPattern> filters;
  std::vector<StepPatternCells> cells;  // one per pattern
};

// The mirror image (left to right) and the quarter turn of a kernel.
StepPattern MirrorStepPattern(const StepPattern& k);
StepPattern RotateStepPattern(const StepPattern& k);
StepPatternGroup BuildStepPatternGroup(int runLength);
// The six groups for run lengths 2 ... 7, made once per process (their content never changes).
const std::vector<StepPatternGroup>& StepPatternGroups();

// Correlation of a kernel with channel c of a window of width x height pixels (4 bytes each) at
// pixel (x, y); -1 when the kernel does not fit inside the window there.
int32_t CorrelateStepKernel(const StepPattern& k, const uint8_t* window, int width, int height, int x, int y, int c);
// Whether the block under the pattern, quantised to three levels, correlates with it at exactly
// the threshold (up to sign). False when the pattern does not fit.
bool MatchStepPattern(const StepPattern& k, int32_t threshold, const uint8_t* window, int width, int height, int x,
                      int y, int c);

// The longest-run match at a sample: group index (-1 when none), pattern index within the group
// and its correlation with the source (the largest in absolute value among the group's matches).
struct StepMatch {
  int group = -1;
  int pattern = -1;
  int32_t correlation = 0;
};
StepMatch FindStepPattern(const uint8_t* window, int width, int height, int x, int y, int c);
// The same search testing every pattern with MatchStepPattern: the plain reference.
StepMatch FindStepPatternReference(const uint8_t* window, int width, int height, int x, int y, int c);

// The longest-run match in group `group` only (the search of FindStepPattern restricted to it).
StepMatch FindStepPatternInGroup(const uint8_t* window, int width, int height, int x, int y, int c, int group);

// The patterns of every group that lie along rows (their dark line above or below the origin's
// row), in the order of the groups and then of originX. The patterns standing along columns
// are, group by group, the transposes of the same set.
const std::vector<StepKernelPattern>& StepLyingPatterns();
// The same patterns by block, in the order of the groups.
const std::vector<StepKernelBlock>& StepLyingBlocks();

// The vectorised staircase search of window rows [a, b): each channel of the window is laid out
// as byte planes, one along rows and one along columns, and the vectorised line search finds
// for every sample the longest run with a matching pattern; only those samples are searched one
// by one. The passes over rows, over columns, and the finishing rows may run on several threads
// (rows and columns each independent), in that order. Gives exactly AntiAliasWindowRow's bytes.
class StepSearchRows {
public:
  // Lays out the planes of rows [a, b) (a >= 2, b <= height - 2), on the worker pool's threads
  // (util/parallelrows.h); false when `kernels` has no line search.
  bool Prepare(const TesselSimdKernels* kernels, const uint8_t* source, int width, int height, int channels, int a,
               int b);
  // Patterns lying along row `row` (a <= row < b).
  void SearchRow(int row);
  // Patterns standing along column x (0 <= x < width), for rows [a, b).
  void SearchColumn(int x);
  // As AntiAliasWindowRow for row `row`, with the searches above; false when cancelled.
  bool FinishRow(int row, uint8_t* smoothed, uint8_t* edgeMap, TesselParams* cancel) const;

private:
  uint8_t* Best(int c, int row) {
    return m_best.data() + (size_t(c) * size_t(m_b - m_a) + size_t(row - m_a)) * size_t(m_width);
  }
  const TesselSimdKernels* m_kernels = nullptr;
  const uint8_t* m_source = nullptr;
  int m_width = 0, m_height = 0, m_channels = 0, m_a = 0, m_b = 0;
  // Along rows: per channel, rows a - 1 ... b, each with a margin on both sides.
  std::vector<uint8_t> m_rows;
  size_t m_rowStride = 0;
  // Along columns: per channel and column, rows a - kColumnMargin ... with margins.
  std::vector<uint8_t> m_columns;
  size_t m_columnStride = 0;
  // Per channel, row and column: 1 + the longest run's group found there, or 0.
  std::vector<uint8_t> m_best;
};

// Anti-aliases row `row` of a window: for every pixel, channels whose edge sample is above 16
// and that sit on a clear step get the step's blend in `smoothed` and edge 255; every other
// channel sample copies the source (bytes past `channels` are 0). Answers false when `cancel`
// reports a stop (checked per pixel); may be null.
bool AntiAliasWindowRow(const uint8_t* source, uint8_t* smoothed, uint8_t* edgeMap, int width, int height, int channels,
                        int row, TesselParams* cancel);
