/*
 * Tests the command-line front end in two ways. The help, version and unknown-command tests run
 * the built program through runTessivo and check its exit code, stdout and stderr. The parser
 * tests call cli::parseArgs and cli::bitDepthOf directly, with no process. The usage checks
 * compare against cli::usageText(), so they keep the program's printed help and that text in step.
 */
#include "cli/Args.h"
#include "tests/cli/RunBinary.h"

#include <gtest/gtest.h>

#include <sstream>

using testutil::runTessivo;

namespace
{
// Counts newline characters, not lines: a last line with no trailing newline is not counted, so
// "a\nb" gives 1.
int countLines (const std::string& s)
{
    int n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}
} // namespace

TEST (FrontEnd, UsageForEveryHelpSpelling)
{
    // Help may come as a word or a flag, before or after --cli, with extra words after it; every
    // spelling must print the same usage text.
    const std::vector<std::vector<std::string>> cases = {
        { "--cli" }, { "--cli", "help" }, { "--cli", "--help", "extra", "words" }, { "help", "--cli" }
    };
    for (const auto& c : cases)
    {
        const auto r = runTessivo (c);
        EXPECT_EQ (r.exitCode, 0) << c.back();
        EXPECT_EQ (r.out, cli::usageText()) << c.back();
        EXPECT_TRUE (r.err.empty()) << r.err;
    }
    const std::string usage = cli::usageText();
    // Adding or removing a line of usage text changes this count, so it must be updated with the
    // text.
    EXPECT_EQ (countLines (usage), 42);
    EXPECT_EQ (usage.substr (0, usage.find ('\n')),
               "Tessivo -- command-line mode (same engines and defaults as the app)");
    EXPECT_NE (usage.find ("\nUsage: \"Tessivo\" --cli <command> [options]\n"), std::string::npos);
    EXPECT_NE (usage.find ("\n  --sweep-type ess|linear|auto  --pattern \"{name} - IR.wav\"  --no-verify\n"
                           "  Pack: --rates 44100,48000,96000  --phase original|minimum|both  --export-length <n>\n"),
               std::string::npos);
    EXPECT_NE (usage.find ("\n  sweep      Write the measurement sweep (ESS or linear) as a WAV file\n  version | help\n"),
               std::string::npos);
    EXPECT_NE (usage.find ("\nsweep:\n  --out <wav>  [--rate 48000]"), std::string::npos);
    for (const char* command : { "harmonics", "blend" })
    {
        const auto from = usage.find (std::string ("\n") + command + ":\n");
        ASSERT_NE (from, std::string::npos) << command;
        // The section runs from the command's header to the next blank line; if there is none,
        // find returns npos and substr takes the rest of the text.
        const auto section = usage.substr (from, usage.find ("\n\n", from + 1) - from);
        EXPECT_NE (section.find ("\n  Pack: --rates 44100,48000,96000  --phase original|minimum|both  --export-length <n>"),
                   std::string::npos) << command;
        EXPECT_EQ (section.find ("--normalize"), std::string::npos) << command;
    }
}

TEST (FrontEnd, VersionAndCliPlacement)
{
    // --cli may repeat or come after the command, and extra words after the version flag are
    // ignored.
    for (const auto& c : std::vector<std::vector<std::string>> {
             { "--cli", "version" }, { "--cli", "--version", "x" }, { "--cli", "--cli", "version" }, { "version", "--cli" } })
    {
        const auto r = runTessivo (c);
        EXPECT_EQ (r.exitCode, 0);
        EXPECT_EQ (r.out, "Tessivo 1.0.0\n");
    }
}

TEST (FrontEnd, UnknownCommandGoesToStandardErrorWithExitTwo)
{
    const auto r = runTessivo ({ "--cli", "cab", "--sweep", "x.wav" });
    EXPECT_EQ (r.exitCode, 2);
    EXPECT_EQ (r.err, "unknown command 'cab' (try: help)\n");
    EXPECT_TRUE (r.out.empty());

    // Words that merely contain the flag do not switch to command-line mode;
    // a word with a space stays one argument.
    const auto spaced = runTessivo ({ "--cli", "no such command" });
    EXPECT_EQ (spaced.err, "unknown command 'no such command' (try: help)\n");
}

TEST (ArgsParser, GrammarTable)
{
    // "--out" takes "--no-align" as its value, "-x" has a single dash and stays positional,
    // "--level" is given twice, and "--tail" is last with no value after it.
    const juce::StringArray words { "pos1", "--out", "--no-align", "--no-verify", "file.wav",
                                    "-x", "--level", "-3", "--level", "-6", "--tail" };
    const auto a = cli::parseArgs (words);
    EXPECT_EQ (a.positional, juce::StringArray ({ "pos1", "file.wav", "-x" }));
    EXPECT_EQ (a.get ("--out", "fallback"), "--no-align");       // option swallows the next word
    EXPECT_FALSE (a.flags.count ("--no-align"));
    EXPECT_TRUE (a.has ("--no-verify"));
    EXPECT_EQ (a.get ("--no-verify", "fb"), "fb");               // flags are not seen by get
    EXPECT_EQ (a.get ("--level", "0"), "-3");                    // first value counts
    EXPECT_TRUE (a.has ("--tail"));
    EXPECT_EQ (a.get ("--tail", "fallback"), "");                // trailing option: empty, not fallback
    EXPECT_EQ (a.get ("--missing", "fallback"), "fallback");
    EXPECT_FALSE (a.has ("--missing"));
}

TEST (ArgsParser, BitDepthTable)
{
    struct Row { const char* given; const char* fallback; const char* expected; };
    // A value beginning with 24 or 16 selects that depth, e.g. "240" and "24bit" give 24-bit. Any
    // other given value, even "" or "8", gives 32-bit. Only a missing option falls back.
    const Row rows[] = {
        { nullptr, "24", "24-bit" }, { nullptr, "32", "32-bit" }, { "24", "32", "24-bit" },
        { "240", "32", "24-bit" }, { "24bit", "32", "24-bit" }, { "16", "24", "16-bit" },
        { "160", "32", "16-bit" }, { "8", "24", "32-bit" },
        { "32", "24", "32-bit" }, { "", "24", "32-bit" }, { "word", "24", "32-bit" },
    };
    for (const auto& row : rows)
    {
        juce::StringArray words;
        // A null row passes no words at all, so the fallback decides the depth.
        if (row.given != nullptr)
            words.addArray ({ "--bit-depth", row.given });
        EXPECT_EQ (cli::bitDepthOf (cli::parseArgs (words), row.fallback), row.expected)
            << (row.given ? row.given : "(none)");
    }
}
