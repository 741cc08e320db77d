#pragma once
// Runs the real Tessivo binary and captures what it prints.

#include <string>
#include <vector>

namespace testutil
{
struct RunResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Arguments are passed as separate words (no shell), so spaces survive.
RunResult runTessivo (const std::vector<std::string>& args, int timeoutSeconds = 300);
} // namespace testutil
