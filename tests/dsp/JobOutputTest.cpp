// What the three jobs leave on disk when something goes wrong: a failed or
// killed run leaves the previous files or whole new ones, never a part; inputs
// holding NaN or infinity and IRs that would be silent are refused.

#include "dsp/Blend.h"
#include "dsp/Deconvolve.h"
#include "dsp/Harmonics.h"
#include "dsp/OutputFile.h"
#include "dsp/Wav.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
using Bytes = std::vector<unsigned char>;
// All inputs are written at this rate, and spoilt() rewrites its copies at it too, so every job
// sees matching sample rates.
constexpr double kRate = 48000.0;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reads the whole file. A file that cannot be opened gives an empty vector, which
// wholeWithProvenance rejects by its size check.
Bytes readBytes (const fs::path& path)
{
    std::ifstream f (path, std::ios::binary);
    return Bytes (std::istreambuf_iterator<char> (f), {});
}

// Little-endian read with no bounds check, so callers must keep at + 4 within the buffer. The top
// byte is widened before the 24-bit shift because an unsigned char promotes to int, and 0x80 or
// more shifted there would not fit in int.
std::uint32_t get32 (const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t> (b[at + 3]) << 24);
}

// A whole output: the RIFF size matches the length and the chunks, the
// provenance chunk last, tile the file exactly.
bool wholeWithProvenance (const Bytes& b)
{
    // The RIFF size counts everything after its own 8-byte header, so a 44-byte file must hold 36
    // there.
    if (b.size() < 12 || get32 (b, 4) + 8u != b.size())
        return false;
    std::size_t pos = 12;
    std::string last;
    // Each chunk is an 8-byte header (id, then size) followed by that many bytes. The walk stops
    // once fewer than 8 bytes remain, remembering the id of the last chunk it passed.
    while (pos + 8 <= b.size())
    {
        last.assign (b.begin() + pos, b.begin() + pos + 4);
        pos += 8 + get32 (b, pos + 4);
    }
    // Landing exactly on the end means no trailing bytes and no chunk that overruns the file. The
    // last id must be LIST, which is where the provenance is expected.
    return pos == b.size() && last == "LIST";
}

// Filename to contents. Comparing two snapshots with == checks byte for byte that nothing changed
// and that no file was added or removed, temporaries included.
std::map<std::string, Bytes> snapshot (const fs::path& dir)
{
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::directory_iterator (dir))
        files[e.path().filename().string()] = readBytes (e.path());
    return files;
}

std::set<std::string> namesIn (const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator (dir))
        names.insert (e.path().filename().string());
    return names;
}

// An exponential sweep through a mild polynomial and a cabinet-like IR: every
// job can run on it, the harmonics job included.
struct Inputs
{
    fs::path dir;
    std::string sweep, response, ir, probe;

