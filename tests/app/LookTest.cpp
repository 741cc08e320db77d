/*
 * Checks the status log and card components through their geometry and through pixels of headless
 * snapshots. The expected sizes imply a log row height of 18 pixels plus 8 pixels of padding, and
 * the tests trace that through appending, scrolling, colouring by tag and cutting long lines. The
 * card test samples the fill, the title area and the one-pixel rule under the title.
 */
#include "app/LookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
juce::Colour pixelAt (const juce::Image& img, int x, int y)
{
    return img.getPixelAt (x, y);
}

// Whether any pixel in the rectangle has (nearly) the given colour.
bool anyPixelNear (const juce::Image& img, juce::Rectangle<int> r, juce::Colour c)
{
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
        {
            const auto p = img.getPixelAt (x, y);
            // Each colour channel must lie within 24 of the target; alpha is ignored, and an empty
            // rectangle gives false.
            if (std::abs (p.getRed() - c.getRed()) < 24 && std::abs (p.getGreen() - c.getGreen()) < 24
                && std::abs (p.getBlue() - c.getBlue()) < 24)
                return true;
        }
    return false;
}

TEST (StatusLog, AppendAndScrollKeepsTheNewestLineAtTheBottom)
{
    juce::Viewport viewport;
    StatusLog log;
    viewport.setViewedComponent (&log, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setBounds (0, 0, 400, 200);
    // An empty log has content height 8, padding only, yet is stretched to fill the 200-pixel
    // view.
    fitLogToViewport (viewport, log);
    EXPECT_EQ (log.getHeight(), 200) << "an empty log is stretched to the viewport";
    EXPECT_EQ (log.contentHeight(), 8);

    for (int i = 0; i < 40; ++i)
        appendToLog (viewport, log, "line " + juce::String (i), StatusLog::Dim);

    // 40 rows of 18 pixels plus 8 of padding give 728. Scrolled to the end, the view starts at 728
    // − 200 = 528, so its bottom edge meets the last line.
    EXPECT_EQ (log.getHeight(), 728);
    EXPECT_EQ (log.getWidth(), 400);
    EXPECT_EQ (viewport.getViewPositionY(), 728 - 200);
    EXPECT_EQ (viewport.getViewPositionY() + viewport.getMaximumVisibleHeight(), log.getHeight());
    EXPECT_EQ (log.getLines().size(), 40u);
    EXPECT_EQ (log.getLines().back().text, "line 39");
}

TEST (StatusLog, TagColoursAndUnknownTag)
{
    // Tag 7 lies outside the known tags and is expected to get the same colour as tag 0.
    const struct
    {
        int tag;
        juce::uint32 argb;
    } rows[] = { { 0, 0xFFB0B6D8 }, { 1, 0xFF6EA8FF }, { 2, 0xFF7FD88F }, { 3, 0xFFFF8080 }, { 4, 0xFF5F6690 }, { 7, 0xFFB0B6D8 } };
    for (const auto& r : rows)
        EXPECT_EQ (StatusLog::colourFor ((StatusLog::Tag) r.tag).getARGB(), r.argb) << "tag " << r.tag;
}

TEST (StatusLog, PaintsEachLineInItsColourOnTheFieldBackground)
{
    StatusLog log;
    log.setBounds (0, 0, 300, 10);
    log.addLine ("ERROR: WWWWWWWW", StatusLog::Bad);
    log.addLine ("  ✓ WWWWWWWWWWW", StatusLog::Good);
    log.addLine ("WWWWWWWWWWWWWWW", (StatusLog::Tag) 7);
    // Adding lines grows the height regardless of the 10 set above: three rows of 18 plus 8 of
    // padding make 62.
    EXPECT_EQ (log.getHeight(), 18 * 3 + 8);

    const auto img = log.createComponentSnapshot (log.getLocalBounds(), false, 1.0f);
    EXPECT_EQ (pixelAt (img, 1, 1).getARGB(), 0xFF262940u);
    // Rows begin at y 4 and step by 18, so each 18-pixel box holds one line. The first row must
    // show the error colour and not the success colour.
    EXPECT_TRUE (anyPixelNear (img, { 8, 4, 280, 18 }, juce::Colour (0xFFFF8080)));
    EXPECT_FALSE (anyPixelNear (img, { 8, 4, 280, 18 }, juce::Colour (0xFF7FD88F)));
    EXPECT_TRUE (anyPixelNear (img, { 8, 22, 280, 18 }, juce::Colour (0xFF7FD88F)));
    EXPECT_TRUE (anyPixelNear (img, { 8, 40, 280, 18 }, juce::Colour (0xFFB0B6D8)));
}

TEST (StatusLog, LongLineIsCutNotWrapped)
{
    StatusLog log;
    log.setBounds (0, 0, 120, 10);
    log.addLine (juce::String::repeatedString ("W", 200), StatusLog::Body);
    const auto img = log.createComponentSnapshot (log.getLocalBounds(), false, 1.0f);
    // Nothing spills into the right margin or into the row below.
    EXPECT_FALSE (anyPixelNear (img, { 113, 0, 7, img.getHeight() }, juce::Colour (0xFFB0B6D8)));
    // One row of 18 plus 8 of padding: the 200-character line stays on a single row instead of
    // wrapping.
    EXPECT_EQ (log.getHeight(), 26);
}

TEST (Card, FillRuleAndTitle)
{
    Card card ("Sweep File");
    card.setBounds (0, 0, 300, 120);
    const auto img = card.createComponentSnapshot (card.getLocalBounds(), false, 1.0f);
    // A pixel well below the title strip shows the plain card fill.
    EXPECT_EQ (pixelAt (img, 150, 80).getARGB(), 0xFF1E2030u);
    // The rule is the accent at half opacity over the card fill.
    const auto rule = pixelAt (img, 150, 29);
    // Half-opacity accent over the fill; red and blue are compared within 2 to allow for rounding
    // in the blend.
    const auto expected = juce::Colour (0xFF1E2030).overlaidWith (juce::Colour (0x806EA8FF));
    EXPECT_NEAR (rule.getBlue(), expected.getBlue(), 2);
    EXPECT_NEAR (rule.getRed(), expected.getRed(), 2);
    // The rule is one pixel thick: the row under it is plain fill again.
    EXPECT_EQ (pixelAt (img, 150, 30).getARGB(), 0xFF1E2030u);
    EXPECT_EQ (pixelAt (img, 10, 29).getARGB(), 0xFF1E2030u) << "the rule starts at x 14";
    EXPECT_TRUE (anyPixelNear (img, { 14, 6, 100, 22 }, juce::Colour (0xFF6EA8FF)));

    Card narrow ("Title");
    narrow.setBounds (0, 0, 20, 60);
    const auto small = narrow.createComponentSnapshot (narrow.getLocalBounds(), false, 1.0f);
    // At 20 pixels wide, the title is expected not to be drawn at all.
    EXPECT_FALSE (anyPixelNear (small, { 4, 8, 12, 24 }, juce::Colour (0xFF6EA8FF)));
}

} // namespace
