#pragma once
// The pack options a command accepts: --rates, --phase, --export-length,
// --normalize and --loudness, read into the engine's export settings.

#include "cli/Args.h"
#include "dsp/Deconvolve.h"
#include "dsp/Export.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli
{
struct ExportOptions
{
    std::optional<dsp::ExportSettings> settings; // empty when no pack option was given
    std::string error;                           // a refused value: the message, without "error: "
};

ExportOptions readExportOptions (const Args& args);

// harmonics and blend: only --rates, --phase and --export-length; each file keeps its peak.
ExportOptions readPackOptions (const Args& args);

// The same reading from the values as typed: rates comma-separated, phase and
// normalize by name, length and loudness as text; an empty rates, length or
// loudness means the option was not given. The window's Export card reads its
// controls through this, so that it and the command accept the same values.
ExportOptions exportSettingsFrom (const juce::String& rates, const juce::String& phase, const juce::String& length,
                                  const juce::String& normalize, const juce::String& loudness);

// The rates a pack may hold, in Hz, lowest first.
const std::vector<int>& exportRates();

// Every file a cabinet job will write (rate: the sweep's, 0 when unknown).
std::vector<std::string> cabinetPlannedOutputs (const dsp::DeconvolveParams& job, double rate);

// Loudness mode, after the batch's last response: levels every held job's files
// together (dsp::levelForLoudness), writes each job's files together, and calls
// written with each job and "" or the reason it failed. announce gets the line
// that says what was done, before any file is written.
void writeHeldForLoudness (std::vector<dsp::DeconvolveResult>& held, const dsp::DeconvolveParams& params,
                           const std::function<void (const std::string&)>& announce,
                           const std::function<void (const dsp::DeconvolveResult&, const std::string&)>& written);

// True for the option names above.
bool isExportOption (const juce::String& option);
// True for --rates, --phase and --export-length.
bool isPackOption (const juce::String& option);
} // namespace cli
