/*
 * Tests for dsp::cutHarmonicWindows. It cuts one window per harmonic order around that order's
 * position in a signal and sizes each window from the spacing to neighbouring positions and the
 * fundamental position P. Each window is faded and has its mean removed, and every window is
 * scaled by one shared group gain. The cut helper collects every reported line through the logging
 * callback, so each test checks both the window fields and the text. Free mode (no rp) reports
 * only the group level line, while aligned mode adds one line per order in front of it.
 */
#include "dsp/HarmonicWindows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace
{
struct Run
{
    dsp::HarmonicWindows result;
    std::vector<std::string> lines;
};

// Forwards the arguments in the library's own order, where gF and peakDb come before rp. The
// capturing lambda appends each reported line to r.lines, which the caller reads back from the
// returned Run.
Run cut (const std::vector<double>& x, int P, const std::map<int, int>& positions, int L, int G,
         std::optional<int> rp, double gF = 1.0, double peakDb = -17.5)
{
    Run r;
    r.result = dsp::cutHarmonicWindows (x, P, positions, L, G, gF, peakDb, rp,
                                        [&] (const std::string& s) { r.lines.push_back (s); });
    return r;
}

// A ramp makes every cut sample tell where it came from.
std::vector<double> ramp (size_t n)
{
    // Each sample's value is its index, so sample i of a window starting at s holds s + i before
    // fades.
    std::vector<double> x (n);
    std::iota (x.begin(), x.end(), 0.0);
    return x;
}
} // namespace

TEST (HarmonicWindows, SizesFromNeighbourSpacing)
{
    struct Row
    {
        const char* name;
        std::map<int, int> positions;
        int P, L, G;
        std::optional<int> rp;
        int order, W, pre, F;
        std::string line; // aligned mode's per-order line (without the peak index part)
    };
    // In every free row pre is exactly half of W (2400/1200, 64/32, 400/200, 2300/1150). In
    // aligned rows pre is rp unless the expected line carries a clamp note, as in 100 becoming 50
    // and 0 becoming 1.
    const std::vector<Row> rows = {
        // Order 4 has only a right gap, 3 both, 2 a left gap and the fundamental on its right.
        { "free, wide gaps", { { 2, 60000 }, { 3, 40000 }, { 4, 20000 } }, 80000, 2400, 100, {}, 3, 2400, 1200, 100, "" },
        { "free, first of three", { { 2, 60000 }, { 3, 40000 }, { 4, 20000 } }, 80000, 2400, 100, {}, 4, 2400, 1200, 100, "" },
        { "free, gap 150 raised to 64", { { 2, 10000 }, { 3, 9850 } }, 20000, 2400, 100, {}, 3, 64, 32, 16, "" },
        { "free, smaller right gap wins", { { 2, 10000 }, { 3, 8000 } }, 10500, 2400, 100, {}, 2, 400, 200, 100, "" },
        { "free, no guard band", { { 2, 60000 } }, 80000, 2400, 0, {}, 2, 2400, 1200, 0, "" },
        { "free, negative guard band counts as 0", { { 2, 60000 } }, 80000, 2400, -50, {}, 2, 2400, 1200, 0, "" },
        { "free, no neighbours at all", { { 1, 5000 } }, 5000, 2400, 100, {}, 1, 2300, 1150, 100, "" },
        { "aligned, wide gaps", { { 2, 60000 }, { 3, 40000 } }, 80000, 2400, 100, 100, 2, 2400, 100, 100, "" },
        { "aligned, left gap 150 clamps", { { 2, 10000 }, { 3, 9850 } }, 30000, 2400, 100, 100, 2, 2400, 50, 50,
          "  [clamped to 50smp by neighbor spacing, wanted 100]" },
        { "aligned, rp 0 becomes 1", { { 2, 10000 } }, 30000, 2400, 100, 0, 2, 2400, 1, 1,
          "  [clamped to 1smp by neighbor spacing, wanted 0]" },
        { "aligned, right gap short", { { 2, 10000 } }, 10300, 2400, 100, 100, 2, 300, 100, 75, "" },
    };
    for (const auto& row : rows)
    {
        // A 100000-sample ramp covers every position in the table plus its window.
        const auto r = cut (ramp (100000), row.P, row.positions, row.L, row.G, row.rp);
        const auto& w = r.result.windows.at (row.order);
        EXPECT_EQ (w.windowLen, row.W) << row.name;
        EXPECT_EQ (w.preSamples, row.pre) << row.name;
        EXPECT_EQ (w.fadeLen, row.F) << row.name;
        EXPECT_EQ (w.samples.size(), static_cast<size_t> (row.W)) << row.name;
        EXPECT_EQ (w.position, row.positions.at (row.order)) << row.name;
        if (row.rp)
        {
            // Aligned mode must give one line per order plus the group line. The order line is
            // found by its prefix, because the peak index in the middle is not checked.
            ASSERT_EQ (r.lines.size(), row.positions.size() + 1) << row.name;
            bool found = false;
            const std::string head = "  Order " + std::to_string (row.order) + ": extracted aligned @ sample ";
            const std::string tail = " (window " + std::to_string (row.W) + "smp)" + row.line;
            for (const auto& l : r.lines)
                if (l.rfind (head, 0) == 0)
                {
                    found = true;
                    // Guards the substr below: a line shorter than the tail would make its start
                    // position wrap around.
                    EXPECT_GE (l.size(), head.size() + tail.size()) << l;
                    EXPECT_EQ (l.substr (l.size() - tail.size()), tail) << row.name;
                }
            EXPECT_TRUE (found) << row.name;
        }
        else
            EXPECT_EQ (r.lines.size(), 1u) << row.name << ": free mode reports only the group line";
    }
}