    Inputs()
    {
        // The process id and test name keep concurrent runs apart. remove_all first clears
        // anything a killed earlier run left behind.
        dir = fs::temp_directory_path()
              / ("tessivo-jobout-" + std::to_string (::getpid()) + "-"
                 + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all (dir);
        fs::create_directories (dir / "in");
        // A 2 s sweep from 20 Hz to 20 kHz. Going by HarmonicsTest's reading of the same
        // arguments, the 4800 and 24000 samples are 0.1 s of silence before it and 0.5 s after.
        const auto s = testsignals::makeEss (kRate, 2.0, 20.0, 20000.0, 240, 4800, 24000);
        std::vector<double> driven (s);
        // y = x + 0.1x² + 0.05x³ adds second and third harmonics, so the harmonics job has
        // something to extract.
        for (double& v : driven)
            v = v + 0.1 * v * v + 0.05 * v * v * v;
        const auto cab = testsignals::makeCabinetIr (kRate, 0.05);
        sweep = path ("in/sweep.wav");
        // The response stem "Cab" names the outputs, which is why failure messages below begin
        // with out + "/Cab_".
        response = path ("in/Cab.wav");
        ir = path ("in/ir.wav");
        probe = path ("in/probe.wav");
        dsp::writeWav32Float (sweep, kRate, s);
        dsp::writeWav32Float (response, kRate, testsignals::makeCapture (driven, cab, 300, 80.0));
        dsp::writeWav32Float (ir, kRate, testsignals::withSilence (cab, 40, 0));
        // Noise probe: 12000 samples, 0.25 s at kRate, drawn from a fixed seed so every run gets
        // the same file.
        std::vector<double> noise (12000);
        std::mt19937 rng (3);
        std::uniform_real_distribution<double> uni (-1.0, 1.0);
        for (double& v : noise)
            v = uni (rng);
        dsp::writeWav32Float (probe, kRate, noise);
    }
    ~Inputs() { fs::remove_all (dir); }
    std::string path (const std::string& name) const { return (dir / name).string(); }

    // A copy of a good input with one sample replaced.
    std::string spoilt (const std::string& from, const std::string& name, double value) const
    {
        // The middle sample is replaced, so the input must not be empty. Writing as 32-bit float
        // lets NaN and infinity be stored as they are.
        auto samples = dsp::loadWav (from).samples;
        samples[samples.size() / 2] = value;
        dsp::writeWav32Float (path (name), kRate, samples);
        return path (name);
    }

    dsp::DeconvolveParams cabinet (const std::string& out) const
    {
        dsp::DeconvolveParams p;
        p.sweepPath = sweep;
        p.responsePath = response;
        p.outputDir = out;
        // Verification gives the cabinet job its "Verifying..." progress step, which the
        // cancellation test stops at.
        p.verify = true;
        return p;
    }
    dsp::HarmonicMeasuredParams harmonics (const std::string& out) const
    {
        // Orders and windows stay at their defaults. The first test shows these defaults give four
        // output files.
        dsp::HarmonicMeasuredParams p;
        p.sweepPath = sweep;
        p.responsePath = response;
        p.outputDir = out;
        return p;
    }
    dsp::BlendParams blend (const std::string& out) const
    {
        dsp::BlendParams p;
        // The same cabinet IR serves as both primary and secondary.
        p.primaryPath = p.secondaryPath = ir;
        p.noisePath = probe;
        p.sweepPath = sweep;
        p.outputDir = out;
        return p;
    }
};

// Shared state for failChosenStep: the step to fail, which occurrence of it to fail, and how many
// of that step have been seen. FaultAt resets all three.
dsp::OutputStep failingStep = dsp::OutputStep::Create;
int failingCount = 0;
int seenCount = 0;
bool failChosenStep (dsp::OutputStep step, const std::string&)
{
    // seenCount grows only on the chosen step, because && short-circuits. With (Write, 5), the
    // fifth write returns false and every other call returns true, including later writes once the
    // count has passed 5.
    return ! (step == failingStep && ++seenCount == failingCount);
}

struct FaultAt
{
    // Scoped installation. The destructor removes the hook even when an assertion ends the scope
    // early, so later runs write normally.
    FaultAt (dsp::OutputStep step, int nth)
    {
        failingStep = step;
        failingCount = nth;
        seenCount = 0;
        dsp::setOutputStepHook (failChosenStep);
    }
    ~FaultAt() { dsp::setOutputStepHook (nullptr); }
};

std::string failureOf (const std::function<void()>& run)
{
    // Only std::exception is caught. Other thrown types pass through, as the cancellation test's
    // Cancelled must.
    try
    {
        run();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no error)";
}
} // namespace

