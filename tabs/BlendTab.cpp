/*
 * Builds the IR blend page: a vertically scrolling column of cards for the two IRs, noise probe,
 * sweep, parameters, output, log and response chart. The constructor wires the controls and
 * restores their values from prefs. run() checks the inputs, may ask before overwriting, then
 * startBlend() copies the settings into dsp::BlendParams and runs the static work() on a detached
 * thread. work() streams engine lines back through worker::post, watches the per-run cancel flag,
 * and always ends by posting finish(), which clears the running state. Preferences are saved when
 * a run starts and when the tab is destroyed.
 */
#include "tabs/BlendTab.h"

#include "cli/Args.h"
#include "cli/ReadDouble.h"
#include "cli/Summary.h"
#include "dsp/Naming.h"
#include "tabs/Worker.h"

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
// Without the chart the page is 846 px: 24 px of margins, five 76 px cards, 162, 220 and six 10 px
// gaps. The chart adds its 330 px and one more gap, giving 1186, which matches resized() exactly.
constexpr int pageHeight = 846 + chartCardHeight + 10;

// A typed path as the engine will see it: relative paths are taken from the
// current folder.
juce::File resolve (const juce::String& text)
{
    return juce::File::isAbsolutePath (text) ? juce::File (text)
                                             : juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

bool namesExistingFile (const juce::String& text)
{
    // Empty text is rejected before it is resolved, since an empty name would refer to the current
    // folder itself.
    return text.isNotEmpty() && resolve (text).existsAsFile();
}
} // namespace

