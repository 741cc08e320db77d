#include "tabs/Worker.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace worker
{
namespace
{
std::atomic<int> live { 0 };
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
        --live;
        return false;
    }
}

int running()
{
    return live.load();
}
} // namespace worker
