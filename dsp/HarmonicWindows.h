#pragma once
// Cutting one kernel per harmonic order out of an exponential-sweep
// deconvolution, and the common level of the harmonic group.
//
// After deconvolution the impulses of the fundamental and of every harmonic
// order lie side by side on one time axis, higher orders earlier. Each window
// is as long as the spacing to its neighbours allows (at most kernelLen),
// keeps a guard band of kernelNuke samples clear of each neighbour and has
// raised-sine (sin^2) edge fades of at most kernelNuke samples, so that no
// kernel picks up its neighbour's energy.
//
// Placement: free (the expected peak sits in the middle of its window) or
// aligned to a reference peak rp (the expected peak sits on sample rp of the
// window, as far as the left spacing allows).
//
// All positions and lengths are in samples; levels in dB / dBFS. The guard
// band must not be negative (a negative value counts as 0). Pure function
// apart from the progress callback, which is called on the caller's thread.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dsp
{
// One harmonic kernel as cut from the deconvolution.
struct Window
{
    std::vector<double> samples; // windowLen samples: faded, mean removed, times the fundamental gain
    int position = 0;            // expected peak sample of the harmonic in the deconvolution
    int windowLen = 0;           // W
    int preSamples = 0;          // samples taken before the expected peak
    int fadeLen = 0;             // length of each edge fade
};

struct HarmonicWindows
{
    std::map<int, Window> windows; // order -> window
    double groupGain = 1.0;        // brings the loudest window to harmonicPeakDb
    std::vector<int> writingOrder; // orders by ascending position; equal positions by ascending order
};

// x: processed deconvolution; fundamentalPeak: P; positions: order -> expected
// peak sample (one entry per distinct order). referencePeak present selects
// aligned placement, which also reports one line per order; the group-level
// line is always reported. The windows keep the fundamentalGain scaling only;
// the caller multiplies by groupGain when writing.
HarmonicWindows cutHarmonicWindows (const std::vector<double>& x, int fundamentalPeak,
                                    const std::map<int, int>& positions, int kernelLen, int kernelNuke,
                                    double fundamentalGain, double harmonicPeakDb,
                                    std::optional<int> referencePeak,
                                    const std::function<void (const std::string&)>& progress);
} // namespace dsp