BlendTab::BlendTab()
{
    setComponentID ("blendTab");

    addAndMakeVisible (page);
    // Passing false means the viewport does not delete content, which is a member.
    page.setViewedComponent (&content, false);
    // Vertical scroll bar only; resized() sizes content so it never needs a horizontal one.
    page.setScrollBarsShown (true, false);
    for (auto* card : { &primaryCard, &secondaryCard, &noiseCard, &sweepCard, &paramCard, &outputCard, &statusCard, &chartCard })
        content.addAndMakeVisible (card);

    primaryCard.addAndMakeVisible (primaryPath);
    primaryCard.addAndMakeVisible (primaryBrowse);
    secondaryCard.addAndMakeVisible (secondaryPath);
    secondaryCard.addAndMakeVisible (secondaryBrowse);
    noiseCard.addAndMakeVisible (noiseField);
    noiseCard.addAndMakeVisible (noiseBrowse);
    noiseCard.addAndMakeVisible (noiseDefault);
    sweepCard.addAndMakeVisible (sweepPath);
    sweepCard.addAndMakeVisible (sweepBrowse);
    for (auto* c : std::initializer_list<juce::Component*> { &fadeInLabel, &fadeOutLabel, &levelLabel, &fadeIn, &fadeOut,
                                                            &level, &bitDepthLabel, &bitDepth })
        paramCard.addAndMakeVisible (c);
    for (auto* c : std::initializer_list<juce::Component*> { &sameDir, &outDir, &outBrowse, &nameLabel, &outName,
                                                            &runButton, &runStatus, &runError, &cancelButton })
        outputCard.addAndMakeVisible (c);
    statusCard.addAndMakeVisible (logView);
    statusCard.addAndMakeVisible (openOutput);
    chartCard.addAndMakeVisible (responseView);
    responseView.setDistinctColours (true);
    logView.setViewedComponent (&log, false);
    logView.setScrollBarsShown (true, false);

    primaryPath.setComponentID ("primaryPath");
    primaryBrowse.setComponentID ("primaryBrowse");
    secondaryPath.setComponentID ("secondaryPath");
    secondaryBrowse.setComponentID ("secondaryBrowse");
    noiseField.setComponentID ("noisePath");
    noiseBrowse.setComponentID ("noiseBrowse");
    noiseDefault.setComponentID ("noiseDefault");
    sweepPath.setComponentID ("sweepPath");
    sweepBrowse.setComponentID ("sweepBrowse");
    fadeIn.setComponentID ("fadeIn");
    fadeOut.setComponentID ("fadeOut");
    level.setComponentID ("level");
    bitDepth.setComponentID ("bitDepth");
    sameDir.setComponentID ("sameDir");
    outDir.setComponentID ("outDir");
    outBrowse.setComponentID ("outBrowse");
    outName.setComponentID ("outName");
    runButton.setComponentID ("run");
    runStatus.setComponentID ("runStatus");
    runError.setComponentID ("runError");
    cancelButton.setComponentID ("cancel");
    openOutput.setComponentID ("openOutput");
    // Cancel is enabled only while a run is active. Open Output is enabled only after
    // showResults() has received files and set outputFolder.
    cancelButton.setEnabled (false);
    openOutput.setEnabled (false);
    styleLabel (runError, Palette::bad);
    log.setComponentID ("log");
    logView.setComponentID ("logView");

    // The field may show a label instead of the path, so the real probe path lives in noisePath
    // and the user cannot edit the field.
    noiseField.setReadOnly (true);
    // Item ID 2 means 24-bit everywhere: in prefs, in the parameters and in savePrefs.
    bitDepth.addItem ("32-bit float", 1);
    bitDepth.addItem ("24-bit", 2);

    for (auto* e : { &primaryPath, &secondaryPath, &noiseField, &sweepPath, &fadeIn, &fadeOut, &level, &outDir, &outName })
        styleEditor (*e);
    for (auto* l : { &fadeInLabel, &fadeOutLabel, &levelLabel, &bitDepthLabel, &nameLabel })
        styleLabel (*l, labelColour);
    styleLabel (runStatus, hintColour);
    runButton.setColour (juce::TextButton::buttonColourId, runColour);
    runButton.setColour (juce::TextButton::textColourOffId, pageColour);

    primaryBrowse.onClick = [this] { pickFile (primaryPath, "Select Primary IR", "irs"); };
    secondaryBrowse.onClick = [this] { pickFile (secondaryPath, "Select Secondary IR", "irs"); };
    // Typed or pasted IR paths propose the name as chosen ones do.
    primaryPath.onTextChange = [this] { proposeName(); };
    secondaryPath.onTextChange = [this] { proposeName(); };
    // Cancel only raises the shared flag. The worker notices it at the engine's next progress
    // line, so disabling the button prevents repeated presses meanwhile.
    cancelButton.onClick = [this] {
        if (cancelRequested != nullptr)
            cancelRequested->store (true);
        cancelButton.setEnabled (false);
    };
    openOutput.onClick = [this] {
        // Before any result, outputFolder is a default File, which is not a directory, so nothing
        // opens.
        if (outputFolder.isDirectory())
            outputFolder.startAsProcess();
    };
    noiseBrowse.onClick = [this] { pickNoise(); };
    noiseDefault.onClick = [this] { setNoisePath (ResourcePaths::bundled (ResourcePaths::whiteNoiseProbe)); };
    sweepBrowse.onClick = [this] { pickFile (sweepPath, "Select Sweep File", "sweep"); };
    sameDir.onClick = [this] { updateOutDirEnablement(); };
    outBrowse.onClick = [this] { pickOutDir(); };
    // proposeName() sets text without notification, so only the user's own edits clear the
    // suggested state and protect the typed name.
    outName.onTextChange = [this] { nameIsSuggested = false; };
    runButton.onClick = [this] { run(); };

    // confirmOverwrite is a replaceable std::function. The default shows an async warning box, and
    // only a result of 1, which the first (OK) button gives, confirms.
    confirmOverwrite = [this] (const juce::String& name, std::function<void (bool)> done) {
        const auto options = juce::MessageBoxOptions()
                                 .withIconType (juce::MessageBoxIconType::WarningIcon)
                                 .withTitle ("File Already Exists")
                                 .withMessage ("\"" + name + "\" already exists and will be overwritten. Continue?")
                                 .withButton ("OK")
                                 .withButton ("Cancel")
                                 .withAssociatedComponent (this);
        juce::AlertWindow::showAsync (options, [done = std::move (done)] (int result) { done (result == 1); });
    };

    // Restored without change notifications, so loading prefs does not trigger name proposals.
    sweepPath.setText (prefs.getString ("b_sweep_path", {}), false);

    const auto bundledProbe = ResourcePaths::bundled (ResourcePaths::whiteNoiseProbe);
    auto probe = prefs.getString ("b_noise_path", {});
    // A stored probe that is missing, or an empty one, falls back to the bundled probe.
    if (! namesExistingFile (probe))
        probe = bundledProbe;
    // A stored path to another installation's probe follows this one.
    if (probe.fromLastOccurrenceOf ("/", false, false) == ResourcePaths::whiteNoiseProbe)
        probe = bundledProbe;
    // setNoisePath is used so that the field shows the built-in label when the bundled probe is
    // chosen.
    setNoisePath (probe);

    outDir.setText (prefs.getString ("b_out_dir", {}), false);
    sameDir.setToggleState (prefs.getBool ("b_use_same_dir", true), juce::dontSendNotification);
    fadeIn.setText (prefs.getString ("b_fade_in", "8"), false);
    fadeOut.setText (prefs.getString ("b_fade_out_ms", "4"), false);
    level.setText (prefs.getString ("b_norm_level_db", "-1.0"), false);
    // Any stored text starting with "24" selects item 2; anything else, such as "32-bit", selects
    // 32-bit float.
    bitDepth.setSelectedId (prefs.getString ("b_bit_depth", "24-bit").startsWith ("24") ? 2 : 1,
                            juce::dontSendNotification);
    // The toggle was set without notification, so its onClick did not run. This call brings the
    // folder controls in line with the restored state.
    updateOutDirEnablement();

    append (juce::String::fromUTF8 ("Ready — select Primary IR, Secondary IR, a white noise probe, and a sweep, then Blend IRs."),
            StatusLog::Accent);
}

