/*
 * Implements the dark style's drawing and layout. The look-and-feel constructor maps the palette
 * onto JUCE colour ids. Card paints its rounded panel with a title and a rule. StatusLog keeps its
 * lines, grows its own height as lines arrive and paints them. The two free functions tie a log to
 * the viewport that scrolls it: appendToLog adds a line, sizes the log to the viewport's width and
 * at least its height, then scrolls to the bottom.
 */
#include "app/LookAndFeel.h"

CorvaneLookAndFeel::CorvaneLookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, Palette::background);
    setColour (juce::ResizableWindow::backgroundColourId, Palette::background);
    setColour (juce::TabbedComponent::backgroundColourId, Palette::background);
    // Zero alpha makes both tab outlines fully transparent, so tabs show no border.
    setColour (juce::TabbedButtonBar::tabOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::TabbedButtonBar::frontOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::Label::textColourId, Palette::textBody);
    setColour (juce::TextButton::buttonColourId, Palette::field);
    setColour (juce::TextButton::textColourOffId, Palette::brightText);
    setColour (juce::TextButton::buttonOnColourId, Palette::accent);
    setColour (juce::TextButton::textColourOnId, Palette::background);
    setColour (juce::TextEditor::backgroundColourId, Palette::field);
    setColour (juce::TextEditor::textColourId, Palette::brightText);
    setColour (juce::TextEditor::outlineColourId, Palette::field);
    setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent);
    setColour (juce::ComboBox::backgroundColourId, Palette::field);
    setColour (juce::ComboBox::textColourId, Palette::brightText);
    setColour (juce::ComboBox::outlineColourId, Palette::field);
    setColour (juce::ListBox::backgroundColourId, Palette::field);
    setColour (juce::ListBox::textColourId, Palette::textBody);
    setColour (juce::ToggleButton::textColourId, Palette::textBody);
    setColour (juce::ToggleButton::tickColourId, Palette::accent);
    setColour (juce::ToggleButton::tickDisabledColourId, Palette::textDim);
}

Card::Card (const juce::String& t) : title (t) {}

void Card::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.setColour (Palette::card);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);
    // A card 28 px wide or narrower would give the rule zero or negative width, so the rule is
    // skipped; the title width is clamped at 0 below for the same reason.
    if (w - 28 > 0)
    {
        g.setColour (Palette::cardRule);
        // The rule lies at y 29, inside the 30 px title band that starts at y 6.
        g.fillRect (14, 29, w - 28, 1);
    }
    g.setColour (Palette::accent);
    g.setFont (juce::Font (13.0f, juce::Font::bold));
    g.drawText (title, 14, 6, juce::jmax (0, w - 28), 30, juce::Justification::centredLeft, true);
}

juce::Colour StatusLog::colourFor (Tag tag)
{
    switch (tag)
    {
        case Body: return Palette::textBody;
        case Accent: return Palette::accent;
        case Good: return Palette::good;
        case Bad: return Palette::bad;
        case Dim: return Palette::textDim;
    }
    // Reached only when an int-backed Tag holds a value outside the enum, so such lines draw as
    // Body.
    return Palette::textBody;
}

void StatusLog::addLine (const juce::String& text, Tag tag)
{
    lines.push_back ({ text, tag });
    // Keeps position and width and sets height to contentHeight(): 3 lines give 18 * 3 + 8 = 62
    // px, so a viewport can scroll over every line.
    setBounds (getX(), getY(), getWidth(), contentHeight());
    repaint();
}

void StatusLog::paint (juce::Graphics& g)
{
    g.fillAll (Palette::field);
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    // Leaves an 8 px inset on each side.
    const int w = getWidth() - 16;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        g.setColour (colourFor (lines[i].tag));
        // Line i's top is at 4 + 18 * i, so the third line (i = 2) starts at y 40; text too wide
        // for the log is cut with an ellipsis.
        g.drawText (lines[i].text, 8, padding + lineHeight * (int) i, w, lineHeight,
                    juce::Justification::centredLeft, true);
    }
}

void fitLogToViewport (juce::Viewport& viewport, StatusLog& log)
{
    // With few lines the log still fills the viewport height, so the field colour covers it; with
    // many, contentHeight wins and the viewport scrolls.
    log.setBounds (log.getX(), log.getY(), viewport.getWidth(),
                   juce::jmax (viewport.getHeight(), log.contentHeight()));
}

void appendToLog (juce::Viewport& viewport, StatusLog& log, const juce::String& text, StatusLog::Tag tag)
{
    log.addLine (text, tag);
    fitLogToViewport (viewport, log);
    // Asking for the log's full height as the top is clamped by the viewport to its furthest
    // scroll position, which shows the newest line.
    viewport.setViewPosition (0, log.getHeight());
}
