/*
 * The settings page shows the version label and, after noticeDelayMs, an update link if the
 * checker has a newer version stored by then. The checker starts its request at construction, and
 * the delayed call reads its result exactly once.
 */
#include "net/SettingsTab.h"

namespace
{
const char* const productKey = "tessivo";
const char* const version = TESSIVO_VERSION;
} // namespace

// Delegates so both constructors share one setup, with the default manifest URL.
SettingsTab::SettingsTab() : SettingsTab (corvane::UpdateChecker::defaultManifestUrl()) {}

SettingsTab::SettingsTab (const juce::String& manifestUrl) : checker (productKey, version, manifestUrl)
{
    versionLabel.setText ("Tessivo " + juce::String (version), juce::dontSendNotification);
    versionLabel.setColour (juce::Label::textColourId, Palette::textDim);
    aboutCard.addAndMakeVisible (versionLabel);

    updateLink.setColour (juce::HyperlinkButton::textColourId, Palette::accent);
    updateLink.setJustificationType (juce::Justification::centredLeft);
    aboutCard.addChildComponent (updateLink);
    addAndMakeVisible (aboutCard);

    // The notice is decided once; the weak reference drops it if the page is
    // gone by then.
    juce::Timer::callAfterDelay (noticeDelayMs, [weak = juce::Component::SafePointer<SettingsTab> (this)] {
        if (auto* self = weak.getComponent())
            self->showNoticeIfNewer();
    });
}

void SettingsTab::showNoticeIfNewer()
{
    // Empty means no newer version was found, or the reply had not arrived when the delay ran out.
    if (checker.getLatestVersion().isEmpty())
        return;
    updateLink.setButtonText ("Update available: v" + checker.getLatestVersion());
    updateLink.setURL (juce::URL (checker.getDownloadUrl()));
    updateLink.setTooltip (checker.getDownloadUrl());
    updateLink.setVisible (true);
    // Lays out again so the newly visible link gets its bounds.
    resized();
}

void SettingsTab::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);
}

void SettingsTab::resized()
{
    // The card is at most 96 px tall. With a 400 px high page it gets 96, and with 100 px it gets
    // 60.
    aboutCard.setBounds (20, 20, juce::jmax (0, getWidth() - 40), juce::jmin (96, juce::jmax (0, getHeight() - 40)));
    // The work area sits below the card's 38 px title. A 96 px card leaves 50 px: label 22, gap 6,
    // link 22.
    auto area = juce::Rectangle<int> (14, 38, juce::jmax (0, aboutCard.getWidth() - 28), juce::jmax (0, aboutCard.getHeight() - 46));
    versionLabel.setBounds (area.removeFromTop (22));
    area.removeFromTop (6);
    updateLink.setBounds (area.removeFromTop (22));
}
