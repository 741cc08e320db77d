// The harmonic and blend jobs never write over a file they read, whoever calls them:
// the job fails before anything is written and the input keeps its bytes.
#include "dsp/Blend.h"
#include "dsp/Harmonics.h"
#include "dsp/Wav.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace
{
std::string bytesOf (const fs::path& p)
{
    std::ifstream f (p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void expectRefused (const std::function<void()>& job, const fs::path& input)
{
    const auto before = bytesOf (input);
    try
    {
        job();
        ADD_FAILURE() << "the job wrote over " << input;
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ (std::string (e.what()).rfind ("Refusing to write ", 0), 0u) << e.what();
    }
    EXPECT_EQ (bytesOf (input), before);
}
} // namespace

TEST (OwnInputs, HarmonicsAndBlendNeverReplaceWhatTheyRead)
{
    const double rate = 48000;
    const auto dir = fs::temp_directory_path() / ("tessivo-own-inputs-" + std::to_string (::getpid()));
    fs::remove_all (dir);
    fs::create_directories (dir);
    const auto sweep = testsignals::makeEss (rate, 3.0, 20.0, 20000.0, 240, 0, 48000);
    const auto ir = testsignals::makeCabinetIr (rate, 0.05);
    const auto sweepPath = dir / "sweep.wav";
    dsp::writeWav32Float (sweepPath.string(), rate, sweep);

    // A response whose name is what the fundamental kernel of base "take" is called.
    const auto response = dir / "take_fundamental_measured.wav";
    dsp::writeWav32Float (response.string(), rate, testsignals::peakNormalised (testsignals::makeCapture (sweep, ir, 300, 70.0)));
    dsp::HarmonicMeasuredParams h;
    h.sweepPath = sweepPath.string();
    h.responsePath = response.string();
    h.baseName = std::string ("take");
    expectRefused ([&] { dsp::harmonicExtractMeasured (h, {}); }, response);

    // A blend named like its primary, in the primary's folder.
    const auto primary = dir / "Close.wav";
    dsp::writeWav32Float (primary.string(), rate, ir);
    std::mt19937 rng (3);
    std::uniform_real_distribution<double> uni (-1.0, 1.0);
    std::vector<double> probe (12000);
    for (auto& v : probe)
        v = uni (rng);
    const auto probePath = dir / "probe.wav";
    dsp::writeWav32Float (probePath.string(), rate, probe);
    dsp::BlendParams b;
    b.primaryPath = b.secondaryPath = primary.string();
    b.noisePath = probePath.string();
    b.sweepPath = sweepPath.string();
    b.outputName = std::string ("Close.wav");
    expectRefused ([&] { dsp::blend (b, {}); }, primary);
    fs::remove_all (dir);
}
