/*
 * Builds the harmonic-kernel extraction page: a scrolling column of cards whose fields are filled
 * from stored preferences, checked by run(), packed into dsp::HarmonicMeasuredParams and handed to
 * a detached worker thread. The worker body work() calls the engine and turns each engine line
 * into a log entry posted back to the message thread through a SafePointer, so posts for a page
 * that no longer exists are dropped. Cancelling works through a shared atomic flag: the Cancel
 * button sets it, and the engine's line callback checks it until the first "Saved" line. A run
 * ends with finish(), which re-enables Run and clears the running flag. The worker posts it after
 * every outcome, and run() calls it directly when no thread could be started.
 */
#include "tabs/HarmonicMeasuredTab.h"

#include "cli/Args.h"
#include "cli/ReadDouble.h"
#include "tabs/Worker.h"

#include <cstdlib>

namespace
{
const juce::Colour labelColour { 0xFFB0B6D8 };
const juce::Colour hintColour { 0xFF5F6690 };
const juce::Colour pageColour { 0xFF14151F };
const juce::Colour runColour { 0xFF6EA8FF };

// The Output card's rows need 116 px; a 130 px card leaves 84 and squeezes
// the run button to 4 px, so the card is 162 px and the page grows with it.
constexpr int outputCardHeight = 162;
// The response chart sits under the log, so the log stays where it was.
constexpr int chartCardHeight = 330;
// With the 12 px margins used in resized(), this height is exactly what the cards need. The seven
// upper cards and their 10 px gaps take 920 px, and the chart takes 330 px, so 1274 − 24 = 1250 is
// filled exactly. Changing a card height in resized() means changing 934 here.
constexpr int pageHeight = 934 + chartCardHeight + 10;

// The calibration file of the measurement microphone the program was first
// used with; a stored path to it is not shown (it belongs to another machine).
constexpr const char* retiredCalibrationName = "35A983_cal_0degree.txt";

// Relative text is taken against the process's current working directory, not against any chosen
// file's folder.
juce::File resolve (const juce::String& text)
{
    return juce::File::isAbsolutePath (text) ? juce::File (text)
                                             : juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

// Empty text is refused up front. It would otherwise resolve to the working directory itself,
// which existsAsFile() rejects anyway.
bool namesExistingFile (const juce::String& text)
{
    return text.isNotEmpty() && resolve (text).existsAsFile();
}

// std::atoi reads a leading integer and gives 0 when there is none, so "abc" becomes 0 and "3x"
// becomes 3.
int atoiOf (const juce::String& text)
{
    return std::atoi (text.toRawUTF8());
}
} // namespace

HarmonicMeasuredTab::HarmonicMeasuredTab (SharedReference& ref) : reference (ref)
{
    setComponentID ("harmonicTab");

    addAndMakeVisible (page);
    // The viewport does not own the content component (false), since content is a member of this
    // tab.
    page.setViewedComponent (&content, false);
    page.setScrollBarsShown (true, false);
    for (auto* card : { &sweepCard, &responseCard, &calCard, &ordersCard, &levelCard, &outputCard, &statusCard, &chartCard })
        content.addAndMakeVisible (card);

    sweepCard.addAndMakeVisible (sweepPath);
    sweepCard.addAndMakeVisible (sweepBrowse);
    responseCard.addAndMakeVisible (responsePath);
    responseCard.addAndMakeVisible (responseBrowse);
    for (auto* c : std::initializer_list<juce::Component*> { &calPath, &calBrowse, &calClear })
        calCard.addAndMakeVisible (c);
    for (auto* c : std::initializer_list<juce::Component*> { &ordersLabel, &ordersHint, &orders, &windowLabel, &fadeLabel,
                                                            &window, &fade, &alignNote })
        ordersCard.addAndMakeVisible (c);
    for (auto* c : std::initializer_list<juce::Component*> { &levelLabel, &bitDepthLabel, &level, &bitDepth })
        levelCard.addAndMakeVisible (c);
    for (auto* c : std::initializer_list<juce::Component*> { &sameDir, &outDir, &outBrowse, &baseLabel, &baseHint, &baseName,
                                                            &runButton, &runStatus, &runError, &cancelButton })
        outputCard.addAndMakeVisible (c);
    statusCard.addAndMakeVisible (logView);
    statusCard.addAndMakeVisible (openOutput);
    chartCard.addAndMakeVisible (responseView);
    // Orders are read against the fundamental, each in its own colour.
    responseView.setRelativeToFirst (true);
    responseView.setDistinctColours (true);
    logView.setViewedComponent (&log, false);
    logView.setScrollBarsShown (true, false);

    sweepPath.setComponentID ("sweepPath");
    sweepBrowse.setComponentID ("sweepBrowse");
    responsePath.setComponentID ("responsePath");
    responseBrowse.setComponentID ("responseBrowse");
    calPath.setComponentID ("calPath");
    calBrowse.setComponentID ("calBrowse");
    calClear.setComponentID ("calClear");
    orders.setComponentID ("orders");
    window.setComponentID ("window");
    fade.setComponentID ("fade");
    level.setComponentID ("level");
    bitDepth.setComponentID ("bitDepth");
    sameDir.setComponentID ("sameDir");
    outDir.setComponentID ("outDir");
    outBrowse.setComponentID ("outBrowse");
    baseName.setComponentID ("baseName");
    runButton.setComponentID ("run");
    runStatus.setComponentID ("runStatus");
    runError.setComponentID ("runError");
    cancelButton.setComponentID ("cancel");
    openOutput.setComponentID ("openOutput");
    // Cancel is enabled only while run() has a worker going. Open Output is enabled only once
    // showResults() has received at least one file.
    cancelButton.setEnabled (false);
    openOutput.setEnabled (false);
    styleLabel (runError, Palette::bad);
    log.setComponentID ("log");
    logView.setComponentID ("logView");

    bitDepth.addItem ("32-bit float", 1);
    bitDepth.addItem ("24-bit", 2);

    for (auto* e : { &sweepPath, &responsePath, &calPath, &orders, &window, &fade, &level, &outDir, &baseName })
        styleEditor (*e);
    for (auto* l : { &ordersLabel, &windowLabel, &fadeLabel, &levelLabel, &bitDepthLabel, &baseLabel })
        styleLabel (*l, labelColour);
    for (auto* l : { &ordersHint, &alignNote, &baseHint, &runStatus })
        styleLabel (*l, hintColour);
    alignNote.setFont (juce::Font (11.0f, juce::Font::plain));
    alignNote.setMinimumHorizontalScale (1.0f);
    baseHint.setFont (juce::Font (10.0f, juce::Font::plain));
    runButton.setColour (juce::TextButton::buttonColourId, runColour);
    runButton.setColour (juce::TextButton::textColourOffId, pageColour);

    // Only the response picker passes fillBaseName, so a chosen response fills an empty base name.
    // The calibration picker filters on .txt instead of .wav.
    sweepBrowse.onClick = [this] { pickFile (sweepPath, "Select Sweep File (must be true ESS)", "sweep", true, false); };
    responseBrowse.onClick = [this] { pickFile (responsePath, "Select Response File", "responses", true, true); };
    calBrowse.onClick = [this] { pickFile (calPath, "Select Mic Calibration File", "calibration", false, false); };
    // The flag is shared with the worker, which sees it on its next engine line. The button is
    // disabled at once so further clicks do nothing. The run itself may still finish normally if
    // the first "Saved" line has already passed.
    cancelButton.onClick = [this] {
        if (cancelRequested != nullptr)
            cancelRequested->store (true);
        cancelButton.setEnabled (false);
    };
    // outputFolder is set only by showResults(). Before that it is a default File, which
    // isDirectory() rejects.
    openOutput.onClick = [this] {
        if (outputFolder.isDirectory())
            outputFolder.startAsProcess();
    };
    calClear.onClick = [this] { calPath.clear(); };
    sameDir.onClick = [this] { updateOutDirEnablement(); };
    outBrowse.onClick = [this] { pickOutDir(); };
    runButton.onClick = [this] { run(); };

    // As on the Cabinet IR page, a stored sweep that is gone gives way to the bundled one.
    const auto storedSweep = prefs.getString ("m_sweep_path", {});
    // A stored sweep is used only if it is an absolute path to an existing file. Otherwise the
    // bundled sweep is used when bundled() finds one. Only when neither applies is the stale
    // stored text shown.
    const auto bundledSweep = ResourcePaths::bundled (ResourcePaths::defaultSweep);
    sweepPath.setText (juce::File::isAbsolutePath (storedSweep) && juce::File (storedSweep).existsAsFile() ? storedSweep
                       : bundledSweep.isNotEmpty()                                                         ? bundledSweep
                                                                                                           : storedSweep,
                       false);
    const auto cal = prefs.getString ("m_cal_path", {});
    // The name after the last '/' is compared, so a path using only backslashes is compared whole.
    // A bare name equal to retiredCalibrationName is also dropped.
    calPath.setText (cal.fromLastOccurrenceOf ("/", false, false) == retiredCalibrationName ? juce::String() : cal, false);
    outDir.setText (prefs.getString ("m_out_dir", {}), false);
    sameDir.setToggleState (prefs.getBool ("m_use_same_dir", true), juce::dontSendNotification);
    orders.setText (prefs.getString ("m_orders", "2,3,4"), false);
    window.setText (prefs.getString ("m_kernel_len", "2400"), false);
    fade.setText (prefs.getString ("m_kernel_nuke", "100"), false);
    level.setText (prefs.getString ("m_norm_level_db", "-1.0"), false);
    // Any stored bit-depth text beginning with "24" selects item 2 (24-bit). Anything else,
    // including a missing key, selects item 1 (32-bit float).
    bitDepth.setSelectedId (prefs.getString ("m_bit_depth", "32-bit").startsWith ("24") ? 2 : 1, juce::dontSendNotification);
    // Called by hand because the toggle above was set with dontSendNotification, so onClick did
    // not run.
    updateOutDirEnablement();

    append (juce::String::fromUTF8 ("Ready — select a true ESS sweep + response file, then Extract Measured Harmonics."),
            StatusLog::Accent);
}

HarmonicMeasuredTab::~HarmonicMeasuredTab()
{
    // Settings are written here as well as at the start of each run, so edits made without running
    // still persist.
    savePrefs();
}

void HarmonicMeasuredTab::paint (juce::Graphics& g)
{
    g.fillAll (pageColour);
}

void HarmonicMeasuredTab::resized()
{
    page.setBounds (getLocalBounds());
    // The content keeps its current position and its fixed height. Its width leaves the vertical
    // scrollbar's thickness plus 2 px, so the cards are not covered by the scrollbar.
    content.setBounds (content.getX(), content.getY(), getWidth() - page.getScrollBarThickness() - 2, pageHeight);

    auto free = content.getLocalBounds().reduced (12);
    // Each card takes its height off the top of free, followed by a 10 px gap. Once free is used
    // up, removeFromTop yields empty rectangles instead of failing.
    auto place = [&free] (Card& card, int height) {
        card.setBounds (free.removeFromTop (height));
        free.removeFromTop (10);
    };
    place (sweepCard, 76);
    place (responseCard, 76);
    place (calCard, 90);
    place (ordersCard, 150);
    place (levelCard, 76);
    place (outputCard, outputCardHeight);
    place (statusCard, 220);
    place (chartCard, chartCardHeight);

    auto work = [] (Card& card) {
        // A card's inner area starts 14 px in and 38 px down, and 46 px comes off the height with
        // a floor. A 76 px card gives max(46,16) − 16 = 30 px, and a 20 px card gives max(−10,16)
        // − 16 = 0.
        return juce::Rectangle<int> (14, 38, card.getWidth() - 28, juce::jmax (card.getHeight() - 30, 16) - 16);
    };
    auto pathRow = [&work] (Card& card, juce::TextEditor& field, juce::Button& browse) {
        auto row = work (card).removeFromTop (32);
        browse.setBounds (row.removeFromRight (90));
        row.removeFromRight (6);
        field.setBounds (row);
    };
    pathRow (sweepCard, sweepPath, sweepBrowse);
    pathRow (responseCard, responsePath, responseBrowse);
    {
        auto row = work (calCard).removeFromTop (32);
        calClear.setBounds (row.removeFromRight (70));
        row.removeFromRight (6);
        calBrowse.setBounds (row.removeFromRight (90));
        row.removeFromRight (6);
        calPath.setBounds (row);
    }
    {
        auto a = work (ordersCard);
        auto row = a.removeFromTop (32);
        ordersLabel.setBounds (row.removeFromLeft (60));
        orders.setBounds (row.removeFromLeft (100));
        row.removeFromLeft (6);
        ordersHint.setBounds (row);
        a.removeFromTop (6);
        row = a.removeFromTop (32);
        windowLabel.setBounds (row.removeFromLeft (90));
        window.setBounds (row.removeFromLeft (70));
        row.removeFromLeft (14);
        fadeLabel.setBounds (row.removeFromLeft (70));
        fade.setBounds (row.removeFromLeft (60));
        a.removeFromTop (4);
        alignNote.setBounds (a.removeFromTop (30));
    }
    {
        auto row = work (levelCard).removeFromTop (32);
        levelLabel.setBounds (row.removeFromLeft (50));
        level.setBounds (row.removeFromLeft (70));
        row.removeFromLeft (14);
        bitDepthLabel.setBounds (row.removeFromLeft (70));
        bitDepth.setBounds (row.removeFromLeft (120));
    }
    {
        auto a = work (outputCard);
        auto row = a.removeFromTop (32);
        sameDir.setBounds (row.removeFromLeft (180));
        outBrowse.setBounds (row.removeFromRight (90));
        row.removeFromRight (6);
        outDir.setBounds (row);
        a.removeFromTop (6);
        row = a.removeFromTop (32);
        baseLabel.setBounds (row.removeFromLeft (80));
        baseHint.setBounds (row.removeFromRight (260));
        baseName.setBounds (row);
        a.removeFromTop (10);
        row = a.removeFromTop (36);
        runButton.setBounds (row.removeFromLeft (220));
        row.removeFromLeft (8);
        cancelButton.setBounds (row.removeFromLeft (72).reduced (0, 4));
        row.removeFromLeft (14);
        runStatus.setBounds (row.removeFromLeft (100));
        runError.setBounds (row);
    }
    logView.setBounds (work (statusCard));
    // Open Output is placed at fixed coordinates in the status card's top-right corner, 14 px from
    // the right edge, outside the work area used by the log.
    openOutput.setBounds (statusCard.getWidth() - 14 - 150, 8, 150, 24);
    responseView.setBounds (work (chartCard));
    // Done last, so the log is fitted to the viewport bounds just set.
    fitLogToViewport (logView, log);
}

void HarmonicMeasuredTab::append (const juce::String& text, StatusLog::Tag tag)
{
    appendToLog (logView, log, text, tag);
}

void HarmonicMeasuredTab::updateOutDirEnablement()
{
    const bool custom = ! sameDir.getToggleState();
    outDir.setEnabled (custom);
    outBrowse.setEnabled (custom);
}

void HarmonicMeasuredTab::chooseFileFor (juce::TextEditor& field, const juce::File& file, bool fillBaseName)
{
    // An empty or missing result leaves the field untouched. This covers a cancelled chooser and a
    // dropped folder.
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return;
    field.setText (file.getFullPathName(), false);
    // The base name is filled only while it is empty, so a name already typed is never replaced by
    // a later pick.
    if (fillBaseName && baseName.getText().isEmpty())
        baseName.setText (file.getFileNameWithoutExtension(), false);
}

bool HarmonicMeasuredTab::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Every non-empty drag is accepted. Only filesDropped decides whether the drop landed on a
    // path card, and a drop anywhere else does nothing.
    return ! files.isEmpty();
}

