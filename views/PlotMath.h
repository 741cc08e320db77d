#pragma once
// The arithmetic behind the response charts, kept apart from drawing so it can
// be tested: spectra, fractional-octave smoothing, the log-frequency axis and
// the reduction of long curves to one value (or one min/max pair) per pixel
// column, without losing peaks. No JUCE; any thread.

#include <vector>

namespace plot
{
// Power spectrum |X|^2 of x on max(minSize, next power of two >= x.size()) points
// (half spectrum, bins 0 .. n/2); binHz receives the bin spacing.
std::vector<double> powerSpectrum (const std::vector<double>& x, double sampleRate, int minSize, double& binHz);

// Each bin's power averaged over the bins within +-1/(2 fraction) octave of it
// (fraction 3, 6, 12, ...); fraction <= 0 returns the input. Bin 0 stays as it is.
std::vector<double> smoothPower (const std::vector<double>& power, double binHz, double fraction);

// 10 log10 of each power (floored at -300 dB).
std::vector<double> powerToDb (const std::vector<double>& power);

// Position of f on a log axis from lo to hi mapped onto 0 .. width, and back.
double frequencyToX (double f, double lo, double hi, double width);
double xToFrequency (double x, double lo, double hi, double width);

// One value per pixel column of a log-frequency axis (lo .. hi over `columns`):
// the largest bin value within the column's span, or the value interpolated at
// the column's centre where no bin falls inside (the low end of a short FFT).
std::vector<double> logFrequencyColumns (const std::vector<double>& valuesPerBin, double binHz, double lo, double hi,
                                         int columns);

struct MinMax
{
    double min = 0.0, max = 0.0;
};
// Samples [0, length) spread over `columns` columns (length may exceed x.size(): the
// rest reads as silence); each column keeps the smallest and largest sample of its span.
std::vector<MinMax> decimateMinMax (const std::vector<double>& x, long long length, int columns);

// Tick values for an axis from lo to hi: 1-2-5 steps giving at most maxTicks ticks.
std::vector<double> linearTicks (double lo, double hi, int maxTicks);
// 20, 50, 100, 200, 500, 1k, ... within lo .. hi.
std::vector<double> frequencyTicks (double lo, double hi);
} // namespace plot
