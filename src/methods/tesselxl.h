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

class ImageAccessor;

// Weights of one output column (or row): the 13 integers the run computes once per column,
// followed by the tap geometry they belong to. All weights are scaled by 1024.
struct TesselXlTaps {
    int32_t mitchell[4];  // taps first … first + 3
    int32_t bspline[4];   // taps first … first + 3 (cubic B-spline)
    int32_t quad[3];      // taps centre - 1 … centre + 1 (quadratic B-spline)
    int32_t sixth;        // position of the sixth Lanczos tap (centre - 3 or centre + 3)
    int32_t sixthWeight;  // its Lanczos weight
    // Geometry.
    int32_t first;        // floor(pos) - 1
    int32_t centre;       // floor(pos + 0.5)
    int32_t lanczos[5];   // Lanczos weights of the taps centre - 2 … centre + 2
    double frac;          // pos - centre, in -0.5 … 0.5
};

// Numbers derived once per run from the settings and the scale.
struct TesselXlParams {
    double s = 0;          // sharpness, 0 … 1.5
    double c = 0;          // Mitchell-Netravali C (B = 1 - 2C)
    double e0 = 0, e1 = 0; // edge thresholds
    double t1Extra = 0;    // low contrast threshold without the skin term: T1 = 8A + t1Extra
    double t2 = 0;         // high contrast threshold
    double k = 0;          // edge-boost strength
    int db = 0;            // detail factor, 0 … 640
};

// The Lanczos-3 table: 768 weights scaled by 1024 at distances i / 256, built once per process.
const int32_t* TesselXlLanczosTable();
// Lanczos weight at a distance (rounded to 1/256), 0 from 3 on.
int32_t TesselXlLanczosWeight(double distance);

// Thresholds and strengths for sharpness s (clamped to 0 … 1.5), edge boost and detail boost
// (0 … 1) and the enlargement factor; a reduction weakens both boosts.
TesselXlParams TesselXlMakeParams(double sharpness, double edgeBoost, double detailBoost,
                                  double enlargement);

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
int TesselXlRefine(const TesselXlParams& params, double a, const int p[5][5], double fx, double fy,
                   const int32_t qx[3], const int32_t qy[3], int s, int32_t bs, double e);

// One output row's inputs: seven source rows (row k holds source row centre - 3 + k), each
// starting at column `left`, with `samples` bytes per pixel.
struct TesselXlRow {
    const uint8_t* const* rows = nullptr;
    int left = 0;
    int rowWidth = 0;     // pixels in each source row
    int samples = 0;      // bytes per pixel
    int colourChannels = 0;
    int skin[3] = {-1, -1, -1};  // byte index of red, green and blue, or -1 without skin detection
    const TesselXlTaps* rowTaps = nullptr;
    const TesselXlTaps* columns = nullptr;
    int width = 0;        // output pixels
};

// Computes one output row into `out` (width x samples bytes). `reference` selects the plain
// per-pixel sums; the default path computes the same bytes from separable passes, with the
// row's column strips on the worker pool. False when memory is exhausted.
bool TesselXlComputeRow(const TesselXlParams& params, const TesselXlRow& row, uint8_t* out,
                        bool reference = false);

// Allows (the default) or forbids the AVX2 kernels of the fast path; without them, or on a
// processor without AVX2, the portable kernels compute the same bytes. For tests and
// benchmarks; change it only while no run is going on.
void TesselXlSetSimd(bool enabled);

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
    TesselXlDone = 0,       // all rows written, or stopped between rows
    TesselXlEmpty = 1,      // a rectangle is empty; nothing written
    TesselXlFailed = 2,     // memory exhausted, or the two accessors' pixels differ in size
};
int RunTesselXl(ImageAccessor& source, ImageAccessor& dest, double srcX, double srcY,
                double srcWidth, double srcHeight, int dstX, int dstY, int dstWidth,
                int dstHeight, bool skin, std::vector<TesselXlTaps>& columns, double sharpness,
                double edgeBoost, double detailBoost, std::atomic<int64_t>& progress,
                const std::function<bool()>& stop, bool reference = false);
