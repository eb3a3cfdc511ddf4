// The Tessel engine's window and row loop.

#include "methods/tesselcore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "methods/detail.h"
#include "methods/steppattern.h"

TesselParams::~TesselParams() = default;

bool TesselParams::IsCancelled() { return false; }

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
  const size_t bytes = size_t(winWidth) * size_t(winHeight) * 4;
  source.assign(bytes, 0);
  edgeMap.assign(bytes, 0);
  minMap.assign(bytes, 0);
  maxMap.assign(bytes, 0);
  if (params->antiAlias) smoothed.assign(bytes, 0);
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
  gradWeight = scaled(params->gradientWeight);
  lapWeight = scaled(params->laplaceWeight);
  coneWeight = scaled(params->coneSlope);
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const double w = 16384 - std::trunc(std::sqrt(double(dx * dx + dy * dy)) * coneWeight);
      // A negative slope would weight neighbours beyond themselves; bound it to stay in range.
      cone[(dy + 2) * 5 + dx + 2] = int32_t(std::min(std::max(w, 0.0), 16384.0 * 16));
    }
  return true;
}

void TesselEngine::LoadWindow(int first, int last, int flags) {
  if (winTop + winHeight > last) return;
  // Anti-aliasing only touches samples on edges, so it needs the edge map.
  if (flags & WindowAntiAlias) flags |= WindowEdges;
  const int64_t d = int64_t(first) - winTop;
  const int kept = (d > 0 && d < winHeight) ? int(winHeight - d) : 0;
  if (kept > 0) {
    const size_t rowBytes = RowBytes();
    auto move = [&](std::vector<uint8_t>& b) {
      std::memmove(b.data(), b.data() + size_t(d) * rowBytes, size_t(kept) * rowBytes);
    };
    if (flags & WindowEnvelopes) {
      move(minMap);
      move(maxMap);
    }
    if (flags & WindowEdges) move(edgeMap);
    if ((flags & WindowAntiAlias) && !smoothed.empty()) move(smoothed);
    move(source);
  }
  winTop = first;
  for (int i = kept; i < winHeight; ++i) {
    if (!params->ReadSourceRow(i + winTop - rowOffset, At(source, 0, i))) {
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
  if (flags & WindowEdges)
    for (int r = a; r < b; ++r) ComputeEdgeRow(r);
  if (params->antiAlias) {
    for (int r = a; r < b; ++r) {
      if (!AntiAliasRow(r)) {
        aborted = -1;
        return;
      }
    }
  }
  if (flags & WindowEnvelopes) {
    const int envEnd = std::max(winHeight - 4, 2);
    for (int r = std::max(a - 2, 2); r < envEnd; ++r) ComputeEnvelopeRow(r);
  }
  if ((flags & WindowDetail) && params->detail != 0) BuildDetailPyramid();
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
  const int flags = method == TesselSampler ? 15 : 12;

  const int32_t width = p.dstWidth;
  int32_t r = std::min(std::max(p.startRow, 0), p.dstHeight);
  p.progressDone = int64_t(width) * r;
  p.progressTotal = int64_t(width) * p.dstHeight;

  const int s = phaseBits - 4;
  const int64_t stepX = (spanW << s) / width;
  const int64_t stepY = (spanH << s) / p.dstHeight;
  std::vector<int64_t> xs(size_t(width), 0);
  for (int32_t c = 0; c < width; ++c) xs[size_t(c)] = x0 + ((int64_t(c) * stepX) >> s);
  std::vector<uint8_t> out(size_t(width) * 4, 0);

  for (; r < p.dstHeight; ++r) {
    const int64_t y = y0 + ((int64_t(r) * stepY) >> s);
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

bool TesselEngine::ComputeSpan(int64_t y, const int64_t* xs, int32_t first, int32_t end,
                               uint8_t* out) {
  // Bytes past the channel count are 0 in every output pixel.
  uint8_t mask[4];
  for (int c = 0; c < 4; ++c) mask[c] = c < params->channels ? 0xff : 0;
  for (int32_t c = first; c < end; ++c) {
    if (params->IsCancelled()) return false;
    uint8_t* px = out + size_t(c) * 4;
    Sample(sampler, xs[c], y, px);
    if (params->detail != 0) AddDetail(px, xs[c], y);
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

void FreeSharedTables() { FreeDetailGradients(); }
