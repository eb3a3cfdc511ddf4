// Tessel XL's arithmetic of one output pixel: its weights, the run's thresholds, the skin
// factor, the envelope curve and the refinement of a sample from its neighbourhood, in the
// reference's form and in the fast path's.
#include "methods/tesselxlpixel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "methods/tesselxltiles.h"

namespace {

const double kPi = 3.14159265358979323846;

double Sinc(double x) {
  const double a = kPi * x;
  return std::sin(a) / a;
}

struct LanczosTable {
  int32_t w[768];
  LanczosTable() {
    w[0] = 1024;
    for (int i = 1; i < 768; ++i) {
      const double d = i / 256.0;
      w[i] = static_cast<int32_t>(std::floor(1024.0 * Sinc(d) * Sinc(d / 3.0) + 0.5));
    }
  }
};

int32_t Round1024(double w) {
  return static_cast<int32_t>(std::floor(1024.0 * w + 0.5));
}

double Mitchell(double d, double c) {
  if (d < 1) return (2 * c + 0.5) * d * d * d - (3 * c + 1) * d * d + (2 * c + 2) / 3;
  if (d < 2) return ((-4 * c - 1) / 6) * d * d * d + (3 * c + 1) * d * d + (-4 * c - 2) * d + (4 * c + 4) / 3;
  return 0;
}

double CubicBSpline(double d) {
  if (d < 1) return d * d * d / 2 - d * d + 2.0 / 3;
  if (d < 2) return (2 - d) * (2 - d) * (2 - d) / 6;
  return 0;
}

double QuadBSpline(double d) {
  if (d < 0.5) return 0.75 - d * d;
  if (d < 1.5) return (1.5 - d) * (1.5 - d) / 2;
  return 0;
}

// Rounding each weight on its own leaves the set 1 off 1024 at some phases; the difference
// goes to the largest weight (the first of equal ones) so that flat areas stay exactly flat.
void Normalise(int32_t* w, int n) {
  int32_t sum = 0;
  int largest = 0;
  for (int i = 0; i < n; ++i) {
    sum += w[i];
    if (w[i] > w[largest]) largest = i;
  }
  w[largest] += 1024 - sum;
}

inline int ClampIndex(int i) {
  return i < 0 ? 0 : (i > 4 ? 4 : i);
}

double LibmRound(double x) {
  return std::round(x);
}

// std::round for the small coordinates of the neighbourhood (|x| < 2^31), without a call:
// x minus its truncation is exact, and ties go away from zero.
inline double InlineRound(double x) {
  const double t = static_cast<double>(static_cast<int64_t>(x));
  const double f = x - t;
  return f >= 0.5 ? t + 1 : (f <= -0.5 ? t - 1 : t);
}

// Quadratic B-spline interpolation of the 5 x 5 samples at (col, row), over the 3 x 3 samples
// around the rounded point.
template <class T, double (*Round)(double)>
double QuadSampleOf(const T p[5][5], double col, double row) {
  const double cx = Round(col), cy = Round(row);
  double wx[3], wy[3];
  for (int o = 0; o < 3; ++o) {
    wx[o] = QuadBSpline(std::fabs(col - (cx + o - 1)));
    wy[o] = QuadBSpline(std::fabs(row - (cy + o - 1)));
  }
  const int ix = static_cast<int>(cx), iy = static_cast<int>(cy);
  double sum = 0;
  for (int r = 0; r < 3; ++r) {
    const T* line = p[ClampIndex(iy + r - 1)];
    double h = 0;
    for (int c = 0; c < 3; ++c) h += wx[c] * line[ClampIndex(ix + c - 1)];
    sum += wy[r] * h;
  }
  return sum;
}

// The 5 x 5 neighbourhood of the gradient-aligned estimate, as the reference reads it.
struct PlainNeighbourhood {
  int p[5][5];
  double Sample(double col, double row) const { return QuadSampleOf<int, LibmRound>(p, col, row); }
};

// The fast path's neighbourhood: the samples converted once, the rounding inlined; the same
// values.
struct FastNeighbourhood {
  double p[5][5];
  double Sample(double col, double row) const { return QuadSampleOf<double, InlineRound>(p, col, row); }
};

inline int ClampByte(int v) {
  return v < 1 ? 0 : (v > 255 ? 255 : v);
}

}  // namespace

