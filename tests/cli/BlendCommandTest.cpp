// The blend command on IRs, a probe and a sweep made in code, run through the
// real binary.

#include "dsp/Fft.h"
#include "dsp/Signal.h"
#include "dsp/Wav.h"
#include "tests/cli/RunBinary.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using testutil::runTessivo;
namespace stdfs = std::filesystem;

namespace
{
// Every file made here uses this rate, except the 44.1 kHz files that test the rate checks.
constexpr double kRate = 48000.0;
constexpr int kLead = 40;  // silence in front of the test IR, so shifts of either sign keep its peak

// A uniquely named folder under the system temp folder, removed with all its contents when the
// object is destroyed.
struct TempDir
{
    stdfs::path path;
    TempDir()
    {
        // The counter keeps apart the folders made within one process; the process id keeps apart
        // concurrent test processes.
        static int counter = 0;
        path = stdfs::temp_directory_path()
               / ("tessivo-blend-" + std::to_string (::getpid()) + "-" + std::to_string (++counter));
        stdfs::create_directories (path);
    }
    ~TempDir() { stdfs::remove_all (path); }
    // Joins a name onto the folder and returns the result as a string, the form the command lines
    // use.
    std::string operator/ (const std::string& name) const { return (path / name).string(); }
};

// What the command wrote: header facts, the samples as stored, the comment item.
struct WrittenWav
{
    // 1 for integer PCM and 3 for IEEE float, as in the WAV format tag.
    int formatTag = 0;
    int bits = 0;
    // Samples scaled to about -1..1 from the stored integers or floats.
    std::vector<double> samples;
    std::string comment;
};

// Little-endian 32-bit read; each byte passes through uint8_t first, so a negative char cannot
// fill the high bits. Bytes 10 00 00 00 give 16.
std::uint32_t le32 (const std::string& b, std::size_t at)
{
    return std::uint32_t (std::uint8_t (b[at])) | std::uint32_t (std::uint8_t (b[at + 1])) << 8
           | std::uint32_t (std::uint8_t (b[at + 2])) << 16 | std::uint32_t (std::uint8_t (b[at + 3])) << 24;
}

// Parses the file apart from the engine's loader, so the format, bit depth and comment are checked
// as they were stored.
WrittenWav readWritten (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string b = ss.str();
    WrittenWav w;
    // Chunks start after the 12-byte RIFF header: "RIFF", the size and "WAVE".
    std::size_t at = 12;
    // The walk stops when fewer than 8 bytes remain for a chunk id and size, or when a chunk
    // claims more bytes than the file holds.
    while (at + 8 <= b.size())
    {
        const std::string id = b.substr (at, 4);
        const std::size_t size = le32 (b, at + 4);
        const std::size_t body = at + 8;
        if (body + size > b.size())
            break;
        if (id == "fmt ")
        {
            // The format tag is at offset 0 of the fmt body and the bits per sample at offset 14.
            w.formatTag = std::uint8_t (b[body]) | std::uint8_t (b[body + 1]) << 8;
            w.bits = std::uint8_t (b[body + 14]) | std::uint8_t (b[body + 15]) << 8;
        }
        else if (id == "data")
        {
            // The layout comes from the fmt fields read earlier in the walk. Tag 3 means 32-bit
            // floats; otherwise samples are 16-bit, divided by 32767 so that 32767 reads as 1.0,
            // or else 24-bit.
            if (w.formatTag == 3)
                for (std::size_t i = 0; i + 4 <= size; i += 4)
                {
                    float v;
                    std::memcpy (&v, b.data() + body + i, 4);
                    w.samples.push_back (v);
                }
            else if (w.bits == 16)
                for (std::size_t i = 0; i + 2 <= size; i += 2)
                    w.samples.push_back (std::int16_t (std::uint8_t (b[body + i]) | std::uint8_t (b[body + i + 1]) << 8)
                                         / 32767.0);
            else
                for (std::size_t i = 0; i + 3 <= size; i += 3)
                {
                    std::int32_t v = std::uint8_t (b[body + i]) | std::uint8_t (b[body + i + 1]) << 8
                                     | std::uint8_t (b[body + i + 2]) << 16;
                    // Sign extension of the 24-bit value: when bit 23 is set, 2^24 is subtracted,
                    // so bytes FF FF FF give -1.
                    if (v & 0x800000)
                        v -= 0x1000000;
                    w.samples.push_back (v / 8388607.0);
                }
        }
        else if (id == "LIST")
        {
            // The text starts 8 bytes past "ICMT", after its id and size, and runs to the first
            // NUL byte.
            const std::size_t icmt = b.find ("ICMT", body);
            if (icmt != std::string::npos)
                w.comment = std::string (b.c_str() + icmt + 8);
        }
        // A chunk of odd size is followed by one pad byte, so the next chunk starts on an even
        // offset.
        at = body + size + (size % 2);
    }
    return w;
}

// Scales to a peak magnitude of 1, as loaded IRs are; a signal with a peak of -0.5 has every
// sample doubled. An all-zero signal is returned unchanged rather than divided by zero.
std::vector<double> normalised (std::vector<double> x)
{
    const double p = dsp::peakMagnitude (x);
    if (p > 0.0)
        for (double& v : x)
            v /= p;
    return x;
}

// Plain time-domain convolution: an independent check of the engine's FFT path.
std::vector<double> directConvolve (const std::vector<double>& a, const std::vector<double>& b)
{
    // The output length is a.size() + b.size() - 1, and each product a[i]·b[j] is added at i + j;
    // this is slow but shares nothing with the FFT code.
    std::vector<double> y (a.size() + b.size() - 1, 0.0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j)
            y[i + j] += a[i] * b[j];
    return y;
}

// Text after `key` up to the end of its line.
std::string lineAfter (const std::string& text, const std::string& key)
{
    // Empty when the key is absent; with no newline after it, the rest of the text is returned.
    const auto at = text.find (key);
    if (at == std::string::npos)
        return {};
    const auto start = at + key.size();
    return text.substr (start, text.find ('\n', start) - start);
}

// Value of " key=" in the comment; start skips the leading space and the '=' (key.size() + 2). In
// "... blend_gain=0.250000 blend_null_db=-40.00" the key blend_gain gives "0.250000".
std::string itemValue (const std::string& comment, const std::string& key)
{
    const auto at = comment.find (" " + key + "=");
    if (at == std::string::npos)
        return {};
    const auto start = at + key.size() + 2;
    const auto end = comment.find (" blend_", start);  // values may hold spaces; the blend keys follow
    return comment.substr (start, end == std::string::npos ? std::string::npos : end - start);
}

// Shared inputs: a short exponential sweep, a seeded noise probe and a
// cabinet-like IR with its peak at kLead + 2.
struct Inputs
{
    // Folder for the shared files; it lives as long as the static Inputs, that is, until the
    // program ends.
    TempDir dir;
    std::vector<double> ir;
    std::vector<double> probe;
    std::string sweepPath, probePath, irPath;

