/*
 * Builds the batch result wording and the warning lines. warningLine strips leading spaces and any
 * existing label before adding its own indent and label, and isWarningLine looks for that label
 * after leading spaces, so every line warningLine produces is itself recognised as a warning.
 */
#include "cli/Summary.h"

namespace cli
{
namespace
{
constexpr const char* label = "WARNING:";

std::string withoutIndent (const std::string& s)
{
    const auto start = s.find_first_not_of (' ');
    // Only spaces count as indent; a string of spaces alone yields an empty string.
    return start == std::string::npos ? std::string() : s.substr (start);
}
} // namespace

std::string batchSummary (int succeeded, int withWarnings, int failed)
{
    std::string text = std::to_string (succeeded) + " succeeded";
    if (withWarnings > 0)
        text += " (" + std::to_string (withWarnings) + " with warnings)";
    return text + ", " + std::to_string (failed) + " failed";
}

std::string warningLine (const std::string& text)
{
    auto body = withoutIndent (text);
    // rfind at position 0 tests only the prefix: "  WARNING:  disk low" loses its indent, its
    // label and the spaces after it, giving "  WARNING: disk low".
    if (body.rfind (label, 0) == 0)
        body = withoutIndent (body.substr (std::string (label).size()));
    return std::string ("  ") + label + " " + body;
}

bool isWarningLine (const std::string& line)
{
    return withoutIndent (line).rfind (label, 0) == 0;
}
} // namespace cli
