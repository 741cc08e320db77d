#pragma once
// The "Harmonic Kernels" page. Placeholder until the tool page itself is built: it only
// says so.

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/SharedReference.h"

class HarmonicMeasuredTab : public juce::Component
{
public:
    explicit HarmonicMeasuredTab (SharedReference& reference);
    void paint (juce::Graphics& g) override;
};
