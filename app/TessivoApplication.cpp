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
    mainWindow.reset(); // the pages store their settings as they go

    // A worker still inside the engine would race the process's static
    // destructors (FFT plan and low-pass caches) on the way out. Everything
    // worth keeping is saved by now, so end the process here instead.
    if (worker::running() > 0)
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
