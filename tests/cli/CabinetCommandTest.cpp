#include "dsp/Wav.h"
#include "tests/cli/RunBinary.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testutil::runTessivo;

namespace
{
constexpr double kRate = 48000.0;

std::vector<std::string> linesOf (const std::string& s)
{
    std::vector<std::string> out;
    std::stringstream ss (s);
    for (std::string l; std::getline (ss, l);)
        out.push_back (l);
    return out;
}

int peakIndex (const std::vector<double>& x)
{
    int p = 0;
    for (int i = 0; i < (int) x.size(); ++i)
        if (std::abs (x[(size_t) i]) > std::abs (x[(size_t) p]))
            p = i;
    return p;
}

class CabinetCommand : public ::testing::Test
{
protected:
    fs::path dir;
    std::string sweep, capture;

    void SetUp() override
    {
        // Unique per process: the same tests may run from several build trees at once.
        dir = fs::temp_directory_path()
              / ("tessivo-cab-" + std::to_string (::getpid()) + "-"
                 + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all (dir);
        fs::create_directories (dir);
        const auto s = testsignals::makeEss (kRate, 2.0, 20.0, 20000.0, 240, 0, 4800);
        const auto r = testsignals::makeCapture (s, testsignals::makeCabinetIr (kRate), 100, 70.0, 5, 4800);
        sweep = path ("sweep.wav");
        capture = path ("Cab1.wav");
        dsp::writeWav24 (sweep, kRate, s);
        dsp::writeWav24 (capture, kRate, testsignals::peakNormalised (r)); // 24-bit clips above full scale
    }
    void TearDown() override { fs::remove_all (dir); }

    std::string path (const std::string& name) const { return (dir / name).string(); }
    std::string copyOfCapture (const std::string& name) const
    {
        fs::copy_file (capture, path (name), fs::copy_options::overwrite_existing);
        return path (name);
    }
};
} // namespace

TEST_F (CabinetCommand, BatchNamesLinesAndSummary)
{
    std::vector<double> ref (2000, 0.0);
    ref[700] = -0.9;
    ref[701] = 0.5;
    dsp::writeWav24 (path ("my ref.wav"), kRate, ref);
    const auto a = copyOfCapture ("a.wav"), b = copyOfCapture ("b.wav"), c = copyOfCapture ("c.wav");
    const auto out = path ("out folder");

    const auto r = runTessivo ({ "--cli", "cabinet", "--sweep", sweep, "--response", a, c, "--response", b, "--pattern",
                                 "{name}_{n:02d}.wav", "--out", out, "--reference", path ("my ref.wav") });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.err, "");
    const auto lines = linesOf (r.out);
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines.front(), "Aligning every IR in this batch to reference peak: sample 700 (my ref.wav)");
    EXPECT_EQ (lines.back(), "3 succeeded, 0 failed");
    EXPECT_EQ (lines[lines.size() - 2], "");

    // Option values first, then positional words; the running number follows.
    const std::string order[] = { "a", "b", "c" };
    size_t at = 0;
    for (int i = 0; i < 3; ++i)
    {
        at = r.out.find ("\n\n-> " + order[i] + ".wav\n  Loading sweep...\n  Loading response...\n  Sweep type: ESS\n",
                         at);
        ASSERT_NE (at, std::string::npos) << order[i] << " in\n" << r.out;
        const auto file = (fs::path (out) / (order[i] + "_0" + std::to_string (i + 1) + ".wav")).string();
        const std::regex ok ("  OK " + std::regex_replace (file, std::regex (R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")
                             + R"(  \([0-9]+ smp, MSE -[0-9]+\.[0-9]dB, align -300dB\)\n)");
        std::smatch m;
        const auto rest = r.out.substr (at);
        ASSERT_TRUE (std::regex_search (rest, m, ok)) << rest;
        EXPECT_EQ (rest.find ("\n  OK "), (size_t) m.position (0) - 1) << "first OK after the arrow is this file's";
        EXPECT_EQ (peakIndex (dsp::loadWav (file).samples), 700);
    }
}

TEST_F (CabinetCommand, BadInputFailsPerFileAndTheBatchGoesOn)
{
    const auto notWav = path ("notes.wav");
    std::ofstream (notWav) << "this is not a wave file, just some text that is long enough\n";
    const auto at44 = path ("at44.wav");
    dsp::writeWav24 (at44, 44100.0, dsp::loadWav (capture).samples);
    const auto zero = path ("zero.wav");
    dsp::writeWav24 (zero, kRate, std::vector<double> (120000, 0.0));
    const auto noData = path ("nodata.wav");
    dsp::writeWav24 (noData, kRate, {}); // header with a data chunk of length 0
    const auto unreadable = path ("locked.wav");
    fs::create_directories (unreadable); // a folder where a file is expected
    auto shortOne = dsp::loadWav (capture).samples;
    shortOne.resize (30000);
    const auto shortResponse = path ("short.wav");
    dsp::writeWav24 (shortResponse, kRate, shortOne);

    const auto r = runTessivo ({ "--cli", "cabinet", "--sweep", sweep, "--out", path ("out"), "--no-align",
                                 path ("missing.wav"), notWav, at44, zero, noData, unreadable, shortResponse, capture });
    EXPECT_EQ (r.exitCode, 1);
    const auto errors = linesOf (r.err);
    const std::vector<std::string> expected = {
        "  FAILED: Cannot open WAV file: " + path ("missing.wav"),
        "  FAILED: Not a valid WAV file: " + notWav,
        "  FAILED: Sample rate mismatch: 48000 vs 44100",
        "  FAILED: Response file contains no signal: " + zero,
        "  FAILED: Response file contains no signal: " + noData,
    };
    ASSERT_GE (errors.size(), expected.size()) << r.err;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (errors[i], expected[i]);
    EXPECT_EQ (errors[5].rfind ("  FAILED: ", 0), 0u) << errors[5];
    EXPECT_NE (errors[5].find (unreadable), std::string::npos) << errors[5];

    // A response that stops well before the sweep does is refused (its IR would lack
    // the sweep's top); the good capture after all the failures is processed as usual.
    ASSERT_EQ (errors.size(), 7u) << r.err;
    EXPECT_EQ (errors[6].rfind ("  FAILED: Incomplete recording: the response ends ", 0), 0u) << errors[6];
    EXPECT_NE (r.out.find ("  OK " + (fs::path (path ("out")) / "Cab1 - IR.wav").string()), std::string::npos) << r.out;
    EXPECT_EQ (linesOf (r.out).back(), "1 succeeded, 7 failed");
    // Nothing is left behind for the failed files.
    int files = 0;
    for (const auto& e : fs::directory_iterator (path ("out")))
        files += e.is_regular_file();
    EXPECT_EQ (files, 1);
}

TEST_F (CabinetCommand, UnusableSweepOrOutputFolderFailsEveryFile)
{
    const auto silent = path ("silent sweep.wav");
    dsp::writeWav24 (silent, kRate, std::vector<double> (96000, 0.0));
    auto r = runTessivo ({ "--cli", "cabinet", "--sweep", silent, "--no-align", capture, capture });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err, "  FAILED: Sweep file contains no signal: " + silent + "\n  FAILED: Sweep file contains no signal: "
                          + silent + "\n");
    EXPECT_EQ (linesOf (r.out).back(), "0 succeeded, 2 failed");

    const auto blocker = path ("a file");
    std::ofstream (blocker) << "x";
    r = runTessivo ({ "--cli", "cabinet", "--sweep", sweep, "--no-align", "--out", blocker + "/sub", capture });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err.rfind ("  FAILED: ", 0), 0u) << r.err;
    EXPECT_NE (r.err.find (blocker), std::string::npos) << r.err;
    EXPECT_EQ (linesOf (r.out).back(), "0 succeeded, 1 failed");
    EXPECT_EQ (r.out.find ("  OK "), std::string::npos);
}

