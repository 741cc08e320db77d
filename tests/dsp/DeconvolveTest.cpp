/*
 * Exercises the deconvolution job end to end through files on disk. Each test writes a synthetic
 * sweep and its capture through a known cabinet-like IR into a per-test temporary directory, runs
 * dsp::deconvolve on them, and checks the written IR, the returned result fields and the progress
 * lines passed to the callback. makeCapture must run before paramsFor, which only copies the paths
 * that makeCapture produced. The last test runs each job twice, once with a shared SweepReuse and
 * once alone, and demands identical lines, figures and samples.
 */
#include "dsp/Deconvolve.h"

#include "dsp/Fft.h"
#include "dsp/Wav.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Every file the tests write uses this rate, which is why the rate-mismatch case expects "44100 vs
// 48000".
constexpr double kRate = 48000.0;
// Recovered magnitude response against the known IR, third-octave bands 50 Hz-15 kHz.
constexpr double kBandToleranceDb = 0.1;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string slurp (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The comment text of the provenance chunk ("" when there is none).
std::string provenanceComment (const std::string& path)
{
    const auto bytes = slurp (path);
    // rfind takes the last "ICMT" in the file; the text starts 8 bytes later, past the 4-byte
    // chunk id and the 4-byte size field, so an id at byte 1000 gives text from 1008 up to the
    // next NUL (or to the end if there is none).
    const auto at = bytes.rfind ("ICMT");
    if (at == std::string::npos)
        return {};
    const auto start = at + 8;
    return bytes.substr (start, bytes.find ('\0', start) - start);
}

// Ties keep the earliest index because the comparison is strict; an empty vector gives 0.
int peakIndex (const std::vector<double>& x)
{
    int p = 0;
    for (int i = 0; i < (int) x.size(); ++i)
        if (std::abs (x[(size_t) i]) > std::abs (x[(size_t) p]))
            p = i;
    return p;
}

// The cabinet-like test IR without its DC content (a real cabinet passes no
// DC; the job removes the mean of every IR it writes, which would otherwise
// show up as a low-frequency error). One-pole DC blocker, corner about 15 Hz.
std::vector<double> cabinetIr (double seconds)
{
    auto h = testsignals::makeCabinetIr (kRate, seconds);
    double x1 = 0, y1 = 0;
    for (auto& v : h)
    {
        // y[n] = x[n] - x[n-1] + 0.998 y[n-1]: the zero at DC removes any constant part, and a
        // constant input decays to nothing over time.
        const double y = v - x1 + 0.998 * y1;
        x1 = v;
        // The output replaces the sample and is also kept as the feedback state for the next one.
        v = y1 = y;
    }
    // Normalised after filtering, because the filter changes the peak.
    return testsignals::peakNormalised (h);
}

// The paths that were written, plus the IR that produced the response, against which the recovered
// IR is compared.
struct Capture
{
    std::string sweepPath, responsePath;
    std::vector<double> ir;
};

class DeconvolveJob : public ::testing::Test
{
protected:
    fs::path dir;

    void SetUp() override
    {
        // Unique per process: the same tests may run from several build trees at once.
        dir = fs::temp_directory_path()
              / ("tessivo-job-" + std::to_string (::getpid()) + "-"
                 + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clearing first removes leftovers from an earlier run that had the same pid and test
        // name.
        fs::remove_all (dir);
        fs::create_directories (dir);
    }
    void TearDown() override { fs::remove_all (dir); }

    // A 2 s sweep and its capture through a known cabinet-like IR, delayed by 100.
    Capture makeCapture (bool linear, double noiseDb, double irSeconds = 0.1, const std::string& name = "Cab1")
    {
        // Both sweep types get identical parameters, so the cases differ only in which core
        // deconvolves them.
        const auto sweep = linear ? testsignals::makeLinearSweep (kRate, 2.0, 20.0, 20000.0, 240, 0, 4800)
                                  : testsignals::makeEss (kRate, 2.0, 20.0, 20000.0, 240, 0, 4800);
        Capture c;
        // An irSeconds of 0 gives a unit impulse, making the response the bare sweep delayed by
        // 100 samples.
        c.ir = irSeconds > 0 ? cabinetIr (irSeconds) : std::vector<double> { 1.0 };
        const auto response = testsignals::makeCapture (sweep, c.ir, 100, noiseDb, 3, 4800);
        // The sweep path depends only on the sweep type, so a second capture of the same type
        // overwrites the first one's sweep file.
        c.sweepPath = (dir / (linear ? "lin sweep.wav" : "ess sweep.wav")).string();
        c.responsePath = (dir / (name + ".wav")).string();
        dsp::writeWav32Float (c.sweepPath, kRate, sweep);
        dsp::writeWav32Float (c.responsePath, kRate, response);
        return c;
    }

    dsp::DeconvolveParams paramsFor (const Capture& c)
    {
        dsp::DeconvolveParams p;
        p.sweepPath = c.sweepPath;
        p.responsePath = c.responsePath;
        // -1 dB is the level the format test checks in the written peak and in norm_level_db=-1.0.
        p.levelDb = -1.0;
        return p;
    }
};
} // namespace

TEST_F (DeconvolveJob, RecoversTheIrWithBothCores)
{
    struct Case
    {
        const char* name;
        bool linear;
        double noiseDb;
    };
    const Case cases[] = { { "ess clean", false, 0.0 }, { "ess noisy", false, 70.0 },
                           { "linear clean", true, 0.0 }, { "linear noisy", true, 70.0 } };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        const auto c = makeCapture (k.linear, k.noiseDb);
        auto p = paramsFor (c);
        // A separate output directory per case keeps the four written IRs from overwriting one
        // another.
        p.outputDir = (dir / k.name).string();
        // An empty callback: progress lines are not collected here.
        const auto r = dsp::deconvolve (p, {});
        EXPECT_EQ (r.sweepType, k.linear ? "linear" : "ess");
        const auto written = dsp::loadWav (r.outputPath).samples;
        // The written file must hold exactly the reported number of samples.
        ASSERT_EQ ((int) written.size(), r.irLength);
        EXPECT_LT (testsignals::maxBandDeviationDb (written, c.ir, kRate), kBandToleranceDb);
        EXPECT_TRUE (r.verified);
        EXPECT_LT (r.reconvErrorDb, -40.0);
    }
    // The sweep itself, 100 samples late: both cores read the delay exactly.
    for (bool linear : { false, true })
    {
        const auto c = makeCapture (linear, 0.0, 0.0, linear ? "late lin" : "late ess");
        // 100 is the delay that makeCapture builds into every response.
        EXPECT_EQ (dsp::deconvolve (paramsFor (c), {}).delaySamples, 100) << linear;
    }
}

