#include "methods/tesselxl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

int32_t Round1024(double w) { return static_cast<int32_t>(std::floor(1024.0 * w + 0.5)); }

double Mitchell(double d, double c) {
    if (d < 1) return (2 * c + 0.5) * d * d * d - (3 * c + 1) * d * d + (2 * c + 2) / 3;
    if (d < 2)
        return ((-4 * c - 1) / 6) * d * d * d + (3 * c + 1) * d * d + (-4 * c - 2) * d +
               (4 * c + 4) / 3;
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

inline int Min3x3(const int p[5][5], int r0, int c0, int& hi) {
    int lo = p[r0][c0];
    hi = lo;
    for (int r = r0; r < r0 + 3; ++r)
        for (int c = c0; c < c0 + 3; ++c) {
            lo = std::min(lo, p[r][c]);
            hi = std::max(hi, p[r][c]);
        }
    return lo;
}

inline int ClampIndex(int i) { return i < 0 ? 0 : (i > 4 ? 4 : i); }

// Quadratic B-spline interpolation of the 5 x 5 samples at (col, row), over the 3 x 3 samples
// around the rounded point.
double QuadSample(const int p[5][5], double col, double row) {
    const double cx = std::round(col), cy = std::round(row);
    double wx[3], wy[3];
    for (int o = 0; o < 3; ++o) {
        wx[o] = QuadBSpline(std::fabs(col - (cx + o - 1)));
        wy[o] = QuadBSpline(std::fabs(row - (cy + o - 1)));
    }
    const int ix = static_cast<int>(cx), iy = static_cast<int>(cy);
    double sum = 0;
    for (int r = 0; r < 3; ++r) {
        const int* line = p[ClampIndex(iy + r - 1)];
        double h = 0;
        for (int c = 0; c < 3; ++c) h += wx[c] * line[ClampIndex(ix + c - 1)];
        sum += wy[r] * h;
    }
    return sum;
}

inline int ClampByte(int v) { return v < 1 ? 0 : (v > 255 ? 255 : v); }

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

TesselXlParams TesselXlMakeParams(double sharpness, double edgeBoost, double detailBoost,
                                  double enlargement) {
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

int TesselXlRefine(const TesselXlParams& pr, double a, const int p[5][5], double fx, double fy,
                   const int32_t qx[3], const int32_t qy[3], int s, int32_t bs, double e) {
    const double t1 = 8 * a + pr.t1Extra;

    // Envelope: minima and maxima of the centred window and of the windows shifted toward
    // the sample point, blended by the point's offsets.
    const int cx = fx > 0 ? 2 : 0, cy = fy > 0 ? 2 : 0;
    int h0, h1, h2, h3;
    const int m0 = Min3x3(p, 1, 1, h0), m1 = Min3x3(p, 1, cx, h1);
    const int m2 = Min3x3(p, cy, 1, h2), m3 = Min3x3(p, cy, cx, h3);
    const double ax = std::fabs(fx), ay = std::fabs(fy);
    const int lo = static_cast<int>(
        std::floor(((1 - ax) * m0 + ax * m1) * (1 - ay) + ((1 - ax) * m2 + ax * m3) * ay + 0.5));
    const int hi = static_cast<int>(
        std::floor(((1 - ax) * h0 + ax * h1) * (1 - ay) + ((1 - ax) * h2 + ax * h3) * ay + 0.5));
    if (hi - lo <= t1) return s;

    // Contrast strength from absolute differences, and the signed gradient.
    int64_t gxa = 0, gya = 0, gxs = 0, gys = 0;
    for (int r = 1; r <= 3; ++r) {
        int64_t rxa = 0, rya = 0, rxs = 0, rys = 0;
        for (int k = 1; k <= 3; ++k) {
            const int dx = p[r][k + 1] - p[r][k - 1];
            const int dy = p[r + 1][k] - p[r - 1][k];
            rxa += qx[k - 1] * std::abs(dx);
            rya += qx[k - 1] * std::abs(dy);
            rxs += qx[k - 1] * dx;
            rys += qx[k - 1] * dy;
        }
        gxa += qy[r - 1] * rxa;
        gya += qy[r - 1] * rya;
        gxs += qy[r - 1] * rxs;
        gys += qy[r - 1] * rys;
    }
    const double scale = 1.0 / 1048576.0;
    const double d = std::sqrt(static_cast<double>(gxa) * gxa + static_cast<double>(gya) * gya) *
                     scale;

    double value = s;
    if (d > t1) {
        double f = 0, m = 0, d2 = 0;
        if (d > pr.e0) {
            const double gx = gxs * scale, gy = -(gys * scale);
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
                double g[4][3];
                for (int j = 1; j <= 3; ++j)
                    for (int k = 0; k <= 2; ++k)
                        g[j][k] = QuadSample(p, 2 + fx + H * (j - 2) - G * (k - 1),
                                             2 + fy + G * (j - 2) + H * (k - 1));
                const double i = std::min(1.0, std::fabs(2 * g[2][1] - g[1][1] - g[3][1]) / 384);
                f = std::min(1.0, d2 / 144 + i);
                if (d2 < pr.e0 + pr.e1) f *= (d2 - pr.e0) / pr.e1;
                const double rr = i + pr.s / 3 + 0.8 + f;
                const double ip = i + 1.0 / 3;
                const double w = (1 - ip) / 2;
                m = rr * (ip * g[2][1] + w * (g[1][1] + g[3][1])) +
                    ((1 - rr) / 2) *
                        (ip * (g[2][0] + g[2][2]) + w * (g[1][0] + g[3][0] + g[1][2] + g[3][2]));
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
            value = lo + span * EdgeCurve((e - lo) / span, std::min(pr.k, std::max(0.0, f * pr.k)));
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

namespace {

// Base sums of one output row: S (written to `out`), the cubic B-spline sums and the Lanczos
// sums (both scaled by 2^20), one per sample.
struct RowSums {
    std::vector<int32_t> bs, lanczos;
    std::vector<int32_t> vm, vb, vl;  // vertical passes of the default path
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

void BaseSumsReference(const TesselXlRow& row, uint8_t* out, RowSums& sums) {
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
        const int32_t lw[6] = {ct.lanczos[0], ct.lanczos[1], ct.lanczos[2],
                               ct.lanczos[3], ct.lanczos[4], ct.sixthWeight};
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
}

// Same integers as the reference: the row weights are the same for the whole output row, so
// the source rows are first combined vertically (a plain multiply-add over whole rows), and
// each output sample then needs only the horizontal taps.
void BaseSumsFast(const TesselXlRow& row, uint8_t* out, RowSums& sums) {
    const TesselXlTaps& rt = *row.rowTaps;
    const int n = row.samples;
    const int len = row.rowWidth * n;
    const int mRow = rt.first - (rt.centre - 3);
    int lRow[6];
    int32_t lWeight[6];
    LanczosRows(rt, lRow, lWeight);
    sums.vm.resize(len);
    sums.vb.resize(len);
    sums.vl.resize(len);
    {
        const uint8_t* r0 = row.rows[mRow];
        const uint8_t* r1 = row.rows[mRow + 1];
        const uint8_t* r2 = row.rows[mRow + 2];
        const uint8_t* r3 = row.rows[mRow + 3];
        const int32_t m0 = rt.mitchell[0], m1 = rt.mitchell[1], m2 = rt.mitchell[2],
                      m3 = rt.mitchell[3];
        const int32_t b0 = rt.bspline[0], b1 = rt.bspline[1], b2 = rt.bspline[2],
                      b3 = rt.bspline[3];
        int32_t* vm = sums.vm.data();
        int32_t* vb = sums.vb.data();
        for (int j = 0; j < len; ++j) {
            const int32_t a = r0[j], b = r1[j], c = r2[j], d = r3[j];
            vm[j] = m0 * a + m1 * b + m2 * c + m3 * d;
            vb[j] = b0 * a + b1 * b + b2 * c + b3 * d;
        }
        const uint8_t* l0 = row.rows[lRow[0]];
        const uint8_t* l1 = row.rows[lRow[1]];
        const uint8_t* l2 = row.rows[lRow[2]];
        const uint8_t* l3 = row.rows[lRow[3]];
        const uint8_t* l4 = row.rows[lRow[4]];
        const uint8_t* l5 = row.rows[lRow[5]];
        int32_t* vl = sums.vl.data();
        for (int j = 0; j < len; ++j)
            vl[j] = lWeight[0] * l0[j] + lWeight[1] * l1[j] + lWeight[2] * l2[j] +
                    lWeight[3] * l3[j] + lWeight[4] * l4[j] + lWeight[5] * l5[j];
    }
    const int32_t* vm = sums.vm.data();
    const int32_t* vb = sums.vb.data();
    const int32_t* vl = sums.vl.data();
    for (int i = 0; i < row.width; ++i) {
        const TesselXlTaps& ct = row.columns[i];
        const int mCol = (ct.first - row.left) * n;
        const int lCol = (ct.centre - 2 - row.left) * n;
        const int sCol = (ct.sixth - row.left) * n;
        for (int ch = 0; ch < n; ++ch) {
            const int m = mCol + ch;
            const int32_t s = ct.mitchell[0] * vm[m] + ct.mitchell[1] * vm[m + n] +
                              ct.mitchell[2] * vm[m + 2 * n] + ct.mitchell[3] * vm[m + 3 * n];
            const int32_t b = ct.bspline[0] * vb[m] + ct.bspline[1] * vb[m + n] +
                              ct.bspline[2] * vb[m + 2 * n] + ct.bspline[3] * vb[m + 3 * n];
            const int l = lCol + ch;
            const int32_t e = ct.lanczos[0] * vl[l] + ct.lanczos[1] * vl[l + n] +
                              ct.lanczos[2] * vl[l + 2 * n] + ct.lanczos[3] * vl[l + 3 * n] +
                              ct.lanczos[4] * vl[l + 4 * n] + ct.sixthWeight * vl[sCol + ch];
            out[i * n + ch] = BaseByte(s);
            sums.bs[i * n + ch] = b;
            sums.lanczos[i * n + ch] = e;
        }
    }
}

// Refines the colour channels of every output pixel in place.
void RefineRow(const TesselXlParams& params, const TesselXlRow& row, uint8_t* out,
               const RowSums& sums) {
    const TesselXlTaps& rt = *row.rowTaps;
    const int n = row.samples;
    const int channels = std::min(std::min(row.colourChannels, 8), n);
    const bool skin = row.skin[0] >= 0;
    for (int i = 0; i < row.width; ++i) {
        const TesselXlTaps& ct = row.columns[i];
        uint8_t* px = out + i * n;
        const double a =
            skin ? TesselXlSkinFactor(px[row.skin[0]], px[row.skin[1]], px[row.skin[2]]) : 1.0;
        const int col = (ct.centre - 2 - row.left) * n;
        for (int ch = 0; ch < channels; ++ch) {
            int p[5][5];
            for (int r = 0; r < 5; ++r) {
                const uint8_t* src = row.rows[r + 1] + col + ch;
                for (int k = 0; k < 5; ++k) p[r][k] = src[k * n];
            }
            const double e = sums.lanczos[i * n + ch] / 1048576.0;
            px[ch] = static_cast<uint8_t>(TesselXlRefine(params, a, p, ct.frac, rt.frac, ct.quad,
                                                         rt.quad, px[ch], sums.bs[i * n + ch], e));
        }
    }
}

void ComputeRow(const TesselXlParams& params, const TesselXlRow& row, uint8_t* out, bool reference,
                RowSums& sums) {
    sums.bs.resize(static_cast<size_t>(row.width) * row.samples);
    sums.lanczos.resize(sums.bs.size());
    if (reference)
        BaseSumsReference(row, out, sums);
    else
        BaseSumsFast(row, out, sums);
    RefineRow(params, row, out, sums);
}

}  // namespace

void TesselXlComputeRow(const TesselXlParams& params, const TesselXlRow& row, uint8_t* out,
                        bool reference) {
    RowSums sums;
    ComputeRow(params, row, out, reference, sums);
}
