/*
 * Turns the words that follow the command word into positional words, flags and option values, and
 * answers lookups on the result. parseArgs reads left to right: a word not starting with "--" is
 * positional, one of four fixed names is a flag, and any other "--" word takes the next word as
 * its value even when that word itself begins with "--". Repeated options collect their values in
 * order, and get returns only the first.
 */
#include "cli/Args.h"

// The argument grammar alone: what the commands and the fuzz target share.
namespace cli
{
namespace
{
// The only words that take no value; matching is exact and case-sensitive.
const char* const kFlags[] = { "--no-align", "--no-cal", "--no-verify", "--plot" };

bool isFlag (const juce::String& w)
{
    for (auto* f : kFlags)
        if (w == f)
            return true;
    return false;
}
} // namespace

bool Args::has (const juce::String& name) const
{
    // True for an option given with an empty value as well.
    return flags.count (name) > 0 || options.count (name) > 0;
}

juce::String Args::get (const juce::String& name, const juce::String& fallback) const
{
    auto it = options.find (name);
    if (it == options.end())
        return fallback;
    // With "--out a --out b" this returns "a".
    return it->second.isEmpty() ? juce::String() : it->second[0];
}

Args parseArgs (const juce::StringArray& words)
{
    Args a;
    for (int i = 0; i < words.size(); ++i)
    {
        const auto& w = words[i];
        if (! w.startsWith ("--"))
            a.positional.add (w);
        else if (isFlag (w))
            a.flags.insert (w);
        else if (i + 1 < words.size())
            a.options[w].add (words[++i]);
        else
            a.options[w].add (juce::String());
    }
    return a;
}

bool hasCliFlag (const juce::StringArray& args)
{
    for (const auto& a : args)
        if (a == "--cli")
            return true;
    return false;
}

std::string bitDepthOf (const Args& args, const char* fallback)
{
    const auto depth = args.get ("--bit-depth", fallback);
    // "16" or "16bit" gives "16-bit"; "32", "float" or any other text gives "32-bit", and so does
    // --bit-depth given with an empty value, since get then returns "".
    if (depth.startsWith ("16"))
        return "16-bit";
    return depth.startsWith ("24") ? "24-bit" : "32-bit";
}
} // namespace cli