// The four files of a harmonics run (fundamental, h2, h3, h4) replace an
// earlier run's together or not at all.
TEST (JobOutput, AHarmonicsSetFailingOnAnyFileLeavesThePreviousSet)
{
    const Inputs in;
    const std::string out = in.path ("out");
    auto p = in.harmonics (out);
    // The first set is written at -6 dB and the retries at -3 dB. The levels differ so that a
    // replaced file can be told from an old one, which the final EXPECT_NE depends on.
    p.levelDb = -6.0;
    const auto first = dsp::harmonicExtractMeasured (p, {});
    ASSERT_EQ (4u, first.outputs.size());
    const auto before = snapshot (out);
    for (const auto& [name, bytes] : before)
        EXPECT_TRUE (wholeWithProvenance (bytes)) << name;

    struct Row
    {
        const char* name;
        dsp::OutputStep step;
        int nth;
    };
    // Write counts two per file, so occurrences 1 and 2 belong to the first file, 3 and 4 to the
    // second, and 5 to the third file's data. The rename rows fail after two or three files are
    // already in place, so those files must be put back.
    const Row rows[] = {
        { "third file not created", dsp::OutputStep::Create, 3 },
        { "third file's data", dsp::OutputStep::Write, 5 }, // each file: its data, then its chunk
        { "last file not flushed", dsp::OutputStep::Flush, 4 },
        { "third rename", dsp::OutputStep::Rename, 3 },
        { "last rename", dsp::OutputStep::Rename, 4 },
    };
    p.levelDb = -3.0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        FaultAt fault (row.step, row.nth);
        const std::string message = failureOf ([&] { dsp::harmonicExtractMeasured (p, {}); });
        // rfind at position 0 is a prefix test: the message must start with the path of a Cab_
        // output inside out.
        EXPECT_EQ (0u, message.rfind ("Cannot write WAV file: " + out + "/Cab_", 0)) << message;
        // Identical snapshots mean the earlier set is untouched and no temporary is left next to
        // it.
        EXPECT_EQ (before, snapshot (out));
    }
    {
        SCOPED_TRACE ("into an empty folder");
        // Failing the third create must not leave the first two new files in a folder that had
        // none.
        FaultAt fault (dsp::OutputStep::Create, 3);
        p.outputDir = in.path ("fresh");
        EXPECT_NE ("(no error)", failureOf ([&] { dsp::harmonicExtractMeasured (p, {}); }));
        EXPECT_TRUE (fs::is_empty (p.outputDir));
        // Restored so the fault-free run below replaces the set in out.
        p.outputDir = out;
    }
    // Without a fault the new set replaces every file.
    dsp::harmonicExtractMeasured (p, {});
    const auto after = snapshot (out);
    // Same number of names as before, so neither temporaries nor extra files remain.
    ASSERT_EQ (namesIn (out).size(), before.size());
    for (const auto& [name, bytes] : after)
    {
        EXPECT_TRUE (wholeWithProvenance (bytes)) << name;
        EXPECT_NE (before.at (name), bytes) << name;
    }
}

// A progress callback that throws (how a run is cancelled) stops the job with
// the previous IR in place and nothing else written.
TEST (JobOutput, ACancelledJobLeavesThePreviousFiles)
{
    const Inputs in;
    const std::string out = in.path ("out");
    // Two jobs write into the same folder, giving one cabinet IR and one blend IR.
    dsp::deconvolve (in.cabinet (out), {});
    dsp::blend (in.blend (out), {});
    const auto before = snapshot (out);
    ASSERT_EQ (2u, before.size());

    struct Cancelled
    {
    };
    // Builds a progress callback that throws only on an exact line, tying this test to the jobs'
    // progress wording.
    const auto cancelAt = [] (const std::string& line) {
        return [line] (const std::string& l) {
            if (l == line)
                throw Cancelled {};
        };
    };
    auto cabinet = in.cabinet (out);
    // The level differs from the first run, so any file written before the cancellation would show
    // up in the snapshot.
    cabinet.levelDb = -3.0;
    EXPECT_THROW (dsp::deconvolve (cabinet, cancelAt ("Verifying...")), Cancelled);
    auto blend = in.blend (out);
    blend.levelDb = -3.0;
    EXPECT_THROW (dsp::blend (blend, cancelAt ("Deconvolving synthesized response (ESS) -- same pipeline as a real capture...")),
                  Cancelled);
    EXPECT_EQ (before, snapshot (out));
}

