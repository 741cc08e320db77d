#include "cli/ExportOptions.h"
#include "cli/ReadDouble.h"

#include <cmath>

namespace cli
{
namespace
{
const char* const kNames[] = { "--rates", "--phase", "--export-length", "--normalize", "--loudness" };

bool supportedRate (const juce::String& text, double& rate)
{
    for (const int r : { 44100, 48000, 88200, 96000, 176400, 192000 })
        if (text.trim() == juce::String (r))
        {
            rate = r;
            return true;
        }
    return false;
}
} // namespace

bool isExportOption (const juce::String& option)
{
    for (auto* n : kNames)
        if (option == n)
            return true;
    return false;
}

ExportOptions readExportOptions (const Args& args)
{
    ExportOptions o;
    bool any = false;
    for (auto* n : kNames)
        any = any || args.has (n);
    if (! any)
        return o;
    dsp::ExportSettings s;
    if (args.has ("--rates"))
    {
        juce::StringArray words;
        words.addTokens (args.get ("--rates", ""), ",", "");
        for (const auto& w : words)
        {
            double r = 0.0;
            if (! supportedRate (w, r))
                return { {}, "--rates takes a comma-separated list of 44100, 48000, 88200, 96000, 176400, 192000" };
            s.rates.push_back (r);
        }
        if (s.rates.empty())
            return { {}, "--rates takes a comma-separated list of 44100, 48000, 88200, 96000, 176400, 192000" };
    }
    const auto phase = args.get ("--phase", "original");
    if (phase == "minimum")
        s.phase = dsp::ExportPhase::Minimum;
    else if (phase == "both")
        s.phase = dsp::ExportPhase::Both;
    else if (phase != "original")
        return { {}, "--phase must be original, minimum or both" };
    if (args.has ("--export-length"))
    {
        const auto text = args.get ("--export-length", "").trim();
        const int n = text.getIntValue();
        if (! text.containsOnly ("0123456789") || text.length() > 8 || n < 16 || n > 1048576)
            return { {}, "--export-length must be a whole number of samples from 16 to 1048576" };
        s.length = n;
    }
    const auto level = args.get ("--normalize", "peak");
    if (level == "loudness")
        s.level = dsp::ExportLevel::Loudness;
    else if (level != "peak")
        return { {}, "--normalize must be peak or loudness" };
    if (args.has ("--loudness"))
    {
        if (s.level != dsp::ExportLevel::Loudness)
            return { {}, "--loudness needs --normalize loudness" };
        s.loudnessLufs = readDouble (args.get ("--loudness", ""));
        if (! (s.loudnessLufs >= -70.0 && s.loudnessLufs <= 0.0))
            return { {}, "--loudness must be -70 to 0 LUFS" };
    }
    o.settings = s;
    return o;
}
} // namespace cli
