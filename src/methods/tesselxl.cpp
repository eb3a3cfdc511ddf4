// Tessel XL's rows and runs: an output row by the plain per-pixel sums or by the tiled fast
// path, and the run that reads source lines, computes batches of rows on the worker pool and
// writes them in order.
#include "methods/tesselxl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "image/imageaccessor.h"
#include "methods/tesselxltiles.h"
#include "util/parallelrows.h"

namespace {

// The reference path's per-sample sums of one row.
struct ReferenceSums {
  std::vector<int32_t> bs, lanczos;
};

// Row offsets (within the seven rows) and weights of the six Lanczos taps.
void LanczosRows(const TesselXlTaps& t, int rowOffset[6], int32_t weight[6]) {
  for (int i = 0; i < 5; ++i) {
    rowOffset[i] = i + 1;
    weight[i] = t.lanczos[i];
  }
  rowOffset[5] = t.sixth < t.centre ? 0 : 6;
  weight[5] = t.sixthWeight;
}

inline uint8_t BaseByte(int32_t sum) {
  const int32_t v = sum / 1048576;  // truncates toward zero
  return static_cast<uint8_t>(v < 1 ? 0 : (v > 255 ? 255 : v));
}

inline void GatherWindow(const TesselXlRow& row, int col, int p[5][5]) {
  const int n = row.samples;
  for (int r = 0; r < 5; ++r) {
    const uint8_t* src = row.rows[r + 1] + col;
    for (int k = 0; k < 5; ++k) p[r][k] = src[k * n];
  }
}

inline double SkinOf(const TesselXlRow& row, const uint8_t* px) {
  return row.skin[0] >= 0 ? TesselXlSkinFactor(px[row.skin[0]], px[row.skin[1]], px[row.skin[2]]) : 1.0;
}

inline int RefineChannels(const TesselXlRow& row) {
  return std::min(std::min(row.colourChannels, 8), row.samples);
}

// The plain path: every sum over the pixel's own taps, as written.
void ComputeRowReference(const TesselXlParams& params, const TesselXlRow& row, uint8_t* out, ReferenceSums& sums) {
  sums.bs.resize(static_cast<size_t>(row.width) * row.samples);
  sums.lanczos.resize(sums.bs.size());
  const TesselXlTaps& rt = *row.rowTaps;
  const int n = row.samples;
  const int mRow = rt.first - (rt.centre - 3);
  int lRow[6];
  int32_t lWeight[6];
  LanczosRows(rt, lRow, lWeight);
  for (int i = 0; i < row.width; ++i) {
    const TesselXlTaps& ct = row.columns[i];
    const int mCol = ct.first - row.left;
    int lCol[6];
    for (int k = 0; k < 5; ++k) lCol[k] = ct.centre - 2 + k - row.left;
    lCol[5] = ct.sixth - row.left;
    const int32_t lw[6] = {ct.lanczos[0], ct.lanczos[1], ct.lanczos[2], ct.lanczos[3], ct.lanczos[4], ct.sixthWeight};
    for (int ch = 0; ch < n; ++ch) {
      int32_t s = 0, b = 0, l = 0;
      for (int r = 0; r < 4; ++r) {
        const uint8_t* src = row.rows[mRow + r];
        for (int k = 0; k < 4; ++k) {
          const int v = src[(mCol + k) * n + ch];
          s += rt.mitchell[r] * ct.mitchell[k] * v;
          b += rt.bspline[r] * ct.bspline[k] * v;
        }
      }
      for (int r = 0; r < 6; ++r) {
        const uint8_t* src = row.rows[lRow[r]];
        for (int k = 0; k < 6; ++k) l += lWeight[r] * lw[k] * src[lCol[k] * n + ch];
      }
      out[i * n + ch] = BaseByte(s);
      sums.bs[i * n + ch] = b;
      sums.lanczos[i * n + ch] = l;
    }
  }
  const int channels = RefineChannels(row);
  for (int i = 0; i < row.width; ++i) {
    const TesselXlTaps& ct = row.columns[i];
    uint8_t* px = out + i * n;
    const double a = SkinOf(row, px);
    const int col = (ct.centre - 2 - row.left) * n;
    for (int ch = 0; ch < channels; ++ch) {
      int p[5][5];
      GatherWindow(row, col + ch, p);
      px[ch] = static_cast<uint8_t>(TesselXlRefine(params, a, p, ct.frac, rt.frac, ct.quad, rt.quad, px[ch],
                                                   sums.bs[i * n + ch], sums.lanczos[i * n + ch] / 1048576.0));
    }
  }
}

// The fast path for one output row with its seven source rows: the row's strips on the pool.
bool ComputeRowTiled(const TesselXlParams& params, const TesselXlRow& row, uint8_t* out) {
  using namespace tesselxl;
  Plan plan;
  std::vector<TileScratch> scratch;
  try {
    if (!MakePlan(row.columns, row.width, row.samples, row.left, row.colourChannels, row.skin, plan)) return false;
    scratch.resize(ParallelSlotCount());
  } catch (const std::bad_alloc&) {
    return false;
  }
  const Kernels& kernels = ChooseKernels();
  std::atomic<bool> failed{false};
  ParallelRowsSlots(StripCount(plan), [&](int begin, int end, int slot) {
    TileScratch local;  // for a slot beyond those counted when the call began
    TileScratch& s = slot < static_cast<int>(scratch.size()) ? scratch[slot] : local;
    if (!s.Reserve(plan)) {
      failed = true;
      return;
    }
    for (int i = begin; i < end; ++i)
      s.RunTile(kernels, MakeStrip(plan, i), params, row.rows, row.rowTaps->centre - 3, row.rowTaps, 0, 1, &out);
  });
  return !failed;
}

// Output rows computed at a time: the tiles of one batch run on the pool while the calling
// thread writes the previous batch.
constexpr int kBatchRows = 64;

// The fast run: batches of rows cut into strips, computed on the worker pool. The calling
// thread reads the source lines of each batch, and writes the rows of the previous batch in
// order (asking `stop` before each, as the plain loop does) while the workers compute; it then
// helps with the remaining tiles.
int RunTiled(ImageAccessor& source, ImageAccessor& dest, const TesselXlParams& params, const TesselXlRow& row,
             double y0, double fy, int dstX, int dstY, int dstHeight, std::atomic<int64_t>& progress,
             const std::function<bool()>& stop) {
  using namespace tesselxl;
  const int width = row.width;
  const size_t rowBytes = static_cast<size_t>(width) * row.samples;
  Plan plan;
  std::vector<TileScratch> scratch;
  std::vector<uint8_t> buffers;
  std::vector<TesselXlTaps> taps(kBatchRows);
  try {
    if (!MakePlan(row.columns, width, row.samples, row.left, row.colourChannels, row.skin, plan)) return TesselXlFailed;
    scratch.resize(ParallelSlotCount());
    buffers.resize(2 * kBatchRows * rowBytes);
  } catch (const std::bad_alloc&) {
    return TesselXlFailed;
  }
  const Kernels& kernels = ChooseKernels();
  const int strips = StripCount(plan);
  const void* client = &source;
  const std::thread::id caller = std::this_thread::get_id();

  int result = TesselXlDone;
  bool stopped = false;
  // Rows computed but not yet written: [pendingNext, pendingEnd), row pendingFirst at
  // pendingRows.
  int pendingFirst = 0, pendingNext = 0, pendingEnd = 0;
  const uint8_t* pendingRows = nullptr;
  // Writes the pending rows; false when stopped or a row could not be written.
  auto writePending = [&]() -> bool {
    for (; pendingNext < pendingEnd; ++pendingNext) {
      if (stop && stop()) {
        stopped = true;
        return false;
      }
      uint8_t* out = dest.GetWriteBuffer(dstX, dstY + pendingNext, width);
      if (!out) {
        result = TesselXlFailed;
        return false;
      }
      std::memcpy(out, pendingRows + (pendingNext - pendingFirst) * rowBytes, rowBytes);
      if (!dest.CommitWriteBuffer(client)) {
        result = TesselXlFailed;
        return false;
      }
      progress += width;
    }
    return true;
  };

  source.AddClient();
  int batch = 0;
  // A reduction reads fy source lines per output row: fewer rows per batch keep the batch's
  // window of source lines near kBatchRows lines.
  const int batchRows = std::max(1, std::min(kBatchRows, static_cast<int>(kBatchRows / std::max(1.0, fy))));
  for (int j = static_cast<int>(progress.load() / width); j < dstHeight; j += batchRows) {
    const int count = std::min(batchRows, dstHeight - j);
    for (int r = 0; r < count; ++r) TesselXlMakeTaps(y0 + fy * (j + r), params.c, taps[r]);
    ImageAccessor::RowRequest request;
    request.x = row.left;
    request.y = taps[0].centre - 3;
    request.width = row.rowWidth;
    request.count = taps[count - 1].centre + 3 - request.y + 1;
    const uint8_t* const* lines = source.GetLines(request, client);
    if (!lines) {
      if (writePending()) result = TesselXlFailed;
      break;
    }
    uint8_t* buffer = buffers.data() + (batch++ & 1) * kBatchRows * rowBytes;
    uint8_t* outRows[kBatchRows];
    for (int r = 0; r < count; ++r) outRows[r] = buffer + r * rowBytes;

    std::atomic<int> nextTile{0};
    std::atomic<bool> halt{false}, noMemory{false}, written{false};
    ParallelRowsSlots(GetParallelThreadCount(), [&](int, int, int slot) {
      if (std::this_thread::get_id() == caller && !written.exchange(true) && !writePending()) {
        halt = true;
        return;
      }
      TileScratch local;  // for a slot beyond those counted when the run began
      TileScratch& s = slot < static_cast<int>(scratch.size()) ? scratch[slot] : local;
      if (!s.Reserve(plan)) {
        noMemory = true;
        halt = true;
        return;
      }
      for (int t; !halt.load(std::memory_order_relaxed) && (t = nextTile++) < strips;)
        s.RunTile(kernels, MakeStrip(plan, t), params, lines, request.y, taps.data(), 0, count, outRows);
    });
    // The workers may have taken every tile before the calling thread came in.
    if (!written.exchange(true) && !writePending()) break;
    if (noMemory) result = TesselXlFailed;
    if (halt) break;
    pendingRows = buffer;
    pendingFirst = pendingNext = j;
    pendingEnd = j + count;
  }
  if (result == TesselXlDone && !stopped) writePending();
  source.RemoveClient(client);
  return result;
}

}  // namespace