TEST (JobOutput, InputsHoldingNaNOrInfinityAreRefusedAtLoad)
{
    const Inputs in;
    const std::string out = in.path ("out");
    // Spoilt copies are written in the Inputs folder, not in out, so out holds only what the jobs
    // write.
    const std::string nanSweep = in.spoilt (in.sweep, "nan sweep.wav", std::nan (""));
    const std::string infResponse = in.spoilt (in.response, "inf response.wav", kInf);
    const std::string nanResponse = in.spoilt (in.response, "nan response.wav", std::nan (""));
    const std::string infIr = in.spoilt (in.ir, "inf ir.wav", -kInf);
    const std::string nanIr = in.spoilt (in.ir, "nan ir.wav", std::nan (""));
    const std::string infProbe = in.spoilt (in.probe, "inf probe.wav", kInf);
    const std::string cal = in.path ("in/wild.txt");
    std::ofstream (cal) << "20 0\n1000 -8000\n20000 0\n"; // a gain of 10^400 at 1 kHz

    // Each helper captures its parameters by value in the returned closure, so every row runs on
    // its own copy.
    const auto cabinet = [&] (const std::string& sweep, const std::string& response) {
        auto p = in.cabinet (out);
        p.sweepPath = sweep;
        p.responsePath = response;
        return [p] { dsp::deconvolve (p, {}); };
    };
    const auto harmonics = [&] (std::function<void (dsp::HarmonicMeasuredParams&)> change) {
        auto p = in.harmonics (out);
        change (p);
        return [p] { dsp::harmonicExtractMeasured (p, {}); };
    };
    const auto blend = [&] (std::function<void (dsp::BlendParams&)> change) {
        auto p = in.blend (out);
        change (p);
        return [p] { dsp::blend (p, {}); };
    };
    const std::string nonFinite = " contains non-finite samples (NaN or infinity): ";
    struct Row
    {
        const char* name;
        std::function<void()> run;
        std::string message;
    };
    const Row rows[] = {
        { "cabinet, NaN in the sweep", cabinet (nanSweep, in.response), "Sweep file" + nonFinite + nanSweep },
        { "cabinet, infinity in the response", cabinet (in.sweep, infResponse), "Response file" + nonFinite + infResponse },
        { "harmonics, NaN in the sweep", harmonics ([&] (auto& p) { p.sweepPath = nanSweep; }),
          "Sweep file" + nonFinite + nanSweep },
        { "harmonics, NaN in the response", harmonics ([&] (auto& p) { p.responsePath = nanResponse; }),
          "Response file" + nonFinite + nanResponse },
        { "harmonics, infinity in the reference", harmonics ([&] (auto& p) { p.referencePath = infIr; }),
          "Reference IR file" + nonFinite + infIr },
        { "harmonics, calibration with an infinite gain", harmonics ([&] (auto& p) { p.micCalPath = cal; }),
          "Calibration file makes the response non-finite (NaN or infinity): " + cal },
        { "blend, NaN in the primary", blend ([&] (auto& p) { p.primaryPath = nanIr; }), "Primary IR file" + nonFinite + nanIr },
        { "blend, infinity in the secondary", blend ([&] (auto& p) { p.secondaryPath = infIr; }),
          "Secondary IR file" + nonFinite + infIr },
        { "blend, infinity in the probe", blend ([&] (auto& p) { p.noisePath = infProbe; }),
          "Noise probe file" + nonFinite + infProbe },
        { "blend, NaN in the sweep", blend ([&] (auto& p) { p.sweepPath = nanSweep; }), "Sweep file" + nonFinite + nanSweep },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The whole message is compared, path included.
        EXPECT_EQ (row.message, failureOf (row.run));
        // A refused input must be caught before anything is created in out, not even a temporary.
        EXPECT_TRUE (! fs::exists (out) || fs::is_empty (out));
    }
}

