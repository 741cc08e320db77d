#pragma once
// The "Cabinet IR" page: one sweep and a batch of responses, each turned into
// an IR file by dsp::deconvolve on a worker thread (see tabs/Worker.h for the
// protocol). Every control carries a component ID (the names below) so tests
// and scripts can find it.
//
// Message thread only, except the worker body, which touches nothing but its
// own copy of the job.

#include "app/LookAndFeel.h"
#include "app/Prefs.h"
#include "app/SharedReference.h"
#include "dsp/Deconvolve.h"
#include "tabs/ExportCard.h"

#include "views/ResponseView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CabinetIRTab : public juce::Component,
                     public juce::ListBoxModel,
                     public juce::FileDragAndDropTarget
{
public:
    explicit CabinetIRTab (SharedReference& reference);
    ~CabinetIRTab() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& e) override;

    // juce::ListBoxModel
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked (int, const juce::MouseEvent&) override {}
    void deleteKeyPressed (int lastRowSelected) override;

    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // Puts the path in the sweep field and labels the sweep's kind and rate
    // (label emptied when the file cannot be read or classified).
    void applySweepFile (const juce::File& file);
    void refreshResponseList();
    void toggleAutoLen();
    void updateNamePreview();
    void savePrefs();
    void runDeconvolve();

    // Adds every line of text that names an existing .wav file, as a drop of
    // those files would (Cmd+V / Ctrl+V on the page). Returns how many were added.
    int pastePaths (const juce::String& text);

    // Where a paste reads its text; the system clipboard unless a test
    // supplies its own.
    std::function<juce::String()> readClipboard = [] { return juce::SystemClipboard::getTextFromClipboard(); };

    const juce::StringArray& getResponses() const { return responses; }
    const StatusLog& getLog() const { return log; }
    const view::ResponseView& getResponseView() const { return responseView; }
    // Plots the files written (path, name), with the reference when given, and
    // scrolls the page so that the log and the chart are in sight.
    void showResults (const std::vector<std::pair<juce::String, juce::String>>& files, const juce::String& referencePath);
    bool isRunning() const { return running.load(); }
    // What the capture check found in one response file.
    struct CaptureCheck
    {
        bool pending = false;  // a large file still being read off the message thread
        juce::String error;    // why the file could not be read; empty when it was
        double rate = 0.0;
        double seconds = 0.0;
        double peakDbfs = -300.0;
        long long clippedSamples = 0;
    };
    // A response row as shown: name, size, then rate, length, peak and warnings.
    juce::String rowText (int row) const;
    // Whether the row is drawn in the warning colour (clipped, unreadable, or
    // a rate other than the sweep's).
    bool rowIsFlagged (int row) const;
    // The sweep's rate, 0 while the sweep field names no readable sweep.
    double getSweepRate() const { return sweepRate; }
    // The folder "Open Output Folder" opens; invalid before a run wrote a file.
    const juce::File& getOutputFolder() const { return outputFolder; }
    // What the batch's progress bar reads ("2 / 5 files").
    const juce::String& getProgressText() const { return progressText; }

    // Default name of the pattern field when it is empty.
    static constexpr const char* defaultPattern = "{name} - IR.wav";
    // The paste shortcut as this platform's users know it: "Cmd+V" or "Ctrl+V".
    static juce::String pasteKeyName();

private:
    void revealResults();
    void showSweepInfo (const juce::String& path);
    void checkCapture (const juce::String& path);
    const CaptureCheck* captureOf (int row) const;
    void showRunError (const juce::String& text);
    // Everything a run's worker needs, copied into it by value.
    struct CabinetJob
    {
        dsp::DeconvolveParams base;
        std::optional<std::string> forcedType;
        std::vector<std::string> responsePaths;
        std::string referencePath; // read by the batch; never written over
        bool autoLength = true;
        juce::WeakReference<juce::Component> tab;
        std::shared_ptr<std::atomic<bool>> cancel; // set by the Cancel button

    };

    static void work (CabinetJob job);
    static juce::String addFilesText();
    void append (const juce::String& text, StatusLog::Tag tag);
    void finishBatch (const juce::String& summary);
    void showProgress (int done, int total);
    void addResponseFiles (const juce::StringArray& paths);
    void pickSweep();
    void pickResponses();
    void pickOutDir();
    void exportDefaultSweep();
    void updateOutDirEnablement();
    std::string bitDepthText() const;

    SharedReference& reference;
    Prefs prefs;

    juce::Viewport page;
    juce::Component content;

    Card sweepCard { "Sweep File" };
    juce::TextEditor sweepPath;
    juce::TextButton sweepBrowse { "Browse" }, sweepDefault { "Default" }, saveCopy { "Save Copy..." };
    juce::Label sweepInfo;
    double sweepRate = 0.0;

    Card responseCard { "Response Files" };
    juce::TextButton addFiles { addFilesText() }, clearAll { "Clear All" };
    juce::Label fileCount;
    juce::ListBox responseList { "responses" };
    juce::StringArray responses;
    std::map<juce::String, CaptureCheck> captures; // by path

    Card paramCard { "Parameters" };
    juce::Label irLengthLabel { {}, "IR Length:" };
    juce::TextEditor irLength;
    juce::ToggleButton autoLength { "Auto" };
    juce::Label fadeInLabel { {}, "Fade-in:" };
    juce::TextEditor fadeIn;
    juce::Label fadeInUnit { {}, "smp" };
    juce::Label fadeOutLabel { {}, "Fade-out:" };
    juce::TextEditor fadeOut;
    juce::Label fadeOutUnit { {}, "ms" };
    juce::Label levelLabel { {}, "Level:" };
    juce::TextEditor level;
    juce::Label levelUnit { {}, "dBFS" };
    juce::Label sweepTypeLabel { {}, "Sweep type:" };
    juce::ComboBox sweepType;
    juce::Label bitDepthLabel { {}, "Bit-depth:" };
    juce::ComboBox bitDepth;
    juce::ToggleButton verify { "Verify reconvolution" };

    ExportCard exportCard { prefs };

    Card outputCard { "Output" };
    juce::ToggleButton sameDir { "Same as input" };
    juce::TextEditor outDir;
    juce::TextButton outBrowse { "Browse" };
    juce::Label patternLabel { {}, "Name pattern:" };
    juce::TextEditor pattern;
    juce::Label namePreview;
    juce::TextButton runButton { juce::String::fromUTF8 ("▶  Deconvolve") };
    juce::Label runStatus;
    // The last run's failure, beside the run button, so it is seen without the log.
    juce::Label runError;
    juce::TextButton cancelButton { "Cancel" };
    double batchProgress = 0.0; // files done / total, read by the bar
    juce::String progressText;
    juce::ProgressBar progressBar { batchProgress };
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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CabinetIRTab)
};