void HarmonicMeasuredTab::filesDropped (const juce::StringArray& files, int x, int y)
{
    // Only the first dropped file is used, and only the response card fills the base name. Each
    // card's bounds are mapped into this tab's coordinates, which takes the page's scroll offset
    // into account.
    const struct
    {
        Card& card;
        juce::TextEditor& field;
        bool fillBaseName;
    } targets[] = { { sweepCard, sweepPath, false }, { responseCard, responsePath, true }, { calCard, calPath, false } };
    for (const auto& t : targets)
        if (getLocalArea (&t.card, t.card.getLocalBounds()).contains (x, y))
            return chooseFileFor (t.field, juce::File (files[0]), t.fillBaseName);
}

void HarmonicMeasuredTab::pickFile (juce::TextEditor& field, const juce::String& title, const juce::String& kind,
                                    bool wavFiles, bool fillBaseName)
{
    // The chooser is held in a member so it lives as long as the asynchronous dialog. Opening
    // another chooser replaces the previous one. Each kind of file remembers its own last folder.
    chooser = std::make_unique<juce::FileChooser> (title, prefs.lastFolder (kind), wavFiles ? "*.wav" : "*.txt");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this, &field, kind, fillBaseName] (const juce::FileChooser& fc) {
                              // Only an existing file updates the remembered folder, so a
                              // cancelled dialog leaves it as it was.
                              if (fc.getResult().existsAsFile())
                                  prefs.rememberFolder (kind, fc.getResult());
                              chooseFileFor (field, fc.getResult(), fillBaseName);
                          });
}

