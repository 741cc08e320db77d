#pragma once
// Entry function of the command-line fuzz target (see fuzz/DspEntries.h).

#include "cli/Args.h"
#include "cli/ReadDouble.h"
#include "fuzz/DspEntries.h"

namespace fuzzentry {

// The input is split into words at NUL bytes and newlines, as the shell would
// hand them over; the words follow the command word.
inline void args(const std::uint8_t* data, std::size_t size)
{
    juce::StringArray words;
    std::string word;
    for (std::size_t i = 0; i <= size; ++i)
    {
        if (i == size || data[i] == 0 || data[i] == '\n')
        {
            words.add(juce::String::fromUTF8(word.data(), static_cast<int>(word.size())));
            word.clear();
        }
        else
            word.push_back(static_cast<char>(data[i]));
    }
    const cli::Args a = cli::parseArgs(words);
    // Each option occurrence takes one value; a final option without one
    // gets an empty value that is not a word of its own.
    int taken = a.positional.size();
    for (const auto& [name, values] : a.options)
    {
        require(name.startsWith("--"), "options start with --");
        require(a.has(name), "a parsed option is reported present");
        require(values.size() > 0 && a.get(name, "fallback") == values[0], "get gives the first value");
        taken += 2 * values.size();
        // Every value read as a number, the way the commands read --level and
        // the like; a letter after it changes nothing.
        for (const auto& value : values)
        {
            const double x = cli::readDouble(value), y = cli::readDouble(value + "x");
            require(std::memcmp(&x, &y, sizeof x) == 0, "text after a number is ignored");
        }
    }
    require(taken <= words.size() + 1, "no word is used twice");
    cli::hasCliFlag(words);
    cli::bitDepthOf(a, "32");
}

} // namespace fuzzentry
