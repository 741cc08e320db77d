// The engine's one write path: files appear whole or not at all, a file
// already at the name survives every failure, links are replaced rather than
// followed, and a set is put back when one of its renames fails.

#include "dsp/OutputFile.h"

#include "dsp/Memory.h"
#include "dsp/Provenance.h"
#include "dsp/Wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
using Bytes = std::vector<unsigned char>;

struct Scratch
{
    fs::path dir;
    explicit Scratch (const std::string& tag = "")
    {
        dir = fs::temp_directory_path()
              / ("tessivo-out-" + std::to_string (::getpid()) + "-"
                 + ::testing::UnitTest::GetInstance()->current_test_info()->name() + tag);
        fs::remove_all (dir);
        fs::create_directories (dir);
    }
    ~Scratch() { fs::remove_all (dir); }
    std::string file (const std::string& name) const { return (dir / name).string(); }
};

Bytes readBytes (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    return Bytes (std::istreambuf_iterator<char> (f), {});
}

std::set<std::string> namesIn (const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator (dir))
        names.insert (e.path().filename().string());
    return names;
}

std::uint32_t get32 (const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t> (b[at + 3]) << 24);
}

// Number of LIST chunks in a file whose chunks (unpadded) tile it exactly and whose RIFF
// size matches its length; -1 for anything else (a cut or padded file).
int wholeFileListChunks (const Bytes& b)
{
    if (b.size() < 12 || get32 (b, 4) + 8u != b.size())
        return -1;
    int lists = 0;
    std::size_t pos = 12;
    while (pos + 8 <= b.size())
    {
        const std::size_t size = get32 (b, pos + 4);
        if (std::string (b.begin() + pos, b.begin() + pos + 4) == "LIST")
            ++lists;
        pos += 8 + size; // our writers put no pad byte after odd-sized data
    }
    return pos == b.size() ? lists : -1;
}

dsp::ProvenanceFields fieldsTagged (const std::string& sweepType)
{
    dsp::ProvenanceFields f;
    f.sweepType = sweepType;
    return f;
}

// Makes the n-th step of one kind fail, as a full disk would.
dsp::OutputStep failingStep = dsp::OutputStep::Create;
int failingCount = 0;
int seenCount = 0;
bool failChosenStep (dsp::OutputStep step, const std::string&)
{
    return ! (step == failingStep && ++seenCount == failingCount);
}

struct FaultAt
{
    FaultAt (dsp::OutputStep step, int nth)
    {
        failingStep = step;
        failingCount = nth;
        seenCount = 0;
        dsp::setOutputStepHook (failChosenStep);
    }
    ~FaultAt() { dsp::setOutputStepHook (nullptr); }
};

void stageIr (dsp::OutputSet& set, const std::string& path, std::size_t n, double value, const std::string& tag)
{
    set.stage (path, dsp::encodeWav32Float (48000.0, std::vector<double> (n, value)),
               dsp::provenanceChunk (fieldsTagged (tag)));
}
} // namespace

TEST (OutputFile, AFailureAtAnyStepKeepsThePreviousFileAndLeavesNoTemporary)
{
    struct Row
    {
        const char* name;
        dsp::OutputStep step;
        int nth;
        std::size_t samples;
        const char* messageStart;
    };
    // 100000 float samples take seven 64 KiB blocks; 1000 take one, then the chunk.
    const Row rows[] = {
        { "temporary not created", dsp::OutputStep::Create, 1, 1000, "Cannot write WAV file: " },
        { "first block", dsp::OutputStep::Write, 1, 100000, "Cannot write WAV file: " },
        { "a middle block", dsp::OutputStep::Write, 4, 100000, "Cannot write WAV file: " },
        { "the provenance chunk", dsp::OutputStep::Write, 2, 1000, "Cannot write provenance chunk to WAV file: " },
        { "flush", dsp::OutputStep::Flush, 1, 1000, "Cannot write WAV file: " },
        { "rename", dsp::OutputStep::Rename, 1, 1000, "Cannot write WAV file: " },
    };
    for (const Row& row : rows)
        for (bool previous : { true, false })
        {
            SCOPED_TRACE (std::string (row.name) + (previous ? ", previous file" : ", no previous file"));
            Scratch tmp;
            const std::string path = tmp.file ("Cab - IR.wav");
            Bytes before;
            if (previous)
            {
                dsp::OutputSet first;
                stageIr (first, path, 500, 0.25, "old");
                first.commit();
                before = readBytes (path);
            }
            {
                FaultAt fault (row.step, row.nth);
                dsp::OutputSet set;
                try
                {
                    stageIr (set, path, row.samples, 0.5, "new");
                    set.commit();
                    ADD_FAILURE() << "no error";
                }
                catch (const std::runtime_error& e)
                {
                    EXPECT_EQ (row.messageStart + path, e.what());
                }
            }
            if (previous)
                EXPECT_EQ (before, readBytes (path));
            else
                EXPECT_FALSE (fs::exists (path));
            EXPECT_EQ (namesIn (tmp.dir), previous ? std::set<std::string> { "Cab - IR.wav" } : std::set<std::string> {});
        }
}