    Inputs()
    {
        // This IR is written as primary.wav and is the reference for every tone and gain
        // comparison below.
        ir = testsignals::withSilence (testsignals::makeCabinetIr (kRate, 0.05), kLead, 0);
        // A fixed seed makes the probe identical on every run, so the gains computed from it
        // repeat; 0.5 s gives 24000 samples spread uniformly over [-1, 1).
        std::mt19937 rng (7);
        std::uniform_real_distribution<double> uni (-1.0, 1.0);
        probe.resize (static_cast<std::size_t> (0.5 * kRate));
        for (double& v : probe)
            v = uni (rng);
        sweepPath = dir / "sweep.wav";
        probePath = dir / "probe.wav";
        irPath = dir / "primary.wav";
        // The three shared files are 32-bit float, so the engine reads the values held here.
        dsp::writeWav32Float (sweepPath, kRate, testsignals::makeEss (kRate, 1.5, 20.0, 20000.0, 240, 0, 12000));
        dsp::writeWav32Float (probePath, kRate, probe);
        dsp::writeWav32Float (irPath, kRate, ir);
    }

    // Writes under the shared folder and returns the path for the command line; the rate can be
    // set to make mismatched files.
    std::string write (const std::string& name, const std::vector<double>& x, double rate = kRate) const
    {
        const auto p = dir / name;
        dsp::writeWav32Float (p, rate, x);
        return p;
    }

