#pragma once
// The "Blend IRs" page. Placeholder until the tool page itself is built: it only
// says so.

#include <juce_gui_basics/juce_gui_basics.h>

class BlendTab : public juce::Component
{
public:
    BlendTab();
    void paint (juce::Graphics& g) override;
};
