#include "cli/Args.h"

#include <iostream>

namespace cli
{
// Placeholder until the engine behind this command is wired in.
int blend (const Args&)
{
    std::cerr << "blend: not available in this build\n";
    return 1;
}
} // namespace cli