BlendTab::~BlendTab()
{
    // Settings typed since the last run are kept even when no run follows.
    savePrefs();
}

void BlendTab::paint (juce::Graphics& g)
{
    g.fillAll (pageColour);
}

void BlendTab::resized()
{
    page.setBounds (getLocalBounds());
    // The content keeps its x and y because the viewport moves it to scroll. Its width leaves room
    // for the scroll bar plus 2 px, so no horizontal scrolling arises.
    content.setBounds (content.getX(), content.getY(), getWidth() - page.getScrollBarThickness() - 2, pageHeight);

    auto free = juce::Rectangle<int> (12, 12, juce::jmax (0, content.getWidth() - 24), juce::jmax (0, pageHeight - 24));
    // Each card takes its height from the top, followed by a 10 px gap. After the last card the
    // gap is taken from an empty rectangle.
    auto place = [&free] (Card& card, int height) {
        card.setBounds (free.removeFromTop (height));
        free.removeFromTop (10);
    };
    place (primaryCard, 76);
    place (secondaryCard, 76);
    place (noiseCard, 76);
    place (sweepCard, 76);
    place (paramCard, 76);
    place (outputCard, outputCardHeight);
    place (statusCard, 220);
    place (chartCard, chartCardHeight);

    auto work = [] (Card& card) {
        // The 38 px top inset keeps controls below the card title. A 76 px card leaves a 30 px
        // work area, so the 32 px rows below are clipped to 30.
        return juce::Rectangle<int> (14, 38, juce::jmax (0, card.getWidth() - 28), juce::jmax (0, card.getHeight() - 46));
    };
    auto pathRow = [&work] (Card& card, juce::TextEditor& field, juce::Button& browse) {
        auto row = work (card).removeFromTop (32);
        browse.setBounds (row.removeFromRight (90));
        row.removeFromRight (6);
        field.setBounds (row);
    };
    pathRow (primaryCard, primaryPath, primaryBrowse);
    pathRow (secondaryCard, secondaryPath, secondaryBrowse);
    pathRow (sweepCard, sweepPath, sweepBrowse);
    {
        // From the right: Default 70 px, a gap, Browse 90 px, a gap, and the field takes the rest.
        auto row = work (noiseCard).removeFromTop (32);
        noiseDefault.setBounds (row.removeFromRight (70));
        row.removeFromRight (6);
        noiseBrowse.setBounds (row.removeFromRight (90));
        row.removeFromRight (6);
        noiseField.setBounds (row);
    }
    {
        auto row = work (paramCard).removeFromTop (32);
        fadeInLabel.setBounds (row.removeFromLeft (60));
        fadeIn.setBounds (row.removeFromLeft (60));
        row.removeFromLeft (14);
        fadeOutLabel.setBounds (row.removeFromLeft (65));
        fadeOut.setBounds (row.removeFromLeft (60));
        row.removeFromLeft (14);
        levelLabel.setBounds (row.removeFromLeft (45));
        level.setBounds (row.removeFromLeft (70));
        row.removeFromLeft (14);
        bitDepthLabel.setBounds (row.removeFromLeft (70));
        bitDepth.setBounds (row.removeFromLeft (120));
    }
    {
        // The 116 px work area splits as row 32, gap 6, row 32, gap 10, and run row 36.
        auto a = work (outputCard);
        auto row = a.removeFromTop (32);
        sameDir.setBounds (row.removeFromLeft (160));
        outBrowse.setBounds (row.removeFromRight (90));
        row.removeFromRight (6);
        outDir.setBounds (row);
        a.removeFromTop (6);
        row = a.removeFromTop (32);
        nameLabel.setBounds (row.removeFromLeft (90));
        outName.setBounds (row);
        a.removeFromTop (10);
        row = a.removeFromTop (36);
        runButton.setBounds (row.removeFromLeft (150));
        row.removeFromLeft (8);
        // The cancel button is inset 4 px top and bottom, so it is 28 px tall within the 36 px
        // row.
        cancelButton.setBounds (row.removeFromLeft (72).reduced (0, 4));
        row.removeFromLeft (14);
        runStatus.setBounds (row.removeFromLeft (100));
        runError.setBounds (row);
    }
    logView.setBounds (work (statusCard));
    // Sits in the card's title strip at the top right, above the 38 px work-area inset.
    openOutput.setBounds (statusCard.getWidth() - 14 - 150, 8, 150, 24);
    responseView.setBounds (work (chartCard));
    // Runs after logView has its new bounds, so the log is fitted to the current viewport width.
    fitLogToViewport (logView, log);
}

