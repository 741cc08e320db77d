#pragma once
// Command-line front end: argument record, shared helpers and the commands.
// Everything here runs on the message thread inside application start-up;
// nothing creates a window, reads preferences or starts a thread.

#include <juce_core/juce_core.h>

#include <map>
#include <set>
#include <string>

namespace cli
{
// Words after the command word. Options take exactly one value (the next
// word, whatever it looks like); only the four fixed flags take none.
struct Args
{
    juce::StringArray positional;
    std::map<juce::String, juce::StringArray> options;
    std::set<juce::String> flags;

    bool has (const juce::String& name) const;
    // First value given for the option (empty when it had none), else fallback.
    juce::String get (const juce::String& name, const juce::String& fallback) const;
};

// Scans the words that follow the command word.
Args parseArgs (const juce::StringArray& words);

// True when one argument is exactly "--cli".
bool hasCliFlag (const juce::StringArray& args);

// Runs command-line mode on the process arguments (program path excluded,
// every "--cli" still present). Returns the process exit status.
int runCommandLine (const juce::StringArray& args);

// One normal output line to standard output, flushed.
void say (const std::string& line);

// "16-bit" or "24-bit" when --bit-depth (or the fallback) begins with "16" or "24", else "32-bit".
std::string bitDepthOf (const Args& args, const char* fallback);

// The exact usage text, 42 lines each ended by a newline.
const char* usageText();

int cabinet (const Args& args);
int harmonics (const Args& args);
int blend (const Args& args);
int sweep (const Args& args);
} // namespace cli

// Files shipped with the application.
struct ResourcePaths
{
    static constexpr const char* defaultSweep = "Default_Sweep.wav";
    static constexpr const char* alignmentReference = "Alignment_Reference_IR.wav";
    static constexpr const char* whiteNoiseProbe = "White_Noise_Probe.wav";

    // Full path of the named file in the resource folder, or "" when it is
    // not there as a file. Resource folder: the bundle's Contents/Resources
    // on macOS; elsewhere "Resources" beside the executable, then
    // ../share/tessivo relative to it (build tree and installed tree).
    static juce::String bundled (const juce::String& name);
};