TEST_F (CabinetCommand, LevelBeyondWhatTheFileCanHoldFailsCleanly)
{
    // An exponent that does not fit an int reads as an infinite level; +800 dB is a
    // finite double but beyond the float range. Neither IR is written.
    struct Row
    {
        const char* level;
        const char* bitDepth;
    };
    for (const Row row : { Row { "1e99999999999", "24" }, Row { "800", "32" } })
    {
        const std::string out = path (std::string ("out-") + row.bitDepth);
        const auto r = runTessivo ({ "--cli", "cabinet", "--sweep", sweep, "--out", out, "--no-align", "--level",
                                     row.level, "--bit-depth", row.bitDepth, capture });
        EXPECT_EQ (r.exitCode, 1) << row.level << " " << r.err;
        EXPECT_EQ (r.err, "  FAILED: Deconvolution gave invalid samples (NaN or infinity), nothing written for: "
                              + capture + "\n");
        EXPECT_EQ (linesOf (r.out).back(), "0 succeeded, 1 failed");
        EXPECT_TRUE (! fs::exists (out) || fs::is_empty (out)) << row.level;
    }
}

TEST_F (CabinetCommand, RequiredOptionsReferenceAndFlags)
{
    auto r = runTessivo ({ "--cli", "cabinet", capture });
    EXPECT_EQ (r.exitCode, 2);
    EXPECT_EQ (r.err, "error: missing required option --sweep\n");
    EXPECT_EQ (r.out, "");

    r = runTessivo ({ "--cli", "cabinet", "--sweep", sweep });
    EXPECT_EQ (r.exitCode, 2);
    EXPECT_EQ (r.err, "error: missing required option --response\n");

    r = runTessivo ({ "--cli", "cabinet", "--sweep", sweep, "--reference", path ("none.wav"), capture });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err, "error: couldn't read alignment reference IR: Cannot open WAV file: " + path ("none.wav") + "\n");
    EXPECT_EQ (r.out, "");

    // --no-align wins over --reference; --no-verify drops the MSE part; 32-bit float.
    r = runTessivo ({ "--cli", "cabinet", "--sweep", sweep, "--response", capture, "--no-align", "--reference",
                      path ("none.wav"), "--no-verify", "--bit-depth", "32", "--ir-length", "2048", "--pattern", "x.wav" });
    EXPECT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.out.find ("Aligning every"), std::string::npos);
    EXPECT_EQ (r.out.find ("Aligned to"), std::string::npos);
    EXPECT_EQ (r.out.find ("Verifying"), std::string::npos);
    EXPECT_NE (r.out.find ("  OK " + path ("Cab1 - x.wav") + "  (2048 smp)\n"), std::string::npos) << r.out;
    std::ifstream f (path ("Cab1 - x.wav"), std::ios::binary);
    char header[22] = {};
    f.read (header, sizeof header);
    EXPECT_EQ (header[20], 3) << "32-bit float";

    // By default the built-in reference aligns every IR.
    r = runTessivo ({ "--cli", "cabinet", "--sweep", sweep, "--response", capture, "--sweep-type", "auto" });
    EXPECT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (linesOf (r.out).front(),
               "Aligning every IR in this batch to reference peak: sample 576 (Alignment_Reference_IR.wav)");
    EXPECT_NE (r.out.find (", align -300dB)\n"), std::string::npos) << r.out;
    EXPECT_EQ (peakIndex (dsp::loadWav (path ("Cab1 - IR.wav")).samples), 576);
}