void BlendTab::append (const juce::String& text, StatusLog::Tag tag)
{
    appendToLog (logView, log, text, tag);
}

void BlendTab::setNoisePath (const juce::String& path)
{
    noisePath = path;
    // Only the exact bundled path shows the built-in label; an empty path shows an empty field.
    const bool isDefault = path.isNotEmpty() && path == ResourcePaths::bundled (ResourcePaths::whiteNoiseProbe);
    noiseField.setText (isDefault ? juce::String ("Default White Noise Probe (built in)") : path, false);
}

void BlendTab::chooseFileFor (juce::TextEditor& field, const juce::File& file)
{
    const auto path = file.getFullPathName();
    // An empty path means the chooser was cancelled. A missing file or a directory also leaves the
    // field as it was.
    if (path.isEmpty() || ! file.existsAsFile())
        return;
    field.setText (path, false);
    proposeName();
}

void BlendTab::proposeName()
{
    // A name is proposed only when both IR paths are present, and only over an empty name or one
    // that is still a suggestion.
    if (primaryPath.getText().isNotEmpty() && secondaryPath.getText().isNotEmpty()
        && (outName.getText().isEmpty() || nameIsSuggested))
    {
        outName.setText (worker::fromUtf8 (dsp::suggestBlendName (primaryPath.getText().toStdString(),
                                                                  secondaryPath.getText().toStdString())),
                         false);
        nameIsSuggested = true;
    }
}

bool BlendTab::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& f : files)
        if (f.endsWithIgnoreCase (".wav"))
            return true;
    return false;
}

void BlendTab::filesDropped (const juce::StringArray& files, int x, int y)
{
    // Converts each card's bounds into this tab's coordinates, so the test holds wherever the
    // viewport has scrolled.
    const auto over = [this, x, y] (Card& card) { return getLocalArea (&card, card.getLocalBounds()).contains (x, y); };
    const juce::File file (files[0]);
    if (over (noiseCard))
    {
        // The probe path goes straight to setNoisePath, without a name proposal.
        if (file.existsAsFile())
            setNoisePath (file.getFullPathName());
        return;
    }
    // A drop outside these four cards is ignored.
    for (auto [card, field] : { std::pair<Card*, juce::TextEditor*> { &primaryCard, &primaryPath },
                                { &secondaryCard, &secondaryPath }, { &sweepCard, &sweepPath } })
        if (over (*card))
            return chooseFileFor (*field, file);
}

