/*
 * Cuts one kernel per harmonic order out of a deconvolved signal. The window size comes from the
 * gap to the nearest neighbouring position, with the fundamental counted as a neighbour, minus a
 * guard band. Each window then gets sin² edge fades, has its mean removed and is scaled by the
 * fundamental gain. Windows are cut in ascending position, and a single group gain is worked out
 * afterwards from the loudest sample across all of them. When a reference peak is given, the
 * windows are placed aligned to it, and one progress line is reported per order.
 */
#include "dsp/HarmonicWindows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace dsp
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr int kMinWindow = 64;

struct Gaps
{
    std::optional<int> left, right;
};

// Relies on position being in sorted, so lower_bound lands on it and idx ± 1 are its neighbours.
// Example: sorted {100, 400, 1000} at 400 gives left 300 and right 600. An equal neighbour gives a
// gap of 0.
Gaps gapsAround (const std::vector<int>& sorted, int position)
{
    Gaps g;
    const auto it = std::lower_bound (sorted.begin(), sorted.end(), position);
    const size_t idx = static_cast<size_t> (it - sorted.begin());
    if (idx > 0)
        g.left = position - sorted[idx - 1];
    if (idx + 1 < sorted.size())
        g.right = sorted[idx + 1] - position;
    return g;
}

std::string signedFixed1 (double v)
{
    char buf[64];
    std::snprintf (buf, sizeof buf, "%+.1f", v);
    return buf;
}
} // namespace

HarmonicWindows cutHarmonicWindows (const std::vector<double>& x, int P,
                                    const std::map<int, int>& positions, int L, int G,
                                    double gF, double harmonicPeakDb, std::optional<int> rp,
                                    const std::function<void (const std::string&)>& progress)
{
    auto report = [&] (const std::string& line) {
        if (progress)
            progress (line);
    };
    // A negative guard band counts as 0.
    G = std::max (G, 0);

    // Neighbour list: every expected position plus the fundamental (as order 1,
    // so a requested order 1 does not add a second copy of P).
    std::map<int, int> withFundamental = positions;
    // Overwrites any requested order 1, so P appears only once among the neighbours.
    withFundamental[1] = P;
    std::vector<int> S;
    for (const auto& [order, pos] : withFundamental)
        S.push_back (pos);
    std::sort (S.begin(), S.end());

    HarmonicWindows out;
    std::vector<std::pair<int, int>> byPosition (positions.begin(), positions.end());
    // The map yields ascending orders, and the stable sort keeps that order among windows with
    // equal positions.
    std::stable_sort (byPosition.begin(), byPosition.end(),
                      [] (const auto& a, const auto& b) { return a.second < b.second; });

    const long long n = static_cast<long long> (x.size());
    for (const auto& [order, position] : byPosition)
    {
        const Gaps gap = gapsAround (S, position);
        int W = 0, pre = 0, F = 0;
        if (! rp)
        {
            int g = L;
            if (gap.left && gap.right)
                g = std::min (*gap.left, *gap.right);
            else if (gap.left)
                g = *gap.left;
            else if (gap.right)
                g = *gap.right;
            // Example: gaps of 300 and 600 with G = 20 and L = 1024 give g = 300 and W = 280, so
            // pre = 140 and F = 20. The floor of kMinWindow can make the window overlap the guard
            // band.
            W = std::max (std::min (g - G, L), kMinWindow);
            pre = W / 2;
            F = std::min (W / 4, G);
        }
        else
        {
            // The peak sits at sample rp unless the left gap minus the guard band is shorter; both
            // pre and post are kept at 1 or more.
            pre = gap.left ? std::min (*gap.left - G, *rp) : *rp;
            pre = std::max (pre, 1);
            int post = gap.right ? *gap.right - G : L - pre;
            post = std::max (post, 1);
            W = std::max (std::min (pre + post, L), kMinWindow);
            F = std::max (std::min ({ W / 4, G, pre, W - pre }), 1);
        }

        Window w;
        w.position = position;
        w.windowLen = W;
        w.preSamples = pre;
        w.fadeLen = F;
        w.samples.assign (static_cast<size_t> (W), 0.0);
        // The start clamps at 0, and any part of the window past the end of x stays zero.
        const long long start = std::max<long long> (static_cast<long long> (position) - pre, 0);
        for (long long i = 0; i < W && start + i < n; ++i)
            w.samples[static_cast<size_t> (i)] = x[static_cast<size_t> (start + i)];

        if (F != 0)
        {
            for (int i = 0; i < F; ++i)
            {
                // The fade-in starts at weight 0 and the fade-out starts at weight 1.
                const double up = std::sin (kPi * i / (2.0 * F));
                const double down = std::sin (kPi * (F - i) / (2.0 * F));
                w.samples[static_cast<size_t> (i)] *= up * up;
                w.samples[static_cast<size_t> (W - F + i)] *= down * down;
            }
        }

        if (rp)
        {
            // Index of the largest magnitude in the faded window, the first one on ties.
            size_t k = 0;
            for (size_t i = 1; i < w.samples.size(); ++i)
                if (std::abs (w.samples[i]) > std::abs (w.samples[k]))
                    k = i;
            std::string line = "  Order " + std::to_string (order) + ": extracted aligned @ sample "
                               + std::to_string (k) + " (window " + std::to_string (W) + "smp)";
            if (pre != *rp)
                line += "  [clamped to " + std::to_string (pre) + "smp by neighbor spacing, wanted "
                        + std::to_string (*rp) + "]";
            report (line);
        }

        // The mean is taken after fading, over all W samples.
        double mean = 0.0;
        for (double v : w.samples)
            mean += v;
        mean /= W;
        for (double& v : w.samples)
            v = (v - mean) * gF;

        out.writingOrder.push_back (order);
        out.windows.emplace (order, std::move (w));
    }

    double gp = 0.0;
    for (const auto& [order, w] : out.windows)
        for (double v : w.samples)
            gp = std::max (gp, std::abs (v));
    // Example: harmonicPeakDb -6 and gp 0.5 give about 1.002. If every window is near silent, the
    // gain stays 1.
    out.groupGain = gp > 1e-12 ? std::pow (10.0, harmonicPeakDb / 20.0) / gp : 1.0;
    report ("Harmonic group level: " + signedFixed1 (20.0 * std::log10 (out.groupGain))
            + "dB (h2/h3/h4 balance unchanged)");
    return out;
}
} // namespace dsp
