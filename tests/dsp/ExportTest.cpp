/*
 * Checks the export helpers on synthetic IRs: resampling, minimum-phase conversion, length
 * fitting, target naming and batch loudness levelling. Magnitude is measured by evaluating the
 * DTFT sum directly at chosen frequencies, so responses at different rates and lengths compare
 * without choosing a transform size. Test IRs come from the shared cabinet signal with leading
 * silence and a fade-out, from a seeded decaying-noise room, and from a two-arrival far-mic
 * response.
 */
#include "dsp/Export.h"
#include "dsp/Signal.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// |H(f)| in dB, straight from the definition (no transform size to choose).
double magnitudeDb (const std::vector<double>& h, double rate, double f)
{
    std::complex<double> sum = 0.0;
    // Angle per sample for frequency f; each call costs one complex term per sample of h.
    const double w = -2.0 * kPi * f / rate;
    for (size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::polar (1.0, w * (double) n);
    // The 1e-300 keeps log10 finite when the sum is exactly zero.
    return 20.0 * std::log10 (std::abs (sum) + 1e-300);
}

std::vector<double> logFrequencies (double lo, double hi, int count)
{
    std::vector<double> f;
    for (int i = 0; i < count; ++i)
        f.push_back (lo * std::pow (hi / lo, (double) i / (count - 1)));
    return f;
}

// A cabinet IR as the command writes it: leading silence up to the aligned peak.
std::vector<double> alignedCabinet (double rate, int lead)
{
    std::vector<double> h ((size_t) lead, 0.0);
    auto cab = testsignals::makeCabinetIr (rate);
    // Ends with the command's 4 ms fade-out, as every written IR does.
    const auto fade = (size_t) (0.004 * rate);
    for (size_t i = 0; i < fade; ++i)
        cab[cab.size() - fade + i] *= 0.5 + 0.5 * std::cos (kPi * (double) (i + 1) / (double) fade);
    h.insert (h.end(), cab.begin(), cab.end());
    return h;
}

std::vector<double> room (double rate)
{
    // The fixed seed makes the room identical on every run.
    std::mt19937 rng (7);
    std::normal_distribution<double> g (0.0, 1.0);
    std::vector<double> h ((size_t) (0.4 * rate));
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = g (rng) * std::exp (-6.9 * (double) i / (0.4 * rate));
    // A single large sample dominates the noise as the room's peak.
    h[100] = 3.0;
    return h;
}

// Far mic: a small early arrival, the strong one 2 ms later.
std::vector<double> farMic (double rate)
{
    auto h = alignedCabinet (rate, 200);
    // 2 ms is 96 samples at 48 kHz; the output grows by that much to hold the late copy.
    const auto late = (size_t) (0.002 * rate);
    std::vector<double> out (h.size() + late, 0.0);
    for (size_t i = 0; i < h.size(); ++i)
    {
        out[i] += 0.3 * h[i];
        out[i + late] += h[i];
    }
    return out;
}
} // namespace

TEST (Export, ResampledIrKeepsMagnitudePeakAndLength)
{
    struct Case
    {
        double from, to;
    };
    const Case cases[] = { { 48000, 44100 }, { 48000, 96000 }, { 48000, 192000 }, { 96000, 44100 },
                           { 44100, 48000 }, { 44100, 88200 }, { 192000, 48000 }, { 48000, 176400 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string ((int) c.from) + " -> " + std::to_string ((int) c.to));
        // Keeps the lead at the same time at every rate: 576 at 48 kHz, 529 at 44.1 kHz (529.2
        // rounded).
        const int lead = (int) std::lround (576 * c.from / 48000);
        const auto h = alignedCabinet (c.from, lead);
        const auto r = dsp::resampleIr (h, c.from, c.to);
        EXPECT_EQ (r.size(), (size_t) std::llround ((double) h.size() * c.to / c.from));
        EXPECT_EQ (dsp::peakIndex (r), std::llround (dsp::peakIndex (h) * c.to / c.from));
        // Compared only up to 45% of the lower rate, below both Nyquist limits: 19845 Hz for 48k
        // to 44.1k.
        const double top = 0.45 * std::min (c.from, c.to);
        double worst = 0.0, at = 0;
        for (double f : logFrequencies (20.0, top, 300))
            if (std::abs (magnitudeDb (r, c.to, f) - magnitudeDb (h, c.from, f)) > worst)
            {
                worst = std::abs (magnitudeDb (r, c.to, f) - magnitudeDb (h, c.from, f));
                at = f;
            }
        EXPECT_LT (worst, 0.05) << "at " << at << " Hz";
    }
    const std::vector<double> same = alignedCabinet (48000, 10);
    // Equal rates must return the input unchanged, sample for sample.
    EXPECT_EQ (dsp::resampleIr (same, 48000, 48000), same);
}

