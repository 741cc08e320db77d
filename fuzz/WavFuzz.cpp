/*
 * Fuzzer entry point that passes each input buffer unchanged to fuzzentry::manifest's sibling
 * fuzzentry::wav and always returns 0.
 */
#include "fuzz/DspEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzentry::wav(data, size);
    return 0;
}
