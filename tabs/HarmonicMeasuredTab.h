#pragma once
// The "Harmonic Kernels" page: a true exponential sweep and one response go
// to dsp::harmonicExtractMeasured on a worker thread (tabs/Worker.h), which
// writes the fundamental and one measured kernel per harmonic order. Aligns
// to the shared reference whenever one is set. Controls carry component IDs
// for tests and scripts. Message thread only, except the worker body.

#include "app/LookAndFeel.h"
#include "app/Prefs.h"
#include "app/SharedReference.h"
#include "dsp/Harmonics.h"

#include "views/ResponseView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

class HarmonicMeasuredTab : public juce::Component,
                            public juce::FileDragAndDropTarget
{
public:
    explicit HarmonicMeasuredTab (SharedReference& reference);
    ~HarmonicMeasuredTab() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // A file dropped on the sweep, response or calibration card goes into that field.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // The folder "Open Output Folder" opens; invalid before a run wrote a file.
    const juce::File& getOutputFolder() const { return outputFolder; }

    void savePrefs();
    void run();

    // What a chooser returning `file` does for a path field; the response
    // field also fills an empty base name.
    void chooseFileFor (juce::TextEditor& field, const juce::File& file, bool fillBaseName);

    const StatusLog& getLog() const { return log; }
    const view::ResponseView& getResponseView() const { return responseView; }
    // Plots the files written (path, name), with the reference when given, and
    // scrolls the page so that the log and the chart are in sight.
    void showResults (const std::vector<std::pair<juce::String, juce::String>>& files, const juce::String& referencePath);
    bool isRunning() const { return running.load(); }
    juce::TextEditor& responseField() { return responsePath; }

private:
    void revealResults();
    void showRunError (const juce::String& text);
    static void work (dsp::HarmonicMeasuredParams params, juce::Component::SafePointer<HarmonicMeasuredTab> tab,
                      std::shared_ptr<std::atomic<bool>> cancel);
    void append (const juce::String& text, StatusLog::Tag tag);
    void finish();
    void pickFile (juce::TextEditor& field, const juce::String& title, const juce::String& kind, bool wavFiles,
                   bool fillBaseName);
    void pickOutDir();
    void updateOutDirEnablement();

    SharedReference& reference;
    Prefs prefs;

    juce::Viewport page;
    juce::Component content;

    Card sweepCard { "Sweep File (must be true ESS)" };
    juce::TextEditor sweepPath;
    juce::TextButton sweepBrowse { "Browse" };

    Card responseCard { "Response File (flat/reference capture)" };
    juce::TextEditor responsePath;
    juce::TextButton responseBrowse { "Browse" };

    Card calCard { "Mic Calibration File" };
    juce::TextEditor calPath;
    juce::TextButton calBrowse { "Browse" }, calClear { "Clear" };

    Card ordersCard { "Harmonic Orders & Windowing" };
    juce::Label ordersLabel { {}, "Orders:" }, ordersHint { {}, "(comma-separated, e.g. 2,3,4)" };
    juce::TextEditor orders;
    juce::Label windowLabel { {}, "Max window:" }, fadeLabel { {}, "Edge fade:" };
    juce::TextEditor window, fade;
    juce::Label alignNote { {}, "If the shared Alignment Reference IR (top of window) is set, the fundamental and every "
                                "harmonic order are aligned to it; blank keeps them unaligned." };

    Card levelCard { "Level" };
    juce::Label levelLabel { {}, "Level:" }, bitDepthLabel { {}, "Bit-depth:" };
    juce::TextEditor level;
    juce::ComboBox bitDepth;

    Card outputCard { "Output" };
    juce::ToggleButton sameDir { "Same as response file" };
    juce::TextEditor outDir;
    juce::TextButton outBrowse { "Browse" };
    juce::Label baseLabel { {}, "Base name:" }, baseHint { {}, "-> {base}_fundamental_measured/h2_measured/..." };
    juce::TextEditor baseName;
    juce::TextButton runButton { juce::String::fromUTF8 ("▶  Extract Measured Harmonics") };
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

    std::atomic<bool> running { false };
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HarmonicMeasuredTab)
};