TEST_F (CabinetCommand, WithoutTheBuiltInReferenceNothingIsAligned)
{
    // A copy of the program with no resource folder beside it.
    const auto bin = dir / "bare" / "Tessivo";
    fs::create_directories (bin.parent_path());
    fs::copy_file (TESSIVO_BINARY, bin);
    const auto outFile = path ("stdout.txt");
    const std::string command = "'" + bin.string() + "' --cli cabinet --sweep '" + sweep + "' '" + capture + "' > '"
                                + outFile + "' 2>&1";
    ASSERT_EQ (std::system (command.c_str()), 0);
    std::ifstream f (outFile);
    std::stringstream ss;
    ss << f.rdbuf();
    const auto out = ss.str();
    EXPECT_EQ (out.find ("Aligning every"), std::string::npos) << out;
    EXPECT_EQ (out.find ("Aligned to"), std::string::npos) << out;
    EXPECT_NE (out.find ("  OK " + path ("Cab1 - IR.wav")), std::string::npos) << out;
    EXPECT_EQ (out.find (", align"), std::string::npos) << out;
}

namespace
{
// Lines of `out` that equal `line`.
int countLine (const std::string& out, const std::string& line)
{
    int n = 0;
    for (const auto& l : linesOf (out))
        n += l == line ? 1 : 0;
    return n;
}
} // namespace

