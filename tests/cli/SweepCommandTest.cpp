/*
 * Runs the sweep command and inspects the written WAV bytes directly rather than through the
 * reader. The default output is matched against the bundled sweep's sample data and format header.
 * Each option is checked through the header fields, the data size and the peak read from raw
 * codes. Refused options must exit with 2 and write nothing, and an over-high end frequency must
 * be capped. Finally a generated 96 kHz sweep is put through the deconvolver to recover a known
 * IR.
 */
#include "dsp/Deconvolve.h"
#include "dsp/Signal.h"
#include "dsp/Wav.h"
#include "tests/cli/RunBinary.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testutil::runTessivo;

namespace
{
std::vector<unsigned char> bytesOf (const fs::path& p)
{
    std::ifstream in (p, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// Reads a little-endian 32-bit value. The caller keeps at + 3 inside the buffer.
uint32_t u32 (const std::vector<unsigned char>& b, size_t at)
{
    return (uint32_t) b[at] | ((uint32_t) b[at + 1] << 8) | ((uint32_t) b[at + 2] << 16) | ((uint32_t) b[at + 3] << 24);
}

// The bytes of the "data" chunk: the samples as stored, whatever chunks follow.
std::vector<unsigned char> dataChunk (const std::vector<unsigned char>& b)
{
    // Walks the RIFF chunks after the 12-byte header, each chunk being an 8-byte id and size
    // followed by its body, padded to an even length. For example, a 17-byte chunk at 12 moves the
    // walk to 12 + 8 + 17 + 1 = 38. A data chunk claiming more than the file holds is cut at the
    // file's end, and no data chunk gives an empty result.
    for (size_t at = 12; at + 8 <= b.size();)
    {
        const uint32_t size = u32 (b, at + 4);
        if (std::equal (b.begin() + (long) at, b.begin() + (long) at + 4, "data"))
            return { b.begin() + (long) at + 8, b.begin() + (long) std::min<size_t> (b.size(), at + 8 + size) };
        at += 8 + size + (size & 1);
    }
    return {};
}

// Bits per sample sit at byte 34 only when the fmt chunk comes first, right after the RIFF header.
// A file too short to hold them gives 0.
int bitsOf (const std::vector<unsigned char>& b) { return b.size() > 35 ? b[34] | (b[35] << 8) : 0; }

class SweepCommand : public ::testing::Test
{
protected:
    fs::path dir;
    void SetUp() override
    {
        // The process id and test name give each test its own directory.
        dir = fs::temp_directory_path()
              / ("tessivo-sweep-" + std::to_string (::getpid()) + "-"
                 + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all (dir);
        fs::create_directories (dir);
    }
    void TearDown() override { fs::remove_all (dir); }
};

TEST_F (SweepCommand, DefaultsWriteTheBundledSweepSampleForSample)
{
    const auto out = dir / "Default.wav";
    const auto r = runTessivo ({ "--cli", "sweep", "--out", out.string() });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto mine = bytesOf (out);
    const auto bundled = bytesOf (fs::path (TESSIVO_SOURCE_DIR) / "resources" / "Default_Sweep.wav");
    // The bundled data must hold more than a million bytes, so two empty or missing chunks cannot
    // compare equal and pass.
    ASSERT_GT (dataChunk (bundled).size(), 1000000u);
    EXPECT_TRUE (dataChunk (mine) == dataChunk (bundled));
    // Same format header too: rate, channels, 24 bits.
    EXPECT_TRUE (std::equal (bundled.begin() + 20, bundled.begin() + 36, mine.begin() + 20));
}

TEST_F (SweepCommand, OptionsShapeTheFile)
{
    struct Case
    {
        std::vector<std::string> args;
        double rate;
        int bits;
        size_t samples;   // pre + sweep + post
        double peakDb;    // of the sweep, within the word length's resolution
    };
    // A synchronised ESS lasts L ln(f2/f1) with L rounded to whole cycles of f1.
    auto ess = [] (double rate, double f1, double f2, double seconds) {
        const double ln = std::log (f2 / f1);
        // The sweep time L ln(f2/f1) is floored to whole samples. For 20 Hz to 20 kHz over 10 s,
        // ln 1000 is about 6.908, and 200 / 6.908 ≈ 28.95 rounds to 29 cycles. That gives L = 1.45
        // s and about 10.016 s, so 961559 samples at 96 kHz.
        return (size_t) std::floor (std::round (f1 * seconds / ln) / f1 * ln * rate);
    };
    // The first two cases expect half a second before and two seconds after the sweep, at 10 s, 20
    // Hz to 20 kHz, -3 dB and 24 bits, whenever those are not given. The linear sweep's length is
    // exactly its duration times the rate.
    const Case cases[] = {
        { { "--rate", "96000" }, 96000, 24, 48000 + ess (96000, 20, 20000, 10) + 192000, -3.0 },
        { { "--rate", "44100", "--bit-depth", "16", "--level", "-6" }, 44100, 16,
          22050 + ess (44100, 20, 20000, 10) + 88200, -6.0 },
        { { "--sweep-type", "linear", "--duration", "2", "--pre", "0", "--post", "1", "--bit-depth", "32" },
          48000, 32, 96000 + 48000, -3.0 },
        { { "--rate", "192000", "--start-hz", "40", "--end-hz", "40000", "--duration", "3", "--level", "-12" },
          192000, 24, 96000 + ess (192000, 40, 40000, 3) + 384000, -12.0 },
    };
    for (const auto& c : cases)
    {
        const auto out = dir / "s.wav";
        std::vector<std::string> args = { "--cli", "sweep", "--out", out.string() };
        args.insert (args.end(), c.args.begin(), c.args.end());
        const auto r = runTessivo (args);
        SCOPED_TRACE (r.out + r.err);
        ASSERT_EQ (r.exitCode, 0);
        const auto bytes = bytesOf (out);
        EXPECT_EQ (bitsOf (bytes), c.bits);
        EXPECT_EQ (u32 (bytes, 24), (uint32_t) c.rate);
        // The data size is the sample count times the bytes per sample, so the file must hold one
        // channel.
        EXPECT_EQ (dataChunk (bytes).size(), c.samples * (size_t) (c.bits / 8));
        // The reader scales to peak 1, so the level is read from the raw codes.
        const auto data = dataChunk (bytes);
        double peak = 0;
        // 16-bit codes are scaled by 1/32767. A 24-bit code is placed in the top three bytes and
        // shifted right by 8 to sign-extend it, so bytes 00 00 80 give -8388608. 32-bit samples
        // are read as floats.
        for (size_t i = 0; i + c.bits / 8 <= data.size(); i += (size_t) c.bits / 8)
        {
            double v;
            if (c.bits == 16)
                v = (int16_t) (data[i] | (data[i + 1] << 8)) / 32767.0;
            else if (c.bits == 24)
                v = ((int32_t) ((uint32_t) data[i] << 8 | (uint32_t) data[i + 1] << 16 | (uint32_t) data[i + 2] << 24) >> 8) / 8388607.0;
            else
            {
                float f;
                std::memcpy (&f, &data[i], 4);
                v = f;
            }
            peak = std::max (peak, std::abs (v));
        }
        // 16 bits get the looser tolerance because their steps are coarser.
        EXPECT_NEAR (20 * std::log10 (peak), c.peakDb, c.bits == 16 ? 0.01 : 0.001);
        fs::remove (out);
    }
}

TEST_F (SweepCommand, RefusedOptionsWriteNothing)
{
    const auto out = (dir / "x.wav").string();
    // Each case either lacks --out or gives one bad value. Every one must exit with 2, print
    // "error: " and leave no file.
    const std::vector<std::vector<std::string>> cases = {
        { "--cli", "sweep" },
        { "--cli", "sweep", "--rate", "48000" },
        { "--cli", "sweep", "--out", out, "--rate", "22050" },
        { "--cli", "sweep", "--out", out, "--rate", "48000x" },
        { "--cli", "sweep", "--out", out, "--bit-depth", "8" },
        { "--cli", "sweep", "--out", out, "--sweep-type", "log" },
        { "--cli", "sweep", "--out", out, "--start-hz", "500", "--end-hz", "100" },
        { "--cli", "sweep", "--out", out, "--duration", "0" },
        { "--cli", "sweep", "--out", out, "--level", "3" },
        { "--cli", "sweep", "--out", out, "--pre", "-1" },
    };
    for (const auto& args : cases)
    {
        const auto r = runTessivo (args);
        SCOPED_TRACE (args.back());
        EXPECT_EQ (r.exitCode, 2);
        EXPECT_NE (r.err.find ("error: "), std::string::npos);
        EXPECT_FALSE (fs::exists (out));
    }
}

TEST_F (SweepCommand, EndIsCappedBelowNyquist)
{
    const auto out = dir / "s.wav";
    const auto r = runTessivo ({ "--cli", "sweep", "--out", out.string(), "--rate", "44100", "--end-hz", "30000" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // 20947.5 Hz is 0.95 of the 22050 Hz Nyquist frequency at 44.1 kHz.
    EXPECT_NE (r.out.find ("End frequency capped at 20947.5 Hz"), std::string::npos) << r.out;
    // Nothing above the cap: the top octave's energy stays well below the band's.
    const auto x = dsp::loadWav (out.string()).samples;
    const auto spectrum = dsp::rfft (x, 1 << 20);
    double inBand = 0, above = 0;
    for (size_t k = 0; k < spectrum.size(); ++k)
    {
        // Each bin spans 44100 / 2^20, about 0.042 Hz. Energy above 21200 Hz, a margin over the
        // cap, must stay at least 40 dB below the rest.
        const double f = (double) k * 44100 / (1 << 20);
        (f > 21200 ? above : inBand) += std::norm (spectrum[k]);
    }
    EXPECT_LT (10 * std::log10 (above / inBand), -40.0);
}

// The generated sweep is a usable measurement signal at a high rate: a capture
// through a known IR deconvolves back to it.
TEST_F (SweepCommand, NinetySixKilohertzSweepMeasuresAKnownIr)
{
    constexpr double rate = 96000;
    const auto sweepPath = dir / "sweep96.wav";
    const auto r = runTessivo ({ "--cli", "sweep", "--out", sweepPath.string(), "--rate", "96000", "--duration", "4",
                                 "--post", "1" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto sweep = dsp::loadWav (sweepPath.string()).samples;
    const auto ir = testsignals::makeCabinetIr (rate);
    const auto capture = testsignals::makeCapture (sweep, ir, 300, 70.0, 3, 0);
    dsp::DeconvolveParams p;
    p.sweepPath = sweepPath.string();
    p.responsePath = (dir / "Cab96.wav").string();
    p.outputDir = (dir / "out").string();
    // The capture is stored as 32-bit float for the deconvolver to read from disk.
    dsp::writeWav32Float (p.responsePath, rate, capture);
    const auto result = dsp::deconvolve (p, {});
    // The generated sweep must be detected as ESS, the default type.
    EXPECT_EQ (result.sweepType, "ess");
    const auto written = dsp::loadWav (result.outputPath).samples;
    // Compares third-octave levels from 50 Hz to 12.5 kHz. The mean difference is removed first,
    // so only a difference in shape counts, and its RMS must stay under 0.05 dB.
    const auto a = testsignals::thirdOctaveLevelsDb (written, rate, 50.0, 12500.0, 1 << 18);
    const auto b = testsignals::thirdOctaveLevelsDb (ir, rate, 50.0, 12500.0, 1 << 18);
    double mean = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        mean += a[i] - b[i];
    mean /= (double) a.size();
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i] - mean) * (a[i] - b[i] - mean);
    EXPECT_LT (std::sqrt (sum / (double) a.size()), 0.05);
}
} // namespace
