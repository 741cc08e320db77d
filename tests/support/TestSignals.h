#pragma once
// Test signals made in code: sweeps, a cabinet-like IR, captures (sweep through an
// IR, delayed, with noise) and a third-octave comparison of magnitude responses.
// Header-only so every test binary can use it; deterministic for a given seed.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "dsp/Fft.h"

namespace testsignals {

constexpr double kPi = 3.14159265358979323846;

// Raised-cosine tapers over the first and last `taperSamples` samples.
inline void taperEnds(std::vector<double>& x, int taperSamples) {
    const int n = static_cast<int>(x.size());
    const int t = std::min(taperSamples, n / 2);
    for (int i = 0; i < t; ++i) {
        const double w = 0.5 - 0.5 * std::cos(kPi * i / t);
        x[static_cast<std::size_t>(i)] *= w;
        x[static_cast<std::size_t>(n - 1 - i)] *= w;
    }
}

inline std::vector<double> withSilence(std::vector<double> x, int before, int after) {
    x.insert(x.begin(), static_cast<std::size_t>(std::max(0, before)), 0.0);
    x.insert(x.end(), static_cast<std::size_t>(std::max(0, after)), 0.0);
    return x;
}

// Exponential sine sweep f1 -> f2 over `seconds`, peak 1, with short end tapers,
// then `silenceBefore`/`silenceAfter` samples of silence.
inline std::vector<double> makeEss(double sampleRate, double seconds, double f1 = 20.0,
                                   double f2 = 20000.0, int taperSamples = 240,
                                   int silenceBefore = 0, int silenceAfter = 0) {
    const int n = static_cast<int>(std::lround(seconds * sampleRate));
    const double k = std::log(f2 / f1);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = i / sampleRate;
        x[static_cast<std::size_t>(i)] =
            std::sin(2.0 * kPi * f1 * seconds / k * (std::exp(t * k / seconds) - 1.0));
    }
    taperEnds(x, taperSamples);
    return withSilence(std::move(x), silenceBefore, silenceAfter);
}

// Linear sine sweep f1 -> f2 over `seconds`, peak 1, tapers and silence as above.
inline std::vector<double> makeLinearSweep(double sampleRate, double seconds, double f1 = 20.0,
                                           double f2 = 20000.0, int taperSamples = 240,
                                           int silenceBefore = 0, int silenceAfter = 0) {
    const int n = static_cast<int>(std::lround(seconds * sampleRate));
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = i / sampleRate;
        x[static_cast<std::size_t>(i)] =
            std::sin(2.0 * kPi * (f1 * t + (f2 - f1) * t * t / (2.0 * seconds)));
    }
    taperEnds(x, taperSamples);
    return withSilence(std::move(x), silenceBefore, silenceAfter);
}

// Second-order Butterworth high-pass (bilinear transform), run causally in place.
inline void highPass2(std::vector<double>& x, double hz, double sampleRate) {
    const double k = std::tan(kPi * hz / sampleRate), q = std::sqrt(0.5);
    const double norm = 1.0 / (1.0 + k / q + k * k);
    const double b0 = norm, b1 = -2.0 * norm, b2 = norm;
    const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - k / q + k * k) * norm;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : x) {
        const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        v = y;
    }
}

// A decaying, resonant, loudspeaker-cabinet-like IR of `seconds` (about -60 dB at
// its end): a short direct pulse followed by damped resonances across the band, a
// gentle high-frequency roll-off and, like a real cabinet, a 24 dB/octave roll-off
// below about 70 Hz (no energy at DC). Peak magnitude 1.
inline std::vector<double> makeCabinetIr(double sampleRate, double seconds = 0.1) {
    const int n = static_cast<int>(std::lround(seconds * sampleRate));
    std::vector<double> h(static_cast<std::size_t>(n), 0.0);
    struct Mode { double hz, amp, decayMs; };
    const Mode modes[] = {{95.0, 0.35, 30.0},  {180.0, 0.30, 20.0}, {420.0, 0.25, 12.0},
                          {900.0, 0.30, 8.0},  {1700.0, 0.35, 5.0}, {2600.0, 0.30, 3.0},
                          {3900.0, 0.20, 2.0}, {6200.0, 0.12, 1.2}, {9500.0, 0.06, 0.8}};
    // Direct sound: a few-sample smoothed pulse, so the peak is not at sample 0.
    const double pulse[] = {0.15, 0.55, 1.0, 0.7, 0.3, 0.1};
    for (std::size_t i = 0; i < std::size(pulse) && i < h.size(); ++i) h[i + 0] += pulse[i];
    const double tail = seconds / std::log(1000.0);  // e-fold time so the body ends near -60 dB
    for (int i = 0; i < n; ++i) {
        const double t = i / sampleRate;
        double v = 0.0;
        for (const Mode& m : modes)
            v += m.amp * std::exp(-t / (m.decayMs / 1000.0)) * std::sin(2.0 * kPi * m.hz * t);
        v += 0.08 * std::exp(-t / tail) * std::sin(2.0 * kPi * 130.0 * t + 0.3);
        h[static_cast<std::size_t>(i)] += v;
    }
    highPass2(h, 70.0, sampleRate);
    highPass2(h, 70.0, sampleRate);
    double peak = 0.0;
    for (double v : h) peak = std::max(peak, std::abs(v));
    if (peak > 0.0)
        for (double& v : h) v /= peak;
    return h;
}

