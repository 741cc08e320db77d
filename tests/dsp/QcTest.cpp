// Quality figures: clipping judged on the stored samples, the IR's noise from its
// tail, harmonic levels of a known nonlinearity, and the figures a job reports.

#include "dsp/Deconvolve.h"
#include "dsp/Qc.h"
#include "dsp/Wav.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Sample rate used for every file and signal in these tests.
constexpr double kRate = 48000.0;

// A folder per process and test. The default member initializer sets dir before the constructor
// body clears and recreates it, and the folder is removed on destruction.
struct ScratchFolder
{
    fs::path dir = fs::temp_directory_path()
                   / ("tessivo-qc-" + std::to_string (::getpid()) + "-"
                      + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ScratchFolder()
    {
        fs::remove_all (dir);
        fs::create_directories (dir);
    }
    ~ScratchFolder() { fs::remove_all (dir); }
    std::string path (const std::string& name) const { return (dir / name).string(); }
};
} // namespace

TEST (Qc, ClippingIsCountedOnTheStoredSamplesNotTheScaledOnes)
{
    ScratchFolder scratch;
    struct Case
    {
        const char* what;
        bool pcm24;
        double scale;
        long long clipped;
    };
    // Three samples at or above -0.1 dBFS (0.98855), two just below.
    const double loud[] = { 0.999, -0.995, 0.9887, 0.988, -0.95 };
    // Halving the signal before writing moves every loud sample below the threshold, so the count
    // must fall to zero for both formats.
    for (const Case c : { Case { "float", false, 1.0, 3 }, Case { "24-bit", true, 1.0, 3 },
                          Case { "float, 6 dB down", false, 0.5, 0 }, Case { "24-bit, 6 dB down", true, 0.5, 0 } })
    {
        std::vector<double> x (4800);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.5 * std::sin (0.05 * (double) i);
        for (size_t k = 0; k < std::size (loud); ++k)
            x[1000 + 100 * k] = loud[k];
        for (auto& v : x)
            v *= c.scale;
        const auto file = scratch.path ("take.wav");
        c.pcm24 ? dsp::writeWav24 (file, kRate, x) : dsp::writeWav32Float (file, kRate, x);
        const auto wav = dsp::loadWav (file);
        const auto level = dsp::captureLevel (wav.samples, wav.sourcePeak);
        EXPECT_EQ (level.clippedSamples, c.clipped) << c.what;
        // The peak is the largest planted magnitude times the scale: 0.999 gives about -0.009
        // dBFS, and 0.4995 gives about -6.03 dBFS.
        EXPECT_NEAR (level.peakDbfs, 20.0 * std::log10 (0.999 * c.scale), 0.01) << c.what;
    }
}

TEST (Qc, TailNoiseReadsTheNoiseUnderTheDecayAndSkipsPadding)
{
    struct Case
    {
        double noiseRms;
        int padding;
    };
    for (const Case c : { Case { 1e-2, 0 }, Case { 1e-4, 0 }, Case { 1e-3, 20000 } })
    {
        std::mt19937 rng (7);
        std::normal_distribution<double> gauss (0.0, c.noiseRms);
        std::vector<double> ir (16384);
        for (auto& v : ir)
            v = gauss (rng);
        // The impulse overwrites the noise, so the peak is exactly 1.0.
        ir[100] = 1.0;
        // A decay that is over long before the last quarter.
        for (int i = 1; i < 2000; ++i)
            ir[100 + (size_t) i] += 0.5 * std::exp (-i / 200.0);
        // Trailing zeros are appended to check that the floor is still read from the noise and not
        // from the silence.
        ir.resize (ir.size() + (size_t) c.padding, 0.0);
        const auto noise = dsp::tailNoise (ir, 192);
        EXPECT_NEAR (noise.floorDb, 20.0 * std::log10 (c.noiseRms), 0.5) << c.noiseRms;
        // Because the peak is exactly 1.0 (0 dB), the peak-to-noise ratio is the floor negated.
        EXPECT_DOUBLE_EQ (noise.peakToNoiseDb, -noise.floorDb);
    }
    // An all-zero IR reports a floor of -300 dB rather than minus infinity.
    EXPECT_EQ (dsp::tailNoise (std::vector<double> (512, 0.0), 0).floorDb, -300.0);
}