TEST (OutputFile, RewritesAndConcurrentWritersLeaveOneWholeFileWithOneProvenanceChunk)
{
    Scratch tmp;
    const std::string path = tmp.file ("ir.wav");
    // Each writer writes a file of its own length again and again; whichever
    // rename comes last, the name holds one writer's file, whole.
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back ([&path, w] {
            for (int i = 0; i < 25; ++i)
                dsp::writeOutputFile (path, dsp::encodeWav24 (48000.0, std::vector<double> (1000 + 7 * w, 0.5)),
                                      dsp::provenanceChunk (fieldsTagged ("w" + std::to_string (w))));
        });
    for (auto& t : writers)
        t.join();
    const Bytes b = readBytes (path);
    EXPECT_EQ (1, wholeFileListChunks (b));
    const std::size_t samples = dsp::loadWav (path).samples.size();
    EXPECT_TRUE (samples == 1000 || samples == 1007 || samples == 1014 || samples == 1021) << samples;
    EXPECT_EQ (namesIn (tmp.dir), std::set<std::string> { "ir.wav" });
}

// Folders, devices and pipes at an output name are refused untouched; a
// read-only file is refused too (when we are not the superuser, who may
// write anything).
TEST (OutputFile, NamesThatAreNoFileToReplaceAreRefused)
{
    Scratch tmp;
    const std::string folder = tmp.file ("folder.wav");
    fs::create_directories (folder + "/inside");
    const std::string fifo = tmp.file ("fifo.wav");
    ASSERT_EQ (0, ::mkfifo (fifo.c_str(), 0600));
    for (const std::string& path : { folder, fifo, std::string ("/dev/null") })
    {
        SCOPED_TRACE (path);
        try
        {
            dsp::writeWav24 (path, 48000.0, { 0.5 });
            ADD_FAILURE() << "no error";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ ("Cannot write WAV file: " + path, e.what());
        }
    }
    EXPECT_TRUE (fs::is_directory (folder + "/inside"));
    EXPECT_TRUE (fs::is_fifo (fifo));
    EXPECT_TRUE (fs::is_character_file ("/dev/null"));
    EXPECT_EQ (namesIn (tmp.dir), (std::set<std::string> { "fifo.wav", "folder.wav" }));
    EXPECT_TRUE (std::none_of (fs::directory_iterator ("/dev"), fs::directory_iterator(),
                               [] (const fs::directory_entry& e) {
                                   return e.path().filename().string().rfind (".null.", 0) == 0;
                               }));

    if (::geteuid() != 0)
    {
        const std::string locked = tmp.file ("locked.wav");
        dsp::writeWav24 (locked, 48000.0, { 0.5 });
        const Bytes before = readBytes (locked);
        fs::permissions (locked, fs::perms::owner_read);
        EXPECT_THROW (dsp::writeWav24 (locked, 48000.0, { 0.25 }), std::runtime_error);
        EXPECT_EQ (before, readBytes (locked));
    }
}

