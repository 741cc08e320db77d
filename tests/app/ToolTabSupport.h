#pragma once
// Helpers for the tool-page tests: a scratch folder with its own preferences
// file, WAV inputs made in code, finding controls by component ID, and
// pumping the message loop while a page's worker runs.

#include "app/LookAndFeel.h"
#include "app/Prefs.h"
#include "dsp/Wav.h"
#include "tabs/Worker.h"
#include "tests/app/TestSupport.h"
#include "tests/support/TestSignals.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace tooltabs
{
constexpr double rate = 48000.0;

// Finds a control anywhere below root by its component ID; throws when it is
// missing or of another type, so a renamed control fails the test loudly.
template <typename T>
T& find (juce::Component& root, const juce::String& id)
{
    std::function<juce::Component*(juce::Component&)> search = [&] (juce::Component& c) -> juce::Component* {
        for (auto* child : c.getChildren())
        {
            if (child->getComponentID() == id)
                return child;
            if (auto* hit = search (*child))
                return hit;
        }
        return nullptr;
    };
    if (auto* typed = dynamic_cast<T*> (search (root)))
        return *typed;
    throw std::runtime_error ("no control with ID " + id.toStdString());
}

// Runs the message loop until done() holds or the time is up; true if done.
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 120000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

// Clicks a button as the user would; the click is delivered asynchronously,
// so the message loop runs briefly to hand it over.
inline void press (juce::Button& button)
{
    button.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

// Waits for every detached worker to finish, then handles what they posted.
inline bool waitForWorkers()
{
    const bool done = pumpUntil ([] { return worker::running() == 0; });
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    return done;
}

inline void writeWav (const juce::File& f, const std::vector<double>& samples, double sr = rate)
{
    f.getParentDirectory().createDirectory();
    dsp::writeWav32Float (f.getFullPathName().toStdString(), sr, samples);
}

// A short exponential sweep and a cabinet capture of it, as files.
struct Capture
{
    std::vector<double> sweep = testsignals::makeEss (rate, 1.5, 20.0, 20000.0, 240, 0, 4800);
    std::vector<double> ir = testsignals::makeCabinetIr (rate, 0.05);
    std::vector<double> response = testsignals::makeCapture (sweep, ir, 960, 70.0, 7, 0);
};

// What the preferences file holds now (void when it does not exist).
inline juce::var storedPrefs (const ScratchPrefs& scratch)
{
    return scratch.prefsFile.existsAsFile() ? juce::JSON::parse (scratch.prefsFile) : juce::var();
}

inline std::vector<StatusLog::Line> linesFrom (const StatusLog& log, size_t first)
{
    const auto& all = log.getLines();
    return { all.begin() + (std::ptrdiff_t) std::min (first, all.size()), all.end() };
}

inline int countTag (const std::vector<StatusLog::Line>& lines, StatusLog::Tag tag)
{
    int n = 0;
    for (const auto& l : lines)
        n += l.tag == tag ? 1 : 0;
    return n;
}

inline bool hasLine (const std::vector<StatusLog::Line>& lines, const juce::String& text, StatusLog::Tag tag)
{
    for (const auto& l : lines)
        if (l.text == text && l.tag == tag)
            return true;
    return false;
}

inline juce::String u8 (const char* s)
{
    return juce::String::fromUTF8 (s);
}
} // namespace tooltabs