const int32_t* TesselXlLanczosTable() {
  static const LanczosTable table;
  return table.w;
}

int32_t TesselXlLanczosWeight(double distance) {
  const double i = std::floor(256.0 * distance + 0.5);
  if (i < 0 || i > 767) return 0;
  return TesselXlLanczosTable()[static_cast<int>(i)];
}

TesselXlParams TesselXlMakeParams(double sharpness, double edgeBoost, double detailBoost, double enlargement) {
  TesselXlParams p;
  p.s = std::min(1.5, std::max(0.0, sharpness));
  p.c = p.s / 3;
  if (enlargement < 1.01) {
    const double f = std::max(0.15, (enlargement - 0.94) / 0.07);
    edgeBoost *= f;
    detailBoost *= f;
  }
  const bool soft = p.s < 0.5;
  p.e0 = soft ? 24 + 48 * p.s : 48;
  p.e1 = 0.7 * p.e0;
  p.t1Extra = soft ? 4 - 8 * p.s : 0;
  p.t2 = soft ? 64 - 16 * p.s : 56;
  p.k = 2.6 * edgeBoost;
  p.db = std::min(640, std::max(0, static_cast<int>(640 * detailBoost)));
  return p;
}

void TesselXlMakeTaps(double pos, double c, TesselXlTaps& t) {
  const double fl = std::floor(pos);
  const double f = pos - fl;
  t.first = static_cast<int32_t>(fl) - 1;
  for (int i = 0; i < 4; ++i) {
    const double d = std::fabs(f + 1 - i);
    t.mitchell[i] = Round1024(Mitchell(d, c));
    t.bspline[i] = Round1024(CubicBSpline(d));
  }
  Normalise(t.mitchell, 4);
  Normalise(t.bspline, 4);

  const double v = std::floor(pos + 0.5);
  t.centre = static_cast<int32_t>(v);
  t.frac = pos - v;
  for (int i = 0; i < 3; ++i) t.quad[i] = Round1024(QuadBSpline(std::fabs(t.frac + 1 - i)));
  Normalise(t.quad, 3);

  for (int i = 0; i < 5; ++i) t.lanczos[i] = TesselXlLanczosWeight(std::fabs(t.frac + 2 - i));
  // The sixth tap lies on the side the position leans to.
  t.sixth = t.frac < 0 ? t.centre - 3 : t.centre + 3;
  t.sixthWeight = TesselXlLanczosWeight(std::fabs(pos - t.sixth));
}

double EdgeCurve(double t, double b) {
  while (b > 1) {
    t = 0.5 - 0.5 * std::sin(kPi * (t + 0.5));
    b -= 1;
  }
  return t + b * (0.5 - 0.5 * std::sin(kPi * (t + 0.5)) - t);
}

double TesselXlSkinFactor(int r, int g, int b) {
  const int sum = r + g + b;
  if (sum < 130 || sum > 750) return 1;
  const double h = (static_cast<double>(r) / sum - 0.42) / 0.05;
  const double k = (static_cast<double>(b) / sum - 0.26) / 0.05;
  const double t = (h * h + 1.94 * h * k + k * k) * 0.5 / 0.05909997;
  return 1 + 2 * QuadBSpline(t) / 0.75;
}