TEST_F (DeconvolveJob, ReportsEveryStepAndAlignsOntoTheReferencePeak)
{
    const auto c = makeCapture (false, 70.0);
    auto p = paramsFor (c);
    p.referencePeak = 1024;
    std::vector<std::string> lines;
    const auto r = dsp::deconvolve (p, [&] (const std::string& l) { lines.push_back (l); });

    // Seven is the four fixed opening lines plus the three closing lines checked below.
    ASSERT_GE (lines.size(), 7u);
    EXPECT_EQ (lines[0], "Loading sweep...");
    EXPECT_EQ (lines[1], "Loading response...");
    EXPECT_EQ (lines[2], "Sweep type: ESS");
    EXPECT_EQ (lines[3], "Building ESS inverse filter...");
    EXPECT_EQ (lines.back(), "Verifying...");
    const auto& aligned = lines[lines.size() - 3];
    int shift = 0, before = 0, after = 0;
    // sscanf returns 3 only when the line matches the pattern and all three numbers are read.
    ASSERT_EQ (std::sscanf (aligned.c_str(), "Aligned to reference peak (sample 1024): shifted %dsmp, length %d->%dsmp",
                            &shift, &before, &after),
               3)
        << aligned;
    // Both finds land on the same position only when a minus sign follows "shifted "; with a
    // positive shift the first find is npos and they differ.
    EXPECT_EQ (aligned.find ("shifted -"), aligned.find ("shifted ")) << "the margin is below 1024: a delay";
    // A negative shift lengthens the IR: a shift of -300 from 4096 samples gives 4396.
    EXPECT_EQ (after, before - shift);
    EXPECT_EQ (after, r.irLength);
    EXPECT_EQ (lines[lines.size() - 2],
               "Alignment verification: frequency response unchanged to -300.0dB (pure time shift -- should read "
               "well below -100dB)");

    ASSERT_TRUE (r.alignmentErrorDb.has_value());
    // The progress line reports -300.0 dB, so -250 leaves room for rounding.
    EXPECT_LT (*r.alignmentErrorDb, -250.0);
    const auto written = dsp::loadWav (r.outputPath).samples;
    EXPECT_EQ (peakIndex (written), 1024);
    // The alignment moved the IR without touching it: its response is still the cabinet's.
    EXPECT_LT (testsignals::maxBandDeviationDb (written, c.ir, kRate), kBandToleranceDb);
    // The re-convolution check undoes the move: it reads as well as without alignment.
    EXPECT_LT (r.reconvErrorDb, -40.0);
}

