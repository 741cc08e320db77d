// The installed manual and shell completion list exactly what the usage text does.
#include "cli/Args.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace
{
// Returns an empty string when the file cannot be opened, which the manual test catches with
// ASSERT_FALSE.
std::string slurp (const std::string& path)
{
    std::ifstream f (path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// An option is -- followed by a lowercase letter and ending in a letter or digit, so a bare -- or
// a trailing hyphen is not taken; the set drops repeats and order.
std::set<std::string> optionsIn (const std::string& text)
{
    std::set<std::string> out;
    static const std::regex option ("--[a-z][a-z0-9-]*[a-z0-9]");
    for (auto it = std::sregex_iterator (text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        out.insert (it->str());
    return out;
}

// Each set becomes one string so a failure prints both sorted lists side by side.
std::string joined (const std::set<std::string>& s)
{
    std::string out;
    for (const auto& x : s)
        out += x + " ";
    return out;
}
} // namespace

TEST (ManPage, OptionsAndCommandsMatchTheUsageText)
{
    // roff writes a hyphen as "\-".
    const std::string man = std::regex_replace (slurp (TESSIVO_SOURCE_DIR "/packaging/tessivo.1"), std::regex (R"(\\-)"), "-");
    ASSERT_FALSE (man.empty());
    const std::string usage = cli::usageText();
    auto fromUsage = optionsIn (usage);
    // --cli is required of the manual whether or not the usage text mentions it; the set ignores a
    // duplicate.
    fromUsage.insert ("--cli");
    EXPECT_EQ (joined (optionsIn (man)), joined (fromUsage));
    for (const char* command : { "cabinet", "harmonics", "blend", "sweep", "version", "help" })
    {
        EXPECT_NE (usage.find (command), std::string::npos) << command;
        // Each command must appear as a bold .B line of its own in the manual.
        EXPECT_NE (man.find (".B " + std::string (command) + "\n"), std::string::npos) << command;
    }
    // Every exit status the program uses is explained.
    for (const char* status : { ".B 0\n", ".B 1\n", ".B 2\n", ".B 130, 143\n" })
        EXPECT_NE (man.find (status), std::string::npos) << status;
}

TEST (ManPage, CompletionOffersEveryOption)
{
    const std::string completion = slurp (TESSIVO_SOURCE_DIR "/packaging/tessivo.bash-completion");
    auto fromUsage = optionsIn (cli::usageText());
    fromUsage.insert ("--cli");
    EXPECT_EQ (joined (optionsIn (completion)), joined (fromUsage));
}