// Recording of `sweep` through `ir`: `delay` leading zeros, the full convolution,
// `tail` trailing zeros, plus white Gaussian noise whose RMS lies `noiseDbBelowPeak`
// below the capture's peak (no noise when the value is not finite or <= 0).
inline std::vector<double> makeCapture(const std::vector<double>& sweep,
                                       const std::vector<double>& ir, int delay,
                                       double noiseDbBelowPeak = 0.0, unsigned seed = 1,
                                       int tail = 0) {
    std::vector<double> y = dsp::fftConvolve(sweep, ir, dsp::ConvMode::Full);
    y = withSilence(std::move(y), delay, tail);
    if (std::isfinite(noiseDbBelowPeak) && noiseDbBelowPeak > 0.0) {
        double peak = 0.0;
        for (double v : y) peak = std::max(peak, std::abs(v));
        std::mt19937 rng(seed);
        std::normal_distribution<double> gauss(0.0, peak * std::pow(10.0, -noiseDbBelowPeak / 20.0));
        for (double& v : y) v += gauss(rng);
    }
    return y;
}

// Power-averaged third-octave band levels (dB) of an IR's magnitude response, bands
// centred at 1 kHz * 2^(k/3) with centres in [fLo, fHi], on an nFft-point spectrum.
inline std::vector<double> thirdOctaveLevelsDb(const std::vector<double>& ir, double sampleRate,
                                               double fLo = 50.0, double fHi = 15000.0,
                                               int nFft = 1 << 16) {
    const int n = std::max<int>(nFft, static_cast<int>(ir.size()));
    const std::vector<std::complex<double>> spectrum = dsp::rfft(ir, n);
    std::vector<double> levels;
    for (int k = -30; k <= 20; ++k) {
        const double fc = 1000.0 * std::pow(2.0, k / 3.0);
        if (fc < fLo * 0.999 || fc > fHi * 1.001) continue;
        const double lo = fc * std::pow(2.0, -1.0 / 6.0), hi = fc * std::pow(2.0, 1.0 / 6.0);
        double sum = 0.0;
        int count = 0;
        for (std::size_t b = 0; b < spectrum.size(); ++b) {
            const double f = b * sampleRate / n;
            if (f >= lo && f < hi) {
                sum += std::norm(spectrum[b]);
                ++count;
            }
        }
        levels.push_back(10.0 * std::log10(sum / std::max(count, 1) + 1e-300));
    }
    return levels;
}

// Largest third-octave deviation (dB) between two IRs after removing the mean level
// difference (levels normalised), over bands fLo..fHi.
inline double maxBandDeviationDb(const std::vector<double>& measured,
                                 const std::vector<double>& truth, double sampleRate,
                                 double fLo = 50.0, double fHi = 15000.0) {
    const std::vector<double> a = thirdOctaveLevelsDb(measured, sampleRate, fLo, fHi);
    const std::vector<double> b = thirdOctaveLevelsDb(truth, sampleRate, fLo, fHi);
    double mean = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) mean += a[i] - b[i];
    mean /= static_cast<double>(std::max<std::size_t>(a.size(), 1));
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i] - mean));
    return worst;
}

inline std::vector<double> peakNormalised(std::vector<double> x) {
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::abs(v));
    for (double& v : x) v /= peak + 1e-12;
    return x;
}

}  // namespace testsignals
