#pragma once
// Process-wide allocator settings for the engine's large transforms.
//
// A job allocates and frees buffers of many megabytes dozens of times. By default the C
// library hands large freed blocks back to the system and every new one is faulted in
// again page by page, which costs a job about a tenth of its time. The engine's jobs ask
// once for freed memory to be kept for reuse instead: the process stays at the size of
// its largest job rather than shrinking between jobs. No effect where the C library
// offers no such setting.

#include <cstddef>
#include <optional>
#include <string>

namespace dsp {

// Idempotent and thread-safe; called by every job before its first allocation.
void keepLargeBuffersForReuse();

// Memory the system can give this process now without swapping (Linux: MemAvailable),
// bytes; empty where it cannot be read.
std::optional<unsigned long long> availableMemoryBytes();

// About what a deconvolution of a response against a sweep (or inverse filter) of
// these lengths holds at its peak, bytes: measured at 48 and 96 kHz, rounded up.
unsigned long long deconvolutionMemoryBytes(std::size_t sweepSamples, std::size_t responseSamples);

// Throws "Not enough memory for <what>: it needs about N MB, M MB are available"
// when `needed` exceeds `available`; nothing when the available memory is unknown.
// A job calls it before its large allocations, so that a recording too long for the
// machine fails at once instead of swapping it to a halt or being killed.
void requireMemory(unsigned long long needed, std::optional<unsigned long long> available,
                   const std::string& what);

}  // namespace dsp
