// Measured harmonic extraction at more than one sample rate: the same nonlinear device
// measured at 48 kHz and at 96 kHz must give kernels at the same levels.

#include "dsp/Harmonics.h"

#include "dsp/Wav.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr double kA2 = 0.1, kA3 = 0.05; // y = x + a2 x^2 + a3 x^3

// The samples of a 32-bit float WAV as stored: the reader would rescale them to peak 1,
// which hides the levels the extraction wrote.
std::vector<double> storedFloatSamples (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    const std::string b ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());
    std::vector<double> out;
    for (size_t pos = 12; pos + 8 <= b.size();)
    {
        uint32_t size = 0;
        std::memcpy (&size, b.data() + pos + 4, 4);
        if (b.compare (pos, 4, "data") == 0)
        {
            for (size_t i = 0; i + 4 <= size && pos + 8 + i + 4 <= b.size(); i += 4)
            {
                float v;
                std::memcpy (&v, b.data() + pos + 8 + i, 4);
                out.push_back (v);
            }
            break;
        }
        pos += 8 + size + (size % 2);
    }
    return out;
}

double peakDb (const std::vector<double>& x)
{
    double p = 0.0;
    for (double v : x)
        p = std::max (p, std::abs (v));
    return 20.0 * std::log10 (p);
}

double rmsDb (const std::vector<double>& x)
{
    double s = 0.0;
    for (double v : x)
        s += v * v;
    return 10.0 * std::log10 (s / static_cast<double> (std::max<size_t> (x.size(), 1)));
}

struct Levels
{
    std::map<int, double> peakDb, rmsDb; // order -> level of its kernel relative to the fundamental kernel
};

class HarmonicsAtRates : public ::testing::Test
{
protected:
    fs::path dir;

    void SetUp() override
    {
        dir = fs::temp_directory_path()
              / ("tessivo-harmonics-" + std::to_string (::getpid()) + "-"
                 + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all (dir);
        fs::create_directories (dir);
    }
    void TearDown() override { fs::remove_all (dir); }

    // A 3 s exponential sweep (0.1 s of silence before, 1 s after) through the
    // polynomial and then a cabinet-like IR, extracted with orders 1 to 3. Order 1 is
    // cut like the harmonics, so its level against the fundamental kernel shows the
    // windows' span as much as the harmonics' do.
    Levels measure (double rate)
    {
        const double scale = rate / 48000.0;
        const std::vector<double> sweep = testsignals::makeEss (rate, 3.0, 20.0, 20000.0, static_cast<int> (240 * scale),
                                                                static_cast<int> (0.1 * rate), static_cast<int> (rate));
        std::vector<double> driven (sweep);
        for (double& v : driven)
            v = v + kA2 * v * v + kA3 * v * v * v;
        const std::vector<double> response = testsignals::makeCapture (driven, testsignals::makeCabinetIr (rate, 0.1),
                                                                       static_cast<int> (300 * scale));

        const fs::path at = dir / std::to_string (static_cast<int> (rate));
        fs::create_directories (at);
        dsp::HarmonicMeasuredParams p;
        p.sweepPath = (at / "sweep.wav").string();
        p.responsePath = (at / "response.wav").string();
        p.outputDir = at.string();
        p.orders = { 1, 2, 3 };
        // The windows are the user's to set, in samples: the same span of time at each
        // rate is what a user measuring at both would ask for.
        p.kernelLen = static_cast<int> (std::lround (2400 * scale));
        p.kernelNuke = static_cast<int> (std::lround (100 * scale));
        dsp::writeWav32Float (p.sweepPath, rate, sweep);
        dsp::writeWav32Float (p.responsePath, rate, response);

        const dsp::HarmonicMeasuredResult r = dsp::harmonicExtractMeasured (p, {});
        const std::vector<double> fundamental = storedFloatSamples (r.outputs.at ("fundamental"));
        Levels out;
        for (int order : p.orders)
        {
            const std::vector<double> kernel = storedFloatSamples (r.outputs.at ("h" + std::to_string (order)));
            out.peakDb[order] = peakDb (kernel) - peakDb (fundamental);
            out.rmsDb[order] = rmsDb (kernel) - rmsDb (fundamental);
        }
        return out;
    }
};

TEST_F (HarmonicsAtRates, KernelLevelsAgainstTheFundamentalMatchAt48And96kHz)
{
    const Levels at48 = measure (48000.0);
    const Levels at96 = measure (96000.0);
    for (int order : { 1, 2, 3 })
    {
        EXPECT_NEAR (at96.peakDb.at (order), at48.peakDb.at (order), 0.5) << "order " << order;
        EXPECT_NEAR (at96.rmsDb.at (order), at48.rmsDb.at (order), 0.5) << "order " << order;
    }
    // Both rates see the polynomial: the second and third orders lie where a sine of
    // amplitude 1 puts them against the fundamental (the group gain is common to the
    // orders, so order 1 is the reference), within the kernels' band limits.
    const double want2 = 20.0 * std::log10 ((kA2 / 2.0) / (1.0 + 0.75 * kA3));
    const double want3 = 20.0 * std::log10 ((kA3 / 4.0) / (1.0 + 0.75 * kA3));
    for (const Levels* l : { &at48, &at96 })
    {
        EXPECT_NEAR (l->peakDb.at (2) - l->peakDb.at (1), want2, 1.0);
        EXPECT_NEAR (l->peakDb.at (3) - l->peakDb.at (1), want3, 1.0);
    }
}
} // namespace
