/*
 * Builds the program's sweep signals: one template lays out leading silence, n tapered samples and
 * trailing silence, and each public function supplies only its length and phase law. The phase is
 * taken at t = i / rate from the sweep's first sample, so the silences never shift it.
 */
#include "dsp/SweepSignal.h"

#include <cmath>
#include <cstddef>

namespace dsp
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

template <typename Phase>
std::vector<double> taperedSweep (double rate, size_t n, double fadeIn, double fadeOut, double silenceBefore,
                                  double silenceAfter, double amplitude, Phase phase)
{
    // Silences are rounded to whole samples, e.g. 0.5 s at 48000 Hz gives 24000 zeros.
    const auto pre = (size_t) std::llround (silenceBefore * rate);
    const auto post = (size_t) std::llround (silenceAfter * rate);
    std::vector<double> out (pre + n + post, 0.0);
    const double nIn = fadeIn * rate, nOut = fadeOut * rate;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        double g = amplitude;
        if ((double) i < nIn)
            g *= 0.5 - 0.5 * std::cos (kPi * (double) i / nIn);
        // The fade-out counts back from the last sample, so with non-zero fades both the first and
        // the last sample get gain 0.
        const double fromEnd = (double) (n - 1 - i);
        if (fromEnd < nOut)
            g *= 0.5 - 0.5 * std::cos (kPi * fromEnd / nOut);
        out[pre + i] = g * std::sin (phase (t));
    }
    return out;
}
} // namespace

std::vector<double> syncSweep (double rate, double f1, double f2, double approxSeconds, double fadeIn,
                               double fadeOut, double silenceBefore, double silenceAfter, double amplitude)
{
    const double ln = std::log (f2 / f1);
    // L is rounded so f1*L is whole, e.g. f1 = 20, f2 = 20000, 10 s: 200 / 6.908 ≈ 28.95 rounds to
    // 29, L = 1.45 s, T ≈ 10.02 s.
    const double L = std::round (f1 * approxSeconds / ln) / f1;
    const double T = L * ln;
    const auto n = (size_t) std::floor (T * rate);
    return taperedSweep (rate, n, fadeIn, fadeOut, silenceBefore, silenceAfter, amplitude,
                         [&] (double t) { return 2.0 * kPi * f1 * L * (std::exp (t / L) - 1.0); });
}

std::vector<double> linearSweep (double rate, double f1, double f2, double seconds, double fadeIn,
                                 double fadeOut, double silenceBefore, double silenceAfter, double amplitude)
{
    const auto n = (size_t) std::floor (seconds * rate);
    const double k = (f2 - f1) / seconds;
    return taperedSweep (rate, n, fadeIn, fadeOut, silenceBefore, silenceAfter, amplitude,
                         [&] (double t) { return 2.0 * kPi * (f1 * t + 0.5 * k * t * t); });
}
} // namespace dsp
