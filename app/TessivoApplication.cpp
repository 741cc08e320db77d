#include "app/TessivoApplication.h"

#include "app/MainComponent.h"
#include "cli/Args.h"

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
    mainWindow.reset();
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
