/*
 * Generates a sweep WAV from command-line options. sweep checks each option and stops at the first
 * bad one with exit code 2. It then lowers the end frequency below Nyquist if needed and builds a
 * linear or ess sweep with fixed fades and silent padding. It writes the sweep with a provenance
 * chunk, returning 1 when writing throws and 0 after reporting the file.
 */
#include "cli/Args.h"
#include "cli/ReadDouble.h"

#include "dsp/OutputFile.h"
#include "dsp/Provenance.h"
#include "dsp/SweepSignal.h"
#include "dsp/Wav.h"

#include <cmath>
#include <filesystem>
#include <iostream>

namespace cli
{
namespace
{
// Prints the message on stderr and returns exit code 2, the code every rejected option gets.
int refuse (const std::string& message)
{
    std::cerr << "error: " << message << "\n";
    std::cerr.flush();
    return 2;
}

constexpr double kFadeInSeconds = dsp::sweepFadeInSeconds;
constexpr double kFadeOutSeconds = dsp::sweepFadeOutSeconds;
// The end frequency stays this fraction of Nyquist away from it, so the taper
// and the band-limit of a playback chain never fold it back.
constexpr double kHighestEndOfNyquist = 0.95;
} // namespace

int sweep (const Args& args)
{
    // An option given with an empty value is refused like an absent one.
    if (! args.has ("--out") || args.get ("--out", "").isEmpty())
    {
        std::cerr << "error: missing required option --out\n";
        std::cerr.flush();
        return 2;
    }
    const auto rateText = args.get ("--rate", "48000").trim();
    double rate = 0.0;
    // The trimmed text must equal one of these integers exactly, so "48000.0" is refused; rate
    // stays 0 when nothing matches.
    for (const int r : { 44100, 48000, 88200, 96000, 176400, 192000 })
        if (rateText == juce::String (r))
            rate = r;
    if (rate == 0.0)
        return refuse ("--rate must be one of 44100, 48000, 88200, 96000, 176400, 192000");

    const auto type = args.get ("--sweep-type", "ess");
    if (type != "ess" && type != "linear")
        return refuse ("--sweep-type must be ess or linear");
    const auto depth = args.get ("--bit-depth", "24");
    if (depth != "16" && depth != "24" && depth != "32")
        return refuse ("--bit-depth must be 16, 24 or 32");

    const double f1 = readDouble (args.get ("--start-hz", "20"));
    double f2 = readDouble (args.get ("--end-hz", "20000"));
    const double seconds = readDouble (args.get ("--duration", "10"));
    const double levelDb = readDouble (args.get ("--level", "-3"));
    const double pre = readDouble (args.get ("--pre", "0.5"));
    const double post = readDouble (args.get ("--post", "2.0"));
    // At the default 48000 Hz this is 0.95 × 24000 = 22800 Hz; the start frequency must lie below
    // it, while the end frequency is only capped to it.
    const double highestEnd = kHighestEndOfNyquist * rate / 2.0;
    // Checks are written as negated ranges so that a NaN value fails them too.
    if (! (f1 > 0.0 && f1 < highestEnd))
        return refuse ("--start-hz must be above 0 and below " + juce::String (highestEnd, 1).toStdString() + " Hz");
    if (! (f2 > f1))
        return refuse ("--end-hz must be above --start-hz");
    if (! (seconds >= 0.1 && seconds <= 600.0))
        return refuse ("--duration must be 0.1 to 600 seconds");
    if (! (levelDb <= 0.0 && levelDb >= -60.0))
        return refuse ("--level must be -60 to 0 dBFS");
    if (! (pre >= 0.0 && pre <= 60.0) || ! (post >= 0.0 && post <= 60.0))
        return refuse ("--pre and --post must be 0 to 60 seconds");
    // The cap is applied after f2 > f1 was checked; since f1 is already below highestEnd, the
    // capped f2 still lies above f1.
    if (f2 > highestEnd)
    {
        say ("End frequency capped at " + juce::String (highestEnd, 1).toStdString() + " Hz (below Nyquist at "
             + std::to_string ((int) rate) + " Hz)");
        f2 = highestEnd;
    }

    // dBFS to linear gain: the default -3 dB gives 10^(-0.15) ≈ 0.708.
    const double amplitude = std::pow (10.0, levelDb / 20.0);
    const bool linear = type == "linear";
    const auto samples = linear ? dsp::linearSweep (rate, f1, f2, seconds, kFadeInSeconds, kFadeOutSeconds, pre, post, amplitude)
                                : dsp::syncSweep (rate, f1, f2, seconds, kFadeInSeconds, kFadeOutSeconds, pre, post, amplitude);
    // Counts only the sweep itself by removing the padding; at 48000 Hz the defaults remove 24000
    // leading and 96000 trailing samples.
    const size_t active = samples.size() - (size_t) std::llround (pre * rate) - (size_t) std::llround (post * rate);

    const std::string path = args.get ("--out", "").toStdString();
    const std::string bitDepth = bitDepthOf (args, "24");
    dsp::ProvenanceFields prov;
    prov.sweepType = type.toStdString();
    prov.sweepFile = std::filesystem::absolute (path).string();
    prov.hasSweepRangeHz = true;
    prov.sweepRangeHz = { f1, f2 };
    prov.hasNormLevelDb = true;
    prov.normLevelDb = levelDb;
    // The active sample count and the padding times are stored as extra provenance entries.
    prov.extra = { { "sweep_smp", std::to_string (active) },
                   { "pre_s", dsp::pyFloatRepr (pre) },
                   { "post_s", dsp::pyFloatRepr (post) } };
    // Only the write is guarded, so exit code 1 marks a failed write as distinct from a refused
    // option.
    try
    {
        dsp::writeOutputFile (path, dsp::encodeWav (rate, samples, bitDepth), dsp::provenanceChunk (prov));
    }
    catch (const std::exception& e)
    {
        std::cerr << "  FAILED: " << e.what() << "\n";
        std::cerr.flush();
        return 1;
    }
    // The reported duration is the active length over the rate and leaves out the padding, while
    // the sample count includes it.
    say ("Wrote " + path + "  (" + (linear ? "linear" : "ESS") + " " + juce::String (f1, 1).toStdString() + "Hz-"
         + juce::String (f2, 1).toStdString() + "Hz, " + juce::String ((double) active / rate, 2).toStdString()
         + "s, " + std::to_string ((int) rate) + " Hz, " + bitDepth + ", " + std::to_string (samples.size())
         + " smp)");
    return 0;
}
} // namespace cli