TEST_F (DeconvolveJob, AutomaticLengthKeepsTheWholeDecay)
{
    // Cabinets of 0.1 and 0.5 s on a clean capture: the decay runs down to the end of the
    // true IR, so the automatic length is the smallest power of two that holds all of it
    // (and no less than 4096).
    std::vector<int> lengths;
    for (double seconds : { 0.1, 0.5 })
    {
        SCOPED_TRACE (seconds);
        const auto c = makeCapture (false, 0.0, seconds, "len" + std::to_string ((int) (seconds * 10)));
        const auto r = dsp::deconvolve (paramsFor (c), {});
        // Doubles from 4096 until the true IR fits; a 4800-sample IR, for example, gives 8192.
        int expected = 4096;
        while (expected < (int) c.ir.size())
            expected *= 2;
        EXPECT_EQ (r.irLength, expected) << "true IR " << c.ir.size() << " samples";
        const auto written = dsp::loadWav (r.outputPath).samples;
        EXPECT_LT (testsignals::maxBandDeviationDb (written, c.ir, kRate), kBandToleranceDb);
        lengths.push_back (r.irLength);
        // An automatic length is recorded as 0; the surrounding spaces stop this from matching a
        // longer value such as =0123.
        EXPECT_NE (provenanceComment (r.outputPath).find (" ir_length_smp=0 "), std::string::npos);
    }
    ASSERT_EQ (lengths.size(), 2u);
    EXPECT_LT (lengths[0], lengths[1]) << "a longer decay gives a longer IR";
}

