// The response chart: its arithmetic (spectrum scale, smoothing, log axis, peak-keeping
// reduction to pixel columns, ticks) and the component drawn headless.

#include "app/LookAndFeel.h"
#include "views/PlotMath.h"
#include "views/ResponseView.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (PlotMath, SpectrumOfAnImpulseIsFlatAtItsLevel)
{
    // An impulse of height a has a flat spectrum at 20·log10(a) dB: 0 for 1.0, about −6.02 for 0.5
    // and −40 for 0.01.
    for (const double a : { 1.0, 0.5, 0.01 })
    {
        std::vector<double> x (1000, 0.0);
        x[0] = a;
        double binHz = 0.0;
        const auto p = plot::powerSpectrum (x, 48000.0, 4096, binHz);
        // A 4096-point transform gives 4096/2 + 1 = 2049 bins, each 48000/4096 = 11.71875 Hz wide.
        ASSERT_EQ (p.size(), 2049u);
        EXPECT_DOUBLE_EQ (binHz, 48000.0 / 4096);
        for (double db : plot::powerToDb (p))
            EXPECT_NEAR (db, 20.0 * std::log10 (a), 1e-9);
    }
    double binHz = 0.0;
    // 5000 zero samples yield 4097 bins, which is 8192/2 + 1, so an input longer than the asked
    // size enlarges the transform.
    EXPECT_EQ (plot::powerSpectrum (std::vector<double> (5000, 0.0), 48000.0, 4096, binHz).size(), 4097u);
}

TEST (PlotMath, SmoothingAveragesPowerOverTheFractionOfAnOctave)
{
    for (const double fraction : { 3.0, 6.0, 12.0 })
    {
        std::vector<double> power (4097, 1.0);
        // Flat stays flat.
        for (double v : plot::smoothPower (power, 10.0, fraction))
            EXPECT_NEAR (v, 1.0, 1e-12) << fraction;
        // A lone spike is spread over the bins within +-1/(2 fraction) octave of it.
        std::fill (power.begin(), power.end(), 0.0);
        power[1000] = 1.0;
        const auto s = plot::smoothPower (power, 10.0, fraction);
        // For fraction 3, half = 2^(1/6) ≈ 1.1225, so bins 891 to 1122 share the spike and s[1000]
        // is 1/232.
        const double half = std::pow (2.0, 0.5 / fraction);
        const auto lo = (long) std::ceil (1000 / half), hi = (long) std::floor (1000 * half);
        EXPECT_NEAR (s[1000], 1.0 / (double) (hi - lo + 1), 1e-12) << fraction;
        // Index 1000·half² + 2 lies a full 1/fraction octave above the spike plus two bins,
        // outside the window, so it stays zero.
        EXPECT_EQ (s[(size_t) (1000 * half * half) + 2], 0.0) << fraction;
    }
    const std::vector<double> raw { 1.0, 5.0, 2.0 };
    // A fraction of 0 returns the input unchanged.
    EXPECT_EQ (plot::smoothPower (raw, 10.0, 0.0), raw);
}

TEST (PlotMath, LogAxisMapsBothWays)
{
    for (const double width : { 100.0, 1137.0 })
    {
        EXPECT_NEAR (plot::frequencyToX (20.0, 20.0, 20000.0, width), 0.0, 1e-9);
        EXPECT_NEAR (plot::frequencyToX (20000.0, 20.0, 20000.0, width), width, 1e-9);
        // The geometric mean of the two ends, √(20·20000) ≈ 632.5 Hz, lands at mid-width.
        EXPECT_NEAR (plot::frequencyToX (std::sqrt (20.0 * 20000.0), 20.0, 20000.0, width), width / 2, 1e-9);
        for (const double f : { 31.0, 1000.0, 17000.0 })
            EXPECT_NEAR (plot::xToFrequency (plot::frequencyToX (f, 20.0, 24000.0, width), 20.0, 24000.0, width), f, 1e-6);
    }
}

TEST (PlotMath, ColumnsKeepPeaksAndFillTheLowEnd)
{
    const double binHz = 48000.0 / 16384;
    std::vector<double> db (8193, -40.0);
    // binHz is 48000/16384 ≈ 2.93 Hz, so the 5 kHz spike sits in bin 1707.
    const size_t spike = (size_t) std::lround (5000.0 / binHz);
    db[spike] = 0.0;
    for (const int columns : { 50, 300, 1000 })
    {
        const auto c = plot::logFrequencyColumns (db, binHz, 20.0, 24000.0, columns);
        ASSERT_EQ ((int) c.size(), columns);
        const int at = (int) std::floor (plot::frequencyToX (spike * binHz, 20.0, 24000.0, columns));
        EXPECT_EQ (c[(size_t) at], 0.0) << columns;
        // Columns narrower than a bin read the neighbouring bins, not nothing.
        EXPECT_EQ (c[0], -40.0) << columns;
        EXPECT_EQ (*std::max_element (c.begin(), c.end()), 0.0);
    }
}

