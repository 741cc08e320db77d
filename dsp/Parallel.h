#pragma once
// Element-wise loops split over the cores. Each element is computed exactly as a plain
// loop would compute it, so results do not depend on the number of cores; reductions
// that depend on order stay with the caller.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

namespace dsp {

// Calls fn(begin, end) on consecutive ranges covering 0 .. count-1, one range per core
// (all on the caller's thread for short loops or when no thread is to be had). The first
// exception is rethrown here after every range has finished.
template <typename Fn>
void forRanges(std::size_t count, Fn fn, std::size_t minPerRange = 65536) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t ranges = std::min(cores, std::max<std::size_t>(1, count / minPerRange));
    if (ranges <= 1) {
        fn(std::size_t{0}, count);
        return;
    }
    std::vector<std::exception_ptr> failures(ranges);
    std::vector<std::thread> threads;
    const std::size_t per = (count + ranges - 1) / ranges;
    auto run = [&](std::size_t r) {
        try {
            fn(r * per, std::min(count, (r + 1) * per));
        } catch (...) {
            failures[r] = std::current_exception();
        }
    };
    std::size_t r = 1;
    for (; r < ranges; ++r) {
        try {
            threads.emplace_back(run, r);
        } catch (const std::system_error&) {
            break;  // no thread to be had: the rest runs here
        }
    }
    for (std::size_t rest = r; rest < ranges; ++rest) run(rest);
    run(0);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& f : failures)
        if (f) std::rethrow_exception(f);
}

// Starts fn on a thread of its own and returns its future; when no thread is to be had,
// fn runs on the thread that first waits for the result instead.
template <typename Fn>
auto runBeside(Fn fn) -> std::future<decltype(fn())> {
    try {
        return std::async(std::launch::async, fn);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, fn);
    }
}

}  // namespace dsp
