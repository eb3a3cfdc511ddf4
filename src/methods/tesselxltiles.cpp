/*
 * Builds per-run column tables from per-column taps, cuts the output into strips of kStripPixels
 * columns, and runs tiles through a table of kernels. MakePlan fills the weights of every output
 * sample, then measures the widest strip so that TileScratch::Reserve can size its scratch.
 * RunTile walks output rows and takes filtered source rows from an eight-slot ring that filters
 * each row lazily. It then calls combine, thresholds and refine in that order: thresholds reads
 * the S bytes that combine wrote, and refine reads the stats that both fill. ChooseKernels prefers
 * the widest table that is built and falls back to the portable one.
 */
#include "methods/tesselxltiles.h"

#include <algorithm>
#include <new>

#include "methods/tesselxlgeneric.h"

namespace tesselxl {

bool MakePlan(const TesselXlTaps* columns, int width, int samples, int left, int colourChannels, const int skin[3],
              Plan& plan) {
  // Every table is sized before any is filled. If an allocation fails, the function returns false
  // and the plan is left partly resized.
  const size_t count = static_cast<size_t>(width) * samples;
  try {
    plan.base.resize(count);
    for (auto& w : plan.wm) w.resize(count);
    for (auto& w : plan.wb) w.resize(count);
    for (auto& w : plan.wl) w.resize(count);
    for (auto& w : plan.wq) w.resize(count);
    plan.fx.resize(count);
    plan.side.resize(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  plan.samples = samples;
  plan.width = width;
  // For example, colourChannels 3 with samples 4 gives 3; samples 2 caps it at 2.
  plan.refineChannels = std::min(std::min(colourChannels, 8), samples);
  for (int i = 0; i < 3; ++i) plan.skin[i] = skin[i];
  for (int i = 0; i < width; ++i) {
    const TesselXlTaps& ct = columns[i];
    const int tap0 = ct.centre - 3;
    const int mitchellTap = ct.first - tap0;  // tap of the first Mitchell weight, 1 or 2
    for (int ch = 0; ch < samples; ++ch) {
      const size_t j = static_cast<size_t>(i) * samples + ch;
      // For example, centre 10, left 5, samples 3 and channel 1 give tap0 7 and base (7 - 5) x 3 +
      // 1 = 7.
      plan.base[j] = (tap0 - left) * samples + ch;
      for (int k = 0; k < 5; ++k) {
        // Plan tap k + 1 maps to Mitchell index t. With mitchellTap 2, k = 0 gives t = -1 (weight
        // 0) and k = 4 gives t = 3; with mitchellTap 1, k = 4 gives t = 4 (weight 0). Five slots
        // therefore cover both placements.
        const int t = k + 1 - mitchellTap;
        plan.wm[k][j] = static_cast<int16_t>(t >= 0 && t < 4 ? ct.mitchell[t] : 0);
        plan.wb[k][j] = static_cast<int16_t>(t >= 0 && t < 4 ? ct.bspline[t] : 0);
      }
      // The sixth Lanczos tap goes to slot 0 or slot 6 depending on its side of the centre; the
      // other slot gets weight 0.
      plan.wl[0][j] = static_cast<int16_t>(ct.sixth < ct.centre ? ct.sixthWeight : 0);
      for (int k = 1; k <= 5; ++k) plan.wl[k][j] = static_cast<int16_t>(ct.lanczos[k - 1]);
      plan.wl[6][j] = static_cast<int16_t>(ct.sixth > ct.centre ? ct.sixthWeight : 0);
      for (int k = 0; k < 3; ++k) plan.wq[k][j] = static_cast<int16_t>(ct.quad[k]);
      plan.fx[j] = ct.frac;
      plan.side[j] = ct.frac > 0 ? samples : -samples;
    }
  }
  plan.maxSpan = 0;
  // This runs only after base is filled, because MakeStrip reads plan.base.
  for (int s = 0, n = StripCount(plan); s < n; ++s) {
    const Strip strip = MakeStrip(plan, s);
    plan.maxSpan = std::max(plan.maxSpan, strip.spanEnd - strip.spanBegin);
  }
  return true;
}

int StripCount(const Plan& plan) {
  // Rounds up. Width 300 gives 2 strips, and width 0 gives none.
  return (plan.width + kStripPixels - 1) / kStripPixels;
}

Strip MakeStrip(const Plan& plan, int index) {
  Strip s;
  s.plan = &plan;
  s.p0 = index * kStripPixels;
  s.p1 = std::min(plan.width, s.p0 + kStripPixels);
  s.j0 = s.p0 * plan.samples;
  s.m = (s.p1 - s.p0) * plan.samples;
  // Tap columns never decrease from one output column to the next.
  s.spanBegin = plan.base[s.j0];
  // 6 x samples reaches tap 6 of the last sample, and the + 1 makes the end exclusive. For
  // example, base 100 with samples 3 gives 119, so byte 118 is the last byte read.
  s.spanEnd = plan.base[s.j0 + s.m - 1] + 6 * plan.samples + 1;
  return s;
}

namespace {

void FilterBasePortable(const Strip& strip, const uint8_t* line, uint8_t*, const FilteredRow& out) {
  const Plan& p = *strip.plan;
  for (int j = 0; j < strip.m; ++j) {
    const size_t J = static_cast<size_t>(strip.j0) + j;
    // Each sample gets a pointer to its own tap 0; the scratch argument is not used here.
    generic::FilterBaseSample(p, J, line + p.base[J], p.samples, out, j);
  }
}

void FilterNeighboursPortable(const Strip& strip, const uint8_t* above, const uint8_t* line, const uint8_t* below,
                              uint8_t* scratch, const FilteredRow& out) {
  const Plan& p = *strip.plan;
  const int len = strip.spanEnd - strip.spanBegin;
  const NeighbourSpans spans(scratch, len);
  // The minima and maxima are computed once over the strip's whole span into scratch. Each sample
  // then reads them at its offset from spanBegin.
  generic::SpanMinMax(above + strip.spanBegin, line + strip.spanBegin, below + strip.spanBegin, len, p.samples, spans);
  for (int j = 0; j < strip.m; ++j) {
    const size_t J = static_cast<size_t>(strip.j0) + j;
    generic::FilterNeighboursSample(p, J, spans, p.base[J] - strip.spanBegin, p.samples, out, j);
  }
}

void CombinePortable(const Strip& strip, const RowTerms& terms, uint8_t* out, const RowStats& st) {
  generic::Combine<generic::PlainBounds, true>(strip, terms, out, st);
}

void ThresholdsPortable(const Strip& strip, const TesselXlParams& params, const uint8_t* out, const RowStats& st) {
  const Plan& p = *strip.plan;
  const int n = p.samples;
  // One threshold per pixel. A negative skin[0] means the factor is 1, so with t1Extra 2 every
  // channel gets 10.
  for (int j = 0; j < strip.m; j += n) {
    const uint8_t* px = out + j;
    const double a = p.skin[0] >= 0 ? TesselXlSkinFactor(px[p.skin[0]], px[p.skin[1]], px[p.skin[2]]) : 1.0;
    const double t1 = 8 * a + params.t1Extra;
    for (int ch = 0; ch < n; ++ch) st.t1[j + ch] = t1;
  }
}

void RefinePortable(const Strip& strip, const TesselXlParams& params, const RowTerms& terms,
                    const uint8_t* const window[5], uint8_t* out, const RowStats& st) {
  const Plan& p = *strip.plan;
  const int n = p.samples;
  // Channels from refineChannels on are not touched and keep combine's S.
  for (int j0 = 0; j0 < strip.m; j0 += n)
    for (int ch = 0; ch < p.refineChannels; ++ch)
      out[j0 + ch] = static_cast<uint8_t>(RefineLane(strip, params, terms.taps->frac, window, out, st, j0 + ch));
}

const Kernels kPortable = {FilterBasePortable, FilterNeighboursPortable, CombinePortable,
                           ThresholdsPortable, RefinePortable,           SimdLevel::Portable};

}  // namespace

const Kernels& PortableKernels() {
  return kPortable;
}

const Kernels& ChooseKernels() {
  if (ActiveSimdLevel() >= SimdLevel::Avx512)
    if (const Kernels* k = Avx512Kernels()) return *k;
  if (ActiveSimdLevel() >= SimdLevel::Avx2)
    if (const Kernels* k = Avx2Kernels()) return *k;
  return kPortable;
}

int RefineLane(const Strip& strip, const TesselXlParams& params, double fy, const uint8_t* const window[5],
               const uint8_t* out, const RowStats& st, int j) {
  const Plan& p = *strip.plan;
  const size_t J = static_cast<size_t>(strip.j0) + j;
  // Tap 1 of the sample, so the window rows start two columns left of the centre.
  const int offset = p.base[J] + p.samples;  // column centre - 2
  const uint8_t* w[5];
  for (int r = 0; r < 5; ++r) w[r] = window[r] + offset;
  // The Lanczos sum is stored times 2^20 and is scaled back to a double here.
  return RefineSample(params, st.t1[j], st.lo[j], st.hi[j], st.gxa[j], st.gya[j], st.gxs[j], st.gys[j], p.fx[J], fy,
                      out[j], st.bs[j], st.l[j] / 1048576.0, w, p.samples);
}

bool TileScratch::Reserve(const Plan& plan) {
  const int want = kStripPixels * plan.samples;
  const size_t spanBytes = 8 * (static_cast<size_t>(plan.maxSpan) + 64);
  // Existing buffers are reused when they already fit. A failed allocation sets capacity to 0, so
  // the next call tries again.
  if (want <= capacity && scratch.size() >= spanBytes) return true;
  try {
    // These sizes must match the carving below: 7 arrays per ring slot plus 8 stats arrays, then 5
    // x (want + 4) edge ints. The doubles hold 2 per slot, then t1, then 6 x (want + 4) edge
    // doubles.
    ints.assign(static_cast<size_t>(want) * (7 * kRing + 8) + 5 * (want + 4), 0);
    doubles.assign(static_cast<size_t>(want) * (2 * kRing + 1) + 6 * (want + 4), 0.0);
    scratch.assign(spanBytes, 0);
  } catch (const std::bad_alloc&) {
    capacity = 0;
    return false;
  }
  capacity = want;
  int32_t* i = ints.data();
  double* d = doubles.data();
  for (FilteredRow& r : rows) {
    for (int32_t** a : {&r.hm, &r.hb, &r.hl, &r.hxa, &r.hxs, &r.vya, &r.vys}) {
      *a = i;
      i += want;
    }
    for (double** a : {&r.envLo, &r.envHi}) {
      *a = d;
      d += want;
    }
  }
  for (int32_t** a : {&stats.lo, &stats.hi, &stats.bs, &stats.l, &stats.gxa, &stats.gya, &stats.gxs, &stats.gys}) {
    *a = i;
    i += want;
  }
  stats.t1 = d;
  stats.edgeInts = i;
  stats.edgeDoubles = d + want;
  return true;
}

const FilteredRow* TileScratch::Row(const Kernels& k, const Strip& strip, const uint8_t* const* lines, int line,
                                    bool neighbours) {
  // kRing is a power of two, so line & (kRing - 1) picks the slot. A slot that held another line
  // is reset, which forces both filters to run again.
  Slot& slot = slots[line & (kRing - 1)];
  FilteredRow& row = rows[line & (kRing - 1)];
  if (slot.line != line) slot = Slot{line, false, false};
  if (!slot.base) {
    k.filterBase(strip, lines[line], scratch.data(), row);
    slot.base = true;
  }
  if (neighbours && !slot.neighbours) {
    // This reads lines[line - 1] and lines[line + 1], so both neighbour lines must exist.
    k.filterNeighbours(strip, lines[line - 1], lines[line], lines[line + 1], scratch.data(), row);
    slot.neighbours = true;
  }
  return &row;
}

void TileScratch::RunTile(const Kernels& k, const Strip& strip, const TesselXlParams& params,
                          const uint8_t* const* lines, int top, const TesselXlTaps* rowTaps, int rowBegin, int rowEnd,
                          uint8_t* const* out) {
  // Each call may bring a different strip, so rows filtered for the previous strip must not be
  // reused.
  for (Slot& s : slots) s = Slot{};
  for (int r = rowBegin; r < rowEnd; ++r) {
    const TesselXlTaps& rt = rowTaps[r];
    const int c = rt.centre - top;
    RowTerms t;
    t.taps = &rt;
    for (int i = 0; i < 3; ++i) t.grad[i] = Row(k, strip, lines, c - 1 + i, true);
    t.env[0] = t.grad[1];
    // The second envelope row is the one on the sample point's side, chosen by the sign of frac.
    t.env[1] = rt.frac > 0 ? t.grad[2] : t.grad[0];
    for (int i = 0; i < 4; ++i) t.mitchell[i] = Row(k, strip, lines, rt.first - top + i, false);
    for (int i = 0; i < 5; ++i) t.lanczos[i] = Row(k, strip, lines, c - 2 + i, false);
    t.lanczos[5] = Row(k, strip, lines, rt.sixth - top, false);
    uint8_t* o = out[r] + strip.j0;
    // thresholds and refine both read what combine writes into stats and o, so the three calls
    // must stay in this order.
    k.combine(strip, t, o, stats);
    k.thresholds(strip, params, o, stats);
    const uint8_t* window[5];
    for (int i = 0; i < 5; ++i) window[i] = lines[c - 2 + i];
    k.refine(strip, params, t, window, o, stats);
  }
}

}  // namespace tesselxl
