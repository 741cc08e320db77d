/*
 * Dispatches command-line mode: removes every "--cli", answers help and version, parses the
 * remaining words and hands them to one of four commands after warning about any option that
 * command does not read. The per-command option tables back those warnings, and export and pack
 * options are recognised through the ExportOptions helpers. The file also holds the usage text,
 * the `say` output helper and ResourcePaths::bundled, which looks for shipped files beside the
 * executable.
 */
#include "cli/Args.h"
#include "cli/ExportOptions.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <vector>

namespace cli
{
namespace
{
// Options each command reads; the shared ones are accepted by all three
// (blend documents that it does not align).
const char* const kSharedOptions[] = { "--out", "--bit-depth", "--level", "--reference", "--no-align", "--report", "--plot" };
const char* const kCabinetOptions[] = { "--sweep", "--response", "--ir-length", "--fade-in", "--fade-out-ms",
                                        "--sweep-type", "--pattern", "--no-verify" };
const char* const kHarmonicsOptions[] = { "--sweep", "--response", "--orders", "--cal", "--no-cal",
                                          "--kernel-len", "--kernel-nuke", "--base-name", "--harmonic-peak-db" };
const char* const kBlendOptions[] = { "--primary", "--secondary", "--sweep", "--noise", "--name",
                                      "--fade-in", "--fade-out-ms" };
const char* const kSweepOptions[] = { "--out", "--rate", "--start-hz", "--end-hz", "--duration", "--level",
                                      "--sweep-type", "--pre", "--post", "--bit-depth" };

// N is deduced from the array, so each table is walked whole with exact string comparison.
template <size_t N>
bool listed (const char* const (&names)[N], const juce::String& option)
{
    for (auto* n : names)
        if (option == n)
            return true;
    return false;
}

// A mistyped option would otherwise run silently with the default; the run
// goes ahead as before (scripts may rely on its status), but the user is told.
void warnAboutUnknownOptions (const juce::String& command, const Args& args)
{
    // sweep is checked only against its own table, so shared options such as --report draw a
    // warning there; cabinet accepts all five export options, while harmonics and blend accept
    // only the three pack ones, so "blend --normalize loudness" warns.
    auto known = [&] (const juce::String& option) {
        if (command == "sweep")
            return listed (kSweepOptions, option);
        if (listed (kSharedOptions, option))
            return true;
        if (command == "cabinet")
            return listed (kCabinetOptions, option) || isExportOption (option);
        if (command == "harmonics")
            return listed (kHarmonicsOptions, option) || isPackOption (option);
        return listed (kBlendOptions, option) || isPackOption (option);
    };
    // Options are listed first and then flags, each in the sorted order of its map or set.
    std::vector<juce::String> names;
    for (const auto& [option, values] : args.options)
        names.push_back (option);
    for (const auto& flag : args.flags)
        names.push_back (flag);
    for (const auto& option : names)
        if (! known (option))
            std::cerr << "warning: unknown option " << option.toStdString() << " for " << command.toStdString()
                      << " (ignored)\n";
    std::cerr.flush();
}
} // namespace

// Flushed after every line so progress shows at once even when standard output is a pipe.
void say (const std::string& line)
{
    std::cout << line << '\n';
    std::cout.flush();
}

const char* usageText()
{
    return "Tessivo -- command-line mode (same engines and defaults as the app)\n"
           "\n"
           "Usage: \"Tessivo\" --cli <command> [options]\n"
           "\n"
           "Commands:\n"
           "  cabinet    Deconvolve one or more response files against a sweep -> cabinet IRs\n"
           "  harmonics  Extract measured harmonic kernels (true ESS sweep required)\n"
           "  blend      Blend two cabinet IRs with the polarity-null gain\n"
           "  sweep      Write the measurement sweep (ESS or linear) as a WAV file\n"
           "  version | help\n"
           "\n"
           "Shared options:\n"
           "  --out <dir>          Output folder (default: next to the input file)\n"
           "  --bit-depth <32|24>  32 = 32-bit float (default 24 for cabinet/blend, 32 for harmonics)\n"
           "                       16 = 16-bit PCM with TPDF dither\n"
           "  --level <dBFS>       Normalise level (cabinet/blend default -1.0, harmonics -6.0)\n"
           "  --reference <wav>    Alignment reference IR (default: built-in one)\n"
           "  --no-align           Don't align to a reference\n"
           "  --report <file>      Write every input's result and QC figures (.json or .csv)\n"
           "  --plot               Write a picture of each output beside it (<output name>.png)\n"
           "  Nothing is aligned to a reference in `blend` (it checks alignment itself).\n"
           "\n"
           "cabinet:\n"
           "  --sweep <wav>  --response <wav> [--response <wav> ...]\n"
           "  --ir-length <n> (0 = auto)  --fade-in <smp>  --fade-out-ms <ms>\n"
           "  --sweep-type ess|linear|auto  --pattern \"{name} - IR.wav\"  --no-verify\n"
           "  Pack: --rates 44100,48000,96000  --phase original|minimum|both  --export-length <n>\n"
           "        --normalize peak|loudness  --loudness <LUFS> (default -20)\n"
           "\n"
           "harmonics:\n"
           "  --sweep <wav>  --response <wav>  [--orders 2,3,4]  [--cal <txt> | --no-cal]\n"
           "  --kernel-len <n>  --kernel-nuke <n>  --base-name <name>  --harmonic-peak-db <dB>\n"
           "  Pack: --rates 44100,48000,96000  --phase original|minimum|both  --export-length <n>\n"
           "\n"
           "blend:\n"
           "  --primary <wav>  --secondary <wav>  --sweep <wav>  [--noise <wav>]  [--name <name>]\n"
           "  --fade-in <smp>  --fade-out-ms <ms>\n"
           "  Pack: --rates 44100,48000,96000  --phase original|minimum|both  --export-length <n>\n"
           "\n"
           "sweep:\n"
           "  --out <wav>  [--rate 48000]  [--start-hz 20]  [--end-hz 20000]  [--duration 10]\n"
           "  [--level -3]  [--sweep-type ess|linear]  [--pre 0.5]  [--post 2.0]  [--bit-depth 24]\n";
}

int runCommandLine (const juce::StringArray& rawArgs)
{
    juce::StringArray words;
    // "--cli" is removed wherever it appears, before or after the command word.
    for (const auto& a : rawArgs)
        if (a != "--cli")
            words.add (a);

    // No words at all, or help, prints the usage on standard output and exits 0.
    if (words.isEmpty() || words[0] == "help" || words[0] == "--help")
    {
        std::cout << usageText();
        std::cout.flush();
        return 0;
    }
    if (words[0] == "version" || words[0] == "--version")
    {
        say (std::string ("Tessivo ") + TESSIVO_VERSION);
        return 0;
    }

    const auto command = words[0];
    // The command word is dropped before parsing so it does not become a positional word.
    words.remove (0);
    const auto args = parseArgs (words);
    // An unknown command gets no option warnings, only the error below.
    if (command == "cabinet" || command == "harmonics" || command == "blend" || command == "sweep")
        warnAboutUnknownOptions (command, args);

    if (command == "cabinet")
        return cabinet (args);
    if (command == "harmonics")
        return harmonics (args);
    if (command == "blend")
        return blend (args);
    if (command == "sweep")
        return sweep (args);

    // Exits 2, the same status as a missing required option.
    std::cerr << "unknown command '" << command.toStdString() << "' (try: help)\n";
    std::cerr.flush();
    return 2;
}
} // namespace cli

