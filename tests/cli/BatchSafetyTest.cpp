// What the commands refuse to write over, what they say about options they do
// not know, and how a batch stops on SIGINT or SIGTERM: through the real binary.

#include "dsp/Wav.h"
#include "tests/cli/RunBinary.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using testutil::runTessivo;

namespace
{
// Every sweep and capture in these tests is written at this rate, so no run can fail on a rate
// mismatch between its inputs.
constexpr double kRate = 48000.0;

// Reads a whole file as raw bytes, so a run can be shown to have left an input byte-for-byte
// unchanged; a file that cannot be opened copies nothing and gives an empty string.
std::string bytesOf (const fs::path& p)
{
    std::ifstream f (p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Every file under dir, as paths relative to it.
std::set<std::string> filesIn (const fs::path& dir)
{
    std::set<std::string> names;
    // Directory entries are left out, and so is a directory symlink, because is_directory follows
    // the link. The iterator does not descend through such a link by default, so files reached
    // through one are not listed twice. On POSIX the relative names use '/', which matches names
    // such as "out/cab - IR.wav" in the rows.
    for (const auto& e : fs::recursive_directory_iterator (dir))
        if (! e.is_directory())
            names.insert (fs::relative (e.path(), dir).string());
    return names;
}

int countOf (const std::string& text, const std::string& needle)
{
    int n = 0;
    // The search restarts one character after each hit, so overlapping hits count too: "aaa" holds
    // "aa" twice.
    for (auto at = text.find (needle); at != std::string::npos; at = text.find (needle, at + 1))
        ++n;
    return n;
}

class BatchSafety : public ::testing::Test
{
protected:
    fs::path dir;
    std::string sweepPath;
    std::vector<double> sweep;

    void SetUp() override
    {
        // The folder name holds the process id and the current test's name, so separate test
        // processes and separate tests never share a folder; remove_all clears what an earlier run
        // of the same name left behind.
        dir = fs::temp_directory_path()
              / ("tessivo-safety-" + std::to_string (::getpid()) + "-"
                 + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all (dir);
        fs::create_directories (dir);
        // The sweep is kept in memory as well as on disk because capture() builds every recording
        // from it.
        sweep = testsignals::makeEss (kRate, 2.0, 20.0, 20000.0, 240, 0, 4800);
        sweepPath = path ("sweep.wav");
        dsp::writeWav24 (sweepPath, kRate, sweep);
    }
    // Removes the folder together with every input and output a test made.
    void TearDown() override { fs::remove_all (dir); }

    std::string path (const std::string& name) const { return (dir / name).string(); }

    // A capture through the test cabinet, delayed by `delay` samples so that
    // captures of one test differ from each other.
    std::string capture (const std::string& name, int delay = 100) const
    {
        // The parent folders are created first, so names such as "A/cab.wav" or "in/take.wav"
        // work.
        fs::create_directories ((dir / name).parent_path());
        // The same sweep, cabinet and settings give identical recordings apart from the delay;
        // rows that feed two recordings give them delays of 100 and 300 so the two files differ.
        const auto r = testsignals::makeCapture (sweep, testsignals::makeCabinetIr (kRate), delay, 70.0, 5, 4800);
        dsp::writeWav24 (path (name), kRate, testsignals::peakNormalised (r));
        return path (name);
    }
};
} // namespace

// Inputs of the batch and outputs of earlier jobs are never written over;
// hostile names are written as they are.
TEST_F (BatchSafety, OutputsNeverReplaceInputsOrEarlierOutputs)
{
    // One case of the table: how it builds its command line, the exit status, the stderr lines,
    // the number of OK lines and the exact set of files left afterwards.
    struct Row
    {
        const char* what;
        std::function<std::vector<std::string>()> args; // makes its own inputs
        int exitCode;
        std::vector<std::string> errorLines;   // each must appear on stderr
        // Number of "  OK " occurrences on stdout, one for each job that wrote its output.
        int okLines;
        std::set<std::string> filesAfter;      // everything under the test folder afterwards
    };
    // Cabinet refusals are searched for with this indented prefix; the harmonics and blend rows
    // use the bare "FAILED: ..." text, which matches as a substring whether or not it is indented.
    const std::string refused = "  FAILED: Refusing to write ";
    // The lambdas capture the fixture by reference and run only inside the loop, after the folder
    // has been emptied, so every file they make exists in that row's fresh folder.
    const Row rows[] = {
        { "pattern gives the response's own name",
          [&] { return std::vector<std::string> { "cabinet", "--sweep", sweepPath, "--no-align", "--response", capture ("take.wav"),
                                                  "--pattern", "{name}.wav" }; },
          1,
          { refused + path ("take.wav") + ": it is the response " + path ("take.wav")
            + " of this batch; nothing written for it" },
          0, { "sweep.wav", "take.wav" } },
        { "a recording named like the IR of another one in the batch",
          [&] { return std::vector<std::string> { "cabinet", "--sweep", sweepPath, "--no-align", capture ("cab.wav"),
                                                  capture ("cab - IR.wav", 300) }; },
          1,
          { refused + path ("cab - IR.wav") + ": it is the response " + path ("cab - IR.wav") + " of this batch" },
          0, { "sweep.wav", "cab.wav", "cab - IR.wav" } },
        { "two responses of one name into one folder",
          [&] { return std::vector<std::string> { "cabinet", "--sweep", sweepPath, "--no-align", "--out", path ("out"),
                                                  capture ("A/cab.wav"), capture ("B/cab.wav", 300) }; },
          1,
          { refused + path ("out/cab - IR.wav") + ": this batch already wrote it from " + path ("A/cab.wav")
            + "; nothing written for it (rename one of the two)" },
          1, { "sweep.wav", "A/cab.wav", "B/cab.wav", "out/cab - IR.wav" } },
        { "one response given twice",
          [&] { const auto c = capture ("cab.wav");
                // The same path twice: the second job would write the "cab - IR.wav" that the
                // first job has just written, so one OK line and one refusal are expected.
                return std::vector<std::string> { "cabinet", "--sweep", sweepPath, "--no-align", "--out", path ("out"), c, c }; },
          1, { refused + path ("out/cab - IR.wav") + ": this batch already wrote it from " + path ("cab.wav") },
          1, { "sweep.wav", "cab.wav", "out/cab - IR.wav" } },
        { "pattern names the sweep",
          [&] { return std::vector<std::string> { "cabinet", "--sweep", sweepPath, "--no-align", "--out", dir.string(),
                                                  "--pattern", "{name}.wav", capture ("sub/sweep.wav") }; },
          1, { refused + (dir / "sweep.wav").string() + ": it is the sweep " + sweepPath },
          0, { "sweep.wav", "sub/sweep.wav" } },
        { "output folder is a link to the response's folder",
          [&] { fs::create_directory_symlink (dir / "in", dir / "link");
                // The link is made before its target exists; capture() then creates in/ under its
                // real path, so link/take.wav and in/take.wav name the same file.
                return std::vector<std::string> { "cabinet", "--sweep", sweepPath, "--no-align", "--out", path ("link"),
                                                  "--pattern", "{name}.wav", capture ("in/take.wav") }; },
          1, { refused + path ("link/take.wav") + ": it is the response " + path ("in/take.wav") },
          0, { "sweep.wav", "in/take.wav" } },
        { "pattern gives the alignment reference's name",
          [&] { dsp::writeWav24 (path ("ref.wav"), kRate, testsignals::makeCabinetIr (kRate));
                // The reference lies in the test folder itself, and the pattern with --out
                // pointing there gives the output of in/ref.wav that same name.
                return std::vector<std::string> { "cabinet", "--sweep", sweepPath, "--reference", path ("ref.wav"),
                                                  "--out", dir.string(), "--pattern", "{name}.wav", capture ("in/ref.wav") }; },
          1, { refused + path ("ref.wav") + ": it is the reference " + path ("ref.wav") },
          0, { "sweep.wav", "ref.wav", "in/ref.wav" } },
        { "placeholders inside a recording's name are not expanded",
          [&] { return std::vector<std::string> { "cabinet", "--sweep", sweepPath, "--no-align", "--out", path ("out"),
                                                  capture ("take {n:3d} {sweep}.wav") }; },
          0, {}, 1, { "sweep.wav", "take {n:3d} {sweep}.wav", "out/take {n:3d} {sweep} - IR.wav" } },
        { "a pattern without an extension gets .wav",
          [&] { return std::vector<std::string> { "cabinet", "--sweep", sweepPath, "--no-align", "--out", path ("out"),
                                                  "--pattern", "{n}", capture ("cab.wav") }; },
          0, {}, 1, { "sweep.wav", "cab.wav", "out/cab - 1.wav" } },
        { "harmonic kernel named like the response",
          [&] { return std::vector<std::string> { "harmonics", "--sweep", sweepPath, "--no-align", "--orders", "2",
                                                  "--base-name", "take", "--response", capture ("take_h2_measured.wav") }; },
          1,
          { "FAILED: Refusing to write " + path ("take_h2_measured.wav") + ": it is the response "
            + path ("take_h2_measured.wav") + " of this batch; nothing written for it" },
          0, { "sweep.wav", "take_h2_measured.wav" } },
        { "blend named like its primary IR",
          [&] { const auto ir = testsignals::makeCabinetIr (kRate);
                // Primary and secondary hold the same IR; with --name close and no --out the
                // output would land beside the primary as close.wav, which is the primary itself.
                dsp::writeWav24 (path ("close.wav"), kRate, ir);
                dsp::writeWav24 (path ("room.wav"), kRate, ir);
                return std::vector<std::string> { "blend", "--primary", path ("close.wav"), "--secondary", path ("room.wav"),
                                                  "--sweep", sweepPath, "--noise", sweepPath, "--name", "close" }; },
          1,
          { "FAILED: Refusing to write " + path ("close.wav") + ": it is the primary IR " + path ("close.wav")
            + " of this batch; nothing written for it" },
          0, { "sweep.wav", "close.wav", "room.wav" } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Each row starts from an empty folder, so files from earlier rows cannot cause or hide a
        // refusal; the sweep is rewritten because the reset deleted it.
        fs::remove_all (dir);
        fs::create_directories (dir);
        dsp::writeWav24 (sweepPath, kRate, sweep);
        // Called after the reset, so the inputs the row makes are written into the fresh folder.
        auto args = row.args();
        // Snapshot of every file's bytes before the run, the sweep and all inputs included,
        // compared after the run.
        std::map<std::string, std::string> before;
        for (const auto& name : filesIn (dir))
            before[name] = bytesOf (dir / name);
        // "--cli" is put in front of every command line in these tests.
        args.insert (args.begin(), "--cli");
        const auto r = runTessivo (args, 120);
        EXPECT_EQ (r.exitCode, row.exitCode) << r.out << r.err;
        for (const auto& line : row.errorLines)
            EXPECT_NE (r.err.find (line), std::string::npos) << "expected: " << line << "\nstderr:\n" << r.err;
        EXPECT_EQ (countOf (r.out, "  OK "), row.okLines) << r.out;
        // The exact set is compared, so no stray output may have been written and no input
        // removed.
        EXPECT_EQ (filesIn (dir), row.filesAfter);
        for (const auto& [name, bytes] : before)
            EXPECT_EQ (bytesOf (dir / name), bytes) << name << " was changed";
    }
}

// Each row adds options the command does not know; the run still writes its one output and exits
// 0, while stderr names each unknown option once, in the order given.
TEST_F (BatchSafety, UnknownOptionsAreNamedOnStandardErrorAndTheRunGoesOn)
{
    // One recording serves every row, and each row writes to its own folder (a, b, c), since a
    // second run into one folder would meet the first run's output and refuse it.
    const auto take = capture ("take.wav");
    const struct
    {
        std::vector<std::string> args;
        std::string warnings; // every warning line, in order
    } rows[] = {
        { { "cabinet", "--sweep", sweepPath, "--no-align", "--out", path ("a"), "--ir-lenght", "8192", take },
          "warning: unknown option --ir-lenght for cabinet (ignored)\n" },
        { { "cabinet", "--sweep", sweepPath, "--no-align", "--out", path ("b"), "--orders", "2", "--no-cal", take },
          "warning: unknown option --orders for cabinet (ignored)\nwarning: unknown option --no-cal for cabinet (ignored)\n" },
        { { "cabinet", "--sweep", sweepPath, "--no-align", "--out", path ("c"), "--ir-length", "4096", "--fade-in", "8",
            "--fade-out-ms", "4", "--sweep-type", "ess", "--pattern", "{name}.wav", "--level", "-1", "--bit-depth", "24",
            "--no-verify", take },
          "" },
    };
    for (const auto& row : rows)
    {
        // The rows are const, so the arguments are copied before "--cli" is put in front.
        auto args = row.args;
        args.insert (args.begin(), "--cli");
        const auto r = runTessivo (args, 120);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        std::string warnings;
        std::istringstream lines (r.err);
        // Only lines starting with "warning: " are kept (rfind at position 0 is a prefix test), so
        // other stderr text does not disturb the comparison.
        for (std::string line; std::getline (lines, line);)
            if (line.rfind ("warning: ", 0) == 0)
                warnings += line + "\n";
        EXPECT_EQ (warnings, row.warnings);
        // Exactly one OK line shows that the job ran despite the warnings.
        EXPECT_EQ (countOf (r.out, "  OK "), 1) << r.out;
    }
    // The status of a run that fails is kept as well.
    const auto r = runTessivo ({ "--cli", "blend", "--primary", path ("none.wav"), "--secondary", path ("none.wav"),
                                 "--sweep", sweepPath, "--pattern", "x" });
    // The missing IRs make blend fail with status 1, yet the warning about --pattern is still the
    // very start of stderr, printed before the failure.
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err.rfind ("warning: unknown option --pattern for blend (ignored)\n", 0), 0u) << r.err;
}

// A batch stopped by a signal after its first file: the status says which
// signal, the message names what was not processed, and every output on disk
// is a whole file of a processed response.
TEST_F (BatchSafety, SignalStopsTheBatchAfterTheCurrentStep)
{
    std::vector<std::string> takes;
    // Five recordings with delays of 100, 110, ..., 140 samples, so each file differs and enough
    // jobs remain after the first one to interrupt.
    for (int i = 0; i < 5; ++i)
        takes.push_back (capture ("take" + std::to_string (i) + ".wav", 100 + 10 * i));
    for (const int signal : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signal);
        // Each signal gets a separate output folder named by its number, so the second pass does
        // not meet the first pass's IRs.
        const fs::path out = dir / ("out" + std::to_string (signal));
        std::vector<std::string> args { TESSIVO_BINARY, "--cli", "cabinet", "--sweep", sweepPath, "--no-align",
                                        "--out", out.string() };
        args.insert (args.end(), takes.begin(), takes.end());
        // execv takes a null-terminated array of char*; the pointers point into args, which stays
        // alive until the exec call.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        // stderr goes to a file rather than to a second pipe, so only stdout has to be drained and
        // the child cannot stall on a full, unread stderr pipe.
        const std::string errPath = path ("stderr.txt");

        int pipeFds[2];
        ASSERT_EQ (pipe (pipeFds), 0);
        const pid_t pid = fork();
        ASSERT_GE (pid, 0);
        if (pid == 0)
        {
            // In the child, stdout goes to the pipe and stderr to the file, and the read end is
            // closed before the binary replaces the process. _exit(127) runs only if execv fails,
            // and it skips the test framework's exit handlers in the forked copy.
            dup2 (pipeFds[1], 1);
            const int errFd = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2 (errFd, 2);
            close (pipeFds[0]);
            // Removes DISPLAY from the child's environment, so the child sees no X display.
            unsetenv ("DISPLAY");
            execv (argv[0], argv.data());
            _exit (127);
        }
        // The parent must close its write end; otherwise read would never see end-of-file, because
        // the parent itself would still hold the pipe open.
        close (pipeFds[1]);

        // Reads stdout until EOF, signalling once the first OK line is complete.
        std::string stdoutText;
        bool sent = false;
        // A hard limit for the whole run; once it passes, the child is killed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (300);
        for (;;)
        {
            pollfd p { pipeFds[0], POLLIN, 0 };
            // The 200 ms poll timeout lets the deadline be checked even while the child prints
            // nothing.
            if (poll (&p, 1, 200) > 0)
            {
                char buf[4096];
                const auto n = read (pipeFds[0], buf, sizeof buf);
                // Zero means end-of-file, which comes when the child has closed stdout, normally
                // by exiting; a read error also ends the loop.
                if (n <= 0)
                    break;
                stdoutText.append (buf, (size_t) n);
            }
            // The signal is sent once, and only after an OK line is complete up to its newline, so
            // at least one job has finished before the stop.
            if (! sent && stdoutText.find ("  OK ") != std::string::npos
                && stdoutText.find ('\n', stdoutText.find ("  OK ")) != std::string::npos)
            {
                kill (pid, signal);
                sent = true;
            }
            if (std::chrono::steady_clock::now() > deadline)
            {
                // A child killed this way fails the WIFEXITED check below.
                kill (pid, SIGKILL);
                break;
            }
        }
        close (pipeFds[0]);
        int status = 0;
        waitpid (pid, &status, 0);
        ASSERT_TRUE (sent) << stdoutText;
        // The binary must catch the signal and exit on its own rather than be ended by it.
        ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << WTERMSIG (status);
        // The status follows the 128 + signal number convention: 130 for SIGINT (2) and 143 for
        // SIGTERM (15).
        EXPECT_EQ (WEXITSTATUS (status), 128 + signal);

        const std::string err = bytesOf (errPath);
        const auto at = err.find ("Interrupted: ");
        ASSERT_NE (at, std::string::npos) << err;
        // If the line has no newline, find gives npos and substr takes the rest of the text.
        const std::string line = err.substr (at, err.find ('\n', at) - at);
        int done = -1, total = -1;
        ASSERT_EQ (std::sscanf (line.c_str(), "Interrupted: %d of %d files processed", &done, &total), 2) << line;
        EXPECT_EQ (total, 5);
        // At least the job whose OK line triggered the signal is done; fewer than all five must be
        // done, or else the signal came too late to test anything.
        EXPECT_GE (done, 1);
        EXPECT_LT (done, 5) << "the batch ran to its end: " << line;
        // Processed files come first and in order; the rest are named.
        std::string expected = "Interrupted: " + std::to_string (done) + " of 5 files processed; not processed: ";
        // With done = 2, the line must end with "not processed: " followed by the full paths of
        // take2, take3 and take4, joined by ", ".
        for (int i = done; i < 5; ++i)
            expected += (i > done ? ", " : "") + takes[(size_t) i];
        EXPECT_EQ (line, expected);

        // Only the IRs of processed takes may exist, so a partial IR of the interrupted take would
        // show up as an extra name.
        std::set<std::string> written;
        for (int i = 0; i < done; ++i)
            written.insert ("take" + std::to_string (i) + " - IR.wav");
        EXPECT_EQ (filesIn (out), written);
        for (const auto& name : written)
        {
            // Each IR that was written must load and hold samples.
            const auto ir = dsp::loadWav ((out / name).string());
            EXPECT_GT (ir.samples.size(), 0u) << name;
        }
        // One OK line for each processed file.
        EXPECT_EQ (countOf (stdoutText, "  OK "), done) << stdoutText;
    }
}
