#pragma once
// Signals shared by our generator programs, the demo and the benchmarks:
// the synchronised exponential sweep of the bundled sweep file (the engine's own), and a
// simulated loudspeaker cabinet of our own making (no measured data).
// Header-only; sample rates in Hz, times in seconds, levels linear.

#include "dsp/SweepSignal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tools
{
// The program's synchronised exponential sweep (dsp/SweepSignal.h).
inline std::vector<double> syncSweep (double rate, double f1, double f2, double approxSeconds, double fadeIn,
                                      double fadeOut, double silenceBefore, double silenceAfter, double amplitude)
{
    return dsp::syncSweep (rate, f1, f2, approxSeconds, fadeIn, fadeOut, silenceBefore, silenceAfter, amplitude);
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