juce::String ResourcePaths::bundled (const juce::String& name)
{
    auto exe = juce::File::getSpecialLocation (juce::File::currentApplicationFile);
#if JUCE_LINUX
    // Started through a link found on the PATH (/usr/bin/tessivo), the framework
    // names the link as the program relative to the working folder; the kernel
    // knows the real file.
    std::error_code error;
    // The error_code overload reports failure instead of throwing; the framework's answer is then
    // kept.
    const auto real = std::filesystem::read_symlink ("/proc/self/exe", error);
    if (! error)
        exe = juce::File (real.string());
#endif
#if JUCE_MAC
    // On macOS the application file is the bundle itself, so the resources lie inside it.
    const juce::File folders[] = { exe.getChildFile ("Contents/Resources") };
#else
    // Searched in order, so a file in Resources beside the executable wins over the same name
    // under ../share/tessivo.
    const juce::File folders[] = { exe.getParentDirectory().getChildFile ("Resources"),
                                   exe.getParentDirectory().getChildFile ("../share/tessivo") };
#endif
    for (const auto& folder : folders)
    {
        const auto f = folder.getChildFile (name);
        if (f.existsAsFile())
            return f.getFullPathName();
    }
    // Empty when the file is found in none of the folders; the commands take empty as not
    // available.
    return {};
}
