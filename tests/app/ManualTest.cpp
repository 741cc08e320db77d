/*
 * Checks the manual tab's styled text and how its scrolling content is sized. The text holds six
 * sections, each a bold heading attribute followed by a plain body attribute. The content width
 * follows the viewport, while the content height follows the laid-out text.
 */
#include "tabs/ManualTab.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
TEST (ManualTab, SixSectionsWithColouredHeadings)
{
    ManualTab manual;
    const auto& text = manual.getContent().getText();
    ASSERT_EQ (text.getNumAttributes(), 12);
    for (int i = 0; i < 6; ++i)
    {
        // Attributes alternate heading, body, so section i uses indices 2i and 2i+1; every heading
        // after the first begins with a newline.
        const auto& heading = text.getAttribute (2 * i);
        const auto& body = text.getAttribute (2 * i + 1);
        const auto headingText = text.getText().substring (heading.range.getStart(), heading.range.getEnd());
        SCOPED_TRACE (headingText.toStdString());
        EXPECT_EQ (headingText, juce::String (i > 0 ? "\n" : "") + ManualTab::kSections[i].heading + "\n");
        EXPECT_EQ (heading.colour.getARGB(), i == 1 ? 0xFFFF8080u : 0xFF6EA8FFu);
        EXPECT_TRUE (heading.font.isBold());
        EXPECT_EQ (heading.font.getHeight(), 15.0f);
        EXPECT_EQ (body.colour.getARGB(), 0xFFB0B6D8u);
        EXPECT_FALSE (body.font.isBold());
        EXPECT_EQ (body.font.getHeight(), 13.0f);
    }
    EXPECT_TRUE (juce::String (ManualTab::kSections[1].heading).startsWith ("IMPORTANT"));
}

TEST (ManualTab, LayoutFollowsTheWidthNotTheHeight)
{
    ManualTab manual;
    auto& content = manual.getContent();
    const int bar = manual.getViewport().getScrollBarThickness();

    manual.setBounds (0, 0, 700, 400);
    const int wideHeight = content.getHeight();
    EXPECT_EQ (content.getWidth(), 700 - bar);
    // Height is the text layout's height plus 40, rounded up.
    EXPECT_EQ (wideHeight, (int) std::ceil (content.getLayout().getHeight() + 40.0f));
    EXPECT_GT (wideHeight, 400) << "the guide scrolls in a short page";

    manual.setBounds (0, 0, 700, 5000);
    EXPECT_EQ (content.getHeight(), wideHeight) << "a taller page shows its background below the text";

    manual.setBounds (0, 0, 350, 400);
    EXPECT_GT (content.getHeight(), wideHeight);

    manual.setBounds (0, 0, 30, 400);
    // jmax keeps the width at least 1 even when the scroll bar is as wide as the page.
    EXPECT_EQ (content.getWidth(), juce::jmax (1, 30 - bar));
    EXPECT_GT (content.getLayout().getNumLines(), 100) << "one word per line";
    const auto img = manual.createComponentSnapshot (manual.getLocalBounds(), false, 1.0f);
    // A pixel at the page's bottom-left shows the page background colour.
    EXPECT_EQ (img.getPixelAt (2, 399).getARGB(), 0xFF14151Fu);
}
} // namespace