TEST_F (CabinetCommand, ImpulseAtSampleZeroNeedsNoWideningAndTheSummaryAgreesWithStderr)
{
    // An IR that is one impulse at sample 0 with no latency: the IR starts a guard
    // before its first arrival, so the search finds its best start inside its range.
    const auto s = dsp::loadWav (sweep).samples;
    const auto direct = path ("Direct.wav");
    dsp::writeWav24 (direct, kRate, testsignals::peakNormalised (testsignals::makeCapture (s, { 1.0 }, 0, 70.0, 3, 0)));

    const auto r = runTessivo ({ "--cli", "cabinet", "--sweep", sweep, "--no-align", "--out", path ("out"), direct });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.out.find ("near the edge of the searched range"), std::string::npos) << r.out;
    EXPECT_EQ (r.out.find ("still near search boundary"), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("  OK " + (fs::path (path ("out")) / "Direct - IR.wav").string()), std::string::npos) << r.out;

    // Whatever the engine counts as a warning is repeated on stderr, once, in
    // the form its progress line already had on stdout; the summary follows.
    const auto errors = linesOf (r.err);
    for (const auto& e : errors)
    {
        EXPECT_EQ (e.rfind ("  WARNING: ", 0), 0u) << e;
        EXPECT_EQ (countLine (r.out, e), 1) << e << " in\n" << r.out;
    }
    EXPECT_EQ (linesOf (r.out).back(), errors.empty() ? "1 succeeded, 0 failed" : "1 succeeded (1 with warnings), 0 failed");
}

// A take stopped a few milliseconds before the sweep's end loses next to nothing: it
// is written with a warning. One that misses a real part of the sweep is refused.
TEST_F (CabinetCommand, ResponseCutOffBeforeTheSweepEndedSucceedsWithAWarning)
{
    auto cut = dsp::loadWav (capture).samples;
    const auto sweepLength = dsp::loadWav (sweep).samples.size() - 4800; // without its trailing silence
    cut.resize (sweepLength - (size_t) (0.005 * kRate));               // ends 5 ms before the sweep does
    const auto shortOne = path ("Cut.wav");
    dsp::writeWav24 (shortOne, kRate, cut);
    const auto out = fs::path (path ("out"));

    // Alone: written, warned about, and the run still succeeds.
    auto r = runTessivo ({ "--cli", "cabinet", "--sweep", sweep, "--no-align", "--out", out.string(), shortOne });
    EXPECT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.out.find ("  OK " + (out / "Cut - IR.wav").string() + "  ("), std::string::npos) << r.out;
    EXPECT_EQ (linesOf (r.out).back(), "1 succeeded (1 with warnings), 0 failed");
    auto errors = linesOf (r.err);
    ASSERT_FALSE (errors.empty());
    for (const auto& e : errors)
    {
        EXPECT_EQ (e.rfind ("  WARNING: ", 0), 0u) << e;
        EXPECT_EQ (countLine (r.out, e), 1) << e << " in\n" << r.out;
    }
    // On stdout it is one of the file's progress lines, before its OK line.
    EXPECT_LT (r.out.find ("\n" + errors.front() + "\n"), r.out.find ("  OK ")) << r.out;

    // In a batch: clean, cut short and failed files are each counted once.
    const auto missing = path ("missing.wav");
    r = runTessivo ({ "--cli", "cabinet", "--sweep", sweep, "--no-align", "--out", out.string(), capture, shortOne, missing });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (linesOf (r.out).back(), "2 succeeded (1 with warnings), 1 failed");
    errors = linesOf (r.err);
    ASSERT_GE (errors.size(), 2u) << r.err;
    EXPECT_EQ (errors.back(), "  FAILED: Cannot open WAV file: " + missing);
    for (size_t i = 0; i + 1 < errors.size(); ++i)
    {
        EXPECT_EQ (errors[i].rfind ("  WARNING: ", 0), 0u) << errors[i];
        // Raised while the cut file was being made, not the clean one.
        const auto at = r.out.find ("\n" + errors[i] + "\n");
        EXPECT_GT (at, r.out.find ("-> Cut.wav")) << r.out;
        EXPECT_LT (at, r.out.find ("-> missing.wav")) << r.out;
    }

    // Half a second short of the sweep: nothing written, the file fails.
    cut.resize (sweepLength - (size_t) (0.5 * kRate));
    const auto shorter = path ("Shorter.wav");
    dsp::writeWav24 (shorter, kRate, cut);
    r = runTessivo ({ "--cli", "cabinet", "--sweep", sweep, "--no-align", "--out", out.string(), shorter });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_NE (r.err.find ("  FAILED: Incomplete recording: the response ends "), std::string::npos) << r.err;
    EXPECT_FALSE (fs::exists (out / "Shorter - IR.wav"));
}