    // Runs blend with the shared primary, sweep, probe and the output folder out/; extra options
    // are appended after these.
    testutil::RunResult run (const std::string& secondary, std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args { "--cli", "blend", "--primary", irPath, "--secondary", secondary,
                                        "--sweep", sweepPath, "--noise", probePath, "--out", dir / "out" };
        args.insert (args.end(), extra.begin(), extra.end());
        return runTessivo (args);
    }
};

// Built on the first call and shared by every test, so the sweep, probe and primary are written
// once; tests add files to the same folder under distinct names.
Inputs& inputs()
{
    static Inputs in;
    return in;
}

// Reads the number printed after "  Null gain: "; std::stod throws when that line is missing,
// which fails the test.
double printedGain (const std::string& out)
{
    return std::stod (lineAfter (out, "  Null gain: "));
}
} // namespace

TEST (BlendCommand, SameFileTwiceNullsCompletelyAndKeepsTheTone)
{
    const auto& in = inputs();
    // The primary passed as its own secondary: the null of two identical IRs.
    const auto r = in.run (in.irPath);
    ASSERT_EQ (r.exitCode, 0) << r.err << r.out;
    EXPECT_TRUE (r.err.empty()) << r.err;
    // Both copies peak at the same sample, so no shift is reported.
    EXPECT_NE (r.out.find ("  Phase alignment check: both IRs peak at sample " + std::to_string (kLead + 2)
                           + " -- already aligned.\n"),
               std::string::npos)
        << r.out;
    // The gain is printed with four decimals, and identical IRs give exactly 1.
    EXPECT_EQ (lineAfter (r.out, "  Null gain: ").substr (0, 6), "1.0000");
    const double nullDb = std::stod (lineAfter (r.out, "(cancellation reaches "));
    // Identical signals cancel far beyond any real measurement; -200 dB checks that the
    // cancellation is effectively complete.
    EXPECT_LT (nullDb, -200.0);
    EXPECT_EQ (r.out.find ("WARNING"), std::string::npos);

    // With no --name, the file is Blend.wav in the --out folder.
    const std::string outPath = in.dir / "out/Blend.wav";
    EXPECT_NE (r.out.find ("  OK " + outPath + "  (gain 1.0000, null -"), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("  Saved: Blend.wav\n"), std::string::npos);
    const auto w = readWritten (outPath);
    // 4096 samples, the default IR length, which also appears as ir_length_smp=4096 in the comment
    // items checked below.
    ASSERT_EQ (w.samples.size(), 4096u);
    // By default the peak is normalised to -1 dB; 0.05 dB leaves room for sample rounding.
    EXPECT_NEAR (20.0 * std::log10 (dsp::peakMagnitude (w.samples)), -1.0, 0.05);
    // The primary plus an equal copy is the primary at twice the level, so after normalisation its
    // tone must match the primary's within 0.1 dB in every band.
    EXPECT_LT (testsignals::maxBandDeviationDb (w.samples, in.ir, kRate), 0.1);
}

