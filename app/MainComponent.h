#pragma once
// The window's content: the alignment reference bar over a tabbed host with
// the five pages. Member order is construction order; destruction runs in
// reverse, so the pages save their settings before the bar saves the
// reference.

#include "app/LookAndFeel.h"
#include "app/ReferenceBar.h"
#include "app/SharedReference.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainComponent : public juce::Component
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int barHeight = 46;

    juce::TabbedComponent& getTabs() { return tabs; }
    ReferenceBar& getReferenceBar() { return referenceBar; }
    SharedReference& getSharedReference() { return sharedReference; }

private:
    CorvaneLookAndFeel lookAndFeel;
    SharedReference sharedReference;
    ReferenceBar referenceBar { sharedReference };
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
