#pragma once
// Process-wide allocator settings for the engine's large transforms.
//
// A job allocates and frees buffers of many megabytes dozens of times. By default the C
// library hands large freed blocks back to the system and every new one is faulted in
// again page by page, which costs a job about a tenth of its time. The engine's jobs ask
// once for freed memory to be kept for reuse instead: the process stays at the size of
// its largest job rather than shrinking between jobs. No effect where the C library
// offers no such setting.

namespace dsp {

// Idempotent and thread-safe; called by every job before its first allocation.
void keepLargeBuffersForReuse();

}  // namespace dsp