TEST (BlendCommand, GainTable)
{
    const auto& in = inputs();
    // A smoothed copy, moved so that its peak stays on the primary's (the
    // engine's own alignment is tested apart), at another level.
    std::vector<double> filtered = dsp::fftConvolve (in.ir, { 0.1, 0.2, 0.4, 0.2, 0.1 }, dsp::ConvMode::Same);
    // The 5-tap kernel sums to 1 (0.1 + 0.2 + 0.4 + 0.2 + 0.1) and Same mode keeps the length. The
    // lambda returns the index of the largest magnitude, the first one on ties.
    const auto peakAt = [] (const std::vector<double>& x) {
        return std::max_element (x.begin(), x.end(), [] (double a, double b) { return std::abs (a) < std::abs (b); })
               - x.begin();
    };
    // A positive move drops that many samples from the front, pulling the peak earlier; a negative
    // move pads zeros in front. A filtered peak at 43 against 42 would drop one sample.
    const auto move = peakAt (filtered) - peakAt (in.ir);
    if (move > 0)
        filtered.erase (filtered.begin(), filtered.begin() + move);
    else
        filtered.insert (filtered.begin(), static_cast<std::size_t> (-move), 0.0);
    // The level does not affect the expected gain, because loading normalises every IR to a peak
    // of 1; for the same reason the 0.25 copy below expects a gain of 1.
    for (double& v : filtered)
        v *= 0.37;
    std::vector<double> scaled = in.ir, inverted = in.ir;
    for (double& v : scaled)
        v *= 0.25;
    for (double& v : inverted)
        v = -v;
    std::vector<double> longer = in.ir;
    // Zero padding to 48000 samples only adds trailing zeros to the convolution with the probe, so
    // the gain stays 1.
    longer.resize (static_cast<std::size_t> (kRate), 0.0);  // a 1 s file against a 50 ms one

    // The least-squares gain computed here from the loaded (peak-normalised) IRs.
    const auto lsGain = [&] (const std::vector<double>& secondary) {
        // g = <a, b> / <b, b> is the value that minimises the energy of a − g·b, which is the
        // primary's probe response minus g times the secondary's; identical IRs give g = 1.
        const auto a = directConvolve (in.probe, normalised (in.ir));
        const auto b = directConvolve (in.probe, normalised (secondary));
        double ab = 0.0, bb = 0.0;
        // The two convolutions differ in length when the IRs do; the shorter
        // one is zero beyond its end.
        for (std::size_t i = 0; i < b.size(); ++i)
        {
            // Past a's end the terms add only to bb, with a counted as zero. Where a is longer
            // than b, its extra terms are skipped, which changes nothing because b is zero there.
            if (i < a.size())
                ab += a[i] * b[i];
            bb += b[i] * b[i];
        }
        return ab / bb;
    };
    // The only row whose gain is not known exactly beforehand.
    const double filteredGain = lsGain (filtered);

    struct Row
    {
        const char* name;
        std::vector<double> secondary;
        double gain;
        bool warning;
        bool aligned;  // a silent IR's peak counts as sample 0
    };
    // Inverted polarity gives -1, outside the 0–1 range, hence the warning. The silent secondary
    // gives 0, which is inside the range, so no warning; its peak counts as sample 0 and does not
    // match the primary's.
    const Row rows[] = {
        { "level only", scaled, 1.0, false, true },
        { "inverted polarity", inverted, -1.0, true, true },
        { "filtered copy", filtered, filteredGain, false, true },
        { "silent", std::vector<double> (in.ir.size(), 0.0), 0.0, false, false },
        { "very different lengths", longer, 1.0, false, true },
    };
    for (const auto& row : rows)
    {
        // Each row writes its secondary under its own name and, through --name, its output as
        // out/<name>.wav, so the rows never collide.
        const auto r = in.run (in.write (std::string (row.name) + ".wav", row.secondary), { "--name", row.name });
        ASSERT_EQ (r.exitCode, 0) << row.name << r.err;
        EXPECT_EQ (r.out.find ("already aligned") != std::string::npos, row.aligned) << row.name;
        // The printed gain has four decimals, so the tolerance is half a unit of the last printed
        // digit plus a little slack.
        EXPECT_NEAR (printedGain (r.out), row.gain, 0.51e-4) << row.name;
        EXPECT_EQ (r.out.find ("  WARNING: gain is outside the usual 0-1 'turned down' range -- double-check the "
                               "primary/secondary picks and the noise probe file.\n")
                       != std::string::npos,
                   row.warning)
            << row.name;
        const auto w = readWritten (in.dir / ("out/" + std::string (row.name) + ".wav"));
        EXPECT_EQ (w.samples.size(), 4096u) << row.name;
        // The comment item carries the gain with more digits, and is checked to half a unit in the
        // sixth decimal.
        EXPECT_NEAR (std::stod (itemValue (w.comment, "blend_gain")), row.gain, 0.51e-6) << row.name;
    }

    // Written IR against primary + g x secondary, and its provenance items.
    const auto w = readWritten (in.dir / "out/filtered copy.wav");
    // Rebuilds the output of the filtered row as primary + g × secondary on the peak-normalised
    // IRs over their common length, and compares it band by band within 1 dB.
    std::vector<double> expected = normalised (in.ir);
    const auto s = normalised (filtered);
    for (std::size_t i = 0; i < std::min (expected.size(), s.size()); ++i)
        expected[i] += filteredGain * s[i];
    EXPECT_LT (testsignals::maxBandDeviationDb (w.samples, expected, kRate), 1.0);
    EXPECT_NEAR (20.0 * std::log10 (dsp::peakMagnitude (w.samples)), -1.0, 0.05);

    // The provenance items must appear in this order; for items ending in '=', only the key is
    // checked.
    const std::vector<std::string> keys = { "sweep_type=ess",    "sweep_file=",         "resp_file=" + in.irPath,
                                            "extraction_margin_smp=", "reconv_error_db=", "sweep_range_hz=",
                                            "ir_length_smp=4096", "fade_in_smp=8",      "fade_out_ms=4.0",
                                            "norm_level_db=-1.0",
                                            "blend_method=noise-probe polarity-null gain match",
                                            "blend_primary_ir=" + in.irPath,
                                            "blend_secondary_ir=" + (in.dir / "filtered copy.wav"),
                                            "blend_noise_probe=" + in.probePath, "blend_gain=", "blend_null_db=" };
    ASSERT_EQ (w.comment.rfind ("Tessivo: ", 0), 0u) << w.comment;
    std::size_t last = 0;
    // Each search starts one character past the previous hit, so a key that comes before its
    // predecessor fails the test.
    for (const auto& key : keys)
    {
        const auto at = w.comment.find (" " + key, last);
        ASSERT_NE (at, std::string::npos) << key << " in " << w.comment;
        last = at + 1;
    }
    // The last item, with two decimals; the progress line has one.
    const std::string nullText = itemValue (w.comment, "blend_null_db");
    // The third character from the end must be '.', so the value has exactly two decimals, e.g.
    // "-48.37".
    ASSERT_GE (nullText.size(), 3u);
    EXPECT_EQ (nullText[nullText.size() - 3], '.') << nullText;
    // A second run with the same inputs prints the null with one decimal. The two values must
    // agree within 0.051, half a step of that rounding plus slack: -48.37 against -48.4.
    const auto r = in.run (in.dir / "filtered copy.wav", { "--name", "again" });
    EXPECT_NEAR (std::stod (nullText), std::stod (lineAfter (r.out, "(cancellation reaches ")), 0.051);
}

