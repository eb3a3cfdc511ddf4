// Tessel XL: an edge-directed enlarger. Every output pixel starts from a Mitchell-Netravali
// cubic interpolation ("S"); where the neighbourhood has contrast it is re-estimated with
// Lanczos-3 and, across clear edges, with a small quadratic B-spline filter on axes turned
// along the local gradient, then kept inside the local minimum and maximum with a soft knee,
// shaped by an S-curve and given a little local contrast.
//
// The method works on 8-bit rows (one byte per sample) obtained through view accessors.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "methods/tesselxlpixel.h"

class ImageAccessor;

// One output row's inputs: seven source rows (row k holds source row centre - 3 + k), each
// starting at column `left`, with `samples` bytes per pixel.
struct TesselXlRow {
  const uint8_t* const* rows = nullptr;
  int left = 0;
  int rowWidth = 0;  // pixels in each source row
  int samples = 0;   // bytes per pixel
  int colourChannels = 0;
  int skin[3] = {-1, -1, -1};  // byte index of red, green and blue, or -1 without skin detection
  const TesselXlTaps* rowTaps = nullptr;
  const TesselXlTaps* columns = nullptr;
  int width = 0;  // output pixels
};

// Computes one output row into `out` (width x samples bytes). `reference` selects the plain
// per-pixel sums; the default path computes the same bytes from separable passes (with the
// kernels of ActiveSimdLevel(), util/simdlevel.h), with the row's column strips on the worker
// pool. False when memory is exhausted.
bool TesselXlComputeRow(const TesselXlParams& params, const TesselXlRow& row, uint8_t* out, bool reference = false);

// Enlarges the source rectangle of `source` into the destination rectangle of `dest`, both
// accessors with one byte per sample and the same pixel size. `columns` receives the
// per-column weights. `progress` counts output pixels done; the run starts at row
// progress / dstWidth and adds dstWidth after every committed row. `stop` (may be empty) is
// asked before every row is written. With `skin`, RGB pixels in a skin-tone range get higher
// contrast thresholds.
//
// The run stays on the calling thread from the outside: source lines are read, and rows are
// written in order through the destination's write buffer, on the calling thread only, and
// `stop` is asked there. The default path computes batches of rows on the worker pool
// (ParallelRows) while the calling thread writes the previous batch; `reference` selects the
// plain loop that computes and writes one row at a time on the calling thread. Both give the
// same bytes for every thread count.
enum TesselXlResult {
  TesselXlDone = 0,    // all rows written, or stopped between rows
  TesselXlEmpty = 1,   // a rectangle is empty; nothing written
  TesselXlFailed = 2,  // memory exhausted, or the two accessors' pixels differ in size
};
int RunTesselXl(ImageAccessor& source, ImageAccessor& dest, double srcX, double srcY, double srcWidth, double srcHeight,
                int dstX, int dstY, int dstWidth, int dstHeight, bool skin, std::vector<TesselXlTaps>& columns,
                double sharpness, double edgeBoost, double detailBoost, std::atomic<int64_t>& progress,
                const std::function<bool()>& stop, bool reference = false);
