// The tool pages' layouts at the window's default and minimum sizes: every
// row gets the height it asks for (the page scrolls instead of squeezing).

#include "tabs/BlendTab.h"
#include "tabs/CabinetIRTab.h"
#include "tabs/HarmonicMeasuredTab.h"
#include "tests/app/ToolTabSupport.h"

using namespace tooltabs;

TEST (ToolTabLayout, RowsKeepTheirHeightsAtDefaultAndMinimumSize)
{
    ScratchPrefs scratch;
    SharedReference reference;
    struct Row
    {
        const char* page;
        std::unique_ptr<juce::Component> tab;
        int runWidth;
        int contentHeight;
    };
    Row rows[] = {
        // Each page ends in the 330 px response chart under its log.
        // The Cabinet IR page also holds the 150 px Export card and its 10 px gap.
        { "Cabinet IR", std::make_unique<CabinetIRTab> (reference), 150, 928 + 340 + 160 },
        { "Harmonic Kernels", std::make_unique<HarmonicMeasuredTab> (reference), 220, 934 + 340 },
        { "Blend IRs", std::make_unique<BlendTab>(), 150, 846 + 340 },
    };
    // Page sizes under the 46 px reference bar and the 30 px tab bar.
    for (const auto size : { juce::Point<int> (940, 860 - 76), juce::Point<int> (720, 560 - 76) })
    {
        for (auto& r : rows)
        {
            r.tab->setSize (size.x, size.y);
            const auto where = juce::String (r.page) + " at " + size.toString();
            auto& run = find<juce::Button> (*r.tab, "run");
            EXPECT_EQ (run.getHeight(), 36) << where;
            EXPECT_EQ (run.getWidth(), r.runWidth) << where;
            EXPECT_EQ (find<juce::Label> (*r.tab, "runStatus").getHeight(), 36) << where;
            EXPECT_EQ (find<juce::Viewport> (*r.tab, "logView").getHeight(), 220 - 46) << where;
            auto& content = *run.getParentComponent()->getParentComponent(); // card, then page content
            EXPECT_EQ (content.getHeight(), r.contentHeight) << where;
            EXPECT_EQ (content.getWidth(), size.x - juce::Viewport().getScrollBarThickness() - 2) << where;
        }
    }
    EXPECT_EQ (find<juce::Label> (*rows[0].tab, "sweepInfo").getHeight(), 20);
}