TEST (BlendCommand, MisalignedSecondaryIsMovedOntoThePrimaryPeak)
{
    const auto& in = inputs();
    // The primary's peak index, kLead + 2 = 42.
    const int p = kLead + 2;
    // 20 is the largest shift with no warning and 21 the smallest with one; -5 moves the peak
    // earlier.
    for (const int shift : { 20, 21, -5 })
    {
        std::vector<double> moved = in.ir;
        // Zeros in front delay the peak by shift; for a negative shift, begin() - shift is begin()
        // + 5, which drops five leading samples.
        if (shift > 0)
            moved.insert (moved.begin(), static_cast<std::size_t> (shift), 0.0);
        else
            moved.erase (moved.begin(), moved.begin() - shift);
        const std::string name = "shift" + std::to_string (shift);
        const auto r = in.run (in.write (name + ".wav", moved), { "--name", name });
        ASSERT_EQ (r.exitCode, 0) << shift << r.err;
        // Positive shifts need an explicit '+', while to_string already prints the '-' of a
        // negative one, as in "secondary @ 37 -- MISALIGNED by -5smp".
        const std::string sign = shift > 0 ? "+" : "";
        EXPECT_NE (r.out.find ("  Phase alignment check: primary peaks @ " + std::to_string (p) + ", secondary @ "
                               + std::to_string (p + shift) + " -- MISALIGNED by " + sign + std::to_string (shift)
                               + "smp. Auto-correcting secondary to match before blending...\n"),
                   std::string::npos)
            << r.out;
        const bool warned = r.out.find ("    WARNING: " + std::to_string (std::abs (shift))
                                        + "smp is a large mismatch for two supposedly paired cabinet IRs -- worth "
                                          "checking these actually came from the same alignment reference before "
                                          "trusting this blend.\n")
                            != std::string::npos;
        // The large-mismatch warning is expected only for shifts beyond 20 samples.
        EXPECT_EQ (warned, std::abs (shift) > 20) << shift;
        EXPECT_NE (r.out.find ("    Corrected: secondary now peaks @ sample " + std::to_string (p)
                               + ", frequency response unchanged to -300.0dB\n"),
                   std::string::npos)
            << r.out;
        // After the correction the secondary is the primary itself, only moved, so the gain is 1.
        EXPECT_EQ (lineAfter (r.out, "  Null gain: ").substr (0, 6), "1.0000") << shift;
    }
}