TEST (Export, MinimumPhaseKeepsMagnitudeAndGathersEnergyEarly)
{
    struct Case
    {
        const char* name;
        std::vector<double> h;
        double rate;
    };
    const Case cases[] = {
        { "aligned cabinet 48k", alignedCabinet (48000, 576), 48000 },
        { "cabinet, peak near 0, 96k", alignedCabinet (96000, 2), 96000 },
        { "room", room (44100), 44100 },
        { "far mic", farMic (48000), 48000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto m = dsp::minimumPhaseIr (c.h);
        ASSERT_EQ (m.size(), c.h.size());
        double worst = 0.0;
        double top = -1e9;
        const auto freqs = logFrequencies (40.0, 0.45 * c.rate, 200);
        for (double f : freqs)
            top = std::max (top, magnitudeDb (c.h, c.rate, f));
        for (double f : freqs)
        {
            const double a = magnitudeDb (c.h, c.rate, f);
            // Only frequencies within 60 dB of the loudest are compared, so deep notches cannot
            // dominate the error.
            if (a > top - 60.0)
                worst = std::max (worst, std::abs (magnitudeDb (m, c.rate, f) - a));
        }
        EXPECT_LT (worst, 0.05);
        double eh = 0, em = 0, total = 0;
        for (double v : c.h)
            total += v * v;
        size_t below = 0;
        for (size_t i = 0; i < c.h.size(); ++i)
        {
            eh += c.h[i] * c.h[i];
            em += m[i] * m[i];
            // At every index, the running energy of the minimum-phase IR must not trail the
            // original's by more than a millionth of the total.
            if (em < eh - 1e-6 * total)
                ++below;
        }
        EXPECT_EQ (below, 0u) << "partial energy fell below the original's";
        // The peak may not come later than the original's.
        EXPECT_LT (dsp::peakIndex (m), dsp::peakIndex (c.h) + 1);
    }
}

TEST (Export, FitLengthCutsWithAFadeOrPads)
{
    struct Case
    {
        size_t size;
        int n;
        double rate;
    };
    // Covers cutting, padding, equal length, n = 16 where the fade shrinks to n/4 = 4, and n = 0,
    // which returns the input as it is.
    const Case cases[] = { { 4621, 1024, 48000 }, { 4621, 4096, 48000 }, { 9242, 2048, 96000 },
                           { 1000, 4096, 44100 }, { 2048, 2048, 48000 }, { 300, 16, 48000 }, { 500, 0, 48000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.size) + " -> " + std::to_string (c.n));
        std::vector<double> h (c.size);
        for (size_t i = 0; i < c.size; ++i)
            h[i] = 0.5 + 0.4 * std::sin ((double) i);
        const auto out = dsp::fitLength (h, c.n, c.rate);
        if (c.n <= 0)
        {
            EXPECT_EQ (out, h);
            continue;
        }
        ASSERT_EQ (out.size(), (size_t) c.n);
        // Fade is 2 ms capped at a quarter of n: 96 samples at 48 kHz and 4 when n is 16.
        const size_t fade = std::min<size_t> ((size_t) std::llround (0.002 * c.rate), (size_t) c.n / 4);
        // Cutting 4621 to 1024 at 48 kHz leaves 928 untouched samples; padding keeps the whole
        // input.
        const size_t keep = c.size > (size_t) c.n ? (size_t) c.n - fade : std::min (c.size, (size_t) c.n);
        for (size_t i = 0; i < keep; ++i)
            ASSERT_EQ (out[i], h[i]) << i;
        if (c.size > (size_t) c.n)
        {
            EXPECT_EQ (out.back(), 0.0);
            for (size_t i = keep; i + 1 < out.size(); ++i)
                EXPECT_LE (std::abs (out[i + 1]) / h[i + 1], std::abs (out[i]) / h[i] + 1e-12) << "fade rises at " << i;
        }
        for (size_t i = c.size; i < out.size(); ++i)
            ASSERT_EQ (out[i], 0.0);
    }
}