TEST_F (DeconvolveJob, LevelFormatNameAndProvenance)
{
    const auto c = makeCapture (false, 70.0, 0.1, "Cab1 - IR");
    auto p = paramsFor (c);
    p.irLength = 4096;
    p.bitDepth = "24-bit";
    p.outputDir = (dir / "new" / "nested").string();
    const auto r = dsp::deconvolve (p, {});

    // The file name comes from the response file's name, and the missing nested directories are
    // created by the job.
    EXPECT_EQ (r.outputPath, (dir / "new" / "nested" / "Cab1 - IR.wav").string());
    EXPECT_EQ (r.irLength, 4096);
    EXPECT_DOUBLE_EQ (r.durationSec, 4096 / kRate);
    EXPECT_EQ (r.sampleRate, kRate);
    const auto bytes = slurp (r.outputPath);
    // A 44-byte header plus 3 bytes for each of the 4096 samples.
    ASSERT_GT (bytes.size(), 44u + 3 * 4096);
    // In a canonical 44-byte WAV header, byte 20 is the low byte of the format tag and byte 34 is
    // the low byte of bits per sample.
    EXPECT_EQ (bytes[20], 1); // PCM
    EXPECT_EQ (bytes[34], 24);

    // Peak -1 dBFS in 24-bit counts, give or take the mean removed after scaling.
    int32_t peakCount = 0;
    for (size_t i = 0; i < 4096; ++i)
    {
        const auto* b = (const unsigned char*) bytes.data() + 44 + 3 * i;
        // Assembles a little-endian 24-bit sample and sign-extends it: bytes FF FF FF give
        // 0xFFFFFF, which becomes -1.
        int32_t v = b[0] | (b[1] << 8) | (b[2] << 16);
        if (v & 0x800000)
            v -= 0x1000000;
        peakCount = std::max (peakCount, std::abs (v));
    }
    // 8388607 is 24-bit full scale, so -1 dBFS is about 7.48 million counts.
    EXPECT_NEAR (20 * std::log10 (peakCount / 8388607.0), -1.0, 0.05);

    // Seven bands keyed by frequency in Hz, each at or below 0 dB.
    ASSERT_EQ (r.bandLevelsDb.size(), 7u);
    for (int f : { 100, 500, 1000, 2000, 5000, 10000, 15000 })
    {
        ASSERT_EQ (r.bandLevelsDb.count (f), 1u) << f;
        EXPECT_LE (r.bandLevelsDb.at (f), 0.0);
    }

    const auto comment = provenanceComment (r.outputPath);
    // rfind from position 0 returning 0 is a starts-with test; both paths appear in the comment in
    // absolute form.
    EXPECT_EQ (comment.rfind ("Tessivo: sweep_type=ess sweep_file=" + fs::absolute (c.sweepPath).string()
                                  + " resp_file=" + fs::absolute (c.responsePath).string() + " extraction_margin_smp=",
                              0),
               0u)
        << comment;
    // The third string checks that four items appear together, in this order, with these exact
    // values.
    for (const char* item : { " reconv_error_db=", " sweep_range_hz=", " ir_length_smp=4096 fade_in_smp=8 "
                                                                     "fade_out_ms=4.0 norm_level_db=-1.0" })
        EXPECT_NE (comment.find (item), std::string::npos) << item << " in " << comment;
    // " norm_level_db=-1.0" is 19 characters long, so this places it at the very end of the
    // comment.
    EXPECT_EQ (comment.find (" norm_level_db=-1.0"), comment.size() - 19) << "last item";

    // 32-bit float, no verification, linear sweep: no error item, no range item.
    const auto lin = makeCapture (true, 0.0, 0.1, "Lin");
    auto q = paramsFor (lin);
    q.verify = false;
    q.bitDepth = "32-bit float";
    std::vector<std::string> lines;
    const auto rl = dsp::deconvolve (q, [&] (const std::string& l) { lines.push_back (l); });
    EXPECT_FALSE (rl.verified);
    // With verification off, reconvErrorDb keeps the value 0.0.
    EXPECT_EQ (rl.reconvErrorDb, 0.0);
    EXPECT_FALSE (rl.alignmentErrorDb.has_value());
    EXPECT_EQ (std::count (lines.begin(), lines.end(), "Verifying..."), 0);
    for (const auto& l : lines)
        EXPECT_EQ (l.find ("Align"), std::string::npos) << l;
    EXPECT_EQ (slurp (rl.outputPath)[20], 3); // IEEE float
    const auto linComment = provenanceComment (rl.outputPath);
    EXPECT_NE (linComment.find ("sweep_type=linear"), std::string::npos);
    EXPECT_EQ (linComment.find ("reconv_error_db"), std::string::npos);
    EXPECT_EQ (linComment.find ("sweep_range_hz"), std::string::npos);
}

TEST_F (DeconvolveJob, RefusesBadInputWithoutWritingAnything)
{
    const auto c = makeCapture (false, 0.0);
    const auto silent = (dir / "silent.wav").string();
    // 96000 zeros make 2 s of silence at kRate.
    dsp::writeWav24 (silent, kRate, std::vector<double> (96000, 0.0));
    const auto at44 = (dir / "at44.wav").string();
    // The sweep's own samples written at a different rate, so only the rate is wrong.
    dsp::writeWav24 (at44, 44100.0, dsp::loadWav (c.sweepPath).samples);
    const auto empty = (dir / "empty.wav").string();
    // A file with a header but no samples must be refused the same way as silence.
    dsp::writeWav24 (empty, kRate, {});

    struct Case
    {
        const char* name;
        std::string sweep, response;
        int irLength;
        std::string message;
    };
    const Case cases[] = {
        { "rates differ", at44, c.responsePath, 0, "Sample rate mismatch: 44100 vs 48000" },
        { "negative length", c.sweepPath, c.responsePath, -5,
          "Invalid IR length -5: use 0 for automatic or a positive number of samples" },
        { "silent sweep", silent, c.responsePath, 0, "Sweep file contains no signal: " + silent },
        { "silent response", c.sweepPath, silent, 0, "Response file contains no signal: " + silent },
        { "empty response", c.sweepPath, empty, 0, "Response file contains no signal: " + empty },
        { "missing response", c.sweepPath, (dir / "nope.wav").string(), 0,
          "Cannot open WAV file: " + (dir / "nope.wav").string() },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        dsp::DeconvolveParams p;
        p.sweepPath = k.sweep;
        p.responsePath = k.response;
        p.irLength = k.irLength;
        // The output directory must still be absent after every refusal, so the job may create it
        // only after its inputs pass.
        p.outputDir = (dir / "out").string();
        std::vector<std::string> lines;
        try
        {
            dsp::deconvolve (p, [&] (const std::string& l) { lines.push_back (l); });
            // Reached only if deconvolve returned instead of throwing.
            ADD_FAILURE() << "no exception";
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ (std::string (e.what()), k.message);
        }
        for (const auto& l : lines)
            EXPECT_EQ (l.rfind ("Loading", 0), 0u) << "a step ran after the refusal: " << l;
        EXPECT_FALSE (fs::exists (dir / "out"));
    }
}

