/*
 * Finds the reference IR's peak by loading the WAV through dsp::loadWav and scanning every
 * sample's magnitude. A failed load throws, and the exception is turned into an empty result with
 * an optional message.
 */
#include "app/SharedReference.h"

#include "dsp/Wav.h"

#include <cmath>
#include <exception>

std::optional<int> SharedReference::getPeak (juce::String* error) const
{
    if (path.isEmpty())
        return std::nullopt;
    try
    {
        const auto wav = dsp::loadWav (path.toStdString());
        int peak = 0;
        // Starting below any magnitude lets even a silent first sample win, and the strict > keeps
        // the first of equal peaks.
        double largest = -1.0;
        for (size_t i = 0; i < wav.samples.size(); ++i)
        {
            const double m = std::abs (wav.samples[i]);
            if (m > largest)
            {
                largest = m;
                peak = (int) i;
            }
        }
        return peak;
    }
    catch (const std::exception& e)
    {
        if (error != nullptr)
            *error = juce::String::fromUTF8 (e.what());
        return std::nullopt;
    }
}
