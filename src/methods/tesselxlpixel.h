// Tessel XL's arithmetic of one output pixel (see tesselxl.h for the method): the weights of a
// sample position, the numbers of a run, and the refinement of one sample from its 5 x 5
// neighbourhood.
#pragma once

#include <cstdint>

// Weights of one output column (or row): the 13 integers the run computes once per column,
// followed by the tap geometry they belong to. All weights are scaled by 1024.
struct TesselXlTaps {
  int32_t mitchell[4];  // taps first … first + 3
  int32_t bspline[4];   // taps first … first + 3 (cubic B-spline)
  int32_t quad[3];      // taps centre - 1 … centre + 1 (quadratic B-spline)
  int32_t sixth;        // position of the sixth Lanczos tap (centre - 3 or centre + 3)
  int32_t sixthWeight;  // its Lanczos weight
  // Geometry.
  int32_t first;       // floor(pos) - 1
  int32_t centre;      // floor(pos + 0.5)
  int32_t lanczos[5];  // Lanczos weights of the taps centre - 2 … centre + 2
  double frac;         // pos - centre, in -0.5 … 0.5
};

// Numbers derived once per run from the settings and the scale.
struct TesselXlParams {
  double s = 0;           // sharpness, 0 … 1.5
  double c = 0;           // Mitchell-Netravali C (B = 1 - 2C)
  double e0 = 0, e1 = 0;  // edge thresholds
  double t1Extra = 0;     // low contrast threshold without the skin term: T1 = 8A + t1Extra
  double t2 = 0;          // high contrast threshold
  double k = 0;           // edge-boost strength
  int db = 0;             // detail factor, 0 … 640
};

// The Lanczos-3 table: 768 weights scaled by 1024 at distances i / 256, built once per process.
const int32_t* TesselXlLanczosTable();
// Lanczos weight at a distance (rounded to 1/256), 0 from 3 on.
int32_t TesselXlLanczosWeight(double distance);

// Thresholds and strengths for sharpness s (clamped to 0 … 1.5), edge boost and detail boost
// (0 … 1) and the enlargement factor; a reduction weakens both boosts.
TesselXlParams TesselXlMakeParams(double sharpness, double edgeBoost, double detailBoost, double enlargement);

// Weights for a sample position. Each Mitchell, cubic and quadratic set sums to exactly 1024
// (the rounding difference goes to its largest weight), so flat areas stay exactly flat.
void TesselXlMakeTaps(double pos, double c, TesselXlTaps& taps);

// Blends t (0 … 1) toward the S-curve (1 - cos(pi t)) / 2: whole strengths apply the curve
// repeatedly, fractions blend linearly.
double EdgeCurve(double t, double b);

// Skin factor from a pixel's red, green and blue bytes: 3 for a pure skin tone, falling to 1
// away from it or outside the brightness range.
double TesselXlSkinFactor(int r, int g, int b);

// One channel of one output pixel, refined from its base value. `p` holds the 5 x 5 samples
// around the pixel (rows centre - 2 … centre + 2, columns likewise), `fx`/`fy` the signed
// offsets of the sample point from the centre, `qx`/`qy` the quadratic weights, `s` the base
// value, `bs` the cubic B-spline sum (scaled by 2^20), `e` the Lanczos estimate and `a` the
// skin factor. Answers the output byte.
int TesselXlRefine(const TesselXlParams& params, double a, const int p[5][5], double fx, double fy, const int32_t qx[3],
                   const int32_t qy[3], int s, int32_t bs, double e);
