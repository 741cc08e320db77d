#include "dsp/OutputFile.h"

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dsp
{
namespace
{
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

std::atomic<OutputStepHook> stepHook { nullptr };

bool stepAllowed (OutputStep step, const std::string& finalPath)
{
    const OutputStepHook hook = stepHook.load();
    return hook == nullptr || hook (step, finalPath);
}

std::string writeError (const std::string& path) { return "Cannot write WAV file: " + path; }

std::uint32_t get32 (const unsigned char* p)
{
    return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8)
         | (static_cast<std::uint32_t> (p[2]) << 16) | (static_cast<std::uint32_t> (p[3]) << 24);
}

void put32 (unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char> ((v >> (8 * i)) & 0xff);
}

// The folder part of path as the system calls need it ("." for a bare name).
std::string folderOf (const std::string& path)
{
    const std::string parent = fs::path (path).parent_path().string();
    return parent.empty() ? std::string (".") : parent;
}

// A hidden name beside the final one that no other writer (another thread,
// another process) will pick: pid plus 64 random bits. The final name is cut
// so that the temporary's name stays within the usual 255-byte limit.
std::string siblingName (const std::string& finalPath, const char* suffix)
{
    static thread_local std::mt19937_64 rng { std::random_device {}() ^ static_cast<std::uint64_t> (::getpid()) };
    const fs::path p (finalPath);
    std::string name = p.filename().string().substr (0, 160);
    char tail[64];
    std::snprintf (tail, sizeof tail, ".%ld.%016llx%s", static_cast<long> (::getpid()),
                   static_cast<unsigned long long> (rng()), suffix);
    return (p.parent_path() / ("." + name + tail)).string();
}

bool writeAll (int fd, const unsigned char* data, std::size_t size, const std::string& finalPath)
{
    constexpr std::size_t block = 65536;
    std::size_t done = 0;
    while (done < size)
    {
        const std::size_t want = std::min (block, size - done);
        if (! stepAllowed (OutputStep::Write, finalPath))
        {
            errno = ENOSPC;
            return false;
        }
        std::size_t blockDone = 0;
        while (blockDone < want)
        {
            const ssize_t n = ::write (fd, data + done + blockDone, want - blockDone);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            blockDone += static_cast<std::size_t> (n);
        }
        done += want;
    }
    return true;
}

bool readAt (int fd, unsigned char* out, std::size_t size, std::uint64_t at)
{
    std::size_t got = 0;
    while (got < size)
    {
        const ssize_t n = ::pread (fd, out + got, size - got, static_cast<off_t> (at + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t> (n);
    }
    return true;
}

// Whether the file holds what was meant: a length the RIFF size accounts for,
// and the chunk (when there is one) whole at its end. Read back from the file
// itself, not from what we believe we wrote.
bool looksComplete (int fd, std::uint64_t wavSize, const Bytes& chunk)
{
    struct stat st {};
    if (::fstat (fd, &st) != 0)
        return false;
    const std::uint64_t size = static_cast<std::uint64_t> (st.st_size);
    unsigned char head[12];
    if (size != wavSize + chunk.size() || ! readAt (fd, head, sizeof head, 0))
        return false;
    if (std::memcmp (head, "RIFF", 4) != 0 || std::memcmp (head + 8, "WAVE", 4) != 0
        || static_cast<std::uint64_t> (get32 (head + 4)) + 8 != size)
        return false;
    if (chunk.empty())
        return true;
    unsigned char list[8];
    return readAt (fd, list, sizeof list, wavSize) && std::memcmp (list, chunk.data(), 4) == 0
           && static_cast<std::uint64_t> (get32 (list + 4)) + 8 == chunk.size();
}

// Flushes a folder's entries (the rename) to disk. Not every file system can;
// the files themselves are already flushed and in place, so this is best effort.
void syncFolder (const std::string& folder)
{
    const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync (fd);
    ::close (fd);
}

void removeQuietly (const std::string& path)
{
    if (! path.empty())
        ::unlink (path.c_str());
}
} // namespace

void setOutputStepHook (OutputStepHook hook) { stepHook.store (hook); }

OutputSet::~OutputSet()
{
    for (const Staged& s : staged)
    {
        if (! committed)
            removeQuietly (s.tempPath);
        removeQuietly (s.backupPath);
    }
}

void OutputSet::stage (const std::string& path, Bytes wav, const Bytes& chunk)
{
    if (committed || wav.size() < 12)
        throw std::logic_error ("OutputSet::stage: set already committed or not a WAV file");

    // Only a regular file (or a link, which is replaced, not followed) may be
    // replaced: never a folder or a device, and not a file the user made read-only.
    struct stat existing {};
    if (::lstat (path.c_str(), &existing) == 0)
    {
        const bool link = S_ISLNK (existing.st_mode);
        if (! link && ! S_ISREG (existing.st_mode))
            throw std::runtime_error (writeError (path));
        if (! link && ::access (path.c_str(), W_OK) != 0)
            throw std::runtime_error (writeError (path));
    }

    const std::uint64_t total = static_cast<std::uint64_t> (wav.size()) + chunk.size();
    if (total - 8 > 0xffffffffull)
        throw std::runtime_error (writeError (path));
    put32 (wav.data() + 4, static_cast<std::uint32_t> (total - 8));

    Staged s;
    s.finalPath = path;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        if (! stepAllowed (OutputStep::Create, path))
            throw std::runtime_error (writeError (path));
        s.tempPath = siblingName (path, ".tmp");
        fd = ::open (s.tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            throw std::runtime_error (writeError (path));
    }
    if (fd < 0)
        throw std::runtime_error (writeError (path));
    // From here the temporary is ours: the destructor removes it on any failure.
    staged.push_back (s);

    std::string failure;
    if (! writeAll (fd, wav.data(), wav.size(), path))
        failure = writeError (path);
    else if (! writeAll (fd, chunk.data(), chunk.size(), path))
        failure = "Cannot write provenance chunk to WAV file: " + path;
    else if (! looksComplete (fd, wav.size(), chunk))
        failure = "Output file was not written completely (disk full?) and was removed: " + path;
    else if (! stepAllowed (OutputStep::Flush, path) || ::fsync (fd) != 0)
        failure = writeError (path);
    if (::close (fd) != 0 && failure.empty())
        failure = writeError (path);
    if (! failure.empty())
        throw std::runtime_error (failure);
}

void OutputSet::commit()
{
    if (committed)
        return;
    // With more than one file, each earlier version is kept as a hard link
    // until all renames are done, so that a failed rename can put the set back.
    // A file system without hard links gets no such undo.
    if (staged.size() > 1)
        for (Staged& s : staged)
        {
            struct stat st {};
            if (::lstat (s.finalPath.c_str(), &st) != 0)
                continue;
            s.replaces = true;
            const std::string backup = siblingName (s.finalPath, ".old");
            if (::link (s.finalPath.c_str(), backup.c_str()) == 0)
                s.backupPath = backup;
        }

    for (std::size_t i = 0; i < staged.size(); ++i)
    {
        const Staged& s = staged[i];
        if (stepAllowed (OutputStep::Rename, s.finalPath) && ::rename (s.tempPath.c_str(), s.finalPath.c_str()) == 0)
            continue;
        for (std::size_t j = i; j-- > 0;)
        {
            const Staged& done = staged[j];
            if (! done.backupPath.empty())
                ::rename (done.backupPath.c_str(), done.finalPath.c_str());
            else if (! done.replaces)
                ::unlink (done.finalPath.c_str());
        }
        throw std::runtime_error (writeError (s.finalPath));
    }
    committed = true;

    std::set<std::string> folders;
    for (const Staged& s : staged)
        folders.insert (folderOf (s.finalPath));
    for (const std::string& folder : folders)
        syncFolder (folder);
}

void writeOutputFile (const std::string& path, Bytes wav, const Bytes& chunk)
{
    OutputSet set;
    set.stage (path, std::move (wav), chunk);
    set.commit();
}
void writeTextFile (const std::string& path, const std::string& text)
{
    const std::string temp = siblingName (path, ".tmp");
    const auto fail = [&] (int fd) {
        if (fd >= 0)
            ::close (fd);
        ::unlink (temp.c_str());
        throw std::runtime_error ("Cannot write file: " + path);
    };
    if (! stepAllowed (OutputStep::Create, path))
        throw std::runtime_error ("Cannot write file: " + path);
    const int fd = ::open (temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error ("Cannot write file: " + path);
    struct stat st {};
    if (! writeAll (fd, reinterpret_cast<const unsigned char*> (text.data()), text.size(), path)
        || ::fstat (fd, &st) != 0 || static_cast<std::size_t> (st.st_size) != text.size()
        || ! stepAllowed (OutputStep::Flush, path) || ::fsync (fd) != 0)
        fail (fd);
    ::close (fd);
    struct stat target {};
    // Only a regular file (or nothing, or a link, which is replaced) may stand at the name.
    if (::lstat (path.c_str(), &target) == 0 && ! S_ISREG (target.st_mode) && ! S_ISLNK (target.st_mode))
        fail (-1);
    if (! stepAllowed (OutputStep::Rename, path) || ::rename (temp.c_str(), path.c_str()) != 0)
        fail (-1);
    syncFolder (folderOf (path));
}

} // namespace dsp
