/*
 * Tests the blend step, which combines two IRs through a probe signal and a sweep into one new IR.
 * It checks two things: the rule that builds the output file name, and a full run where an IR
 * blended with itself must keep its tone. The name rule is driven by a table. The full run writes
 * an IR, a random probe and a linear sweep as 32-bit float WAVs into a temp directory for this
 * process. It then calls `blend` twice, once collecting the progress lines and once with a null
 * callback and another output name, and compares the two written files.
 */
#include "dsp/Blend.h"

#include "dsp/Wav.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

// The rows pin the rule. A missing name becomes Blend.wav, and a name that already ends in .wav in
// any letter case is kept as it is. Anything else gets .wav appended, so take.wav.bak becomes
// take.wav.bak.wav.
TEST (BlendFileName, ExtensionRuleTable)
{
    struct Row
    {
        std::optional<std::string> given;
        const char* expected;
    };
    const Row rows[] = {
        { std::nullopt, "Blend.wav" },
        { std::string ("MyBlend"), "MyBlend.wav" },
        { std::string ("My.WAV"), "My.WAV" },         // any letter case counts as the extension
        { std::string ("Room.Wav"), "Room.Wav" },
        { std::string (""), ".wav" },                 // given but empty
        { std::string (".wav"), ".wav" },             // exactly four characters
        { std::string ("wav"), "wav.wav" },           // too short to carry the extension
        { std::string ("take.wav.bak"), "take.wav.bak.wav" },
        { std::string ("Close and Room_Blend.wav"), "Close and Room_Blend.wav" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (dsp::blendFileName (row.given), row.expected) << row.given.value_or ("(absent)");
}

// A linear sweep takes the spectral-division core; the tone of an IR blended
// with itself survives, and an empty callback changes nothing but the lines.
TEST (Blend, LinearSweepAndSilentCallback)
{
    constexpr double rate = 48000.0;
    // The process id in the directory name keeps separate runs of the test binary from sharing
    // files; `remove_all` at the end deletes it.
    const auto dir = std::filesystem::temp_directory_path() / ("tessivo-blend-dsp-" + std::to_string (::getpid()));
    std::filesystem::create_directories (dir);
    const auto ir = testsignals::withSilence (testsignals::makeCabinetIr (rate, 0.05), 40, 0);
    // A fixed seed makes the probe, and so the blend, the same on every run; the second call
    // relies on this to compare samples exactly.
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> uni (-1.0, 1.0);
    std::vector<double> probe (12000);
    for (double& v : probe)
        v = uni (rng);
    dsp::BlendParams params;
    // Primary and secondary are the same file, so the blend should give back the IR's own band
    // levels.
    params.primaryPath = params.secondaryPath = (dir / "ir.wav").string();
    params.noisePath = (dir / "probe.wav").string();
    params.sweepPath = (dir / "sweep.wav").string();
    params.bitDepth = "32-bit";
    dsp::writeWav32Float (params.primaryPath, rate, ir);
    dsp::writeWav32Float (params.noisePath, rate, probe);
    dsp::writeWav32Float (params.sweepPath, rate, testsignals::makeLinearSweep (rate, 1.5, 20.0, 20000.0, 240, 0, 12000));

    std::vector<std::string> lines;
    const auto r = dsp::blend (params, [&] (const std::string& line) { lines.push_back (line); });
    EXPECT_EQ (r.sweepType, "linear");
    EXPECT_EQ (r.irLength, 4096);
    EXPECT_EQ (r.outputPath, (dir / "Blend.wav").string());
    EXPECT_NE (std::find (lines.begin(), lines.end(),
                          "Deconvolving synthesized response (LINEAR) -- same pipeline as a real capture..."),
               lines.end());
    const auto written = dsp::loadWav (r.outputPath).samples;
    EXPECT_LT (testsignals::maxBandDeviationDb (written, ir, rate), 0.1);

    params.outputName = "quiet";
    const auto quiet = dsp::blend (params, nullptr);
    // Only the callback and output name differ, so the second run must write identical samples and
    // report the same gain.
    EXPECT_EQ (dsp::loadWav (quiet.outputPath).samples, written);
    EXPECT_EQ (quiet.gain, r.gain);
    std::filesystem::remove_all (dir);
}
