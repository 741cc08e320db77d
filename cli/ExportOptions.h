#pragma once
// The pack options a command accepts: --rates, --phase, --export-length,
// --normalize and --loudness, read into the engine's export settings.

#include "cli/Args.h"
#include "dsp/Export.h"

#include <optional>
#include <string>

namespace cli
{
struct ExportOptions
{
    std::optional<dsp::ExportSettings> settings; // empty when no pack option was given
    std::string error;                           // a refused value: the message, without "error: "
};

ExportOptions readExportOptions (const Args& args);

// True for the option names above.
bool isExportOption (const juce::String& option);
} // namespace cli