TEST (Export, TargetsNameEveryRateAndPhase)
{
    // The naming functions give the stem; the expected paths show a rate suffix only when rates
    // beyond the source rate are requested, with duplicates and the source rate dropped. Both
    // phases add a "(min phase)" twin, and the sr flag uses the function's name without an "- IR"
    // suffix.
    auto at = [] (double r) { return "out/Cab1 - IR.wav"; };
    auto atSr = [] (double r) { return "out/Cab1 " + std::to_string ((int) r) + ".WAV"; };
    struct Case
    {
        std::vector<double> rates;
        dsp::ExportPhase phase;
        bool sr;
        std::vector<std::string> paths;
    };
    using P = dsp::ExportPhase;
    const Case cases[] = {
        { {}, P::Original, false, { "out/Cab1 - IR.wav" } },
        { {}, P::Minimum, false, { "out/Cab1 - IR.wav" } },
        { {}, P::Both, false, { "out/Cab1 - IR.wav", "out/Cab1 - IR (min phase).wav" } },
        { { 48000 }, P::Original, false, { "out/Cab1 - IR.wav" } },
        { { 44100, 96000, 44100 }, P::Original, false,
          { "out/Cab1 - IR 48000.wav", "out/Cab1 - IR 44100.wav", "out/Cab1 - IR 96000.wav" } },
        { { 96000 }, P::Both, false,
          { "out/Cab1 - IR 48000.wav", "out/Cab1 - IR 48000 (min phase).wav", "out/Cab1 - IR 96000.wav",
            "out/Cab1 - IR 96000 (min phase).wav" } },
        { { 96000 }, P::Original, true, { "out/Cab1 48000.WAV", "out/Cab1 96000.WAV" } },
    };
    for (const auto& c : cases)
    {
        dsp::ExportSettings s;
        s.rates = c.rates;
        s.phase = c.phase;
        std::vector<std::string> got;
        // The conditional turns the lambda into std::function so that both branches share one
        // type.
        for (const auto& t : dsp::exportTargets (s, 48000, c.sr ? std::function<std::string (double)> (atSr) : at, c.sr))
            got.push_back (t.path);
        EXPECT_EQ (got, c.paths);
    }
}

TEST (Export, LoudnessLevelsABatchAlikeUnderThePeakLimit)
{
    constexpr double rate = 48000;
    // Three IRs that differ in level, tone and length.
    auto bright = alignedCabinet (rate, 576);
    for (size_t i = 577; i < bright.size(); ++i)
        bright[i] *= 0.3;
    auto dark = alignedCabinet (rate, 576);
    {
        double y = 0;
        for (auto& v : dark)
            v = y = y + 0.05 * (v - y);
    }
    auto quiet = room (rate);
    for (auto& v : quiet)
        v *= 0.01;
    const std::vector<std::vector<double>> irs = { bright, dark, quiet };

    struct Case
    {
        double targetLufs;
        bool expectReduction;
    };
    for (const Case c : { Case { -30.0, false }, Case { -20.0, false }, Case { 0.0, true } })
    {
        SCOPED_TRACE (c.targetLufs);
        dsp::ExportSettings s;
        s.level = dsp::ExportLevel::Loudness;
        s.loudnessLufs = c.targetLufs;
        s.rates = { 96000 };
        std::vector<std::vector<dsp::ExportFile>> files;
        for (const auto& h : irs)
            files.push_back (dsp::renderExport (h, rate, s, dsp::exportTargets (s, rate, [] (double) { return "x.wav"; }, false),
                                                -1.0, {}));
        std::vector<std::vector<dsp::ExportFile>*> jobs;
        for (auto& f : files)
            jobs.push_back (&f);
        // Levels every file of every job together and returns the dB by which the target was
        // lowered to keep the loudest peak under -1 dB.
        const double reduction = dsp::levelForLoudness (jobs, -1.0);
        EXPECT_EQ (reduction > 0.0, c.expectReduction);
        double lo = 1e9, hi = -1e9, loudestPeak = -1e9;
        for (const auto& job : files)
            for (const auto& f : job)
            {
                const double lufs = dsp::referenceLoudnessLufs (f.samples, f.target.rate);
                lo = std::min (lo, lufs);
                hi = std::max (hi, lufs);
                loudestPeak = std::max (loudestPeak, 20 * std::log10 (dsp::peakMagnitude (f.samples)));
                bool recorded = false;
                for (const auto& kv : f.provenance.extra)
                    recorded = recorded || (kv.first == "batch_reduction_db" && std::abs (std::stod (kv.second) - reduction) < 0.006);
                EXPECT_TRUE (recorded);
            }
        // After levelling, all files lie within 0.1 LU of one another, whatever their rate.
        EXPECT_LT (hi - lo, 0.1);
        EXPECT_LE (loudestPeak, -1.0 + 1e-9);
        if (c.expectReduction)
        {
            EXPECT_NEAR (loudestPeak, -1.0, 1e-9);
            // When peaks limit the batch, loudness lands at the target minus the reduction.
            EXPECT_NEAR (hi, c.targetLufs - reduction, 0.1);
        }
        else
        {
            EXPECT_NEAR (hi, c.targetLufs, 0.1);
        }
    }
}

TEST (Export, LoudnessFollowsGainExactly)
{
    const auto h = alignedCabinet (44100, 100);
    auto louder = h;
    for (auto& v : louder)
        v *= 2.0;
    // Doubling the gain adds 20 log10 2, which is 6.0206 dB.
    EXPECT_NEAR (dsp::referenceLoudnessLufs (louder, 44100) - dsp::referenceLoudnessLufs (h, 44100), 6.0206, 0.01);
    // Silence has no finite loudness.
    EXPECT_FALSE (std::isfinite (dsp::referenceLoudnessLufs (std::vector<double> (1000, 0.0), 44100)));
}
