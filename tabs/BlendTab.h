#pragma once
// The "Blend IRs" page: a primary and a secondary IR, a white-noise probe and
// the capture sweep go to dsp::blend on a worker thread (tabs/Worker.h). The
// tab proposes the output name from the two IR names and asks before an
// existing file is replaced. Controls carry component IDs for tests and
// scripts. Message thread only, except the worker body.

#include "app/LookAndFeel.h"
#include "app/Prefs.h"
#include "dsp/Blend.h"

#include "views/ResponseView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

class BlendTab : public juce::Component,
                 public juce::FileDragAndDropTarget
{
public:
    BlendTab();
    ~BlendTab() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Asks whether the existing file `name` may be replaced and calls `done`
    // with the answer (possibly later, after the tab is gone: `done` checks).
    // The default opens an OK/Cancel box; tests put their own answer here.
    std::function<void (const juce::String& name, std::function<void (bool)> done)> confirmOverwrite;

    void setNoisePath (const juce::String& path);
    // What a chooser returning `file` does for one of the path fields: fills
    // it and, when both IRs are given, proposes the output name.
    void chooseFileFor (juce::TextEditor& field, const juce::File& file);
    // A file dropped on one of the path cards goes into that field.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // The folder "Open Output Folder" opens; invalid before a run wrote a file.
    const juce::File& getOutputFolder() const { return outputFolder; }

    void savePrefs();
    void run();
    void startBlend();

    // The file a run would write: where the engine puts it, and its name.
    juce::File targetFile() const;

    const juce::String& getNoisePath() const { return noisePath; }
    bool isNameSuggested() const { return nameIsSuggested; }
    const StatusLog& getLog() const { return log; }
    const view::ResponseView& getResponseView() const { return responseView; }
    // Plots the files written (path, name), with the reference when given, and
    // scrolls the page so that the log and the chart are in sight.
    void showResults (const std::vector<std::pair<juce::String, juce::String>>& files, const juce::String& referencePath);
    bool isRunning() const { return running.load(); }
    juce::TextEditor& primaryField() { return primaryPath; }
    juce::TextEditor& secondaryField() { return secondaryPath; }
    juce::TextEditor& sweepField() { return sweepPath; }

private:
    void revealResults();
    void showRunError (const juce::String& text);
    static void work (dsp::BlendParams params, juce::WeakReference<juce::Component> tab,
                      std::shared_ptr<std::atomic<bool>> cancel);
    void append (const juce::String& text, StatusLog::Tag tag);
    void finish();
    void pickFile (juce::TextEditor& field, const juce::String& title, const juce::String& kind);
    // Proposes the output name from the two IR fields unless the user typed one.
    void proposeName();
    void pickNoise();
    void pickOutDir();
    void updateOutDirEnablement();
    juce::String outputName() const;

    Prefs prefs;

    juce::Viewport page;
    juce::Component content;

    Card primaryCard { "Primary IR (level stays untouched)" };
    juce::TextEditor primaryPath;
    juce::TextButton primaryBrowse { "Browse" };

    Card secondaryCard { "Secondary IR (gets gain-matched)" };
    juce::TextEditor secondaryPath;
    juce::TextButton secondaryBrowse { "Browse" };

    Card noiseCard { "White Noise Probe (used only to solve the blend gain)" };
    juce::TextEditor noiseField;
    juce::TextButton noiseBrowse { "Browse" }, noiseDefault { "Default" };
    juce::String noisePath;

    Card sweepCard { "Sweep File (used to make the final IR)" };
    juce::TextEditor sweepPath;
    juce::TextButton sweepBrowse { "Browse" };

    Card paramCard { "Parameters" };
    juce::Label fadeInLabel { {}, "Fade-in:" }, fadeOutLabel { {}, "Fade-out:" }, levelLabel { {}, "Level:" };
    juce::TextEditor fadeIn, fadeOut, level;
    juce::Label bitDepthLabel { {}, "Bit-depth:" };
    juce::ComboBox bitDepth;

    Card outputCard { "Output" };
    juce::ToggleButton sameDir { "Same as primary IR" };
    juce::TextEditor outDir;
    juce::TextButton outBrowse { "Browse" };
    juce::Label nameLabel { {}, "Output name:" };
    juce::TextEditor outName;
    juce::TextButton runButton { juce::String::fromUTF8 ("▶  Blend IRs") };
    juce::Label runStatus;
    // The last run's failure, beside the run button, so it is seen without the log.
    juce::Label runError;
    juce::TextButton cancelButton { "Cancel" };
    std::shared_ptr<std::atomic<bool>> cancelRequested;

    Card statusCard { "Status / Results" };
    juce::Viewport logView;
    StatusLog log;
    juce::TextButton openOutput { "Open Output Folder" };
    juce::File outputFolder;

    // The files the last run wrote, read back and plotted.
    Card chartCard { "Response" };
    view::ResponseView responseView;

    std::unique_ptr<juce::FileChooser> chooser;
    std::atomic<bool> running { false };
    bool nameIsSuggested = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlendTab)
};