void HarmonicMeasuredTab::pickOutDir()
{
    chooser = std::make_unique<juce::FileChooser> ("Select Output Directory", prefs.lastFolder ("output"));
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [this] (const juce::FileChooser& fc) {
                              const auto path = fc.getResult().getFullPathName();
                              // A cancelled dialog gives an empty path and changes nothing.
                              if (path.isNotEmpty())
                              {
                                  prefs.rememberFolder ("output", fc.getResult());
                                  outDir.setText (path, false);
                              }
                          });
}

void HarmonicMeasuredTab::savePrefs()
{
    // The response path and base name are not stored. Only the sweep, the calibration, the output
    // choice and the numeric settings persist between launches.
    prefs.set ("m_sweep_path", sweepPath.getText());
    prefs.set ("m_cal_path", calPath.getText());
    prefs.set ("m_out_dir", outDir.getText());
    prefs.set ("m_use_same_dir", sameDir.getToggleState());
    prefs.set ("m_orders", orders.getText());
    prefs.set ("m_kernel_len", window.getText());
    prefs.set ("m_kernel_nuke", fade.getText());
    prefs.set ("m_norm_level_db", level.getText());
    // Stored as text, which the constructor reads back by its "24" prefix.
    prefs.set ("m_bit_depth", bitDepth.getSelectedId() == 2 ? "24-bit" : "32-bit");
    prefs.save();
}