TEST (PlotMath, MinMaxDecimationKeepsALoneSample)
{
    std::vector<double> x (48000, 0.0);
    x[12345] = -0.9;
    x[40000] = 0.7;
    for (const int columns : { 7, 640, 1200 })
    {
        // The 60000-sample span is longer than the 48000 samples, so columns past the end hold
        // silence. Sample 12345 falls in column 12345·columns/60000, for example column 131 with
        // 640 columns.
        const auto m = plot::decimateMinMax (x, 60000, columns);
        ASSERT_EQ ((int) m.size(), columns);
        double lo = 0.0, hi = 0.0;
        for (const auto& c : m)
        {
            lo = std::min (lo, c.min);
            hi = std::max (hi, c.max);
        }
        EXPECT_EQ (lo, -0.9) << columns;
        EXPECT_EQ (hi, 0.7) << columns;
        EXPECT_EQ (m[(size_t) (12345LL * columns / 60000)].min, -0.9) << columns;
        EXPECT_EQ (m.back().max, 0.0); // past the samples: silence
    }
}

TEST (PlotMath, TicksStepOneTwoFive)
{
    struct Case
    {
        double lo, hi;
        int maxTicks;
        double step;
    };
    // −65..5 in at most 8 ticks steps by 10, 0..96.3 in 9 steps by 20, and −1..1 in 8 steps by
    // 0.5. Each step is 1, 2 or 5 times a power of ten.
    for (const Case c : { Case { -65.0, 5.0, 8, 10.0 }, Case { 0.0, 96.3, 9, 20.0 }, Case { -1.0, 1.0, 8, 0.5 } })
    {
        const auto t = plot::linearTicks (c.lo, c.hi, c.maxTicks);
        ASSERT_GE (t.size(), 2u);
        EXPECT_LE ((int) t.size(), c.maxTicks);
        EXPECT_GE (t.front(), c.lo - 1e-9);
        EXPECT_LE (t.back(), c.hi + 1e-9);
        EXPECT_NEAR (t[1] - t[0], c.step, 1e-9) << c.lo << " " << c.hi;
    }
    // Frequency ticks run 1, 2, 5 per decade and stay inside 20 Hz to 24 kHz.
    EXPECT_EQ (plot::frequencyTicks (20.0, 24000.0),
               (std::vector<double> { 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 }));
}

namespace
{
int pixelsNear (const juce::Image& image, juce::Colour colour)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // A pixel counts when its three channel differences sum to under 30; alpha is ignored.
            if (std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen())
                    + std::abs (p.getBlue() - colour.getBlue()) < 30)
                ++n;
        }
    return n;
}

std::vector<view::Trace> someTraces()
{
    std::vector<view::Trace> traces;
    for (int i = 0; i < 3; ++i)
    {
        std::vector<double> ir (4096, 0.0);
        ir[100] = 0.9;
        // Each IR is a 0.9 spike at sample 100 followed by a decaying sine whose time constant
        // grows with i: 60, 100 and 140 samples.
        for (int k = 1; k < 1000; ++k)
            ir[(size_t) (100 + k)] = 0.5 * std::exp (-k / (60.0 + 40 * i)) * std::sin (0.3 * k);
        traces.push_back (view::makeTrace ("Cab " + juce::String (i + 1), ir, 48000.0));
    }
    return traces;
}
} // namespace

TEST (ResponseView, DrawsEveryChartWithTheHighlightOnTop)
{
    view::ResponseView v;
    v.setSize (700, 320);
    // The second argument makes trace index 1 the highlighted one.
    v.setTraces (someTraces(), 1);
    EXPECT_EQ (v.getOptions().highlighted, 1);
    for (const auto* chart : { "Magnitude", "IR", "IR envelope (dB)" })
    {
        auto* box = dynamic_cast<juce::ComboBox*> (v.findChildWithID ("chartKind"));
        ASSERT_NE (box, nullptr);
        // Synchronous notification switches the chart before the snapshot is taken.
        box->setText (chart, juce::sendNotificationSync);
        const auto image = v.createComponentSnapshot (v.getLocalBounds());
        // The highlighted trace is drawn in the accent colour, inside the plot.
        EXPECT_GT (pixelsNear (image.getClippedImage (v.getPlotArea()), Palette::accent), 100) << chart;
    }
    // Choosing another result moves the highlight.
    auto* select = dynamic_cast<juce::ComboBox*> (v.findChildWithID ("traceSelect"));
    ASSERT_NE (select, nullptr);
    EXPECT_EQ (select->getNumItems(), 3);
    // Item IDs start at 1, so ID 3 selects the third trace, index 2.
    select->setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (v.getOptions().highlighted, 2);
}

TEST (ResponseView, PictureHasTheAskedSizeAndDecodes)
{
    const auto png = view::chartPng (someTraces(), {}, 1200, 800);
    const auto image = juce::ImageFileFormat::loadFrom (png.getData(), png.getSize());
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1200);
    EXPECT_EQ (image.getHeight(), 800);
    // More than 500 pixels near the accent colour must survive PNG encoding and decoding.
    EXPECT_GT (pixelsNear (image, Palette::accent), 500);
}
