#pragma once
// The "Manual" page: the built-in user guide, coloured headings over
// paragraphs, as one wrapped text that scrolls vertically. The text is built
// once; only its layout follows the page width.

#include <juce_gui_basics/juce_gui_basics.h>

class ManualTab : public juce::Component
{
public:
    ManualTab();
    void paint (juce::Graphics& g) override;
    void resized() override;

    struct Section
    {
        const char* heading;
        const char* body;
    };
    static const Section kSections[6];

    class Content : public juce::Component
    {
    public:
        Content();
        void paint (juce::Graphics& g) override;
        // Lays the text out for a content width; returns the layout height.
        float layoutFor (int width);

        const juce::AttributedString& getText() const { return text; }
        const juce::TextLayout& getLayout() const { return layout; }

    private:
        juce::AttributedString text;
        juce::TextLayout layout;
    };

    Content& getContent() { return content; }
    juce::Viewport& getViewport() { return viewport; }

private:
    Content content;
    juce::Viewport viewport;
};