class QcJob : public ::testing::Test
{
protected:
    ScratchFolder scratch;

    // An exponential sweep through y = x + a x^2 + b x^3, then a short delay.
    dsp::DeconvolveResult runThroughNonlinearity (double a, double b, double noiseDb, int irLength = 0)
    {
        const auto sweep = testsignals::makeEss (kRate, 3.0, 20.0, 20000.0, 240, 0, 9600);
        std::vector<double> y (sweep.size());
        for (size_t i = 0; i < sweep.size(); ++i)
        {
            const double x = sweep[i];
            // The 0.5 keeps the output within full scale: at |x| = 1 the largest coefficients
            // here, a = 0.4, give 0.5 × 1.4 = 0.7.
            y[i] = 0.5 * (x + a * x * x + b * x * x * x);
        }
        const auto response = testsignals::makeCapture (y, { 1.0 }, 200, noiseDb, 5, 9600);
        dsp::writeWav32Float (scratch.path ("sweep.wav"), kRate, sweep);
        dsp::writeWav32Float (scratch.path ("take.wav"), kRate, response);
        dsp::DeconvolveParams p;
        p.sweepPath = scratch.path ("sweep.wav");
        p.responsePath = scratch.path ("take.wav");
        p.irLength = irLength;
        // The IR is written at -1 dBFS; the noise-floor test below relies on this level.
        p.levelDb = -1.0;
        return dsp::deconvolve (p, {});
    }
};

TEST_F (QcJob, HarmonicLevelsOfAKnownNonlinearity)
{
    struct Case
    {
        double a, b;
    };
    for (const Case c : { Case { 0.1, 0.05 }, Case { 0.02, 0.2 }, Case { 0.3, 0.0 } })
    {
        const auto r = runThroughNonlinearity (c.a, c.b, 90.0);
        // A unit sine gives a/2 at twice and b/4 at three times its frequency, and
        // 1 + 3b/4 at its own.
        const double fundamental = 1.0 + 0.75 * c.b;
        ASSERT_EQ (r.qc.harmonicsDb.size(), 2u);
        // For a = 0.1 and b = 0.05, the fundamental is 1.0375, H2 is 0.05 / 1.0375 (about -26.3
        // dB) and H3 is 0.0125 / 1.0375 (about -38.4 dB). The 0.5 gain cancels in each ratio.
        EXPECT_NEAR (r.qc.harmonicsDb.at (2), 20.0 * std::log10 (c.a / 2.0 / fundamental), 1.0) << c.a << " " << c.b;
        if (c.b > 0.0)
            EXPECT_NEAR (r.qc.harmonicsDb.at (3), 20.0 * std::log10 (c.b / 4.0 / fundamental), 1.0) << c.a << " " << c.b;
        else
            EXPECT_LT (r.qc.harmonicsDb.at (3), -60.0);
        EXPECT_EQ (r.qc.sweepKind, "ess");
        EXPECT_EQ (r.qc.irLength, r.irLength);
        ASSERT_TRUE (r.qc.sweepStartHz && r.qc.sweepEndHz);
        EXPECT_NEAR (*r.qc.sweepStartHz, 20.0, 2.0);
    }
}

TEST_F (QcJob, NoiseFloorFollowsTheNoiseOfTheTakeAndLoudDistortionIsFlagged)
{
    // 20 dB more noise in the take, 20 dB less between the IR's peak and its floor.
    const auto quiet = runThroughNonlinearity (0.0, 0.0, 40.0, 8192);
    const auto noisy = runThroughNonlinearity (0.0, 0.0, 20.0, 8192);
    EXPECT_NEAR (noisy.qc.noiseFloorDbfs - quiet.qc.noiseFloorDbfs, 20.0, 2.0);
    EXPECT_NEAR (noisy.qc.peakToNoiseDb - quiet.qc.peakToNoiseDb, -20.0, 2.0);
    // The take was delayed by the 200 passed to makeCapture.
    EXPECT_NEAR (quiet.qc.latencySamples, 200, 2);
    // Written at -1 dBFS: the floor lies the peak-to-noise ratio below it (within the
    // mean the job removes).
    EXPECT_NEAR (quiet.qc.noiseFloorDbfs, -1.0 - quiet.qc.peakToNoiseDb, 0.2);
    EXPECT_TRUE (quiet.qc.warnings.empty());

    // a = 0.4 puts H2 at 0.2 of the fundamental, about -14 dB, which must raise a warning naming
    // harmonic 2.
    const auto distorted = runThroughNonlinearity (0.4, 0.0, 80.0);
    ASSERT_FALSE (distorted.qc.warnings.empty());
    EXPECT_NE (distorted.qc.warnings.back().find ("harmonic 2"), std::string::npos);
}

