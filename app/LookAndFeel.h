#pragma once
// The program's one dark style: the palette, the default look-and-feel that
// installs it, the titled card that groups a page's controls, the coloured
// status log every tool page reports into, and the two styling routines for
// fields and labels. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Colours as 32-bit ARGB.
namespace Palette
{
inline const juce::Colour background { 0xFF14151F }; // window, pages, text on "on" buttons
inline const juce::Colour card { 0xFF1E2030 };       // card fill, tab colour, reference path field
inline const juce::Colour field { 0xFF262940 };      // buttons, editors, boxes, reference bar, log
inline const juce::Colour brightText { 0xFFE8EAF6 }; // button, editor and combo text, bar title
inline const juce::Colour textBody { 0xFFB0B6D8 };   // labels, lists, normal log lines
inline const juce::Colour textDim { 0xFF5F6690 };    // hints, secondary labels, dim log lines
inline const juce::Colour accent { 0xFF6EA8FF };     // focus, ticks, card titles, headings
inline const juce::Colour good { 0xFF7FD88F };       // success
inline const juce::Colour bad { 0xFFFF8080 };        // errors and warnings
inline const juce::Colour cardRule { 0x806EA8FF };   // line under a card title
} // namespace Palette

// Installed once as the process's default look-and-feel by the main
// component; it only sets colours, all drawing is LookAndFeel_V4's.
class CorvaneLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CorvaneLookAndFeel();

    static inline const juce::Colour textBody = Palette::textBody;
    static inline const juce::Colour textDim = Palette::textDim;
    static inline const juce::Colour good = Palette::good;
};

// A passive rounded panel with a title and a thin rule under it; the owning
// page places its controls on it below the rule (y >= 38 leaves a margin).
class Card : public juce::Component
{
public:
    explicit Card (const juce::String& title);
    void paint (juce::Graphics& g) override;

    const juce::String& getTitle() const { return title; }

private:
    const juce::String title;
};

// A never-trimmed list of coloured one-line messages, 18 px per line, meant
// to live inside a juce::Viewport that scrolls it.
class StatusLog : public juce::Component
{
public:
    enum Tag : int
    {
        Body = 0,
        Accent = 1,
        Good = 2,
        Bad = 3,
        Dim = 4
    };

    struct Line
    {
        juce::String text;
        Tag tag;
    };

    static constexpr int lineHeight = 18;
    static constexpr int padding = 4;

    // Appends and grows the log's own height to 18 x lines + 8.
    void addLine (const juce::String& text, Tag tag);
    void paint (juce::Graphics& g) override;
    void resized() override {}

    const std::vector<Line>& getLines() const { return lines; }
    int contentHeight() const { return lineHeight * (int) lines.size() + 2 * padding; }

    // Colour a line of the given tag is drawn in; unknown tags draw as Body.
    static juce::Colour colourFor (Tag tag);

private:
    std::vector<Line> lines;
};

// Appends a line and keeps the newest line in view: the log takes the
// viewport's width and at least its height, then the viewport scrolls to the
// bottom. Every page appends through this. Pages show the log in a viewport
// without a horizontal scroll bar (the log is as wide as the viewport).
void appendToLog (juce::Viewport& viewport, StatusLog& log, const juce::String& text, StatusLog::Tag tag);

// Sizes the log to its viewport after a layout change (same rule as above,
// without scrolling).
void fitLogToViewport (juce::Viewport& viewport, StatusLog& log);

// Field style of every page's text editors.
inline void styleEditor (juce::TextEditor& editor)
{
    editor.setColour (juce::TextEditor::backgroundColourId, Palette::field);
    editor.setColour (juce::TextEditor::textColourId, Palette::brightText);
    editor.setColour (juce::TextEditor::outlineColourId, Palette::field);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent);
    editor.setFont (juce::Font (13.0f, juce::Font::plain));
    editor.setJustification (juce::Justification::centredLeft);
}

// Label style of every page, in the given text colour.
inline void styleLabel (juce::Label& label, juce::Colour colour)
{
    label.setColour (juce::Label::textColourId, colour);
    label.setFont (juce::Font (13.0f, juce::Font::plain));
}
