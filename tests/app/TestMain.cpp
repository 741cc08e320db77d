// The window-side tests run headless: JUCE's GUI layer is initialised without
// a display, and the preferences store is pointed at a scratch file before
// any test can touch the user's real one.

#include "app/Prefs.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Without DISPLAY JUCE falls back to ":0", which may be some other test's
    // short-lived Xvfb; losing that server mid-test kills the process. A
    // display that does not exist keeps these tests truly headless.
    setenv ("DISPLAY", ":32765", 1);
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::TemporaryFile scratch (".json");
    Prefs::useFileForTesting (scratch.getFile());
    return RUN_ALL_TESTS();
}