void BlendTab::pickFile (juce::TextEditor& field, const juce::String& title, const juce::String& kind)
{
    // The chooser is kept as a member because an async JUCE FileChooser must stay alive until its
    // callback runs. Opening a new one replaces it.
    chooser = std::make_unique<juce::FileChooser> (title, prefs.lastFolder (kind), "*.wav");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this, &field, kind] (const juce::FileChooser& fc) {
                              // The folder is remembered only for a real file. chooseFileFor also
                              // handles cancellation, which gives an empty result.
                              if (fc.getResult().existsAsFile())
                                  prefs.rememberFolder (kind, fc.getResult());
                              chooseFileFor (field, fc.getResult());
                          });
}

void BlendTab::pickNoise()
{
    chooser = std::make_unique<juce::FileChooser> ("Select White Noise Probe File", prefs.lastFolder ("probe"), "*.wav");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fc) {
                              const auto f = fc.getResult();
                              if (f.getFullPathName().isNotEmpty() && f.existsAsFile())
                              {
                                  prefs.rememberFolder ("probe", f);
                                  setNoisePath (f.getFullPathName());
                              }
                          });
}

void BlendTab::pickOutDir()
{
    chooser = std::make_unique<juce::FileChooser> ("Select Output Directory", prefs.lastFolder ("output"), juce::String());
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [this] (const juce::FileChooser& fc) {
                              const auto path = fc.getResult().getFullPathName();
                              // Cancelling gives an empty path and leaves both the field and the
                              // remembered folder unchanged.
                              if (path.isNotEmpty())
                              {
                                  prefs.rememberFolder ("output", fc.getResult());
                                  outDir.setText (path, false);
                              }
                          });
}

void BlendTab::updateOutDirEnablement()
{
    // The custom folder controls are usable only when "same as primary" is off.
    const bool custom = ! sameDir.getToggleState();
    outDir.setEnabled (custom);
    outBrowse.setEnabled (custom);
}

void BlendTab::savePrefs()
{
    prefs.set ("b_sweep_path", sweepPath.getText());
    // noisePath is saved, not the field text, because the field may hold the built-in label.
    prefs.set ("b_noise_path", noisePath);
    prefs.set ("b_out_dir", outDir.getText());
    prefs.set ("b_use_same_dir", sameDir.getToggleState());
    prefs.set ("b_fade_in", fadeIn.getText());
    prefs.set ("b_fade_out_ms", fadeOut.getText());
    prefs.set ("b_norm_level_db", level.getText());
    // These strings are the ones the constructor's startsWith("24") reads back.
    prefs.set ("b_bit_depth", bitDepth.getSelectedId() == 2 ? "24-bit" : "32-bit");
    prefs.save();
}

juce::String BlendTab::outputName() const
{
    // Examples: an empty name gives "Blend.wav", "mix" gives "mix.wav", and "mix.WAV" is kept as
    // it is.
    auto name = outName.getText();
    if (name.isEmpty())
        name = "Blend.wav";
    if (! name.endsWithIgnoreCase (".wav"))
        name << ".wav";
    return name;
}

juce::File BlendTab::targetFile() const
{
    // The engine writes next to the primary IR whenever it is given no
    // folder, so an empty folder field counts as "same as primary IR".
    const auto folderText = outDir.getText();
    // With the toggle on, an output named "Blend.wav" goes to the primary IR's folder; with it off
    // and a folder typed, it goes to that folder.
    const auto folder = sameDir.getToggleState() || folderText.isEmpty() ? resolve (primaryPath.getText()).getParentDirectory()
                                                                         : resolve (folderText);
    return folder.getChildFile (outputName());
}

