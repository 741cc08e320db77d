#pragma once
// Ctrl-C and SIGTERM in command-line mode: the handler only records the
// signal; the command's progress callback sees it at the engine's next step
// and throws Interrupted, which unwinds the job before its file is renamed
// into place. A second signal of the same kind ends the process at once.

#include <exception>
#include <string>
#include <vector>

namespace cli
{
struct Interrupted : std::exception
{
    const char* what() const noexcept override { return "interrupted"; }
};

// Installs the SIGINT and SIGTERM handlers (replacing the framework's, which
// swallows SIGINT).
void catchInterrupts();

// The signal received since catchInterrupts, or 0.
int interruptSignal();

// Throws Interrupted when a signal has been received.
void stopIfInterrupted();

// 128 + the signal number: 130 for SIGINT, 143 for SIGTERM.
int interruptedExitStatus();

// "Interrupted: <done> of <total> files <verb>; not <verb>: a, b" (or "...; nothing left"
// when everything was done), on standard error.
void reportInterrupted (const std::string& verb, int done, const std::vector<std::string>& notDone);
} // namespace cli
