/*
 * Turns the export and pack options into dsp::ExportSettings or into a single error message.
 * readExportOptions, used by cabinet, covers five options including the loudness ones;
 * readPackOptions covers three. Each returns an empty result when none of its options is given,
 * and otherwise passes the texts to exportSettingsFrom, which checks them in turn and returns the
 * first error it meets. The file also plans the output paths of a cabinet job and writes the held
 * loudness-mode results once the whole batch has been levelled together.
 */
#include "cli/ExportOptions.h"
#include "cli/ReadDouble.h"
#include "dsp/OutputPaths.h"

#include <cmath>

namespace cli
{
namespace
{
// All five export options; the first three are also the pack options.
const char* const kNames[] = { "--rates", "--phase", "--export-length", "--normalize", "--loudness" };

// The trimmed text must equal a supported rate written as a whole number, so " 48000" is taken but
// "48000.0" or "48k" is refused.
bool supportedRate (const juce::String& text, double& rate)
{
    for (const int r : exportRates())
        if (text.trim() == juce::String (r))
        {
            rate = r;
            return true;
        }
    return false;
}
} // namespace

const std::vector<int>& exportRates()
{
    static const std::vector<int> rates { 44100, 48000, 88200, 96000, 176400, 192000 };
    return rates;
}

bool isPackOption (const juce::String& option)
{
    return option == "--rates" || option == "--phase" || option == "--export-length";
}

bool isExportOption (const juce::String& option)
{
    for (auto* n : kNames)
        if (option == n)
            return true;
    return false;
}

ExportOptions readExportOptions (const Args& args)
{
    bool any = false;
    for (auto* n : kNames)
        any = any || args.has (n);
    // With none of the options given, the default result carries no settings and no error.
    if (! any)
        return {};
    // A given option with an empty value is still given: it is refused below as
    // any other wrong value, not taken for a missing one.
    const auto given = [&] (const char* name) {
        // An option given with an empty value becomes " ", which is non-empty, so it is checked
        // and refused; an empty --rates, for example, fails with the rates message.
        return args.has (name) ? (args.get (name, "").isEmpty() ? juce::String (" ") : args.get (name, "")) : juce::String();
    };
    // An absent --phase or --normalize falls back to its default, but one given with an empty
    // value arrives as "" and is refused.
    return exportSettingsFrom (given ("--rates"), args.get ("--phase", "original"), given ("--export-length"),
                               args.get ("--normalize", "peak"), given ("--loudness"));
}

ExportOptions readPackOptions (const Args& args)
{
    if (! args.has ("--rates") && ! args.has ("--phase") && ! args.has ("--export-length"))
        return {};
    const auto given = [&] (const char* name) {
        return args.has (name) ? (args.get (name, "").isEmpty() ? juce::String (" ") : args.get (name, "")) : juce::String();
    };
    // The pack commands always normalise by peak and take no loudness target.
    return exportSettingsFrom (given ("--rates"), args.get ("--phase", "original"), given ("--export-length"), "peak", {});
}

ExportOptions exportSettingsFrom (const juce::String& rates, const juce::String& phase, const juce::String& length,
                                  const juce::String& normalize, const juce::String& loudness)
{
    ExportOptions o;
    dsp::ExportSettings s;
    if (rates.isNotEmpty())
    {
        juce::StringArray words;
        words.addTokens (rates, ",", "");
        for (const auto& w : words)
        {
            double r = 0.0;
            if (! supportedRate (w, r))
                return { {}, "--rates takes a comma-separated list of 44100, 48000, 88200, 96000, 176400, 192000" };
            // Surrounding spaces are dropped, so "44100, 96000" gives two rates.
            s.rates.push_back (r);
        }
        if (s.rates.empty())
            return { {}, "--rates takes a comma-separated list of 44100, 48000, 88200, 96000, 176400, 192000" };
    }
    if (phase == "minimum")
        s.phase = dsp::ExportPhase::Minimum;
    else if (phase == "both")
        s.phase = dsp::ExportPhase::Both;
    else if (phase != "original")
        return { {}, "--phase must be original, minimum or both" };
    if (length.isNotEmpty())
    {
        const auto text = length.trim();
        const int n = text.getIntValue();
        // Only digits and at most 8 of them, so getIntValue cannot overflow before the range test;
        // "4096" passes, while "-100" and "4096.5" fail the digit test.
        if (! text.containsOnly ("0123456789") || text.length() > 8 || n < 16 || n > 1048576)
            return { {}, "--export-length must be a whole number of samples from 16 to 1048576" };
        s.length = n;
    }
    if (normalize == "loudness")
        s.level = dsp::ExportLevel::Loudness;
    else if (normalize != "peak")
        return { {}, "--normalize must be peak or loudness" };
    if (loudness.isNotEmpty())
    {
        // A loudness target is refused unless loudness normalisation was also chosen.
        if (s.level != dsp::ExportLevel::Loudness)
            return { {}, "--loudness needs --normalize loudness" };
        s.loudnessLufs = readDouble (loudness);
        // The negated test also refuses NaN, which fails both comparisons.
        if (! (s.loudnessLufs >= -70.0 && s.loudnessLufs <= 0.0))
            return { {}, "--loudness must be -70 to 0 LUFS" };
    }
    o.settings = s;
    return o;
}

// With no export pack there is one path at the sweep's rate; with a pack, one path for each export
// target.
std::vector<std::string> cabinetPlannedOutputs (const dsp::DeconvolveParams& job, double rate)
{
    if (! job.exports)
        return { dsp::cabinetOutputPath (job, rate) };
    std::vector<std::string> paths;
    for (const auto& t : dsp::exportTargets (
             *job.exports, rate, [&] (double r) { return dsp::cabinetOutputPath (job, r); },
             dsp::cabinetNameNeedsRate (job.namePattern)))
        paths.push_back (t.path);
    return paths;
}

void writeHeldForLoudness (std::vector<dsp::DeconvolveResult>& held, const dsp::DeconvolveParams& params,
                           const std::function<void (const std::string&)>& announce,
                           const std::function<void (const dsp::DeconvolveResult&, const std::string&)>& written)
{
    // These are pointers into held, which must not grow or shrink while they are in use.
    std::vector<std::vector<dsp::ExportFile>*> jobs;
    for (auto& r : held)
        jobs.push_back (&r.heldExport);
    // The returned reduction is announced in dB when positive, meaning the whole batch was lowered
    // so no IR peaks above levelDb.
    const double reduction = dsp::levelForLoudness (jobs, params.levelDb);
    const auto line = "Loudness: every IR set to " + juce::String (params.exports->loudnessLufs, 1).toStdString()
                    + " LUFS (reference pink noise)"
                    + (reduction > 0.0 ? "; whole batch lowered by " + juce::String (reduction, 2).toStdString()
                                             + " dB so that no IR peaks above "
                                             + juce::String (params.levelDb, 1).toStdString() + " dBFS"
                                       : std::string());
    announce (line);
    for (const auto& r : held)
    {
        std::string error;
        try
        {
            dsp::writeExport (r.heldExport, params.bitDepth, r.heldExport.front().provenance.responseFile);
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        // Called for every held result, with an empty error meaning the file was written.
        written (r, error);
    }
}
} // namespace cli
