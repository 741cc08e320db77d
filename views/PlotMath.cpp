/*
 * Holds the chart arithmetic, and none of it keeps state between calls. The magnitude chart chains
 * it: powerSpectrum zero-pads a signal to an FFT size and returns per-bin power, smoothPower
 * averages that power over fractional-octave bands, powerToDb converts it to decibels, and
 * logFrequencyColumns reduces it to one value per pixel column of a log axis. frequencyToX and
 * xToFrequency share one log mapping, so columns, ticks and drawn points agree. decimateMinMax
 * does the matching reduction for time-domain curves. linearTicks and frequencyTicks choose axis
 * labels.
 */
#include "views/PlotMath.h"

#include "dsp/Fft.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plot
{
std::vector<double> powerSpectrum (const std::vector<double>& x, double sampleRate, int minSize, double& binHz)
{
    // n is minSize (at least 2), doubled until it holds all of x: with minSize 16384 and 20000
    // samples, n becomes 32768.
    int n = std::max (minSize, 2);
    while ((size_t) n < x.size())
        n *= 2;
    // At 48 kHz and n = 16384 the bins are 48000 / 16384, about 2.93 Hz apart.
    binHz = sampleRate / n;
    const auto X = dsp::rfft (x, n);
    std::vector<double> power (X.size());
    for (size_t k = 0; k < X.size(); ++k)
        power[k] = std::norm (X[k]);
    return power;
}

std::vector<double> smoothPower (const std::vector<double>& power, double binHz, double fraction)
{
    if (fraction <= 0.0 || power.size() < 3 || binHz <= 0.0)
        return power;
    // Prefix sums make every band an O(1) average.
    std::vector<double> sum (power.size() + 1, 0.0);
    for (size_t k = 0; k < power.size(); ++k)
        sum[k + 1] = sum[k] + power[k];
    // half is the ratio from a bin to its band edge. For fraction 3 it is 2^(1/6), about 1.122, so
    // bin 100 averages bins ceil(89.09) = 90 through floor(112.25) = 112.
    const double half = std::pow (2.0, 0.5 / fraction);
    const long long last = (long long) power.size() - 1;
    std::vector<double> out (power.size());
    // Bin 0 is copied unchanged, and lo never drops below 1, so bin 0 never joins another bin's
    // band.
    out[0] = power[0];
    for (long long k = 1; k <= last; ++k)
    {
        // half exceeds 1 whenever fraction is positive, so lo <= k <= hi and the divisor is never
        // zero. The 1e-9 nudges keep a bin lying exactly on a band edge inside the band.
        const long long lo = std::max (1LL, (long long) std::ceil ((double) k / half - 1e-9));
        const long long hi = std::min (last, (long long) std::floor ((double) k * half + 1e-9));
        out[(size_t) k] = (sum[(size_t) hi + 1] - sum[(size_t) lo]) / (double) (hi - lo + 1);
    }
    return out;
}

std::vector<double> powerToDb (const std::vector<double>& power)
{
    std::vector<double> db (power.size());
    for (size_t k = 0; k < power.size(); ++k)
        db[k] = power[k] > 1e-30 ? 10.0 * std::log10 (power[k]) : -300.0;
    return db;
}

double frequencyToX (double f, double lo, double hi, double width)
{
    // lo maps to 0 and hi to width, and equal frequency ratios take equal widths. xToFrequency
    // inverts it, so f must be positive.
    return width * std::log (f / lo) / std::log (hi / lo);
}

double xToFrequency (double x, double lo, double hi, double width)
{
    return lo * std::exp (x / width * std::log (hi / lo));
}

std::vector<double> logFrequencyColumns (const std::vector<double>& values, double binHz, double lo, double hi,
                                         int columns)
{
    std::vector<double> out ((size_t) std::max (columns, 0), -300.0);
    if (values.empty() || binHz <= 0.0 || columns <= 0)
        return out;
    // Linear interpolation between the two bins around f, clamped to the last bin past the
    // spectrum's end.
    const auto at = [&] (double f) {
        const double k = f / binHz;
        const auto k0 = (size_t) std::min<double> (std::floor (k), (double) values.size() - 1);
        const size_t k1 = std::min (k0 + 1, values.size() - 1);
        const double t = std::clamp (k - (double) k0, 0.0, 1.0);
        return values[k0] + t * (values[k1] - values[k0]);
    };
    for (int c = 0; c < columns; ++c)
    {
        const double f0 = xToFrequency (c, lo, hi, columns), f1 = xToFrequency (c + 1, lo, hi, columns);
        // k0..k1 are the bins inside this column's frequency span. When a column is narrower than
        // one bin (near 20 Hz with 2.93 Hz bins), k0 > k1 and the loop runs zero times. best then
        // stays infinite, and the column takes the interpolated value at its geometric centre.
        const auto k0 = (size_t) std::ceil (f0 / binHz);
        const auto k1 = (size_t) std::floor (f1 / binHz);
        double best = -std::numeric_limits<double>::infinity();
        for (size_t k = k0; k <= k1 && k < values.size(); ++k)
            best = std::max (best, values[k]);
        out[(size_t) c] = std::isfinite (best) ? best : at (std::sqrt (f0 * f1));
    }
    return out;
}

std::vector<MinMax> decimateMinMax (const std::vector<double>& x, long long length, int columns)
{
    std::vector<MinMax> out ((size_t) std::max (columns, 0));
    if (columns <= 0 || length <= 0)
        return out;
    for (int c = 0; c < columns; ++c)
    {
        // Integer division spreads samples evenly. For length 1000 over 300 columns, column 0
        // takes samples 0..2 and column 1 takes samples 3..5.
        const long long from = length * c / columns;
        // Each column takes at least one sample, so when length is below columns no column is left
        // at plus or minus infinity.
        const long long to = std::max (from + 1, length * (c + 1) / columns);
        MinMax m { std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() };
        for (long long i = from; i < to; ++i)
        {
            // Indices past x.size() read as 0. A trace shorter than the common length therefore
            // ends in silence.
            const double v = i < (long long) x.size() ? x[(size_t) i] : 0.0;
            m.min = std::min (m.min, v);
            m.max = std::max (m.max, v);
        }
        out[(size_t) c] = m;
    }
    return out;
}

std::vector<double> linearTicks (double lo, double hi, int maxTicks)
{
    std::vector<double> ticks;
    if (! (hi > lo) || maxTicks < 2)
        return ticks;
    // raw is the step that would give exactly maxTicks ticks. step is the first of 1, 2, 5 or 10
    // times raw's decade that reaches it. For example, -60..10 with 8 ticks gives raw 10 and step
    // 10, which yields ticks -60 through 10.
    const double raw = (hi - lo) / (maxTicks - 1);
    const double magnitude = std::pow (10.0, std::floor (std::log10 (raw)));
    double step = magnitude;
    for (double m : { 1.0, 2.0, 5.0, 10.0 })
        if (m * magnitude >= raw)
        {
            step = m * magnitude;
            break;
        }
    // Ticks start at the first multiple of step at or above lo. The tolerances keep end points
    // that land on a multiple, and a value within rounding of zero is written as exactly 0.
    for (double t = std::ceil (lo / step - 1e-9) * step; t <= hi + 1e-9 * step; t += step)
        ticks.push_back (std::abs (t) < 1e-9 * step ? 0.0 : t);
    return ticks;
}

std::vector<double> frequencyTicks (double lo, double hi)
{
    std::vector<double> ticks;
    // Decades start at 10, and only values inside lo..hi are kept: 20..24000 gives 20, 50, 100,
    // ..., 20000.
    for (double decade = 10.0; decade <= hi; decade *= 10.0)
        for (double m : { 1.0, 2.0, 5.0 })
            if (m * decade >= lo - 1e-9 && m * decade <= hi + 1e-9)
                ticks.push_back (m * decade);
    return ticks;
}
} // namespace plot