// Three files, two of them replacing earlier versions. A rename failing on
// the last one undoes the two already made: the folder is as it was.
TEST (OutputFile, ASetWhoseRenameFailsPartWayIsPutBack)
{
    for (int failing : { 1, 2, 3 })
    {
        SCOPED_TRACE ("rename " + std::to_string (failing) + " fails");
        Scratch tmp;
        const std::vector<std::string> paths = { tmp.file ("a.wav"), tmp.file ("b.wav"), tmp.file ("c.wav") };
        dsp::writeWav24 (paths[0], 48000.0, { 0.1, 0.2 });
        dsp::writeWav24 (paths[2], 48000.0, { 0.3 });
        const Bytes a = readBytes (paths[0]), c = readBytes (paths[2]);
        {
            FaultAt fault (dsp::OutputStep::Rename, failing);
            dsp::OutputSet set;
            for (const auto& p : paths)
                stageIr (set, p, 300, 0.5, "new");
            try
            {
                set.commit();
                ADD_FAILURE() << "no error";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_EQ ("Cannot write WAV file: " + paths[static_cast<std::size_t> (failing - 1)], e.what());
            }
        }
        EXPECT_EQ (a, readBytes (paths[0]));
        EXPECT_FALSE (fs::exists (paths[1]));
        EXPECT_EQ (c, readBytes (paths[2]));
        EXPECT_EQ (namesIn (tmp.dir), (std::set<std::string> { "a.wav", "c.wav" }));
    }
}

// A job stopped by an exception (a cancelled progress callback) after staging
// leaves only what was there.
TEST (OutputFile, ASetDroppedWithoutCommitLeavesNothingNew)
{
    Scratch tmp;
    dsp::writeWav24 (tmp.file ("a.wav"), 48000.0, { 0.1 });
    const Bytes a = readBytes (tmp.file ("a.wav"));
    try
    {
        dsp::OutputSet set;
        stageIr (set, tmp.file ("a.wav"), 10, 0.5, "new");
        stageIr (set, tmp.file ("b.wav"), 10, 0.5, "new");
        throw std::runtime_error ("cancelled");
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_EQ (a, readBytes (tmp.file ("a.wav")));
    EXPECT_EQ (namesIn (tmp.dir), std::set<std::string> { "a.wav" });
}

TEST (OutputFile, ALinkAtTheNameIsReplacedAndItsTargetKept)
{
    Scratch tmp, elsewhere ("-elsewhere");
    const std::string target = elsewhere.file ("precious.wav");
    dsp::writeWav24 (target, 48000.0, { 0.1, 0.2, 0.3 });
    const Bytes precious = readBytes (target);
    const std::string path = tmp.file ("ir.wav");
    fs::create_symlink (target, path);

    dsp::writeOutputFile (path, dsp::encodeWav24 (48000.0, std::vector<double> (64, 0.5)),
                          dsp::provenanceChunk (fieldsTagged ("ess")));
    EXPECT_FALSE (fs::is_symlink (path));
    EXPECT_TRUE (fs::is_regular_file (path));
    EXPECT_EQ (64u, dsp::loadWav (path).samples.size());
    EXPECT_EQ (precious, readBytes (target));
}

// A job that needs more memory than the machine has fails before it allocates, with a
// message that says how much; an unknown amount available never refuses.
TEST (JobMemory, RefusedOnlyWhenItCannotFit)
{
    struct Row
    {
        unsigned long long needed;
        std::optional<unsigned long long> available;
        const char* message; // nullptr: accepted
    };
    const Row rows[] = {
        { 100ull << 20, 200ull << 20, nullptr },
        { 200ull << 20, 200ull << 20, nullptr },
        { 3000ull << 20, std::nullopt, nullptr },
        { 3000ull << 20, 1024ull << 20, "Not enough memory for deconvolving take.wav: it needs about 3000 MB, 1024 MB are available" },
    };
    for (const auto& row : rows)
    {
        if (! row.message)
        {
            EXPECT_NO_THROW (dsp::requireMemory (row.needed, row.available, "deconvolving take.wav"));
            continue;
        }
        try
        {
            dsp::requireMemory (row.needed, row.available, "deconvolving take.wav");
            ADD_FAILURE() << "accepted " << row.needed;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), row.message);
        }
    }
    // The estimate grows with the inputs and covers what a 96 kHz, 11 s job was measured to hold.
    EXPECT_GT (dsp::deconvolutionMemoryBytes (1056000, 1056000), 317ull << 20);
    EXPECT_LT (dsp::deconvolutionMemoryBytes (600000, 600000), dsp::deconvolutionMemoryBytes (28800000, 600000));
    const auto available = dsp::availableMemoryBytes();
    ASSERT_TRUE (available.has_value()) << "this machine reports MemAvailable";
    EXPECT_GT (*available, 0ull);
}