// A level so low that every sample is stored as zero gives no IR: refused, not written.
TEST (JobOutput, AnIrThatWouldBeSilentOnDiskIsRefused)
{
    const Inputs in;
    const std::string out = in.path ("out");
    struct Row
    {
        const char* name;
        std::function<void()> run;
        std::string message;
    };
    // One cabinet run at a chosen level and bit depth, writing into out.
    const auto cabinet = [&] (double levelDb, const char* bitDepth) {
        auto p = in.cabinet (out);
        p.levelDb = levelDb;
        p.bitDepth = bitDepth;
        return [p] { dsp::deconvolve (p, {}); };
    };
    auto h = in.harmonics (out);
    h.levelDb = -1000.0;
    auto b = in.blend (out);
    b.levelDb = -1000.0;
    // In 24 bits the smallest step is 2^-23, about -138 dB, so -200 dB rounds every sample to
    // zero. In float, -1000 dB is 1e-50, below the smallest subnormal of about 1.4e-45, so it too
    // stores as zero.
    const Row rows[] = {
        { "cabinet, 24-bit at -200 dB", cabinet (-200.0, "24-bit"),
          "Deconvolution gave an all-zero IR, nothing written for: " + in.response },
        { "cabinet, float at -1000 dB", cabinet (-1000.0, "32-bit"),
          "Deconvolution gave an all-zero IR, nothing written for: " + in.response },
        { "harmonics, float at -1000 dB", [h] { dsp::harmonicExtractMeasured (h, {}); },
          "Harmonic extraction gave an all-zero fundamental kernel, nothing written for: " + in.response },
        { "blend, 24-bit at -1000 dB", [b] { dsp::blend (b, {}); },
          "Blend gave an all-zero IR, nothing written to: " + out + "/Blend.wav" },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (row.message, failureOf (row.run));
        EXPECT_TRUE (! fs::exists (out) || fs::is_empty (out));
    }
    // Quiet but not silent is written: -120 dB still has codes in 24 bits.
    auto quiet = in.cabinet (out);
    // -120 dB is 1e-6, about 8 steps of 2^-23, so the peak keeps nonzero codes.
    quiet.levelDb = -120.0;
    quiet.bitDepth = "24-bit";
    EXPECT_TRUE (wholeWithProvenance (readBytes (dsp::deconvolve (quiet, {}).outputPath)));
}