TEST (BlendCommand, OutputNameAndFolder)
{
    const auto& in = inputs();
    // Only the required options: the bundled probe, the default fades and
    // level, 24-bit PCM, Blend.wav beside the primary.
    const auto nested = in.dir / "cab";
    // The primary sits in its own subfolder, so the default output beside it, cab/Blend.wav, can
    // be told apart from the shared folder.
    stdfs::create_directories (nested);
    const auto primary = (stdfs::path (nested) / "close.wav").string();
    dsp::writeWav32Float (primary, kRate, in.ir);
    // No --noise and no --out: only the three required options.
    auto r = runTessivo ({ "--cli", "blend", "--primary", primary, "--secondary", in.irPath, "--sweep", in.sweepPath });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    auto w = readWritten ((stdfs::path (nested) / "Blend.wav").string());
    // Format tag 1 with 24 bits: integer PCM by default.
    EXPECT_EQ (w.formatTag, 1);
    EXPECT_EQ (w.bits, 24);
    EXPECT_EQ (w.samples.size(), 4096u);
    // The comment records the probe used when none is given, and that path must name a file that
    // exists.
    const std::string probe = itemValue (w.comment, "blend_noise_probe");
    EXPECT_EQ (stdfs::path (probe).filename(), "White_Noise_Probe.wav") << w.comment;
    EXPECT_TRUE (stdfs::is_regular_file (probe)) << probe;
    // Each item is matched with a space on both sides, so a value such as "fade_in_smp=80" would
    // not pass for 8.
    for (const char* item : { " fade_in_smp=8 ", " fade_out_ms=4.0 ", " norm_level_db=-1.0 " })
        EXPECT_NE (w.comment.find (item), std::string::npos) << item << " in " << w.comment;

    // An empty name given as the last word gives the file ".wav"; 16 means 16-bit PCM.
    r = in.run (in.irPath, { "--bit-depth", "16", "--name" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.out.find ("  Saved: .wav\n"), std::string::npos) << r.out;
    w = readWritten (in.dir / "out/.wav");
    EXPECT_EQ (w.formatTag, 1);
    EXPECT_EQ (w.bits, 16);
    EXPECT_EQ (w.samples.size(), 4096u);

    // An upper-case extension is kept as it is.
    r = in.run (in.irPath, { "--name", "My.WAV", "--bit-depth", "32" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (stdfs::is_regular_file (in.dir / "out/My.WAV"));
    EXPECT_FALSE (stdfs::exists (in.dir / "out/My.WAV.wav"));
}

TEST (BlendCommand, BadInputFailsWithTheReasonAndWritesNothing)
{
    const auto& in = inputs();
    // All zero, with the IR's length: used as a silent primary, probe and sweep.
    std::vector<double> tail (in.ir.size(), 0.0);
    const auto silentPath = in.write ("silent.wav", tail);
    // A file with no samples at all.
    const auto emptyPath = in.write ("empty.wav", {});
    const auto ir441 = in.write ("ir441.wav", in.ir, 44100.0);
    const auto probe441 = in.write ("probe441.wav", in.probe, 44100.0);
    const auto sweep441 = in.write ("sweep441.wav", testsignals::makeEss (44100.0, 1.5), 44100.0);
    // A regular file, later used as though it were a folder in "plain.wav/sub".
    const auto notAFolder = in.write ("plain.wav", in.ir);
    std::vector<double> broken = in.ir;
    // One NaN sample at index 100.
    broken[100] = std::nan ("");
    const auto nanPath = in.write ("nan.wav", broken);
    // Never written, so opening it fails.
    const auto missing = in.dir / "missing.wav";

    struct Row
    {
        const char* name;
        std::vector<std::string> args;  // option/value pairs that replace or add to the defaults
        std::string message;            // expected standard error, whole or as a prefix
        bool prefixOnly;
        const char* lastProgress;       // the last progress line printed before the failure
    };
    // Every row writes into bad/, which is checked at the end to hold no output.
    const std::string outDir = in.dir / "bad";
    // The progress lines follow the loading order: primary, secondary, noise probe, sweep. A
    // silent primary is reported only after the secondary has loaded. A level of 800 dB is a
    // factor of 10^40, beyond the 32-bit float range, so the samples become infinite. The last row
    // checks only "FAILED: " because its message is empty.
    const Row rows[] = {
        { "missing primary", { "--primary", missing }, "Cannot open WAV file: " + missing, false,
          "  Loading primary IR (stays untouched)...\n" },
        { "missing secondary", { "--secondary", missing }, "Cannot open WAV file: " + missing, false,
          "  Loading secondary IR (will be gain-matched)...\n" },
        { "secondary at 44.1 kHz", { "--secondary", ir441 }, "Sample rate mismatch between IRs", false,
          "  Loading secondary IR (will be gain-matched)...\n" },
        { "silent primary", { "--primary", silentPath }, "Primary IR file contains no signal: " + silentPath, false,
          "  Loading secondary IR (will be gain-matched)...\n" },
        { "probe at 44.1 kHz", { "--noise", probe441 }, "Sample rate mismatch: noise probe vs IRs", false,
          "  Loading white noise probe...\n" },
        { "empty probe", { "--noise", emptyPath }, "Noise probe file contains no signal: " + emptyPath, false,
          "  Loading white noise probe...\n" },
        { "all-zero probe", { "--noise", silentPath }, "Noise probe file contains no signal: " + silentPath, false,
          "  Loading white noise probe...\n" },
        { "sweep at 44.1 kHz", { "--sweep", sweep441 }, "Sample rate mismatch: sweep vs IRs", false,
          "  Loading sweep...\n" },
        { "silent sweep", { "--sweep", silentPath }, "Sweep file contains no signal: " + silentPath, false,
          "  Loading sweep...\n" },
        { "secondary holding NaN", { "--secondary", nanPath },
          "Secondary IR file contains non-finite samples (NaN or infinity): " + nanPath, false,
          "  Loading secondary IR (will be gain-matched)...\n" },
        { "level beyond the float range", { "--level", "800", "--bit-depth", "32" },
          "Blend gave invalid samples (NaN or infinity), nothing written to: " + outDir + "/Blend.wav", false, nullptr },
        { "name with a missing folder part", { "--name", "nowhere/x.wav" },
          "Cannot write WAV file: " + outDir + "/nowhere/x.wav", false, nullptr },
        { "output folder under a file", { "--out", notAFolder + "/sub" }, "", true, nullptr },
    };
    for (const auto& row : rows)
    {
        std::vector<std::string> args { "--cli", "blend", "--primary", in.irPath, "--secondary", in.irPath,
                                        "--sweep", in.sweepPath, "--noise", in.probePath, "--out", outDir };
        // Replaces the value of an option already among the defaults, or else appends the pair.
        // {"--primary", missing} replaces the shared IR path, while {"--level", "800",
        // "--bit-depth", "32"} appends two pairs.
        for (std::size_t i = 0; i < row.args.size(); i += 2)
        {
            const auto at = std::find (args.begin(), args.end(), row.args[i]);
            if (at == args.end())
                args.insert (args.end(), { row.args[i], row.args[i + 1] });
            else
                *(at + 1) = row.args[i + 1];
        }
        const auto r = runTessivo (args);
        EXPECT_EQ (r.exitCode, 1) << row.name;
        // With prefixOnly, only the start of stderr is compared; otherwise stderr must be exactly
        // the message and one newline.
        const std::string expected = "FAILED: " + row.message + (row.prefixOnly ? "" : "\n");
        EXPECT_EQ (r.err.substr (0, row.prefixOnly ? expected.size() : std::string::npos), expected) << row.name;
        EXPECT_EQ (r.out.find ("  OK "), std::string::npos) << row.name;
        EXPECT_EQ (r.out.find ("Saved:"), std::string::npos) << row.name;
        // stdout must end with the given progress line, so the failure came right after that step;
        // rows with nullptr fail later and skip this check.
        if (row.lastProgress != nullptr)
        {
            const std::string tailText = row.lastProgress;
            ASSERT_GE (r.out.size(), tailText.size()) << row.name;
            EXPECT_EQ (r.out.substr (r.out.size() - tailText.size()), tailText) << row.name << "\n" << r.out;
        }
    }
    // Across all rows nothing was written in bad/, and the failed name left no folder behind.
    EXPECT_FALSE (stdfs::exists (outDir + "/Blend.wav"));
    EXPECT_FALSE (stdfs::exists (outDir + "/nowhere"));
}

TEST (BlendCommand, RequiredOptionsInOrder)
{
    struct Row
    {
        std::vector<std::string> args;
        const char* missing;
    };
    // The option reported is the first one missing, in the order --primary, --secondary, --sweep;
    // giving --noise does not stand in for --secondary.
    const Row rows[] = {
        { { "--cli", "blend" }, "--primary" },
        { { "--cli", "blend", "--primary", "p.wav", "--noise", "n.wav" }, "--secondary" },
        { { "--cli", "blend", "--primary", "p.wav", "--secondary", "s.wav" }, "--sweep" },
    };
    for (const auto& row : rows)
    {
        const auto r = runTessivo (row.args);
        // Status 2 marks a usage error, distinct from the status 1 of a failed run, and nothing is
        // printed on stdout.
        EXPECT_EQ (r.exitCode, 2) << row.missing;
        EXPECT_EQ (r.err, std::string ("error: missing required option ") + row.missing + "\n");
        EXPECT_TRUE (r.out.empty()) << r.out;
    }
}