void BlendTab::run()
{
    // The guard also stops a second run while an overwrite dialog or a worker is still pending.
    if (running)
        return;
    // fail returns void, so `return fail (...)` reports the problem and stops the run.
    const auto fail = [this] (const char* message) { append (message, StatusLog::Bad); };
    // Inputs are checked in order, and only the first missing one is reported.
    if (! namesExistingFile (primaryPath.getText()))
        return fail ("ERROR: No valid Primary IR selected.");
    if (! namesExistingFile (secondaryPath.getText()))
        return fail ("ERROR: No valid Secondary IR selected.");
    if (! namesExistingFile (noisePath))
        return fail ("ERROR: No valid white noise probe selected.");
    if (! namesExistingFile (sweepPath.getText()))
        return fail ("ERROR: No valid sweep file selected.");

    if (! targetFile().existsAsFile())
        return startBlend();

    // The dialog answers later, so a SafePointer drops the answer if the tab has been destroyed by
    // then.
    confirmOverwrite (outputName(), [safe = juce::Component::SafePointer<BlendTab> (this)] (bool ok) {
        auto* tab = safe.getComponent();
        if (tab == nullptr)
            return;
        if (ok)
            tab->startBlend();
        else
            tab->append ("Cancelled -- output file already exists.", StatusLog::Dim);
    });
}

void BlendTab::startBlend()
{
    // Checked again here because two confirmations opened before either run began could both
    // answer OK.
    if (running)
        return;
    savePrefs();
    running = true;
    runButton.setEnabled (false);
    runStatus.setText ("Processing...", juce::dontSendNotification);
    showRunError ({});
    // Each run gets a new flag, and the worker keeps its own copy, so a later cancel never reaches
    // an earlier run.
    cancelRequested = std::make_shared<std::atomic<bool>> (false);
    cancelButton.setEnabled (true);
    // Scrolls to the log so that the run's progress is visible.
    revealResults();
    append (juce::String::fromUTF8 ("─── Blending IRs ───"), StatusLog::Body);

    dsp::BlendParams p;
    p.primaryPath = primaryPath.getText().toStdString();
    p.secondaryPath = secondaryPath.getText().toStdString();
    p.sweepPath = sweepPath.getText().toStdString();
    p.noisePath = noisePath.toStdString();
    // With "same as primary" on, outputDir stays unset and the engine writes next to the primary
    // IR, as targetFile() assumes.
    if (! sameDir.getToggleState())
        p.outputDir = outDir.getText().toStdString();
    p.outputName = outputName().toStdString();
    // Text without leading digits gives 0 samples.
    p.fadeInSamples = fadeIn.getText().getIntValue();
    p.fadeOutMs = cli::readDouble (fadeOut.getText());
    p.levelDb = cli::readDouble (level.getText());
    p.bitDepth = bitDepth.getSelectedId() == 2 ? "24-bit" : "32-bit";

    juce::WeakReference<juce::Component> self (this);
    // The parameters are moved into the thread; the tab is reached only through the weak reference
    // and the shared cancel flag.
    if (! worker::startDetached ([p = std::move (p), self, cancel = cancelRequested]() mutable {
            work (std::move (p), self, cancel);
        }))
    {
        append (juce::String::fromUTF8 ("  ✗ FAILED: could not start a worker thread"), StatusLog::Bad);
        // If no thread could start, the controls are reset at once, since no worker will post
        // finish().
        finish();
    }
}

void BlendTab::finish()
{
    // runError is left as it is, so the last failure stays visible until the next run clears it.
    runStatus.setText ({}, juce::dontSendNotification);
    runButton.setEnabled (true);
    cancelButton.setEnabled (false);
    running = false;
}