// A child process runs a real job and is killed at each disk step of writing
// its files in turn, until one run finishes. Whatever the moment, every final
// name holds the earlier file or a whole new one with provenance: the earlier
// ones all until the renames begin, then one more new file per rename. Hidden
// temporaries (and, during the renames, links to the earlier files) are the
// only other things a kill may leave.
TEST (JobOutput, AJobKilledAtAnyStepOfWritingLeavesWholeFiles)
{
    const Inputs in;
    for (const std::string job : { "harmonics", "cabinet" })
    {
        SCOPED_TRACE (job);
        const fs::path out = in.dir / ("out-" + job);
        const fs::path earlier = in.dir / ("earlier-" + job);
        fs::create_directories (earlier);
        if (job == "harmonics")
            dsp::harmonicExtractMeasured (in.harmonics (earlier.string()), {});
        else
            dsp::deconvolve (in.cabinet (earlier.string()), {});
        // Every attempt starts with out holding a copy of these files, so "unchanged" can be
        // checked byte for byte.
        const auto old = snapshot (earlier);
        ASSERT_FALSE (old.empty());

        bool finished = false;
        int renamesSeen = 0, writesSeen = 0;
        // Each attempt stops the child one disk step later than the last. The loop ends when a run
        // gets through every step, or after 199 attempts.
        for (int stop = 1; ! finished && stop < 200; ++stop)
        {
            SCOPED_TRACE ("stop at step " + std::to_string (stop));
            fs::remove_all (out);
            fs::create_directories (out);
            for (const auto& [name, bytes] : old)
                fs::copy_file (earlier / name, out / name);

            // The child's stdout goes into the pipe. The child execs the helper with the step
            // number, the job and the paths, and _exit avoids running the parent's exit handlers
            // if exec fails.
            int pipeFds[2];
            ASSERT_EQ (0, ::pipe (pipeFds));
            const pid_t pid = ::fork();
            ASSERT_GE (pid, 0);
            if (pid == 0)
            {
                ::dup2 (pipeFds[1], 1);
                ::close (pipeFds[0]);
                ::close (pipeFds[1]);
                const std::string stopText = std::to_string (stop);
                ::execl (TESSIVO_OUTPUT_WRITE_CHILD, TESSIVO_OUTPUT_WRITE_CHILD, stopText.c_str(), job.c_str(),
                         in.sweep.c_str(), in.response.c_str(), out.c_str(), static_cast<char*> (nullptr));
                ::_exit (127);
            }
            ::close (pipeFds[1]);
            std::string said;
            char buf[512];
            // Reads until a newline arrives or the child closes its end. A negative read appends
            // nothing and the loop tries again.
            for (ssize_t n; said.find ('\n') == std::string::npos && (n = ::read (pipeFds[0], buf, sizeof buf)) != 0;)
                if (n > 0)
                    said.append (buf, static_cast<std::size_t> (n));
            ::close (pipeFds[0]);
            // A child that reports "stopped " is held at that step and is killed there, so the
            // disk shows exactly that moment. "done\n" means the run got through every step.
            const bool stopped = said.rfind ("stopped ", 0) == 0;
            if (stopped)
                ::kill (pid, SIGKILL);
            int status = 0;
            ::waitpid (pid, &status, 0);
            finished = said == "done\n";
            ASSERT_TRUE (stopped || finished) << said;

            // Renames come after every file is staged, one file each.
            const bool atRename = said.rfind ("stopped rename ", 0) == 0;
            renamesSeen += atRename;
            writesSeen += said.rfind ("stopped write ", 0) == 0;
            // Counts final names whose bytes differ from the earlier file.
            int fresh = 0;
            for (const auto& e : fs::directory_iterator (out))
            {
                const std::string name = e.path().filename().string();
                if (old.count (name) == 0)
                {
                    EXPECT_FALSE (finished) << "left after a finished run: " << name;
                    // Hard links to the earlier files are kept only while renaming.
                    const std::string tail = name.size() > 4 ? name.substr (name.size() - 4) : "";
                    // Anything not in the earlier set must be hidden (leading dot) and end in
                    // .tmp. An .old name is allowed only when the stop fell on a rename.
                    EXPECT_TRUE (name[0] == '.' && (tail == ".tmp" || (atRename && tail == ".old"))) << name;
                    continue;
                }
                const Bytes now = readBytes (e.path());
                if (now == old.at (name))
                    continue;
                ++fresh;
                EXPECT_TRUE (wholeWithProvenance (now)) << name;
            }
            if (stopped)
            {
                // When stopped at the k-th rename, k - 1 renames have completed, so k - 1 files
                // are new. For example, a stop at the third rename shows two new files. Before the
                // renames begin, none are new.
                EXPECT_EQ (atRename ? renamesSeen - 1 : 0, fresh) << said;
            }
            else
            {
                EXPECT_EQ (static_cast<int> (old.size()), fresh);
            }
            // No stop may leave a final name missing.
            for (const auto& [name, bytes] : old)
                EXPECT_TRUE (fs::exists (out / name)) << name;
        }
        EXPECT_TRUE (finished);
        EXPECT_EQ (static_cast<int> (old.size()), renamesSeen);
        // One rename stop per file, and at least two writes per file (its data and its chunk).
        EXPECT_GE (writesSeen, 2 * static_cast<int> (old.size()));
    }
}
