#include "app/TessivoApplication.h"

#include "app/MainComponent.h"
#include "cli/Args.h"
#include "tabs/Worker.h"

#include <cstdio>
#include <cstdlib>

void TessivoApplication::initialise (const juce::String&)
{
    // The joined command-line string would split paths with spaces; the raw
    // argument vector keeps every argument whole.
    const auto args = getCommandLineParameterArray();
    if (cli::hasCliFlag (args))
    {
        setApplicationReturnValue (cli::runCommandLine (args));
        juce::MessageManager::getInstance()->stopDispatchLoop();
        return;
    }
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void TessivoApplication::shutdown()
{
    // A running job stops at its next step; its output is either whole or not written.
    worker::stopAll();
    mainWindow.reset(); // the pages store their settings as they go

    // A worker still inside the engine would race the process's static
    // destructors (FFT plan and low-pass caches) on the way out. Give it a
    // moment to reach its next step; one inside a long step is not waited
    // for: everything worth keeping is saved, so end the process here instead.
    if (! worker::waitForAll (3000))
    {
        std::fflush (nullptr);
        std::_Exit (getApplicationReturnValue());
    }
}

void TessivoApplication::systemRequestedQuit()
{
    quit();
}

TessivoApplication::MainWindow::MainWindow (const juce::String& name)
    : DocumentWindow (name,
                      juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (
                          juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new MainComponent(), true);
    centreWithSize (getWidth(), getHeight());
    setResizable (true, true);
    setResizeLimits (720, 560, 4000, 3000);
    setVisible (true);
}

void TessivoApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