// Runs on the worker thread and never touches the tab directly; every UI change is posted with
// worker::post.
void BlendTab::work (dsp::BlendParams params, juce::WeakReference<juce::Component> tab,
                    std::shared_ptr<std::atomic<bool>> cancel)
{
    try
    {
        bool committed = false;
        const auto r = dsp::blend (params, [&tab, &cancel, &committed] (const std::string& line) {
            worker::stopIfAsked();
            // The blend is written before its "Saved" line; from there on a cancel
            // is too late and the run is reported as it is.
            committed = committed || juce::String (line).startsWith ("Saved");
            // The cancel flag is read only between engine lines, so a cancel takes effect at the
            // next progress line.
            if (! committed && cancel != nullptr && cancel->load())
                throw worker::Stopped();
            // Engine progress is drawn dim, except the lines that raise a doubt.
            const auto tag = cli::isWarningLine (line) ? StatusLog::Bad : StatusLog::Dim;
            // Each line is converted and posted on its own, so the log fills as the engine
            // reports.
            worker::post<BlendTab> (tab, [text = worker::fromUtf8 (line), tag] (BlendTab& t) {
                t.append ("  " + text, tag);
            });
        });
        const auto saved = juce::String::fromUTF8 ("\n✓ Saved: ") + worker::fromUtf8 (worker::fileNameOf (r.outputPath));
        // The gain has 4 decimals (0.5 shows as "0.5000"); the dB figures have 1.
        const auto figures = "  Blend gain: " + juce::String (r.gain, 4) + "  |  Null depth: " + juce::String (r.nullDb, 1)
                           + "dB  |  Reconv error: " + juce::String (r.reconvErrorDb, 1) + "dB  |  "
                           + juce::String (r.irLength) + "smp";
        // A blend written with warnings is not shown as a clean success.
        const auto tag = r.warnings.empty() ? StatusLog::Good : StatusLog::Bad;
        // The blend comes last because showResults takes the output folder from the last file.
        const std::vector<std::pair<juce::String, juce::String>> files {
            { worker::fromUtf8 (params.primaryPath), "Primary" },
            { worker::fromUtf8 (params.secondaryPath), "Secondary" },
            { worker::fromUtf8 (r.outputPath), "Blend" },
        };
        // One post carries all the final lines and the chart, so they appear together.
        worker::post<BlendTab> (tab, [saved, figures, tag, files, qc = worker::fromUtf8 (dsp::qcLine (r.qc))] (BlendTab& t) {
            // The figures close the run; the QC line goes with the engine's lines above them.
            t.append ("  " + qc, StatusLog::Dim);
            t.append (saved, tag);
            t.append (figures, tag);
            // An empty reference path is passed for blends.
            t.showResults (files, {});
        });
    }
    catch (const worker::Stopped&)
    {
        // Quitting shows nothing more; a cancel says what became of the run.
        if (cancel != nullptr && cancel->load())
            worker::post<BlendTab> (tab, [] (BlendTab& t) { t.append ("Cancelled -- nothing written.", StatusLog::Dim); });
    }
    catch (const std::exception& e)
    {
        // The message goes both to the log and to the run-row error label.
        worker::post<BlendTab> (tab, [msg = worker::fromUtf8 (e.what())] (BlendTab& t) {
            t.append (juce::String::fromUTF8 ("  ✗ FAILED: ") + msg, StatusLog::Bad);
            t.showRunError (juce::String::fromUTF8 ("✗ ") + msg);
        });
    }
    catch (...)
    {
        worker::post<BlendTab> (tab, [] (BlendTab& t) {
            t.append (juce::String::fromUTF8 ("  ✗ FAILED: unknown error"), StatusLog::Bad);
        });
    }
    // Posted on every path and after the result posts, so the controls come back only once
    // everything else is shown.
    worker::post<BlendTab> (tab, [] (BlendTab& t) { t.finish(); });
}

void BlendTab::showResults (const std::vector<std::pair<juce::String, juce::String>>& files, const juce::String& referencePath)
{
    if (! files.empty())
    {
        // The folder comes from the last file, which is the written blend.
        outputFolder = juce::File (files.back().first).getParentDirectory();
        openOutput.setEnabled (true);
    }
    responseView.showFiles (files, referencePath);
    revealResults();
}

void BlendTab::revealResults()
{
    // Scrolls so the status card sits 10 px below the top; jmax keeps the position from going
    // negative.
    page.setViewPosition (0, juce::jmax (0, statusCard.getY() - 10));
}

void BlendTab::showRunError (const juce::String& text)
{
    runError.setText (text, juce::dontSendNotification);
    // The tooltip carries the same text, so a message longer than the label can still be read.
    runError.setTooltip (text);
}
