/*
 * Builds the window content. It installs the look-and-feel as the desktop default, adds five pages
 * (the two tool pages get the shared reference), and places the bar above the tabs.
 */
#include "app/MainComponent.h"

#include "net/SettingsTab.h"
#include "tabs/BlendTab.h"
#include "tabs/CabinetIRTab.h"
#include "tabs/HarmonicMeasuredTab.h"
#include "tabs/ManualTab.h"

MainComponent::MainComponent()
{
    // The desktop keeps only a pointer to this member, so the destructor must reset it before the
    // member dies.
    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
    tabs.setColour (juce::TabbedComponent::backgroundColourId, Palette::background);

    // The final true makes the tabbed component own and delete each page.
    tabs.addTab ("Cabinet IR", Palette::card, new CabinetIRTab (sharedReference), true);
    tabs.addTab ("Harmonic Kernels", Palette::card, new HarmonicMeasuredTab (sharedReference), true);
    tabs.addTab ("Blend IRs", Palette::card, new BlendTab(), true);
    tabs.addTab ("Manual", Palette::card, new ManualTab(), true);
    tabs.addTab ("Settings", Palette::card, new SettingsTab(), true);

    addAndMakeVisible (referenceBar);
    addAndMakeVisible (tabs);
    setSize (940, 860);
}

MainComponent::~MainComponent()
{
    juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);
}

void MainComponent::resized()
{
    // Clamped so that a window shorter than the bar gives the tabs no negative height.
    const int bar = juce::jmin (getHeight(), barHeight);
    referenceBar.setBounds (0, 0, getWidth(), bar);
    tabs.setBounds (0, bar, getWidth(), getHeight() - bar);
}