TEST (Qc, LineNamesEveryFigureAndItsChecks)
{
    dsp::QcReport qc;
    qc.responsePeakDbfs = -3.14;
    qc.clippedSamples = 2;
    qc.noiseFloorDbfs = -95.2;
    qc.peakToNoiseDb = 94.2;
    qc.harmonicsDb = { { 2, -26.0 }, { 3, -38.04 } };
    qc.irLength = 4096;
    qc.reconvErrorDb = -35.5;
    qc.alignmentErrorDb = -300.0;
    qc.latencySamples = 243;
    qc.sweepKind = "ess";
    qc.sweepStartHz = 20.0;
    qc.sweepEndHz = 19998.2;
    qc.warnings = dsp::qcWarnings (qc);
    ASSERT_EQ (qc.warnings.size(), 1u);
    // Figures are rounded for display: -3.14 shows as -3.1, -38.04 as -38.0 and 19998.2 as 19998.
    // The only check listed is for the two clipped samples.
    EXPECT_EQ (dsp::qcLine (qc), "QC: peak -3.1 dBFS, 2 clipped, floor -95.2 dBFS (PNR 94.2 dB), H2 -26.0 dB, H3 -38.0 dB, "
                                 "4096 smp, reconv -35.5 dB, align -300 dB, latency 243 smp, ESS 20-19998 Hz; check: "
                                 "2 samples of the response at or above -0.1 dBFS: the recording may have clipped");
    // Without a capture there is no clipping warning, and the line drops the peak and clipped
    // figures, so it starts at the floor.
    qc.hasCapture = false;
    qc.warnings = dsp::qcWarnings (qc);
    EXPECT_TRUE (qc.warnings.empty());
    EXPECT_EQ (dsp::qcLine (qc).rfind ("QC: floor -95.2 dBFS", 0), 0u);
}

TEST (Qc, OrdersAreReadAtTheirPreDelaysAndAnOrderOfNoiseShowsAsSuch)
{
    // A raw deconvolution of a 3 s sweep from 20 Hz to 20 kHz: the fundamental at P,
    // order 2 at a tenth of it, order 3 absent, noise everywhere.
    const double active = 3.0 * kRate;
    const long long P = 200000;
    // An exponential sweep over a ratio of 1000 places order k ln(k) × perOrder samples before the
    // fundamental. Here perOrder is 144000 / 6.908, about 20846, so order 2 sits about 14449
    // samples earlier and order 3 about 22902 samples earlier.
    const double perOrder = active / std::log (1000.0);
    std::mt19937 rng (3);
    std::normal_distribution<double> gauss (0.0, 1e-4);
    std::vector<double> raw (300000);
    for (auto& v : raw)
        v = gauss (rng);
    raw[(size_t) P] += 1.0;
    raw[(size_t) (P - std::llround (std::log (2.0) * perOrder))] += 0.1;
    const auto levels = dsp::harmonicLevels (raw, P, kRate, active, 20.0, 20000.0, { 2, 3 });
    ASSERT_EQ (levels.size(), 2u);
    EXPECT_NEAR (levels.at (2).relativeDb, -20.0, 0.1);
    EXPECT_GT (levels.at (2).aboveNoiseDb, 20.0);
    EXPECT_LT (levels.at (3).relativeDb, -40.0);
    // Order 3 is only noise, so its level above the noise stays under the library's noise-only
    // threshold.
    EXPECT_LT (levels.at (3).aboveNoiseDb, dsp::kOrderNoiseOnlyDb);
    // An order whose window would start before the deconvolution is left out.
    EXPECT_EQ (dsp::harmonicLevels (raw, 10000, kRate, active, 20.0, 20000.0, { 2 }).count (2), 0u);
}