// A batch keeps its sweep between jobs: every line, figure and sample must be what
// separate jobs give, and a sweep file that changed, vanished or is read as another
// type must not be served from what was kept.
TEST_F (DeconvolveJob, ABatchSharesItsSweepOnlyWhileItIsTheSame)
{
    const auto first = makeCapture (false, -70.0, 0.1, "Cab1");
    const auto second = makeCapture (false, -60.0, 0.05, "Cab2"); // rewrites the same sweep file

    struct Run
    {
        std::vector<std::string> lines;
        std::vector<double> samples;
        std::string error;
    };
    // Parameters are taken by value so each run sets its own outputDir. The result figures are
    // appended as a final line, so comparing lines also compares irLength, delay and reconv error.
    // A null reuse selects the two-argument overload.
    auto run = [&] (dsp::DeconvolveParams p, const std::string& out, dsp::SweepReuse* reuse) {
        Run r;
        p.outputDir = (dir / out).string();
        auto keep = [&r] (const std::string& l) { r.lines.push_back (l); };
        try
        {
            const auto result = reuse ? dsp::deconvolve (p, keep, *reuse) : dsp::deconvolve (p, keep);
            r.samples = dsp::loadWav (result.outputPath).samples;
            r.lines.push_back ("irLength " + std::to_string (result.irLength) + " delay "
                               + std::to_string (result.delaySamples) + " reconv "
                               + std::to_string (result.reconvErrorDb));
        }
        catch (const std::exception& e)
        {
            r.error = e.what();
        }
        return r;
    };
    // Samples are compared for exact equality, so reuse must give bit-identical output.
    auto expectSame = [] (const Run& shared, const Run& alone) {
        EXPECT_EQ (shared.error, alone.error);
        EXPECT_EQ (shared.lines, alone.lines);
        EXPECT_EQ (shared.samples, alone.samples);
    };

    auto params = [&] (const Capture& c) {
        auto p = paramsFor (c);
        p.irLength = 4096;
        return p;
    };
    // One SweepReuse serves every shared run below, so each of them can see what earlier runs
    // kept.
    dsp::SweepReuse reuse;
    for (const auto* c : { &first, &second })
    {
        SCOPED_TRACE (c->responsePath);
        expectSame (run (params (*c), "shared", &reuse), run (params (*c), "alone", nullptr));
    }

    // The sweep file rewritten with more silence after it (a longer file, so even a coarse
    // file clock sees the change; the inverse filter's length shows it).
    dsp::writeWav32Float (first.sweepPath, kRate, testsignals::makeEss (kRate, 2.0, 20.0, 20000.0, 240, 0, 9600));
    // The rewritten file must be loaded afresh rather than served from the sweep kept for the
    // earlier jobs.
    expectSame (run (params (first), "shared", &reuse), run (params (first), "alone", nullptr));

    auto asLinear = params (first);
    // The same ESS file forced to be read as linear must not reuse the ESS inverse filter.
    asLinear.sweepType = "linear";
    const Run typed = run (asLinear, "shared", &reuse);
    EXPECT_NE (std::find (typed.lines.begin(), typed.lines.end(), "Sweep type: LINEAR"), typed.lines.end());
    expectSame (typed, run (asLinear, "alone", nullptr));

    fs::remove (first.sweepPath);
    // Once the file is gone, the shared run must fail on loading exactly as a lone run would.
    const Run gone = run (params (first), "shared", &reuse);
    EXPECT_EQ (gone.error, "Cannot open WAV file: " + first.sweepPath);
}
