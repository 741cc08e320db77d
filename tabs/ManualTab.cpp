/*
 * Shows the program's help as one word-wrapped, scrolling page. Content's constructor turns
 * kSections once into a single AttributedString of coloured bold headings and plain body text.
 * ManualTab::resized() lays that text out for the width the viewport leaves, sizes the content to
 * the resulting height and repaints it. Content::paint then draws the stored layout inside 20 px
 * margins.
 */
#include "tabs/ManualTab.h"

#include "app/LookAndFeel.h"

#include <cmath>

namespace
{
const juce::Colour kHeadingColour { 0xFF6EA8FF };
const juce::Colour kWarnHeadingColour { 0xFFFF8080 };
} // namespace

// Heading and body pairs in UTF-8. A heading that starts with "IMPORTANT" is drawn in the warning
// colour instead of the normal heading colour.
const ManualTab::Section ManualTab::kSections[6] = {
    { "What this is",
      "Tessivo turns a sine-sweep recording into an impulse response (IR): play a sweep through a speaker cabinet, "
      "record it with your mic, and this app works out the cabinet's IR from the two files. It has three independent "
      "tools -- Cabinet IR, Harmonic Kernels and Blend IRs -- plus a shared Alignment Reference IR at the top that "
      "every one of them can use." },
    { "IMPORTANT: use the exact sweep file you actually played",
      "Whatever sweep file you play through your cabinet to make a response recording is the exact file you must "
      "select in that tab's Sweep File field -- not a different copy, even one that sounds the same. If you turn down "
      "(or otherwise adjust) the bundled default sweep before playing it -- lower its level to protect a speaker or a "
      "mic preamp, for instance -- save that adjusted version with Save Copy... and use THAT file for every response "
      "captured with it, not the original bundled Default. The deconvolution math divides the response by the sweep, "
      "sample for sample; if the sweep file you point the app at isn't the one that was genuinely played, the result "
      "is wrong. Keep one sweep file per capture session and don't mix levels partway through." },
    { "Alignment Reference IR (top bar)",
      "One file shared by all three tools. Every IR or kernel this app produces has its peak moved to land on the same "
      "sample as this reference's own peak, so anything you make here can be paired with anything else you've made "
      "here -- swap cabinet IRs, blend them, layer harmonic kernels on top, and they all line up in time and stay "
      "phase-aligned. Browse picks your own file, Clear turns alignment off (each output keeps its own natural peak "
      "position instead), and Default restores the built-in reference. Left blank on first launch only if a "
      "previously chosen file has gone missing." },
    { "Cabinet IR tab",
      "The main tool: sweep + one or more response recordings -> deconvolved IRs. Sweep File is where you point at "
      "the sweep you played (see the note above); Default loads the bundled sweep into the field, and Save Copy... "
      "exports a copy of it to anywhere on disk so you can play it through your own interface or a DAW track. "
      "Response Files takes as many recordings as you want in one batch (drag and drop works too) -- each one becomes "
      "its own IR. Parameters controls the extraction: IR Length (tick Auto and the app picks the length for you), "
      "Fade-in/Fade-out to avoid clicks, Level normalizes every output to that peak in dBFS so a whole session comes "
      "out at matching volume, Sweep type is normally left on auto (it detects whether you played an exponential or "
      "a linear sweep), Bit-depth picks 24-bit or 32-bit float output, and Verify reconvolution re-checks each result "
      "against the original response as a sanity check. Output writes next to the response file by default, or to a "
      "folder of your choosing, using the Name pattern ({name} is the response file's name) to control the resulting "
      "filename. Your file choices and settings are remembered between launches." },
    { "Harmonic Kernels tab",
      "Extracts real, measured 2nd/3rd/4th-order harmonic content from a true exponential (ESS) sweep -- the sweep "
      "file here must actually be that type, a linear sweep won't work. You also need a flat/reference response (a "
      "capture of something with minimal coloration) and, optionally, a mic calibration file. No calibration file "
      "ships with the app, so add the one for your own measurement mic: with it loaded, the mic's own coloration is "
      "taken out of the result, so you're measuring the speaker, not the mic. The file is a plain text file with two "
      "columns on each line, frequency in Hz then the mic's deviation in dB; lines that aren't two numbers (headers, "
      "comments) are skipped. Leave the field blank if you have none, and Clear empties it. Orders & Windowing "
      "controls which harmonic orders are extracted and how tightly each one's window is trimmed; Level sets the "
      "output peak and bit depth, same as the Cabinet IR tab. Base name sets the start of the output filenames (the "
      "fundamental and each harmonic get their own file). If an Alignment Reference IR is set, the fundamental and "
      "every harmonic are aligned to it." },
    { "Blend IRs tab",
      "Combines two IRs into one, gain-matching the secondary IR to the primary using a white noise probe recording "
      "(Default loads the bundled probe), and checks that the two IRs' peaks line up, correcting any offset to the "
      "exact sample, so the blend sums as close to perfectly in phase as possible with no comb filtering. The Primary "
      "IR's own level is left untouched; the Secondary IR gets scaled to match it. Fade-in, Fade-out, Level and "
      "Bit-depth shape the finished blend, and Output name sets its filename. The Sweep File here is used only to "
      "resynthesize the final blended result, not to measure anything -- same rule as above: use the sweep you "
      "actually played for your captures." },
};

ManualTab::Content::Content()
{
    text.setJustification (juce::Justification::left);
    text.setWordWrap (juce::AttributedString::byWord);
    // i serves only to skip the newline before the first heading. Each body ends with "\n" and
    // each later heading starts with one, so sections are separated by an empty line.
    int i = 0;
    for (const auto& s : kSections)
    {
        const auto heading = juce::String::fromUTF8 (s.heading);
        const auto colour = heading.startsWith ("IMPORTANT") ? kWarnHeadingColour : kHeadingColour;
        text.append ((i > 0 ? "\n" : "") + heading + "\n", juce::Font (15.0f, juce::Font::bold), colour);
        text.append (juce::String::fromUTF8 (s.body) + "\n", juce::Font (13.0f, juce::Font::plain), Palette::textBody);
        ++i;
    }
}

// Lays the text out for width and returns its height in pixels; the caller adds the 40 px of
// margins. The layout is kept for paint() to draw.
float ManualTab::Content::layoutFor (int width)
{
    layout.createLayout (text, (float) width);
    return layout.getHeight();
}

void ManualTab::Content::paint (juce::Graphics& g)
{
    // Until layoutFor() has run, the layout has no lines and nothing is drawn.
    if (layout.getNumLines() > 0)
        layout.draw (g, juce::Rectangle<float> (20.0f, 20.0f, (float) (getWidth() - 40), (float) getHeight()));
}

ManualTab::ManualTab()
{
    // Only a vertical scrollbar is shown, because the text is wrapped to the width.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);
}

void ManualTab::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);
}

void ManualTab::resized()
{
    viewport.setBounds (getLocalBounds());
    // Example: a 600 px viewport with an 8 px scrollbar gives w = 592. The text is then wrapped at
    // 552, and a 900 px-tall layout makes the content 592 × 940.
    const int w = viewport.getWidth() - viewport.getScrollBarThickness();
    // The jmax floors keep the layout width and the content size at least 1 px when the tab is
    // narrower than the margins.
    const float h = content.layoutFor (juce::jmax (1, w - 40));
    content.setSize (juce::jmax (1, w), (int) std::ceil (h + 40.0f));
    // Repainted explicitly because the layout can change while the content keeps the same size, in
    // which case setSize alone would not redraw it.
    content.repaint();
}
