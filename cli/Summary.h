#pragma once
// Wording shared by the command line and the window for how a run went:
// files whose IR was written with warnings are counted apart from clean ones.

#include <string>

namespace cli
{
// "N succeeded, M failed", or "N succeeded (K with warnings), M failed" when
// K > 0. N counts every written IR, the ones with warnings included.
std::string batchSummary (int succeeded, int withWarnings, int failed);

// One warning as shown after a job's result line: "  WARNING: <text>". A text
// that already begins with "WARNING:" is not labelled twice.
std::string warningLine (const std::string& text);

// True for an engine progress line that raises a doubt: it begins with
// "WARNING:" after any indent. A remark inside a longer line does not count;
// the engine gives every real warning a line of its own.
bool isWarningLine (const std::string& line);
} // namespace cli