void HarmonicMeasuredTab::run()
{
    // A click while a run is in flight is ignored. running is cleared only by finish().
    if (running)
        return;
    if (! namesExistingFile (sweepPath.getText()))
    {
        append ("ERROR: No valid sweep file selected.", StatusLog::Bad);
        return;
    }
    if (! namesExistingFile (responsePath.getText()))
    {
        append ("ERROR: No valid response file selected.", StatusLog::Bad);
        return;
    }
    // Orders are split on commas and blank pieces are skipped. "2, ,3" gives {2,3}, while "x"
    // gives {0}, which still counts as one order here.
    std::vector<int> orderList;
    for (const auto& piece : juce::StringArray::fromTokens (orders.getText(), ",", {}))
        if (const auto t = piece.trim(); t.isNotEmpty())
            orderList.push_back (atoiOf (t));
    if (orderList.empty())
    {
        append ("ERROR: At least one harmonic order is required.", StatusLog::Bad);
        return;
    }

    // From here on, every path has to reach finish(): either the worker's final post, or the
    // direct call below when the thread fails to start.
    savePrefs();
    running = true;
    runButton.setEnabled (false);
    runStatus.setText ("Processing...", juce::dontSendNotification);
    showRunError ({});
    // A fresh flag is made for each run, so an earlier cancel cannot carry over into this run. An
    // older worker keeps its own copy of its own flag.
    cancelRequested = std::make_shared<std::atomic<bool>> (false);
    cancelButton.setEnabled (true);
    revealResults();
    append (juce::String::fromUTF8 ("─── Extracting Measured Harmonics ───"), StatusLog::Body);

    dsp::HarmonicMeasuredParams p;
    p.sweepPath = sweepPath.getText().toStdString();
    p.responsePath = responsePath.getText().toStdString();
    if (calPath.getText().isNotEmpty())
        p.micCalPath = calPath.getText().toStdString();
    p.orders = orderList;
    // Window and fade are not range-checked here. Text atoi cannot read becomes 0 and is passed on
    // as it is.
    p.kernelLen = atoiOf (window.getText());
    p.kernelNuke = atoiOf (fade.getText());
    p.levelDb = cli::readDouble (level.getText());
    p.bitDepth = bitDepth.getSelectedId() == 2 ? "24-bit" : "32-bit";
    // The reference is used only if it holds a path at the moment of the click. The path is copied
    // into the params, so later changes to the reference do not affect this run.
    if (reference.path.isNotEmpty())
        p.referencePath = reference.path.toStdString();
    // Without a custom folder or a base name, these fields stay unset in the params.
    if (! sameDir.getToggleState())
        p.outputDir = outDir.getText().toStdString();
    if (baseName.getText().isNotEmpty())
        p.baseName = baseName.getText().toStdString();

    // The worker gets its own params, a SafePointer instead of this, and the shared cancel flag,
    // so it never reaches the tab except through queued posts.
    juce::Component::SafePointer<HarmonicMeasuredTab> self (this);
    if (! worker::startDetached ([p = std::move (p), self, cancel = cancelRequested]() mutable {
            work (std::move (p), self, cancel);
        }))
    {
        // With no thread running, nothing will post finish(), so the page state is reset here
        // directly.
        append (juce::String::fromUTF8 ("  ✗ FAILED: could not start a worker thread"), StatusLog::Bad);
        finish();
    }
}

