#pragma once
// Windows, line fits and statistics over vectors of double.
//
// Conventions
// - `hanning` is the symmetric Hann window (denominator n - 1, both ends 0).
// - `periodicTukey` is the periodic (DFT-even) Tukey window: the symmetric window of n + 1
//   points with its last point dropped; alpha <= 0 is rectangular, alpha >= 1 periodic Hann.
// - `firwinLowpass` is a Blackman-windowed sinc with unity gain at DC (taps sum to 1); its
//   cut-off is a fraction of Nyquist (1.0 = Nyquist) and its group delay (numTaps - 1) / 2.
// - `variance` divides by N (population variance).
// - `unwrapPhase` removes jumps larger than pi, in place, leaving element 0 unchanged.
// Nothing here keeps state; all functions are safe on any thread. A negative length is a
// std::length_error from the vector it cannot build.
#include <vector>

namespace dsp {

struct LineFit {
    double slope = 0.0;      // change of y per unit of x
    double intercept = 0.0;  // y at x = 0
};

// Ordinary least squares over the length of x (y must be at least as long). A degenerate
// x (empty, or all values equal) gives a flat line through the mean of y ({0, 0} if empty).
LineFit fitLine(const std::vector<double>& x, const std::vector<double>& y);

// Sum of squared residuals of y against the fitted line, over the length of x.
double residualSumOfSquares(const LineFit& fit, const std::vector<double>& x,
                            const std::vector<double>& y);

// Population variance (divisor N); 0 for an empty vector.
double variance(const std::vector<double>& v);

void unwrapPhase(std::vector<double>& phase);

std::vector<double> hanning(int n);
std::vector<double> periodicTukey(int n, double alpha);
std::vector<double> firwinLowpass(int numTaps, double cutoff);

}  // namespace dsp
