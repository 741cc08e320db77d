// The wording of a run's outcome, shared by the command line and the window.

#include "cli/Summary.h"

#include <gtest/gtest.h>

#include <string>

// The parenthesised count appears only when withWarnings is above zero, and it is counted within
// succeeded, not beside it. For example, 3 and 2 give "3 succeeded (2 with warnings)".
TEST (Summary, CountsFilesWithWarningsApartOnlyWhenThereAreAny)
{
    struct Row
    {
        // The three counts are passed to batchSummary in this order.
        int succeeded, withWarnings, failed;
        const char* expected;
    };
    const Row rows[] = {
        { 0, 0, 0, "0 succeeded, 0 failed" },
        { 3, 0, 0, "3 succeeded, 0 failed" },
        { 2, 0, 6, "2 succeeded, 6 failed" },
        { 1, 1, 0, "1 succeeded (1 with warnings), 0 failed" },
        { 3, 2, 0, "3 succeeded (2 with warnings), 0 failed" },
        { 2, 2, 1, "2 succeeded (2 with warnings), 1 failed" },
        { 12, 1, 10, "12 succeeded (1 with warnings), 10 failed" },
    };
    for (const auto& r : rows)
        EXPECT_EQ (cli::batchSummary (r.succeeded, r.withWarnings, r.failed), r.expected)
            << r.succeeded << "/" << r.withWarnings << "/" << r.failed;
}

TEST (Summary, WarningLineIsLabelledOnceAndIndented)
{
    struct Row
    {
        const char* text;
        const char* expected;
    };
    // Leading spaces and one leading "WARNING:" label, with the spaces after it, are stripped. The
    // text is then prefixed with exactly "  WARNING: ". A label later in the text stays, and empty
    // text still gets the label.
    const Row rows[] = {
        { "response ends 1.0s before the sweep", "  WARNING: response ends 1.0s before the sweep" },
        { "WARNING: response ends early", "  WARNING: response ends early" },
        { "  WARNING:  gain is high", "  WARNING: gain is high" },
        { "reconv error -12.0dB -- WARNING: poor fit", "  WARNING: reconv error -12.0dB -- WARNING: poor fit" },
        { "", "  WARNING: " },
    };
    for (const auto& r : rows)
        EXPECT_EQ (cli::warningLine (r.text), r.expected) << "'" << r.text << "'";
}

TEST (Summary, WarningProgressLinesAreRecognised)
{
    struct Row
    {
        const char* line;
        bool warning;
    };
    // A line counts only when upper-case "WARNING:" starts it, after optional spaces. A bracketed
    // label mid-line, lower case, or words before the label do not count.
    const Row rows[] = {
        { "WARNING: response ends before the sweep would have ended", true },
        { "  WARNING: gain is outside the usual 0-1 'turned down' range", true },
        { "Auto-tuned extraction point: 2000smp before peak, reconv error infdB  [WARNING: still near search boundary]",
          false },
        { "Loading sweep...", false },
        { "Sweep type: ESS", false },
        { "warning: lower case is not the engine's label", false },
        { "NO WARNING: here the label is not at the start", false },
        { "", false },
    };
    for (const auto& r : rows)
        EXPECT_EQ (cli::isWarningLine (r.line), r.warning) << "'" << r.line << "'";
}