void HarmonicMeasuredTab::finish()
{
    // Only the status text and the buttons are reset. runError and the log keep what the run left.
    runStatus.setText ({}, juce::dontSendNotification);
    runButton.setEnabled (true);
    cancelButton.setEnabled (false);
    running = false;
}

void HarmonicMeasuredTab::work (dsp::HarmonicMeasuredParams params, juce::Component::SafePointer<HarmonicMeasuredTab> tab,
                                std::shared_ptr<std::atomic<bool>> cancel)
{
    // The safe pointer is copied here but only resolved on the message thread.
    const auto post = [&tab] (auto fn) {
        // Every UI update is queued to the message thread. If the tab has been destroyed by then,
        // the SafePointer resolves to null and the update is dropped.
        juce::MessageManager::callAsync ([tab, fn = std::move (fn)] {
            if (auto* t = tab.getComponent())
                fn (*t);
        });
    };
    try
    {
        bool committed = false;
        const auto result = dsp::harmonicExtractMeasured (params, [&post, &cancel, &committed] (const std::string& line) {
            // Checked before the cancel flag on each engine line. A Stopped thrown while the
            // cancel flag is not set ends the run without a message (see the handler below).
            worker::stopIfAsked();
            // The kernels are written together before the first "Saved" line; from
            // there on a cancel is too late and the run is reported as it is.
            committed = committed || juce::String (line).startsWith ("Saved");
            if (! committed && cancel != nullptr && cancel->load())
                throw worker::Stopped();
            // The line is converted from UTF-8 on the worker and captured by value into the queued
            // update.
            post ([text = worker::fromUtf8 (line)] (HarmonicMeasuredTab& t) { t.append ("  " + text, StatusLog::Dim); });
        });
        juce::StringArray lines;
        std::vector<std::pair<juce::String, juce::String>> files; // the fundamental sorts first
        // Each output becomes a log line of its key and file name. It also becomes a (path, key)
        // pair for the chart, the order showResults expects.
        for (const auto& [key, path] : result.outputs)
        {
            lines.add ("  " + worker::fromUtf8 (key) + ": " + worker::fromUtf8 (worker::fileNameOf (path)));
            files.emplace_back (worker::fromUtf8 (path), worker::fromUtf8 (key));
        }
        const auto qc = worker::fromUtf8 (dsp::orderQcLine (result.orderLevels, result.qcWarnings));
        // Everything is captured by value, because the lambda runs later on the message thread,
        // after these locals are gone.
        post ([lines, files, qc] (HarmonicMeasuredTab& t) {
            // The list of files closes the run; the QC line goes with the engine's lines above it.
            t.append ("  " + qc, StatusLog::Dim);
            t.append (juce::String::fromUTF8 ("\n✓ Done:"), StatusLog::Good);
            for (const auto& l : lines)
                t.append (l, StatusLog::Good);
            t.showResults (files, {});
        });
    }
    catch (const worker::Stopped&)
    {
        // Quitting shows nothing more; a cancel says what became of the run.
        if (cancel != nullptr && cancel->load())
            post ([] (HarmonicMeasuredTab& t) { t.append ("Cancelled -- nothing written.", StatusLog::Dim); });
    }
    catch (const std::exception& e)
    {
        // A standard exception goes both to the log and to the label beside the run button. The
        // unknown-error branch below writes only to the log.
        post ([msg = worker::fromUtf8 (e.what())] (HarmonicMeasuredTab& t) {
            t.append (juce::String::fromUTF8 ("  ✗ FAILED: ") + msg, StatusLog::Bad);
            t.showRunError (juce::String::fromUTF8 ("✗ ") + msg);
        });
    }
    catch (...)
    {
        post ([] (HarmonicMeasuredTab& t) { t.append (juce::String::fromUTF8 ("  ✗ FAILED: unknown error"), StatusLog::Bad); });
    }
    // Posted after every branch (success, cancel or failure), so Run is always re-enabled. Because
    // it is queued after each branch's own posts, it runs after them.
    post ([] (HarmonicMeasuredTab& t) { t.finish(); });
}

void HarmonicMeasuredTab::showResults (const std::vector<std::pair<juce::String, juce::String>>& files, const juce::String& referencePath)
{
    if (! files.empty())
    {
        // Only the first file's parent is used as the folder Open Output opens.
        outputFolder = juce::File (files.front().first).getParentDirectory();
        openOutput.setEnabled (true);
    }
    // An empty list leaves outputFolder and the button as they were, but it is still handed to the
    // chart.
    responseView.showFiles (files, referencePath);
    revealResults();
}

void HarmonicMeasuredTab::revealResults()
{
    // Scrolls so the status card's top sits 10 px below the top of the view, clamped at 0.
    page.setViewPosition (0, juce::jmax (0, statusCard.getY() - 10));
}

void HarmonicMeasuredTab::showRunError (const juce::String& text)
{
    runError.setText (text, juce::dontSendNotification);
    // The tooltip repeats the text, so a message clipped by the label's remaining width can still
    // be read in full.
    runError.setTooltip (text);
}
