#pragma once
// The one way the engine puts a file on disk.
//
// A job stages each of its files: the bytes go to a new hidden temporary in
// the target folder (".<name>.<pid>.<random>.tmp", created exclusively), are
// read back and checked (the RIFF size matches the length; the provenance
// chunk, when given, sits at the end), and are flushed to disk. Only when
// every file of the job is staged does commit() rename the temporaries over
// their final names and flush the folders. Until then a file already at a
// final name is untouched; after a failure, an exception from anywhere in the
// job, or a set dropped without commit, only the temporaries go.
//
// A final name that is a symbolic link is replaced by the new file, never
// followed. A final name that is a folder, device, pipe or socket, or a
// regular file we may not write, is refused.
//
// When a rename of a set with several files fails part-way, the files already
// renamed are put back as they were (their earlier versions were kept as hard
// links for the purpose, where the file system has them). A process killed
// during the renames can leave part of a new set beside part of the old one,
// every file of either whole; a process killed earlier leaves a hidden
// temporary behind and the final names as they were.
//
// Failures throw std::runtime_error: "Cannot write WAV file: <final path>"
// (creating, writing, flushing, renaming), "Cannot write provenance chunk to
// WAV file: <final path>" (writing the chunk), "Output file was not written
// completely (disk full?) and was removed: <final path>" (the check).
//
// A set belongs to one thread; different sets may run concurrently.

#include <string>
#include <vector>

namespace dsp
{
class OutputSet
{
public:
    OutputSet() = default;
    ~OutputSet();
    OutputSet (const OutputSet&) = delete;
    OutputSet& operator= (const OutputSet&) = delete;

    // Writes wav followed by chunk (which may be empty) to a temporary beside
    // path, with the RIFF size at byte 4 set to cover both, then checks and
    // flushes it. wav must be a whole RIFF/WAVE file of at least 12 bytes.
    void stage (const std::string& path, std::vector<unsigned char> wav, const std::vector<unsigned char>& chunk);

    // Renames every staged file over its final name, in staging order.
    void commit();

private:
    struct Staged
    {
        std::string finalPath;
        std::string tempPath;
        std::string backupPath; // hard link to the previous file during commit, when there was one
        bool replaces = false;  // a previous file was there when the renames began
    };
    std::vector<Staged> staged;
    bool committed = false;
};

// A set of one file, staged and committed.
void writeOutputFile (const std::string& path, std::vector<unsigned char> wav, const std::vector<unsigned char>& chunk);

// A text file (a report) by the same route: a hidden temporary beside path,
// written, read back for its length, flushed, renamed over path, folder flushed.
// Throws "Cannot write file: <path>"; only the temporary goes on failure.
void writeTextFile (const std::string& path, const std::string& text);

// For tests: when set, called before every step that touches the disk for an
// output file; returning false makes that step fail as a full disk would. The
// hook may also take its time, to hold a write open. Unset (null) otherwise;
// nothing outside a test sets it.
enum class OutputStep
{
    Create, // the temporary is created
    Write,  // one block of at most 64 KiB is written
    Flush,  // the temporary is flushed to disk
    Rename, // the temporary replaces the final name
};
using OutputStepHook = bool (*) (OutputStep step, const std::string& finalPath);
void setOutputStepHook (OutputStepHook hook);
} // namespace dsp
