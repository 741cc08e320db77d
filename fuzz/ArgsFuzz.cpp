/*
 * libFuzzer entry that passes each input to the argument-parsing check.
 */
#include "fuzz/CliEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzentry::args(data, size);
    return 0;
}
