#pragma once
// Small helpers shared by the window-side tests.

#include "app/Prefs.h"

#include <juce_events/juce_events.h>

// A fresh folder under the system temp folder, deleted with the object.
struct ScratchDir
{
    juce::File dir;
    // A random name: test processes run in parallel, and a name that is merely
    // free at the moment of asking can be taken by two of them.
    ScratchDir()
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("tessivo_app_test_" + juce::Uuid().toString()))
    {
        dir.createDirectory();
    }
    ~ScratchDir() { dir.deleteRecursively(); }
    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }
};

// Points every Prefs handle at a file in its own scratch folder, reloading
// the shared object from whatever that file holds.
struct ScratchPrefs : ScratchDir
{
    juce::File prefsFile;
    explicit ScratchPrefs (const char* initialContent = nullptr) : prefsFile (file ("prefs.json"))
    {
        if (initialContent != nullptr)
            prefsFile.replaceWithText (initialContent);
        Prefs::useFileForTesting (prefsFile);
    }
};

// Runs the message loop for the given time (timers, posted calls).
inline void pumpMessages (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
