#include "tabs/HarmonicMeasuredTab.h"

#include "app/LookAndFeel.h"

HarmonicMeasuredTab::HarmonicMeasuredTab (SharedReference&) {}

void HarmonicMeasuredTab::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);
    g.setColour (Palette::textDim);
    g.setFont (juce::Font (15.0f, juce::Font::plain));
    g.drawText ("The Harmonic Kernels tool is not built yet.", getLocalBounds(), juce::Justification::centred, true);
}
