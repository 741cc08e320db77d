#pragma once
// The "Cabinet IR" page. Placeholder until the tool page itself is built: it only
// says so.

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/SharedReference.h"

class CabinetIRTab : public juce::Component
{
public:
    explicit CabinetIRTab (SharedReference& reference);
    void paint (juce::Graphics& g) override;
};
