/*
 * Tracks detached workers with one live count and one stop flag. The count rises before each
 * thread is created, and a guard's destructor lowers it when body returns; waitForAll polls the
 * count every 10 ms until it reaches zero or the deadline passes.
 */
#include "tabs/Worker.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace worker
{
namespace
{
std::atomic<int> live { 0 };
std::atomic<bool> stopping { false };
}

void stopAll()
{
    stopping = true;
}

void stopIfAsked()
{
    if (stopping.load())
        throw Stopped();
}

bool waitForAll (int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    while (live.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return live.load() == 0;
}

bool startDetached (std::function<void()> body)
{
    ++live;
    try
    {
        std::thread ([body = std::move (body)] {
            struct Leave
            {
                ~Leave() { --live; }
            } leave;
            body();
        }).detach();
        return true;
    }
    catch (const std::system_error&)
    {
        // No thread exists to run the guard, so the count is undone here.
        --live;
        return false;
    }
}

int running()
{
    return live.load();
}
} // namespace worker
