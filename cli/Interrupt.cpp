#include "cli/Interrupt.h"

#include <atomic>
#include <csignal>
#include <iostream>

namespace cli
{
namespace
{
std::atomic<int> received { 0 };
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler may only touch a lock-free atomic");

extern "C" void onInterrupt (int signal)
{
    received.store (signal);
}
} // namespace

void catchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    // Reads and writes carry on after the handler; the default action comes
    // back so that a user who insists is not kept waiting for a long step.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}

int interruptSignal()
{
    return received.load();
}

void stopIfInterrupted()
{
    if (received.load() != 0)
        throw Interrupted();
}

int interruptedExitStatus()
{
    return 128 + received.load();
}

void reportInterrupted (const std::string& verb, int done, const std::vector<std::string>& notDone)
{
    std::string line = "Interrupted: " + std::to_string (done) + " of " + std::to_string (done + (int) notDone.size())
                     + " files " + verb + "; ";
    if (notDone.empty())
        line += "nothing left";
    else
    {
        line += "not " + verb + ": ";
        for (size_t i = 0; i < notDone.size(); ++i)
            line += (i > 0 ? ", " : "") + notDone[i];
    }
    std::cout.flush();
    std::cerr << line << "\n";
    std::cerr.flush();
}
} // namespace cli
