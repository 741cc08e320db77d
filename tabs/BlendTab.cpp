#include "tabs/BlendTab.h"

#include "app/LookAndFeel.h"

BlendTab::BlendTab () {}

void BlendTab::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);
    g.setColour (Palette::textDim);
    g.setFont (juce::Font (15.0f, juce::Font::plain));
    g.drawText ("The Blend IRs tool is not built yet.", getLocalBounds(), juce::Justification::centred, true);
}
