#pragma once
// The "Settings" page: the program's name and version and, when the update
// check found a newer version within 1.2 s of the page being built, a link to
// it. The check runs once per page; a reply that arrives later is stored but
// not shown.

#include "app/LookAndFeel.h"
#include "net/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

class SettingsTab : public juce::Component
{
public:
    SettingsTab();
    // Asks the given manifest URL instead of the maker's server.
    explicit SettingsTab (const juce::String& manifestUrl);

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int noticeDelayMs = 1200;

    const corvane::UpdateChecker& getChecker() const { return checker; }
    juce::Label& getVersionLabel() { return versionLabel; }
    juce::HyperlinkButton& getUpdateLink() { return updateLink; }

private:
    void showNoticeIfNewer();

    corvane::UpdateChecker checker;
    Card aboutCard { "About" };
    juce::Label versionLabel;
    juce::HyperlinkButton updateLink { "A newer version is available", juce::URL() };

    JUCE_DECLARE_NON_COPYABLE (SettingsTab)
};
