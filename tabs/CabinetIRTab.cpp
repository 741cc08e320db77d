#include "tabs/CabinetIRTab.h"

#include "app/LookAndFeel.h"

CabinetIRTab::CabinetIRTab (SharedReference&) {}

void CabinetIRTab::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);
    g.setColour (Palette::textDim);
    g.setFont (juce::Font (15.0f, juce::Font::plain));
    g.drawText ("The Cabinet IR tool is not built yet.", getLocalBounds(), juce::Justification::centred, true);
}
