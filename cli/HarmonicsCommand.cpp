#include "cli/Args.h"

#include <iostream>

namespace cli
{
// Placeholder until the engine behind this command is wired in.
int harmonics (const Args&)
{
    std::cerr << "harmonics: not available in this build\n";
    return 1;
}
} // namespace cli
