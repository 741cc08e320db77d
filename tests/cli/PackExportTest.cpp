/*
 * Runs the built program's cabinet, harmonics and blend commands with the export options and
 * inspects every file they write, both by raw header bytes and through dsp::loadWav. Each test
 * gets a fresh temporary folder holding a 2 s, 48 kHz sweep and a capture made from it, Cab1.wav,
 * both written as 24-bit and removed afterwards. The checks cover which files appear for each mix
 * of rates, phase, length, pattern and normalisation, along with their rates, depths, lengths,
 * peaks and metadata tags. They also check that refused values exit 2 before any folder is made.
 */
#include "dsp/Signal.h"
#include "dsp/Wav.h"
#include "tests/cli/RunBinary.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testutil::runTessivo;

namespace
{
std::string bytesOf (const fs::path& p)
{
    std::ifstream in (p, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// Little-endian readers over the raw bytes. In the canonical 44-byte header the rate is at byte
// 24, bits per sample at 34 and the data size at 40.
int u16 (const std::string& b, size_t at) { return (unsigned char) b[at] | ((unsigned char) b[at + 1] << 8); }
long u32 (const std::string& b, size_t at) { return (long) u16 (b, at) | ((long) u16 (b, at + 2) << 16); }

class PackExport : public ::testing::Test
{
protected:
    fs::path dir;
    std::string sweep, capture;
    void SetUp() override
    {
        // The process id and test name keep parallel runs and separate tests apart.
        dir = fs::temp_directory_path()
              / ("tessivo-pack-" + std::to_string (::getpid()) + "-"
                 + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all (dir);
        fs::create_directories (dir);
        const auto s = testsignals::makeEss (48000, 2.0, 20.0, 20000.0, 240, 0, 4800);
        sweep = (dir / "sweep.wav").string();
        capture = (dir / "Cab1.wav").string();
        dsp::writeWav24 (sweep, 48000, s);
        dsp::writeWav24 (capture, 48000, testsignals::makeCapture (s, testsignals::makeCabinetIr (48000), 100, 70.0, 5, 4800));
    }
    void TearDown() override { fs::remove_all (dir); }
};
} // namespace

TEST_F (PackExport, EveryRatePhaseAndLengthIsWrittenTogether)
{
    struct File
    {
        std::string name;
        long rate;
        int bits;
        // With 0, the length is instead checked against the 48 kHz file of the same case, so that
        // file must come first in its list.
        long samples; // 0 = not fixed
        bool minimumPhase;
    };
    struct Case
    {
        std::vector<std::string> args;
        std::vector<File> files;
    };
    const Case cases[] = {
        { { "--rates", "44100,96000", "--export-length", "2048", "--bit-depth", "16" },
          { { "Cab1 - IR 48000.wav", 48000, 16, 2048, false },
            { "Cab1 - IR 44100.wav", 44100, 16, 2048, false },
            { "Cab1 - IR 96000.wav", 96000, 16, 2048, false } } },
        { { "--phase", "both", "--export-length", "1024" },
          { { "Cab1 - IR.wav", 48000, 24, 1024, false }, { "Cab1 - IR (min phase).wav", 48000, 24, 1024, true } } },
        { { "--rates", "88200", "--phase", "minimum", "--pattern", "{name} {sr}.wav", "--bit-depth", "32" },
          { { "Cab1 48000.wav", 48000, 32, 0, true }, { "Cab1 88200.wav", 88200, 32, 0, true } } },
        { { "--rates", "96000", "--normalize", "loudness", "--loudness", "-18" },
          { { "Cab1 - IR 48000.wav", 48000, 24, 0, false }, { "Cab1 - IR 96000.wav", 96000, 24, 0, false } } },
    };
    int run = 0;
    for (const auto& c : cases)
    {
        // Each case writes to its own numbered folder so the counts below see only its files.
        const auto out = dir / ("out" + std::to_string (run++));
        std::vector<std::string> args = { "--cli", "cabinet", "--sweep", sweep, "--response", capture, "--out", out.string() };
        args.insert (args.end(), c.args.begin(), c.args.end());
        const auto r = runTessivo (args);
        SCOPED_TRACE (r.out + r.err);
        ASSERT_EQ (r.exitCode, 0);
        // An unknown-option warning would mean an export option was ignored while the run still
        // succeeded.
        EXPECT_EQ (r.err.find ("warning: unknown option"), std::string::npos);
        size_t count = 0;
        // Only regular files count, and there must be exactly the listed ones.
        for (const auto& e : fs::directory_iterator (out))
            count += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ (count, c.files.size());
        long samplesAtSource = 0;
        for (const auto& f : c.files)
        {
            SCOPED_TRACE (f.name);
            const auto b = bytesOf (out / f.name);
            ASSERT_GT (b.size(), 60u);
            EXPECT_EQ (u32 (b, 24), f.rate);
            EXPECT_EQ (u16 (b, 34), f.bits);
            const auto wav = dsp::loadWav ((out / f.name).string());
            const long n = (long) wav.samples.size();
            if (f.samples > 0)
            {
                EXPECT_EQ (n, f.samples);
            }
            else if (f.rate == 48000)
            {
                samplesAtSource = n;
            }
            else
            {
                // Other rates scale the 48 kHz length: 4096 samples become 8192 at 96 kHz and
                // round(7526.4) = 7526 at 88.2 kHz.
                EXPECT_EQ (n, std::lround ((double) samplesAtSource * (double) f.rate / 48000.0));
            }
            EXPECT_EQ (b.find ("phase=minimum") != std::string::npos, f.minimumPhase);
            // Only the loudness case has loudness third from the end of its options; in the other
            // cases that slot holds something else.
            if (c.args[c.args.size() - 3] == "loudness")
            {
                EXPECT_NE (b.find ("normalize=loudness loudness_lufs=-18.00 gain_db="), std::string::npos);
                EXPECT_NE (b.find ("batch_reduction_db="), std::string::npos);
            }
            // Each file's peak: the aligned reference peak, scaled to its rate (minimum phase starts at once).
            if (! f.minimumPhase)
            {
                // Linear-phase files keep the peak at sample 576 of the 48 kHz file, scaled by
                // rate: 529 at 44.1 kHz (529.2 rounded) and 1152 at 96 kHz.
                EXPECT_EQ (dsp::peakIndex (wav.samples), std::lround (576.0 * (double) f.rate / 48000.0));
            }
        }
    }
}

TEST_F (PackExport, RefusedValuesWriteNothing)
{
    // Each option set must be refused on its own, with exit 2, an error: line and no output
    // folder, so validation happens before anything is written.
    const std::vector<std::vector<std::string>> cases = {
        { "--rates", "44100,22050" }, { "--rates", "" }, { "--phase", "linear" }, { "--export-length", "8" },
        { "--export-length", "4096x" }, { "--normalize", "rms" }, { "--loudness", "-18" },
        { "--normalize", "loudness", "--loudness", "5" },
    };
    for (const auto& c : cases)
    {
        // The same path serves every case because a refused run must never create it.
        const auto out = dir / "refused";
        std::vector<std::string> args = { "--cli", "cabinet", "--sweep", sweep, "--response", capture, "--out", out.string() };
        args.insert (args.end(), c.begin(), c.end());
        const auto r = runTessivo (args);
        SCOPED_TRACE (c.front() + " " + c.back());
        EXPECT_EQ (r.exitCode, 2);
        EXPECT_EQ (r.err.rfind ("error: ", 0), 0u) << r.err;
        EXPECT_FALSE (fs::exists (out));
    }
}

TEST_F (PackExport, LoudBatchIsLoweredTogetherAndSaysBy)
{
    const auto r = runTessivo ({ "--cli", "cabinet", "--sweep", sweep, "--response", capture, "--out", (dir / "o").string(),
                                 "--normalize", "loudness", "--loudness", "0" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.out.find ("Loudness: every IR set to 0.0 LUFS (reference pink noise); whole batch lowered by "),
               std::string::npos)
        << r.out;
    EXPECT_NE (r.out.find (" dB so that no IR peaks above -1.0 dBFS"), std::string::npos);
    // Read as stored: 24-bit codes of the peak at -1 dBFS.
    const auto b = bytesOf (dir / "o" / "Cab1 - IR.wav");
    long peak = 0;
    // Assumes the data chunk header sits at byte 36, so the size is at 40 and samples begin at 44.
    // Each 24-bit little-endian value with bit 23 set is made negative by subtracting 2^24, so FF
    // FF FF reads as -1.
    for (size_t i = 44; i + 3 <= 44 + (size_t) u32 (b, 40); i += 3)
    {
        long v = (long) ((unsigned char) b[i] | ((unsigned char) b[i + 1] << 8) | ((unsigned char) b[i + 2] << 16));
        if (v & 0x800000)
            v -= 0x1000000;
        peak = std::max (peak, std::labs (v));
    }
    // The loudest code must sit at -1 dBFS, 8388607 x 10^(-1/20), about 7476358, within 0.01 dB.
    EXPECT_NEAR (20 * std::log10 ((double) peak / 8388607.0), -1.0, 0.01);
}

// harmonics and blend write their packs as cabinet does: every file of the run
// together, each changed file at the peak of the file it was made from.
TEST_F (PackExport, HarmonicsAndBlendWriteTheirPacks)
{
    // The blend's inputs: the capture's own IR, twice.
    const auto made = dir / "made";
    // cabinet first makes an IR from the capture, which then serves as both blend inputs.
    ASSERT_EQ (runTessivo ({ "--cli", "cabinet", "--sweep", sweep, "--response", capture, "--out", made.string() }).exitCode, 0);
    const auto ir = (made / "Cab1 - IR.wav").string();
    struct File
    {
        std::string name;
        long rate;
        long samples; // 0 = as made
        bool minimumPhase;
    };
    struct Case
    {
        std::vector<std::string> args;
        std::vector<File> files;
    };
    const std::vector<std::string> harmonics = { "--cli", "harmonics", "--sweep", sweep, "--response", capture, "--orders", "2", "--no-cal" };
    const std::vector<std::string> blend = { "--cli", "blend", "--primary", ir, "--secondary", ir, "--sweep", sweep };
    // Returns a copy of the base arguments with more appended, leaving the shared vectors
    // unchanged.
    auto with = [] (std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert (a.end(), more);
        return a;
    };
    // Without --export-length the length follows the rate, so the blend's 4096 samples at 48 kHz
    // become 16384 at 192 kHz.
    const Case cases[] = {
        { with (harmonics, { "--rates", "96000", "--export-length", "4096" }),
          { { "Cab1_fundamental_measured 48000.wav", 48000, 4096, false }, { "Cab1_fundamental_measured 96000.wav", 96000, 4096, false },
            { "Cab1_h2_measured 48000.wav", 48000, 4096, false }, { "Cab1_h2_measured 96000.wav", 96000, 4096, false } } },
        { with (harmonics, { "--phase", "both" }),
          { { "Cab1_fundamental_measured.wav", 48000, 0, false }, { "Cab1_fundamental_measured (min phase).wav", 48000, 0, true },
            { "Cab1_h2_measured.wav", 48000, 0, false }, { "Cab1_h2_measured (min phase).wav", 48000, 0, true } } },
        { with (blend, { "--rates", "44100", "--export-length", "2048" }),
          { { "Blend 48000.wav", 48000, 2048, false }, { "Blend 44100.wav", 44100, 2048, false } } },
        { with (blend, { "--phase", "minimum", "--rates", "192000" }),
          { { "Blend 48000.wav", 48000, 4096, true }, { "Blend 192000.wav", 192000, 16384, true } } },
    };
    int run = 0;
    for (const auto& c : cases)
    {
        const auto out = dir / ("out" + std::to_string (run++));
        const auto r = runTessivo (with (c.args, { "--out", out.string() }));
        SCOPED_TRACE (r.out + r.err);
        ASSERT_EQ (r.exitCode, 0);
        EXPECT_EQ (r.err.find ("warning: unknown option"), std::string::npos);
        size_t count = 0;
        for (const auto& e : fs::directory_iterator (out))
            count += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ (count, c.files.size());
        // The key cuts the name at the first space or dot, so Cab1_h2_measured 96000.wav and
        // Cab1_h2_measured (min phase).wav both map to Cab1_h2_measured.
        std::map<std::string, double> peakAtSource; // by file name without the rate: the kernel's own peak
        for (const auto& f : c.files)
        {
            SCOPED_TRACE (f.name);
            const auto b = bytesOf (out / f.name);
            ASSERT_GT (b.size(), 60u);
            EXPECT_EQ (u32 (b, 24), f.rate);
            const auto wav = dsp::loadWav ((out / f.name).string());
            if (f.samples > 0)
            {
                EXPECT_EQ ((long) wav.samples.size(), f.samples);
            }
            EXPECT_EQ (b.find ("phase=minimum") != std::string::npos, f.minimumPhase);
            // Only files at a rate other than the 48 kHz source carry the resampled_from_hz tag.
            EXPECT_EQ (b.find ("resampled_from_hz=48000") != std::string::npos, f.rate != 48000);
            const auto kernel = f.name.substr (0, f.name.find_first_of (" ."));
            // The first file of each kernel is its own; every further one is listed with "+".
            if (peakAtSource.count (kernel) == 0)
            {
                // The first listed file of a kernel sets the reference peak and must not be
                // printed with a +. Each later file must keep that source peak within 0.05 dB and
                // be printed as a + line.
                peakAtSource[kernel] = wav.sourcePeak;
                EXPECT_EQ (r.out.find ("  + " + (out / f.name).string() + "\n"), std::string::npos);
            }
            else
            {
                EXPECT_NEAR (20.0 * std::log10 (wav.sourcePeak), 20.0 * std::log10 (peakAtSource[kernel]), 0.05);
                EXPECT_NE (r.out.find ("  + " + (out / f.name).string() + "\n"), std::string::npos);
            }
        }
    }
}
