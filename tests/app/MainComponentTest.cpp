/*
 * Builds the main window against scratch preferences, with the update manifest served by a local
 * server. It then checks the window's size, its look, the bar-over-tabs layout, the single update
 * request and what start-up wrote to disk. After the window is destroyed, the manifest URL is
 * reset and the default look is checked to no longer carry the program's colours.
 */
#include "LocalHttpServer.h"
#include "TestSupport.h"

#include "app/MainComponent.h"
#include "net/UpdateChecker.h"

#include <gtest/gtest.h>

namespace
{
TEST (MainComponent, BarOverTheFiveTabs)
{
    ScratchPrefs scratch;
    LocalHttpServer server ("{}");
    corvane::UpdateChecker::useManifestUrlForTesting (server.url());

    {
        MainComponent main;
        EXPECT_EQ (main.getWidth(), 940);
        EXPECT_EQ (main.getHeight(), 860);
        EXPECT_EQ (&juce::Desktop::getInstance().getDefaultLookAndFeel(), &main.getLookAndFeel());
        EXPECT_EQ (main.getReferenceBar().getBounds(), juce::Rectangle<int> (0, 0, 940, 46));
        // The tab area takes the height left under the 46-pixel bar: 860 − 46 = 814.
        EXPECT_EQ (main.getTabs().getBounds(), juce::Rectangle<int> (0, 46, 940, 814));
        EXPECT_EQ (main.getTabs().getOrientation(), juce::TabbedButtonBar::TabsAtTop);
        EXPECT_EQ (main.getTabs().getTabBarDepth(), 30);

        const juce::StringArray expected { "Cabinet IR", "Harmonic Kernels", "Blend IRs", "Manual", "Settings" };
        EXPECT_EQ (main.getTabs().getTabNames(), expected);
        EXPECT_EQ (main.getTabs().getCurrentTabIndex(), 0);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (main.getTabs().getTabBackgroundColour (i).getARGB(), 0xFF1E2030u);

        // Runs the message loop so the Settings page's request can reach the server before the
        // count is read.
        pumpMessages (200);
        EXPECT_EQ (server.requests(), 1) << "the Settings page asks once";

        // At a height of only 30, the bar keeps all of it and the tabs shrink to zero.
        main.setSize (800, 30);
        EXPECT_EQ (main.getReferenceBar().getHeight(), 30);
        EXPECT_EQ (main.getTabs().getHeight(), 0);

        // Nothing writes during start-up but the reference bar.
        const auto disk = juce::JSON::parse (scratch.prefsFile);
        ASSERT_TRUE (disk.isObject());
        EXPECT_TRUE (disk.hasProperty ("ref_ir_path"));
    }
    corvane::UpdateChecker::useManifestUrlForTesting ({});
    const auto snapshot = juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (
        juce::ResizableWindow::backgroundColourId);
    EXPECT_NE (snapshot.getARGB(), 0xFF14151Fu) << "the program's look is detached at shut-down";
}
} // namespace