TEST (HarmonicWindows, CutFadesMeanAndGains)
{
    // A ramp cut at [pos-pre, pos-pre+W): after the sin^2 fades and the mean removal
    // each sample is known exactly.
    const auto x = ramp (50000);
    const double gF = 0.25;
    const auto r = cut (x, 40000, { { 2, 20000 } }, 2400, 100, {}, gF, -20.0);
    const auto& w = r.result.windows.at (2);
    // start is the position minus pre, and pre is W/2 = 1200 here, so the window covers ramp
    // values 18800 to 21199.
    const int W = 2400, F = 100, start = 20000 - 1200;
    std::vector<double> expected (W);
    for (int i = 0; i < W; ++i)
    {
        double v = start + i;
        // The fade-in factor sin^2(pi*i/200) runs from 0 at i = 0 towards 1, and the fade-out
        // mirrors it over the last 100 samples.
        if (i < F)
            v *= std::pow (std::sin (M_PI * i / (2.0 * F)), 2);
        if (i >= W - F)
            v *= std::pow (std::sin (M_PI * (F - (i - (W - F))) / (2.0 * F)), 2);
        expected[i] = v;
    }
    const double mean = std::accumulate (expected.begin(), expected.end(), 0.0) / W;
    double peak = 0;
    for (int i = 0; i < W; ++i)
    {
        EXPECT_NEAR (w.samples[i], (expected[i] - mean) * gF, 1e-9) << i;
        peak = std::max (peak, std::abs (w.samples[i]));
    }
    // The sum is near zero because the mean is taken from the faded window, before the gain scales
    // it.
    EXPECT_NEAR (std::accumulate (w.samples.begin(), w.samples.end(), 0.0), 0.0, 1e-6);
    // The group gain brings the loudest windowed sample to -20 dB, that is 0.1.
    EXPECT_NEAR (r.result.groupGain * peak, std::pow (10.0, -20.0 / 20.0), 1e-12);
}

TEST (HarmonicWindows, GroupLevelOrderAndEdgeOfSignal)
{
    // Two impulses, the second 6 dB louder: the group gain puts the louder at the target
    // and keeps their ratio; writing order is by position, ties by ascending order.
    std::vector<double> x (30000, 0.0);
    x[10000] = 0.5;
    x[20000] = 1.0;
    // Orders 4 and 5 share position 100, so the tie is broken by ascending order. Orders 3 and 2
    // then follow by position.
    const auto r = cut (x, 29000, { { 3, 10000 }, { 2, 20000 }, { 5, 100 }, { 4, 100 } }, 2400, 100, {}, 2.0, -17.5);
    EXPECT_EQ (r.result.writingOrder, (std::vector<int> { 4, 5, 3, 2 }));
    const auto peakOf = [] (const dsp::Window& w) {
        double p = 0;
        for (double v : w.samples)
            p = std::max (p, std::abs (v));
        return p;
    };
    const double gH = r.result.groupGain;
    EXPECT_NEAR (peakOf (r.result.windows.at (2)) * gH, std::pow (10.0, -17.5 / 20.0), 1e-12);
    EXPECT_NEAR (peakOf (r.result.windows.at (3)) / peakOf (r.result.windows.at (2)), 0.5, 1e-3);
    // The group line prints the gain in dB with a forced sign and one decimal, and it is the last
    // line logged.
    char expectedLine[96];
    std::snprintf (expectedLine, sizeof expectedLine, "Harmonic group level: %+.1fdB (h2/h3/h4 balance unchanged)",
                   20 * std::log10 (gH));
    EXPECT_EQ (r.lines.back(), expectedLine);
    // Equal positions: the right gap is 0, so both windows are the minimum 64 samples;
    // a position before pre starts the cut at sample 0.
    EXPECT_EQ (r.result.windows.at (4).windowLen, 64);
    EXPECT_EQ (r.result.windows.at (5).windowLen, 64);

    // With no positions there are no windows, the gain stays 1.0, and the group line still
    // appears, reading +0.0dB.
    const auto none = cut (x, 29000, {}, 2400, 100, {});
    EXPECT_TRUE (none.result.windows.empty());
    EXPECT_EQ (none.result.groupGain, 1.0);
    EXPECT_EQ (none.lines, (std::vector<std::string> { "Harmonic group level: +0.0dB (h2/h3/h4 balance unchanged)" }));
}

TEST (HarmonicWindows, AlignedPeakLandsOnReferenceUnlessClamped)
{
    std::vector<double> x (60000, 0.0);
    x[20000] = 1.0;  // order 3
    x[40000] = -0.7; // order 2
    // With rp = 300, each impulse is placed 300 samples into its own window, whatever its position
    // in x.
    const auto r = cut (x, 55000, { { 2, 40000 }, { 3, 20000 } }, 2400, 100, 300);
    ASSERT_EQ (r.lines.size(), 3u);
    EXPECT_EQ (r.lines[0], "  Order 3: extracted aligned @ sample 300 (window 2400smp)");
    EXPECT_EQ (r.lines[1], "  Order 2: extracted aligned @ sample 300 (window 2400smp)");

    // Order 3 at 150 from the start of x: the window starts at 0 and the peak lands at 150.
    std::vector<double> y (60000, 0.0);
    y[150] = 1.0;
    // The position 150 is smaller than rp, so the cut starts at sample 0 and the peak stays at
    // 150. The line carries no clamp note here.
    const auto early = cut (y, 55000, { { 3, 150 } }, 2400, 100, 300);
    EXPECT_EQ (early.lines[0], "  Order 3: extracted aligned @ sample 150 (window 2400smp)");
}