bool TesselXlComputeRow(const TesselXlParams& params, const TesselXlRow& row, uint8_t* out, bool reference) {
  if (!reference) return ComputeRowTiled(params, row, out);
  ReferenceSums sums;
  try {
    ComputeRowReference(params, row, out, sums);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int RunTesselXl(ImageAccessor& source, ImageAccessor& dest, double srcX, double srcY, double srcWidth, double srcHeight,
                int dstX, int dstY, int dstWidth, int dstHeight, bool skin, std::vector<TesselXlTaps>& columns,
                double sharpness, double edgeBoost, double detailBoost, std::atomic<int64_t>& progress,
                const std::function<bool()>& stop, bool reference) {
  if (dstWidth < 1 || dstHeight < 1 || !(srcWidth > 1e-12) || !(srcHeight > 1e-12)) return TesselXlEmpty;
  if (source.GetWidth() < 1 || source.GetHeight() < 1) return TesselXlEmpty;

  const PixelFormat& format = source.GetFormat();
  const int samples = format.GetBytesPerPixel();
  if (samples < 1 || samples != dest.GetBytesPerPixel() || format.GetBitsPerSample() != 8) return TesselXlFailed;

  // Output column i samples the source at x0 + fx i, row j at y0 + fy j.
  const float fx = static_cast<float>(srcWidth / dstWidth);
  const float fy = static_cast<float>(srcHeight / dstHeight);
  const double x0 = srcX + (static_cast<double>(fx) - 1) / 2;
  const double y0 = srcY + (static_cast<double>(fy) - 1) / 2;
  const double enlargement = std::max(dstWidth / srcWidth, dstHeight / srcHeight);
  const TesselXlParams params = TesselXlMakeParams(sharpness, edgeBoost, detailBoost, enlargement);

  try {
    columns.resize(dstWidth);
  } catch (const std::bad_alloc&) {
    return TesselXlFailed;
  }
  for (int i = 0; i < dstWidth; ++i) TesselXlMakeTaps(x0 + static_cast<double>(fx) * i, params.c, columns[i]);

  TesselXlRow row;
  row.left = static_cast<int>(std::floor(x0)) - 3;
  const int right = static_cast<int>(std::ceil(x0 + static_cast<double>(fx) * (dstWidth - 1))) + 3;
  row.rowWidth = right - row.left + 1;
  row.samples = samples;
  row.colourChannels = format.GetColorChannels();
  row.columns = columns.data();
  row.width = dstWidth;
  if (skin) {
    const int model = format.GetColorModel(true);
    if (model == ColorModelRgb || model == ColorModelArgb) {
      row.skin[0] = 2, row.skin[1] = 1, row.skin[2] = 0;
    } else if (model == ColorModelBgr) {
      row.skin[0] = 0, row.skin[1] = 1, row.skin[2] = 2;
    }
  }
  if (!reference)
    return RunTiled(source, dest, params, row, y0, static_cast<double>(fy), dstX, dstY, dstHeight, progress, stop);

  // The plain path: one row at a time on the calling thread.
  ReferenceSums sums;
  TesselXlTaps rowTaps;
  row.rowTaps = &rowTaps;
  int result = TesselXlDone;
  const void* client = &source;  // the run reads under the source view's own key
  source.AddClient();
  for (int j = static_cast<int>(progress.load() / dstWidth); j < dstHeight; ++j) {
    if (stop && stop()) break;
    TesselXlMakeTaps(y0 + static_cast<double>(fy) * j, params.c, rowTaps);
    ImageAccessor::RowRequest request;
    request.x = row.left;
    request.y = rowTaps.centre - 3;
    request.width = row.rowWidth;
    request.count = 7;
    uint8_t** lines = source.GetLines(request, client);
    uint8_t* out = lines ? dest.GetWriteBuffer(dstX, dstY + j, dstWidth) : nullptr;
    if (!out) {
      result = TesselXlFailed;
      break;
    }
    row.rows = lines;
    try {
      ComputeRowReference(params, row, out, sums);
    } catch (const std::bad_alloc&) {
      result = TesselXlFailed;
      break;
    }
    if (!dest.CommitWriteBuffer(client)) {
      result = TesselXlFailed;
      break;
    }
    progress += dstWidth;
  }
  source.RemoveClient(client);
  return result;
}
