// Synthetic fine detail: a smooth gradient noise sampled at three scales, whose local amplitude
// follows how much fine texture the source has around the place. Flat areas and strong edges
// receive none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One unit gradient of the noise, scaled by 16384.
struct DetailGradient {
  int64_t gx = 0, gy = 0;
};

const int kDetailGradientCount = 4051;

// Draws a gradient table from the process-wide random sequence. The sequence continues from
// run to run, so every run gets a different table; the zero vector never occurs.
void MakeDetailGradients(std::vector<DetailGradient>* table);
// Restarts the process-wide random sequence (tests use it for reproducible noise).
void SeedDetailRandom(uint32_t seed);

// The process-wide table of the current method run: built before, released after each run.
// A run holds its own reference, so releasing never pulls the table from under it.
void BuildDetailGradients();
void FreeDetailGradients();
// The current table, built on demand when no run built one.
std::shared_ptr<const std::vector<DetailGradient>> CurrentDetailGradients();

// Gradient noise at (u, v) in 1/16384 of a noise cell.
int64_t GradientNoise(const DetailGradient* table, const int32_t* smoothStepTable, int phaseBits, int32_t u, int32_t v);

// Runs body(begin, end) over rows [0, count) in parts, possibly on several threads at once.
using DetailRows = std::function<void(int count, const std::function<void(int begin, int end)>& body)>;

// Builds the three texture-energy levels of a width x height window (4 bytes per pixel; both
// sizes multiples of 8). Level k is width / 2^(k+1) x height / 2^(k+1). Each step's rows go
// through forRows when given. Only the levels' rows over window rows from firstRow on (a
// multiple of 8) are built: those above are left as they are, for a window that moved by a
// multiple of 8 rows and took its levels with it.
void BuildDetailLevels(const uint8_t* work, int width, int height, uint8_t* const levels[3],
                       const DetailRows& forRows = nullptr, int firstRow = 0);
