#pragma once
// Signals shared by our generator programs, the demo and the benchmarks:
// the synchronised exponential sweep of the bundled sweep file, and a
// simulated loudspeaker cabinet of our own making (no measured data).
// Header-only; sample rates in Hz, times in seconds, levels linear.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tools
{
// Synchronised exponential sweep: the rate L is rounded so that f1*L is a
// whole number of cycles, which makes every harmonic's impulse response
// start in phase (x(t) = sin(2*pi*f1*L*(exp(t/L) - 1))). The duration
// T = L*ln(f2/f1) therefore comes out close to, not exactly, the asked one.
// Raised-cosine tapers of fadeIn/fadeOut seconds; silence before and after.
inline std::vector<double> syncSweep (double rate, double f1, double f2, double approxSeconds, double fadeIn,
                                      double fadeOut, double silenceBefore, double silenceAfter, double amplitude)
{
    const double pi = 3.14159265358979323846;
    const double ln = std::log (f2 / f1);
    const double L = std::round (f1 * approxSeconds / ln) / f1;
    const double T = L * ln;
    const auto n = (size_t) std::floor (T * rate);
    const auto pre = (size_t) std::llround (silenceBefore * rate);
    const auto post = (size_t) std::llround (silenceAfter * rate);
    std::vector<double> out (pre + n + post, 0.0);
    const double nIn = fadeIn * rate, nOut = fadeOut * rate;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        double g = amplitude;
        if ((double) i < nIn)
            g *= 0.5 - 0.5 * std::cos (pi * (double) i / nIn);
        const double fromEnd = (double) (n - 1 - i);
        if (fromEnd < nOut)
            g *= 0.5 - 0.5 * std::cos (pi * fromEnd / nOut);
        out[pre + i] = g * std::sin (2.0 * pi * f1 * L * (std::exp (t / L) - 1.0));
    }
    return out;
}

// Deterministic standard-normal noise (xorshift + Box-Muller), identical on
// every platform and standard library.
struct Noise
{
    uint64_t state;
    explicit Noise (uint64_t seed) : state (seed ? seed : 0x9E3779B97F4A7C15ull) {}
    double uniform()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return ((double) (state >> 11) + 0.5) / 9007199254740992.0; // (0, 1)
    }
    double gaussian()
    {
        const double u1 = uniform(), u2 = uniform();
        return std::sqrt (-2.0 * std::log (u1)) * std::cos (2.0 * 3.14159265358979323846 * u2);
    }
};

// Direct-form biquad, RBJ cookbook designs.
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    static Biquad peak (double rate, double f, double q, double gainDb)
    {
        const double A = std::pow (10.0, gainDb / 40.0), w = 2 * 3.14159265358979323846 * f / rate;
        const double alpha = std::sin (w) / (2 * q), c = std::cos (w), a0 = 1 + alpha / A;
        return { (1 + alpha * A) / a0, -2 * c / a0, (1 - alpha * A) / a0, -2 * c / a0, (1 - alpha / A) / a0 };
    }
    static Biquad lowpass (double rate, double f, double q)
    {
        const double w = 2 * 3.14159265358979323846 * f / rate, alpha = std::sin (w) / (2 * q), c = std::cos (w);
        const double a0 = 1 + alpha;
        return { (1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0 };
    }
    static Biquad highpass (double rate, double f, double q)
    {
        const double w = 2 * 3.14159265358979323846 * f / rate, alpha = std::sin (w) / (2 * q), c = std::cos (w);
        const double a0 = 1 + alpha;
        return { (1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0 };
    }
    void run (std::vector<double>& x) const
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : x)
        {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
};

// A closed-back 1x12-like cabinet: low resonance, cone break-up peaks and
// dips, a steep roll-off above 5 kHz (left out on request, which keeps the
// direct sound a single sharp sample), a short early reflection. Peak 1.
inline std::vector<double> simulatedCabinet (double rate, size_t length = 8192, bool rollOff = true)
{
    std::vector<double> h (length, 0.0);
    h[0] = 1.0;
    h[(size_t) std::llround (0.0011 * rate) % length] += 0.18; // reflection from the cabinet floor
    Biquad::highpass (rate, 75.0, 0.9).run (h);
    Biquad::peak (rate, 110.0, 1.6, 7.0).run (h);
    Biquad::peak (rate, 600.0, 1.0, -4.0).run (h);
    Biquad::peak (rate, 2300.0, 2.0, 6.0).run (h);
    Biquad::peak (rate, 3700.0, 4.0, -5.0).run (h);
    if (rollOff)
    {
        Biquad::lowpass (rate, 5200.0, 0.8).run (h);
        Biquad::lowpass (rate, 6500.0, 0.6).run (h);
    }
    double m = 0;
    for (double v : h)
        m = std::max (m, std::abs (v));
    for (auto& v : h)
        v /= m;
    return h;
}

// A mild memoryless speaker nonlinearity (asymmetric soft saturation): a
// full-scale sine gets a second harmonic 40 dB and a third 46 dB down.
inline double mildNonlinearity (double x)
{
    return x + 0.02 * x * x - 0.02 * x * x * x;
}
} // namespace tools
