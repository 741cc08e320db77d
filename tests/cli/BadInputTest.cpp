// Bad input through the real binary: malformed and hostile WAV files, folders
// where files belong, output folders that cannot be made and a full disk. For
// every case the process ends by itself in bounded time with the expected exit
// code and the exact message on standard error, and nothing is left in the
// output folder that looks complete without being so.

#include "dsp/Wav.h"
#include "tests/cli/RunBinary.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSIVO_SANITIZED 1
#endif

namespace fs = std::filesystem;
using testutil::runTessivo;

namespace
{
constexpr double kRate = 48000.0;
// Every run must end well inside this; a hang is killed and reported.
constexpr int kTimeoutSeconds = 120;

using Bytes = std::string;

void put16 (Bytes& b, std::uint16_t v) { b.append (reinterpret_cast<const char*> (&v), 2); }
void put32 (Bytes& b, std::uint32_t v) { b.append (reinterpret_cast<const char*> (&v), 4); }

// A WAV file built byte by byte: any header field may lie.
Bytes wavBytes (std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                const Bytes& data, std::uint32_t declaredDataSize)
{
    Bytes b = "RIFF";
    put32 (b, static_cast<std::uint32_t> (36 + data.size()));
    b += "WAVEfmt ";
    put32 (b, 16);
    put16 (b, format);
    put16 (b, channels);
    put32 (b, rate);
    put32 (b, rate * channels * (bits / 8u));
    put16 (b, static_cast<std::uint16_t> (channels * (bits / 8u)));
    put16 (b, bits);
    b += "data";
    put32 (b, declaredDataSize);
    return b + data;
}

Bytes wavBytes (std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const Bytes& data)
{
    return wavBytes (format, channels, rate, bits, data, static_cast<std::uint32_t> (data.size()));
}

void writeFile (const fs::path& p, const Bytes& b)
{
    std::ofstream f (p, std::ios::binary | std::ios::trunc);
    f.write (b.data(), static_cast<std::streamsize> (b.size()));
}

std::string readFile (const fs::path& p)
{
    std::ifstream f (p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A file is complete when its RIFF size covers exactly the bytes present and
// the reader accepts it with at least one sample.
bool isCompleteWav (const fs::path& p)
{
    const std::string b = readFile (p);
    if (b.size() < 12 || b.compare (0, 4, "RIFF") != 0)
        return false;
    std::uint32_t riff;
    std::memcpy (&riff, b.data() + 4, 4);
    if (riff + 8ull != b.size())
        return false;
    try
    {
        return ! dsp::loadWav (p.string()).samples.empty();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

struct Scratch
{
    fs::path dir;
    fs::path sweep, response, out;

    explicit Scratch (const std::string& name)
    {
        dir = fs::temp_directory_path() / ("tessivo-bad-" + std::to_string (::getpid())) / name;
        fs::remove_all (dir);
        fs::create_directories (dir);
        sweep = dir / "sweep.wav";
        response = dir / "response.wav";
        out = dir / "out";
        // A short, clean measurement that works: 1 s exponential sweep and its
        // capture through a small cabinet-like IR.
        const auto s = testsignals::makeEss (kRate, 1.0, 20.0, 20000.0, 240, 0, 4800);
        const auto y = testsignals::makeCapture (s, testsignals::makeCabinetIr (kRate, 0.02), 100, 70.0, 1, 4800);
        dsp::writeWav24 (sweep.string(), kRate, s);
        dsp::writeWav24 (response.string(), kRate, y);
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all (dir, ec);
    }
};

// Runs the binary and checks what every case shares: it ends by itself, with
// the expected code and exact standard error, and every file in the output
// folder is complete and was reported as written.
void expectOutcome (const Scratch& s, const std::vector<std::string>& args, int exitCode, const std::string& err)
{
    const auto r = runTessivo (args, kTimeoutSeconds);
    ASSERT_NE (r.exitCode, -2) << "no result within " << kTimeoutSeconds << " s";
    EXPECT_EQ (r.exitCode, exitCode) << r.err;
    EXPECT_EQ (r.err, err);
    std::error_code ec;
    if (fs::is_directory (s.out, ec))
        for (const auto& e : fs::directory_iterator (s.out))
        {
            EXPECT_TRUE (isCompleteWav (e.path())) << "incomplete file left: " << e.path();
            EXPECT_NE (r.out.find (e.path().filename().string()), std::string::npos)
                << "file written but not reported: " << e.path();
        }
}

std::vector<std::string> cabinetArgs (const Scratch& s, const fs::path& sweep, const fs::path& response)
{
    return { "--cli", "cabinet", "--sweep", sweep.string(), "--response", response.string(),
             "--out", s.out.string(), "--no-align" };
}

std::string cabinetFailure (const std::string& message)
{
    return "  FAILED: " + message + "\n";
}

struct FileCase
{
    const char* name;
    // Replaces the response file's contents; gets the intact response's bytes.
    std::function<Bytes (const Bytes& good)> make;
    // Expected standard error for the response path.
    std::function<std::string (const std::string& path)> err;
};

std::string missingChunks (const std::string& p) { return cabinetFailure ("WAV file missing fmt/data chunks: " + p); }
} // namespace

// Responses the reader must refuse: each fails with the reader's message, the
// batch ends with exit code 1 and nothing is written.
TEST (BadInput, MalformedResponsesAreRefusedWithTheReadersMessage)
{
    const std::vector<FileCase> cases = {
        { "truncated", [] (const Bytes& good) { return good.substr (0, good.size() / 2); }, missingChunks },
        { "empty", [] (const Bytes&) { return Bytes(); },
          [] (const std::string& p) { return cabinetFailure ("Not a valid WAV file: " + p); } },
        { "huge declared size",
          [] (const Bytes&) { return wavBytes (1, 1, 48000, 16, Bytes (64, '\1'), 0xFFFFFFF0u); }, missingChunks },
        { "zero channels", [] (const Bytes&) { return wavBytes (1, 0, 48000, 16, Bytes (64, '\1')); }, missingChunks },
        { "zero bits", [] (const Bytes&) { return wavBytes (1, 1, 48000, 0, Bytes (64, '\1')); }, missingChunks },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Scratch s ("malformed");
        writeFile (s.response, c.make (readFile (s.response)));
        expectOutcome (s, cabinetArgs (s, s.sweep, s.response), 1, c.err (s.response.string()));
        EXPECT_FALSE (fs::exists (s.out / "response - IR.wav"));
    }
}

// Files the reader accepts but that carry no usable signal: widths it cannot
// decode read as silence, and NaN samples stay NaN. The job refuses them with
// a clear message rather than write an IR of silence or of NaN (NaN as
// non-finite samples, when the file is loaded).
TEST (BadInput, ResponsesWithoutUsableSignal)
{
    const Bytes frames (4 * 48000, '\x11');
    Bytes nan;
    for (int i = 0; i < 48000; ++i)
        put32 (nan, 0x7fc00000u);
    const std::vector<FileCase> cases = {
        { "12-bit", [&] (const Bytes&) { return wavBytes (1, 1, 48000, 12, frames); }, nullptr },
        { "64-bit integer", [&] (const Bytes&) { return wavBytes (1, 1, 48000, 64, frames); }, nullptr },
        { "NaN-filled float", [&] (const Bytes&) { return wavBytes (3, 1, 48000, 32, nan); }, nullptr },
    };
    const auto reason = [] (const FileCase& c) -> std::string {
        return std::string (c.name) == "NaN-filled float" ? "Response file contains non-finite samples (NaN or infinity): "
                                                          : "Response file contains no signal: ";
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Scratch s ("nosignal");
        writeFile (s.response, c.make (readFile (s.response)));
        const std::string response = s.response.string();
        expectOutcome (s, cabinetArgs (s, s.sweep, s.response), 1, cabinetFailure (reason (c) + response));
        // The harmonics job refuses them the same way, without the indent.
        expectOutcome (s, { "--cli", "harmonics", "--sweep", s.sweep.string(), "--response", response,
                            "--out", s.out.string(), "--no-align" },
                       1, "FAILED: " + reason (c) + response + "\n");
    }
}

TEST (BadInput, SweepProblems)
{
    {
        SCOPED_TRACE ("different rates");
        Scratch s ("rates");
        const auto y = dsp::loadWav (s.response.string()).samples;
        dsp::writeWav24 (s.response.string(), 44100.0, y);
        expectOutcome (s, cabinetArgs (s, s.sweep, s.response), 1, cabinetFailure ("Sample rate mismatch: 48000 vs 44100"));
        expectOutcome (s, { "--cli", "harmonics", "--sweep", s.sweep.string(), "--response", s.response.string(),
                            "--out", s.out.string(), "--no-align" },
                       1, "FAILED: Sample rate mismatch\n");
    }
    {
        // A single sample is an impulse: dividing by it gives the response itself,
        // which holds no impulse: the take does not hold that "sweep", nothing is made.
        SCOPED_TRACE ("1-sample sweep");
        Scratch s ("onesample");
        dsp::writeWav24 (s.sweep.string(), kRate, { 0.5 });
        expectOutcome (s, cabinetArgs (s, s.sweep, s.response), 1,
                       cabinetFailure ("No sweep found in the response (its deconvolution shows no impulse above the noise): "
                                       + s.response.string()));
        EXPECT_FALSE (fs::exists (s.out / "response - IR.wav"));
        fs::remove_all (s.out);
        expectOutcome (s, { "--cli", "harmonics", "--sweep", s.sweep.string(), "--response", s.response.string(),
                            "--out", s.out.string(), "--no-align" },
                       1, "FAILED: Measured harmonic separation requires a true exponential (ESS) sweep\n");
    }
    {
        SCOPED_TRACE ("1-hour sweep declared, absent");
        Scratch s ("hour");
        writeFile (s.sweep, wavBytes (1, 1, 48000, 24, Bytes (30, '\0'), 3u * 48000u * 3600u));
        expectOutcome (s, cabinetArgs (s, s.sweep, s.response), 1, missingChunks (s.sweep.string()));
    }
}

TEST (BadInput, FoldersWhereFilesBelongAndOutputFoldersThatCannotBeMade)
{
    {
        SCOPED_TRACE ("folder as response");
        Scratch s ("folderresponse");
        const fs::path folder = s.dir / "folder.wav";
        fs::create_directories (folder);
        expectOutcome (s, cabinetArgs (s, s.sweep, folder), 1,
                       cabinetFailure ("Cannot open WAV file: " + folder.string()));
    }
    {
        SCOPED_TRACE ("folder as sweep");
        Scratch s ("foldersweep");
        expectOutcome (s, cabinetArgs (s, s.dir, s.response), 1,
                       cabinetFailure ("Cannot open WAV file: " + s.dir.string()));
        expectOutcome (s, { "--cli", "blend", "--primary", s.dir.string(), "--secondary", s.response.string(),
                            "--sweep", s.sweep.string(), "--noise", s.response.string(), "--out", s.out.string() },
                       1, "FAILED: Cannot open WAV file: " + s.dir.string() + "\n");
    }
    {
        // Permission bits do not stop root, so the output folder is made
        // impossible instead: its parent is a regular file.
        SCOPED_TRACE ("output folder below a regular file");
        Scratch s ("blockedout");
        writeFile (s.dir / "blocker", "not a folder");
        s.out = s.dir / "blocker" / "out";
        expectOutcome (s, cabinetArgs (s, s.sweep, s.response), 1,
                       cabinetFailure ("filesystem error: cannot create directories: Not a directory [" + s.out.string() + "]"));
        EXPECT_FALSE (fs::exists (s.out));
    }
}

// The output folder is a 64 KiB tmpfs, too small for one IR file plus its
// provenance: the write fails, the message says so and no partial file stays.
TEST (BadInput, FullDiskLeavesNoPartialFile)
{
    Scratch s ("fulldisk");
    fs::create_directories (s.out);
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (::mount ("tessivo-full", s.out.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror (errno);
    struct Unmount
    {
        fs::path at;
        ~Unmount() { ::umount2 (at.c_str(), MNT_DETACH); }
    } unmount { s.out };
    // A 64 KiB folder holds a few hundred milliseconds of 32-bit samples;
    // a fixed 2-second IR length does not fit.
    auto args = cabinetArgs (s, s.sweep, s.response);
    args.insert (args.end(), { "--ir-length", "96000", "--bit-depth", "32" });
    expectOutcome (s, args, 1, cabinetFailure ("Cannot write WAV file: " + (s.out / "response - IR.wav").string()));
    EXPECT_TRUE (fs::is_empty (s.out));
}

// A response far larger than the memory the process may use (its address
// space is limited to 1 GiB): an 8-bit file of 400 MB decodes to 3.2 GB of
// samples. The reader refuses it with a clear message instead of crashing.
TEST (BadInput, ResponseLargerThanMemoryIsRefused)
{
#ifdef TESSIVO_SANITIZED
    GTEST_SKIP() << "sanitizers reserve far more address space than the limit this test sets";
#else
    Scratch s ("memory");
    constexpr std::uint32_t dataBytes = 400u * 1000u * 1000u;
    {
        // Sparse: the disk holds only the header.
        writeFile (s.response, wavBytes (1, 1, 48000, 8, Bytes(), dataBytes));
        fs::resize_file (s.response, fs::file_size (s.response) + dataBytes);
    }
    const fs::path errFile = s.dir / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0)
    {
        const rlimit limit { 1ul << 30, 1ul << 30 };
        setrlimit (RLIMIT_AS, &limit);
        freopen (errFile.c_str(), "w", stderr);
        freopen ("/dev/null", "w", stdout);
        const auto args = cabinetArgs (s, s.sweep, s.response);
        std::vector<char*> argv { const_cast<char*> (TESSIVO_BINARY) };
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        execv (TESSIVO_BINARY, argv.data());
        _exit (127);
    }
    int status = 0;
    for (int waited = 0; waitpid (pid, &status, WNOHANG) == 0; ++waited)
    {
        if (waited > kTimeoutSeconds * 100)
        {
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            FAIL() << "no result within " << kTimeoutSeconds << " s";
        }
        usleep (10000);
    }
    ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << WTERMSIG (status);
    EXPECT_EQ (WEXITSTATUS (status), 1);
    EXPECT_EQ (readFile (errFile), cabinetFailure ("Not enough memory to read WAV file: " + s.response.string()));
    EXPECT_FALSE (fs::exists (s.out / "response - IR.wav"));
#endif
}
