/*
 * Runs the binary named by TESSIVO_BINARY as a child process with stdout and stderr sent to
 * temporary files. It polls every 5 ms until the child ends or the timeout kills it, then reads
 * both files back and deletes them.
 */
#include "tests/cli/RunBinary.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testutil
{
namespace
{
std::string slurp (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
} // namespace

RunResult runTessivo (const std::vector<std::string>& args, int timeoutSeconds)
{
    // mkstemp fills in the Xs in place, so these arrays later hold the paths to read back and
    // remove.
    char outTemplate[] = "/tmp/tessivo-out-XXXXXX";
    char errTemplate[] = "/tmp/tessivo-err-XXXXXX";
    const int outFd = mkstemp (outTemplate);
    const int errFd = mkstemp (errTemplate);
    if (outFd < 0 || errFd < 0)
        throw std::runtime_error ("cannot create capture files");

    std::vector<char*> argv;
    std::string bin = TESSIVO_BINARY;
    argv.push_back (bin.data());
    // execv needs writable char pointers; the copies supply them and outlive the fork.
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2 (outFd, 1);
        dup2 (errFd, 2);
        // The child runs with no DISPLAY, so anything it draws must work without a display.
        unsetenv ("DISPLAY");
        execv (bin.c_str(), argv.data());
        // Reached only if execv fails, which then shows up as exit code 127.
        _exit (127);
    }
    close (outFd);
    close (errFd);

    RunResult r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (timeoutSeconds);
    for (;;)
    {
        const pid_t w = waitpid (pid, &status, WNOHANG);
        if (w == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            // A timeout is reported as -2. Otherwise the exit status is used, or 128 plus the
            // signal number, so SIGKILL (9) from elsewhere gives 137.
            r.exitCode = -2; // timed out
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    if (r.exitCode != -2)
        r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    r.out = slurp (outTemplate);
    r.err = slurp (errTemplate);
    std::remove (outTemplate);
    std::remove (errTemplate);
    return r;
}
} // namespace testutil