namespace {

// What the refinement needs of a pixel's 5 x 5 neighbourhood (one channel): the envelope and
// the four gradient sums (absolute and signed, horizontal and vertical, scaled by 2^20).
struct PixelStats {
  int lo, hi;
  int32_t gxa, gya, gxs, gys;
};

// Lo and Hi from the minima and maxima of the centred window and of the windows shifted
// toward the sample point, blended by the point's offsets.
inline void BlendBounds(const int mins[4], const int maxs[4], double fx, double fy, PixelStats& st) {
  const double ax = std::fabs(fx), ay = std::fabs(fy);
  st.lo = static_cast<int>(
      std::floor(((1 - ax) * mins[0] + ax * mins[1]) * (1 - ay) + ((1 - ax) * mins[2] + ax * mins[3]) * ay + 0.5));
  st.hi = static_cast<int>(
      std::floor(((1 - ax) * maxs[0] + ax * maxs[1]) * (1 - ay) + ((1 - ax) * maxs[2] + ax * maxs[3]) * ay + 0.5));
}

// The plain computation of the statistics from the neighbourhood.
void StatsFromWindow(const int p[5][5], double fx, double fy, const int32_t qx[3], const int32_t qy[3],
                     PixelStats& st) {
  const int cx = fx > 0 ? 2 : 0, cy = fy > 0 ? 2 : 0;
  const int r0[4] = {1, 1, cy, cy}, c0[4] = {1, cx, 1, cx};
  int mins[4], maxs[4];
  for (int w = 0; w < 4; ++w) {
    mins[w] = maxs[w] = p[r0[w]][c0[w]];
    for (int r = r0[w]; r < r0[w] + 3; ++r)
      for (int c = c0[w]; c < c0[w] + 3; ++c) {
        mins[w] = std::min(mins[w], p[r][c]);
        maxs[w] = std::max(maxs[w], p[r][c]);
      }
  }
  BlendBounds(mins, maxs, fx, fy, st);
  st.gxa = st.gya = st.gxs = st.gys = 0;
  for (int r = 1; r <= 3; ++r) {
    int32_t rxa = 0, rya = 0, rxs = 0, rys = 0;
    for (int k = 1; k <= 3; ++k) {
      const int dx = p[r][k + 1] - p[r][k - 1];
      const int dy = p[r + 1][k] - p[r - 1][k];
      rxa += qx[k - 1] * std::abs(dx);
      rya += qx[k - 1] * std::abs(dy);
      rxs += qx[k - 1] * dx;
      rys += qx[k - 1] * dy;
    }
    st.gxa += qy[r - 1] * rxa;
    st.gya += qy[r - 1] * rya;
    st.gxs += qy[r - 1] * rxs;
    st.gys += qy[r - 1] * rys;
  }
}

// Steps after the envelope (t1 = 8 A + t1Extra): contrast strength, Lanczos and gradient-aligned estimates, the
// blends, the envelope with its knee and curve, and the detail boost. `window` answers the 5 x 5
// neighbourhood (a PlainNeighbourhood or FastNeighbourhood); it is only needed across clear
// edges.
template <class Window>
int RefineWithStats(const TesselXlParams& pr, double t1, const PixelStats& st, double fx, double fy, int s, int32_t bs,
                    double e, Window window) {
  const int lo = st.lo, hi = st.hi;
  if (hi - lo <= t1) return s;

  const double scale = 1.0 / 1048576.0;
  const double d = std::sqrt(static_cast<double>(st.gxa) * st.gxa + static_cast<double>(st.gya) * st.gya) * scale;

  double value = s;
  if (d > t1) {
    double f = 0, m = 0, d2 = 0;
    if (d > pr.e0) {
      const double gx = st.gxs * scale, gy = -(st.gys * scale);
      d2 = std::sqrt(gx * gx + gy * gy);
      if (std::fabs(gx) + std::fabs(gy) > pr.e0 && d2 > pr.e0) {
        double G, H;
        if (std::fabs(gy) < 1e-6) {
          G = gx > 0 ? 1 : -1;
          H = 0;
        } else if (std::fabs(gx) < 1e-6) {
          G = 0;
          H = 1;
        } else {
          G = std::fabs(gx) / d2;
          if ((gx >= 0 && gy < 0) || (gx < 0 && gy >= 0)) G = -G;
          H = std::fabs(gy) / d2;
        }
        // 3 x 3 grid on axes turned along the gradient.
        const auto nb = window();
        double g[4][3];
        for (int j = 1; j <= 3; ++j)
          for (int k = 0; k <= 2; ++k)
            g[j][k] = nb.Sample(2 + fx + H * (j - 2) - G * (k - 1), 2 + fy + G * (j - 2) + H * (k - 1));
        const double i = std::min(1.0, std::fabs(2 * g[2][1] - g[1][1] - g[3][1]) / 384);
        f = std::min(1.0, d2 / 144 + i);
        if (d2 < pr.e0 + pr.e1) f *= (d2 - pr.e0) / pr.e1;
        const double rr = i + pr.s / 3 + 0.8 + f;
        const double ip = i + 1.0 / 3;
        const double w = (1 - ip) / 2;
        m = rr * (ip * g[2][1] + w * (g[1][1] + g[3][1])) +
            ((1 - rr) / 2) * (ip * (g[2][0] + g[2][2]) + w * (g[1][0] + g[3][0] + g[1][2] + g[3][2]));
      }
    }
    if (d < pr.t2) {
      const double gp = std::min(1.0, (d - t1) / (pr.t2 - t1));
      e = gp * e + (1 - gp) * s;
    }
    if (f > 0) {
      f *= (d2 / d) * (d2 / d);
      e = f >= 1 ? m : (1 - f) * e + f * m;
    }
    if (e > hi || e < lo) {
      const double mk = std::min(1.0, d < 64 ? 0.8 * d / 64 : 0.8 + 0.2 * (d - 64) / 192);
      value = mk * (e > hi ? hi : lo) + (1 - mk) * e;
    } else {
      const double span = hi - lo;
      const double strength = std::min(pr.k, std::max(0.0, f * pr.k));
      // At strength 0 the curve leaves t exactly as it is; a negative strength (a negative
      // edge boost) bends it the other way.
      const double t = (e - lo) / span;
      value = lo + span * (strength != 0 ? EdgeCurve(t, strength) : t);
    }
  }

  // Detail boost: a curve through 0 and 255 that lifts or lowers the value by how far it lies
  // from the smooth B-spline value; overshoot beyond the envelope is cut to a tenth.
  const int v = ClampByte(static_cast<int>(std::floor(value + 0.5)));
  int64_t c = 256 + (((1024 * static_cast<int64_t>(v) - (bs >> 10)) * pr.db) >> 17);
  c = std::min<int64_t>(511, std::max<int64_t>(0, c));
  int64_t vp = v * (v + c) / 255 - c * v * v / 65025;
  if (vp < lo)
    vp = lo - (((lo - vp) * 25) >> 8);
  else if (vp > hi)
    vp = hi + (((vp - hi) * 25) >> 8);
  return vp < 1 ? 0 : (vp > 255 ? 255 : static_cast<int>(vp));
}

}  // namespace

int TesselXlRefine(const TesselXlParams& pr, double a, const int p[5][5], double fx, double fy, const int32_t qx[3],
                   const int32_t qy[3], int s, int32_t bs, double e) {
  PixelStats st;
  StatsFromWindow(p, fx, fy, qx, qy, st);
  return RefineWithStats(pr, 8 * a + pr.t1Extra, st, fx, fy, s, bs, e, [p] {
    PlainNeighbourhood nb;
    std::memcpy(nb.p, p, sizeof(nb.p));
    return nb;
  });
}

namespace tesselxl {

int RefineSample(const TesselXlParams& params, double t1, int lo, int hi, int32_t gxa, int32_t gya, int32_t gxs,
                 int32_t gys, double fx, double fy, int s, int32_t bs, double e, const uint8_t* const window[5],
                 int samples) {
  const PixelStats st{lo, hi, gxa, gya, gxs, gys};
  return RefineWithStats(params, t1, st, fx, fy, s, bs, e, [window, samples] {
    FastNeighbourhood nb;
    for (int r = 0; r < 5; ++r)
      for (int k = 0; k < 5; ++k) nb.p[r][k] = window[r][k * samples];
    return nb;
  });
}

}  // namespace tesselxl
