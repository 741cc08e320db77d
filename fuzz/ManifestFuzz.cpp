/*
 * Fuzzer entry point that passes each input buffer unchanged to fuzzentry::manifest and always
 * returns 0.
 */
#include "fuzz/AppEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzentry::manifest(data, size);
    return 0;
}
