/*
 * Declares the JUCE application. It names the program, allows several instances at once and
 * ignores notices that another has started. Initialise either hands the arguments to the command
 * line or creates the main window, which the private pointer owns until shutdown.
 */
#pragma once
// The application object: command-line hand-over or the main window.

#include <juce_gui_basics/juce_gui_basics.h>

class TessivoApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Tessivo"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String&) override {}

    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);
        void closeButtonPressed() override;
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};
