#include "dsp/Memory.h"

#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dsp {

void keepLargeBuffersForReuse() {
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(__GLIBC__)
        // Blocks up to 32 MiB (a transform of two million points) come from the heap, and
        // freed heap memory is not trimmed back to the system.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    });
}

std::optional<unsigned long long> availableMemoryBytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    unsigned long long kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit)
        if (key == "MemAvailable:") return kib * 1024ull;
    return std::nullopt;
}

unsigned long long deconvolutionMemoryBytes(std::size_t sweepSamples, std::size_t responseSamples) {
    // Peak resident sizes of whole jobs: 147 MB for 0.6 + 0.6 million samples, 317 MB
    // for 1.06 + 1.06 million: under 150 bytes a sample beside the process itself.
    return 150ull * (static_cast<unsigned long long>(sweepSamples) + responseSamples) + (32ull << 20);
}

void requireMemory(unsigned long long needed, std::optional<unsigned long long> available,
                   const std::string& what) {
    if (!available || needed <= *available) return;
    const auto mb = [](unsigned long long bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); };
    throw std::runtime_error("Not enough memory for " + what + ": it needs about " + mb(needed) + " MB, " +
                             mb(*available) + " MB are available");
}

}  // namespace dsp
