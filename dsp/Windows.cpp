/*
 * Line fitting, variance, phase unwrapping and window or lowpass-tap generation over vectors of
 * double. Each function works alone on its arguments and returns a new value or vector; only
 * unwrapPhase changes its input, computing per-jump corrections in parallel ranges through
 * forRanges and then summing them in order.
 */
#include "dsp/Windows.h"

#include "dsp/Parallel.h"

#include <cmath>

namespace dsp {
namespace {
constexpr double kPi = 3.14159265358979323846;
}

LineFit fitLine(const std::vector<double>& x, const std::vector<double>& y) {
    const size_t n = x.size();
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double dn = static_cast<double>(n);
    // d is n times the sum of squared deviations of x, so it vanishes when every x is equal: x =
    // {2, 2} gives 2*8 - 4*4 = 0.
    const double d = dn * sxx - sx * sx;
    LineFit fit;
    if (std::fabs(d) < 1e-300) {
        fit.slope = 0.0;
        fit.intercept = n > 0 ? sy / dn : 0.0;
        return fit;
    }
    fit.slope = (dn * sxy - sx * sy) / d;
    fit.intercept = (sy - fit.slope * sx) / dn;
    return fit;
}

double residualSumOfSquares(const LineFit& fit, const std::vector<double>& x,
                            const std::vector<double>& y) {
    double sum = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double r = y[i] - (fit.slope * x[i] + fit.intercept);
        sum += r * r;
    }
    return sum;
}

double variance(const std::vector<double>& v) {
    if (v.empty()) return 0.0;
    const double n = static_cast<double>(v.size());
    double sum = 0.0;
    for (double e : v) sum += e;
    const double m = sum / n;
    double acc = 0.0;
    for (double e : v) acc += (e - m) * (e - m);
    return acc / n;
}

void unwrapPhase(std::vector<double>& phase) {
    const size_t n = phase.size();
    if (n < 2) return;
    // Each jump's correction on all cores; their running sum in order.
    std::vector<double> step(n, 0.0);
    forRanges(n - 1, [&](size_t from, size_t to) {
        // Range [from, to) of the n - 1 jumps maps to elements from+1..to, so each worker writes
        // only its own step entries.
        for (size_t i = from + 1; i < to + 1; ++i) {
            const double d = phase[i] - phase[i - 1];
            // Wraps d into [-pi, pi): d = 1.5pi gives r = 0.5pi and dm = -0.5pi, so the step is
            // -2pi; an exact positive pi stays +pi and needs no step.
            double r = std::fmod(d + kPi, 2.0 * kPi);
            if (r < 0) r += 2.0 * kPi;
            double dm = r - kPi;
            if (dm == -kPi && d > 0) dm = kPi;
            step[i] = std::fabs(d) < kPi ? 0.0 : dm - d;
        }
    });
    // Serial because each element's correction is the sum of all earlier steps.
    double correction = 0.0;
    for (size_t i = 1; i < n; ++i) {
        correction += step[i];
        phase[i] += correction;
    }
}

std::vector<double> hanning(int n) {
    if (n < 1) return {};
    if (n == 1) return {1.0};
    std::vector<double> w(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) w[k] = 0.5 - 0.5 * std::cos(2.0 * kPi * k / (n - 1));
    return w;
}

std::vector<double> periodicTukey(int n, double alpha) {
    if (n < 1) return {};
    if (alpha <= 0) return std::vector<double>(static_cast<size_t>(n), 1.0);
    std::vector<double> w(static_cast<size_t>(n));
    if (alpha >= 1) {
        for (int k = 0; k < n; ++k) w[k] = 0.5 - 0.5 * std::cos(2.0 * kPi * k / n);
        return w;
    }
    std::vector<double> sym(static_cast<size_t>(n) + 1, 1.0);
    // a is the taper length in samples; n = 8, alpha = 0.5 gives a = 4, width 2, and the output 0,
    // 0.5, 1, 1, 1, 1, 1, 0.5 once sym[8] is dropped.
    const double a = alpha * n;
    const int width = static_cast<int>(std::floor(a / 2.0));
    for (int k = 0; k <= width; ++k) sym[k] = 0.5 * (1.0 + std::cos(kPi * (2.0 * k / a - 1.0)));
    for (int k = n - width; k <= n; ++k)
        sym[k] = 0.5 * (1.0 + std::cos(kPi * (2.0 * k / a - 2.0 / alpha + 1.0)));
    for (int k = 0; k < n; ++k) w[k] = sym[k];
    return w;
}

std::vector<double> firwinLowpass(int numTaps, double cutoff) {
    std::vector<double> h(static_cast<size_t>(numTaps));
    if (numTaps == 0) return h;
    const int m = numTaps - 1;
    for (int k = 0; k < numTaps; ++k) {
        const double t = cutoff * (k - m / 2.0);
        const double sinc = t == 0.0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
        // Blackman weights; a single tap has m = 0 and takes weight 1 instead of dividing by zero.
        const double w = numTaps == 1 ? 1.0
                                      : 0.42 - 0.5 * std::cos(2.0 * kPi * k / m) +
                                            0.08 * std::cos(4.0 * kPi * k / m);
        h[k] = cutoff * sinc * w;
    }
    double s = 0.0;
    for (double v : h) s += v;
    for (double& v : h) v /= s;
    return h;
}

}  // namespace dsp
