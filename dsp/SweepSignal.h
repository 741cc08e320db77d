#pragma once
// The test signals the program plays: its synchronised exponential sweep and a
// linear sweep, with raised-cosine tapers and silence before and after. The
// bundled Default_Sweep.wav, our generator programs and `--cli sweep` all make
// their sweeps here, so they are the same signal sample for sample.
// Sample rates in Hz, times in seconds, amplitude linear.

#include <vector>

namespace dsp
{
// Tapers of the program's sweep: long enough to keep clicks out of the capture,
// short enough to leave the band's edges at full level.
constexpr double sweepFadeInSeconds = 0.02;
constexpr double sweepFadeOutSeconds = 0.005;

// Synchronised exponential sweep: the rate L is rounded so that f1*L is a
// whole number of cycles, which makes every harmonic's impulse response
// start in phase (x(t) = sin(2*pi*f1*L*(exp(t/L) - 1))). The duration
// T = L*ln(f2/f1) therefore comes out close to, not exactly, the asked one.
std::vector<double> syncSweep (double rate, double f1, double f2, double approxSeconds, double fadeIn,
                               double fadeOut, double silenceBefore, double silenceAfter, double amplitude);

// Linear sweep from f1 to f2 in exactly `seconds` (floor(seconds*rate) samples),
// tapered and padded as syncSweep.
std::vector<double> linearSweep (double rate, double f1, double f2, double seconds, double fadeIn,
                                 double fadeOut, double silenceBefore, double silenceAfter, double amplitude);
} // namespace dsp
