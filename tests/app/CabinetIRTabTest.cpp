// The Cabinet IR page driven through its controls, headless, with inputs
// made by the test and its own preferences file.

#include "tabs/CabinetIRTab.h"
#include "tests/app/ToolTabSupport.h"

using namespace tooltabs;

namespace
{
// reference is declared before tab, so it is built before and destroyed after the tab that
// receives it; tests set its path directly.
struct CabinetPage
{
    SharedReference reference;
    std::unique_ptr<CabinetIRTab> tab = std::make_unique<CabinetIRTab> (reference);

    CabinetPage() { tab->setSize (940, 784); }

    juce::TextEditor& editor (const char* id) { return find<juce::TextEditor> (*tab, id); }
    juce::Button& button (const char* id) { return find<juce::Button> (*tab, id); }
    juce::Label& label (const char* id) { return find<juce::Label> (*tab, id); }
    size_t logSize() const { return tab->getLog().getLines().size(); }
    // True once the page stops reporting a run and the worker count reaches zero.
    bool waitForRun() { return pumpUntil ([this] { return ! tab->isRunning(); }) && waitForWorkers(); }
};

// Writes the capture's sweep and one recorded response as WAV inputs under the scratch folder.
struct Inputs
{
    ScratchPrefs scratch;
    Capture capture;
    juce::File sweep = scratch.file ("in/Sweep.wav");
    juce::File good = scratch.file ("in/Cab1.wav");

    Inputs()
    {
        writeWav (sweep, capture.sweep);
        writeWav (good, capture.response);
    }
};
} // namespace

// The sweep is checked before the responses: with neither given, the error is about the sweep.
TEST (CabinetIRTab, ValidationLogsOneErrorAndStartsNothing)
{
    ScratchPrefs scratch;
    const auto sweep = scratch.file ("Sweep.wav");
    writeWav (sweep, testsignals::makeEss (rate, 1.0));

    struct Case
    {
        const char* name;
        bool withSweep;
        const char* message;
    };
    for (const auto& c : { Case { "no sweep", false, "ERROR: No sweep file selected." },
                            Case { "no responses", true, "ERROR: No response files selected." } })
    {
        scratch.prefsFile.deleteFile(); // written when the previous case's page was destroyed
        CabinetPage page;
        // An empty field stands for no sweep.
        page.editor ("sweepPath").setText (c.withSweep ? sweep.getFullPathName() : juce::String(), false);
        const auto before = page.logSize();
        press (page.button ("run"));

        const auto added = linesFrom (page.tab->getLog(), before);
        ASSERT_EQ (added.size(), 1u) << c.name;
        EXPECT_EQ (added[0].text, c.message) << c.name;
        EXPECT_EQ (added[0].tag, StatusLog::Bad) << c.name;
        // Rejected runs store no settings.
        EXPECT_FALSE (scratch.prefsFile.exists()) << c.name;
        EXPECT_FALSE (page.tab->isRunning()) << c.name;
        EXPECT_EQ (worker::running(), 0) << c.name;
        // Run stays enabled after a rejected start.
        EXPECT_TRUE (page.button ("run").isEnabled()) << c.name;
    }
}

TEST (CabinetIRTab, BatchWithOneUnreadableResponseReportsBothAndWritesBackTheLength)
{
    Inputs in;
    const auto broken = in.scratch.file ("in/Broken.wav");
    // Text in a .wav file passes the extension check but fails to load, giving the failed half of
    // the batch.
    broken.replaceWithText ("this is not a WAV file");
    const auto referenceIr = in.scratch.file ("ref/Reference.wav");
    // The reference IR; its peak sample, found below, is the one every output must be aligned to.
    const auto refSamples = testsignals::withSilence (in.capture.ir, 100, 0);
    writeWav (referenceIr, refSamples);
    // The comparator orders by magnitude, so a negative peak counts as the peak too.
    const auto refPeak = std::distance (refSamples.begin(), std::max_element (refSamples.begin(), refSamples.end(), [] (double x, double y) {
                                            return std::abs (x) < std::abs (y);
                                        }));

    CabinetPage page;
    page.reference.path = referenceIr.getFullPathName();
    // Loading the sweep labels its detected type and rate.
    page.tab->applySweepFile (in.sweep);
    EXPECT_EQ (page.label ("sweepInfo").getText(), u8 ("  → ESS sweep @ 48000Hz"));
    // At (0, 0), outside the Sweep File card, both files join the response list.
    page.tab->filesDropped ({ in.good.getFullPathName(), broken.getFullPathName() }, 0, 0);
    EXPECT_EQ (page.label ("fileCount").getText(), "2 files");
    // Automatic length is on by default.
    ASSERT_TRUE (find<juce::ToggleButton> (*page.tab, "autoLength").getToggleState());

    const auto before = page.logSize();
    press (page.button ("run"));
    EXPECT_FALSE (page.button ("run").isEnabled());
    // While the worker runs, Run is disabled and the status label says Processing.
    EXPECT_EQ (page.label ("runStatus").getText(), "Processing...");
    // Settings are stored when the run starts.
    EXPECT_EQ (storedPrefs (in.scratch)["sweep_path"].toString(), in.sweep.getFullPathName());
    ASSERT_TRUE (page.waitForRun());

    const auto lines = linesFrom (page.tab->getLog(), before);
    ASSERT_GE (lines.size(), 8u);
    EXPECT_EQ (lines[0].text, u8 ("─── Processing ───"));
    EXPECT_EQ (lines[0].tag, StatusLog::Body);
    // The reference peak is announced once for the whole batch, with its sample index and file
    // name.
    EXPECT_EQ (lines[1].text, "Aligning every IR in this batch to reference peak: sample " + juce::String ((int) refPeak) + " (Reference.wav)");
    EXPECT_EQ (lines[1].tag, StatusLog::Accent);
    EXPECT_TRUE (hasLine (lines, u8 ("\n→ Cab1.wav"), StatusLog::Body));
    EXPECT_TRUE (hasLine (lines, u8 ("\n→ Broken.wav"), StatusLog::Body));
    EXPECT_TRUE (hasLine (lines, "  Loading sweep...", StatusLog::Dim));
    EXPECT_TRUE (hasLine (lines, "  Sweep type: ESS", StatusLog::Dim));
    // The summary is the last line and counts the broken file as failed.
    EXPECT_EQ (lines.back().text, u8 ("\n─── 1 succeeded, 1 failed ───"));
    EXPECT_EQ (lines.back().tag, StatusLog::Body);

    int good = 0, failed = 0;
    juce::String success;
    // Dim lines are indented progress, Good lines are successes, and every Bad line here must be a
    // failure report.
    for (const auto& l : lines)
    {
        if (l.tag == StatusLog::Dim)
        {
            EXPECT_TRUE (l.text.startsWith ("  ")) << l.text;
        }
        if (l.tag == StatusLog::Good)
        {
            ++good;
            success = l.text;
        }
        if (l.tag == StatusLog::Bad)
        {
            ++failed;
            EXPECT_TRUE (l.text.startsWith (u8 ("  ✗ FAILED: "))) << l.text;
        }
    }
    // One success and one failure, matching the summary.
    EXPECT_EQ (good, 1);
    EXPECT_EQ (failed, 1);

    // Default naming: the input's stem plus ' - IR.wav', written beside the input.
    const auto written = in.scratch.file ("in/Cab1 - IR.wav");
    ASSERT_TRUE (written.existsAsFile());
    const auto ir = dsp::loadWav (written.getFullPathName().toStdString());
    // Its sample count, which the result line and the length field must both show.
    const auto n = (int) ir.samples.size();
    // "  ✓ Cab1 - IR.wav  <n>smp/<ms>ms [ess] MSE=<x.x>dB align=<v>dB"
    const auto expectedStart = u8 ("  ✓ Cab1 - IR.wav  ") + juce::String (n) + "smp/";
    EXPECT_TRUE (success.startsWith (expectedStart)) << success;
    EXPECT_TRUE (success.contains ("ms [ess] MSE=")) << success;
    EXPECT_TRUE (success.contains (" align=")) << success;
    EXPECT_TRUE (success.endsWith ("dB")) << success;

    // "Auto" wrote the detected length back; the next run still asks for automatic length.
    EXPECT_EQ (page.editor ("irLength").getText(), juce::String (n));
    // The length field stays disabled because automatic length is still on.
    EXPECT_FALSE (page.editor ("irLength").isEnabled());
    EXPECT_TRUE (page.button ("run").isEnabled());
    // The status label is cleared when the run ends.
    EXPECT_EQ (page.label ("runStatus").getText(), "");

    // The file written is read back and plotted beside the reference; its QC line follows its result.
    const auto& traces = page.tab->getResponseView().getTraces();
    // Exactly one written IR plus the reference; the broken file adds no trace.
    ASSERT_EQ (traces.size(), 2u);
    EXPECT_EQ (traces[0].name, "Cab1 - IR.wav");
    EXPECT_EQ (traces[0].samples.size(), (size_t) n);
    EXPECT_TRUE (traces[1].isReference);
    EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [] (const StatusLog::Line& l) {
        // The QC line is Dim and indented four spaces, deeper than ordinary steps.
        return l.tag == StatusLog::Dim && l.text.startsWith ("    QC: peak ");
    }));
}

TEST (CabinetIRTab, WarningsStandOutAndFilesWithThemAreCountedApart)
{
    Inputs in;
    // A take stopped 5 ms before the sweep's end (it starts 960 samples late): written,
    // with a warning.
    const auto direct = in.scratch.file ("in/Short.wav");
    auto cut = in.capture.response;
    // Worked length: 960 samples of lead, plus the sweep length minus 4800, minus 0.005 × rate
    // (240 samples at 48 kHz).
    cut.resize (960 + in.capture.sweep.size() - 4800 - (size_t) (0.005 * rate));
    writeWav (direct, cut);

    CabinetPage page;
    // This is the sweep the capture was made with, so only the cut take raises a warning.
    page.tab->applySweepFile (in.sweep);
    page.tab->filesDropped ({ in.good.getFullPathName(), direct.getFullPathName() }, 0, 0);
    const auto before = page.logSize();
    press (page.button ("run"));
    ASSERT_TRUE (page.waitForRun());
    const auto lines = linesFrom (page.tab->getLog(), before);
    // The engine's warning about the take ending early reaches the log.
    EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [] (const StatusLog::Line& l) {
        return l.text.contains ("before the sweep does");
    }));

    int results = 0, resultsWithWarnings = 0;
    for (const auto& l : lines)
    {
        // Lines are told apart by prefix: two-space WARNING lines and check-marked result lines.
        const bool warning = l.text.startsWith ("  WARNING:");
        const bool result = l.text.startsWith (u8 ("  ✓ "));
        // Warning lines stand out; results are Good or, with warnings, Bad;
        // nothing else is Bad in a run without failures.
        if (warning)
        {
            EXPECT_EQ (l.tag, StatusLog::Bad) << l.text;
        }
        else if (result)
        {
            EXPECT_TRUE (l.tag == StatusLog::Good || l.tag == StatusLog::Bad) << l.text;
        }
        else
        {
            EXPECT_NE (l.tag, StatusLog::Bad) << l.text;
        }
        results += result ? 1 : 0;
        // A result logged Bad marks a file that succeeded with warnings.
        resultsWithWarnings += result && l.tag == StatusLog::Bad ? 1 : 0;
    }
    ASSERT_EQ (results, 2);
    // The clean capture is never counted with warnings; the short one always is.
    ASSERT_EQ (resultsWithWarnings, 1);
    const char* summaries[] = { "\n─── 2 succeeded, 0 failed ───", "\n─── 2 succeeded (1 with warnings), 0 failed ───" };
    // The count picks the summary: with one warned file it must add '(1 with warnings)'.
    EXPECT_EQ (lines.back().text, u8 (summaries[resultsWithWarnings]));
    EXPECT_EQ (lines.back().tag, StatusLog::Body);
}

TEST (CabinetIRTab, NamePreviewIsCutAt52BytesWithoutSplittingACharacter)
{
    ScratchPrefs scratch;
    CabinetPage page;
    auto& pattern = page.editor ("pattern");
    auto& preview = page.label ("namePreview");

    // Sixty ASCII characters, enough to pass the 52-byte limit.
    const juce::String sixty = juce::String::repeatedString ("abcdefghij", 6);
    pattern.setText ("{name}" + sixty, true);
    pumpMessages (20); // editors report changes asynchronously
    // The preview names a sample input 'MyRecording': 11 + 60 = 71 bytes, cut to the first 52 and
    // marked with '...'.
    EXPECT_EQ (preview.getText(), u8 ("→ ") + ("MyRecording" + sixty).substring (0, 52) + "...");

    pattern.setText ("", true);
    pumpMessages (20);
    // An empty pattern falls back to '{name} - IR.wav'.
    EXPECT_EQ (preview.getText(), u8 ("→ MyRecording - IR.wav"));

    // 51 ASCII bytes, then two-byte characters: the cut falls inside the
    // first of them and moves back in front of it.
    pattern.setText ("{name}" + juce::String::repeatedString ("x", 40) + juce::String::repeatedString (u8 ("é"), 10), true);
    pumpMessages (20);
    // 11 + 40 = 51 bytes fit; byte 52 is the first half of an é, so the cut falls back to 51 and
    // no é appears.
    EXPECT_EQ (preview.getText(), u8 ("→ MyRecording") + juce::String::repeatedString ("x", 40) + "...");
}

TEST (CabinetIRTab, DropPasteAndDeleteEditTheResponseList)
{
    ScratchPrefs scratch;
    const auto a = scratch.file ("a.WAV"), b = scratch.file ("b.wav"), text = scratch.file ("notes.txt");
    writeWav (a, { 0.0, 0.5, -0.25 });
    writeWav (b, { 0.0, 0.5, -0.25 });
    text.replaceWithText ("x");

    CabinetPage page;
    // Interest needs at least one .wav path among the dragged files.
    EXPECT_TRUE (page.tab->isInterestedInFileDrag ({ text.getFullPathName(), a.getFullPathName() }));
    EXPECT_FALSE (page.tab->isInterestedInFileDrag ({ text.getFullPathName() }));
    // The text file is ignored, the repeated path is added once, and the upper-case .WAV extension
    // is accepted.
    page.tab->filesDropped ({ a.getFullPathName(), text.getFullPathName(), a.getFullPathName() }, 0, 0);
    EXPECT_EQ (page.tab->getResponses(), juce::StringArray { a.getFullPathName() });
    EXPECT_EQ (page.label ("fileCount").getText(), "1 file");

    // Pasted lines: only existing .wav files not yet listed are added.
    const auto pasted = "  " + a.getFullPathName() + "\n\"" + b.getFullPathName() + "\"\r\n" + text.getFullPathName() + "\n"
                      + scratch.file ("missing.wav").getFullPathName() + "\nfile://"
                      + juce::URL::addEscapeChars (b.getFullPathName(), false) + "\nrelative.wav\n";
    int reads = 0;
    // An injected clipboard reader; reads counts how often the page asks it.
    page.tab->readClipboard = [&] {
        ++reads;
        return pasted;
    };
    // Cmd+V / Ctrl+V on the page pastes; a plain V is passed on.
    EXPECT_FALSE (page.tab->keyPressed (juce::KeyPress ('v')));
    EXPECT_EQ (reads, 0);
    EXPECT_TRUE (page.tab->keyPressed (juce::KeyPress ('v', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ (reads, 1);
    // Only b is new: a was already listed, and the URL decodes to b, so b is not added twice.
    EXPECT_EQ (page.tab->getResponses(), (juce::StringArray { a.getFullPathName(), b.getFullPathName() }));
    EXPECT_EQ (page.label ("fileCount").getText(), "2 files");
    // pastePaths returns how many paths it added.
    EXPECT_EQ (page.tab->pastePaths (pasted), 0); // all there already

    auto& list = find<juce::ListBox> (*page.tab, "responses");
    list.deselectAllRows();
    // With no row selected, delete removes nothing.
    page.tab->deleteKeyPressed (-1);
    EXPECT_EQ (page.tab->getResponses().size(), 2);
    list.selectRow (0);
    page.tab->deleteKeyPressed (0);
    EXPECT_EQ (page.tab->getResponses(), juce::StringArray { b.getFullPathName() });
    EXPECT_EQ (page.label ("fileCount").getText(), "1 file");

    // Clear All empties the list, so the count reads '0 files'.
    press (page.button ("clearAll"));
    EXPECT_EQ (page.label ("fileCount").getText(), "0 files");
}

TEST (CabinetIRTab, DestroyedDuringARunDropsTheLaterUpdates)
{
    Inputs in;
    {
        CabinetPage page;
        page.tab->applySweepFile (in.sweep);
        page.tab->filesDropped ({ in.good.getFullPathName() }, 0, 0);
        press (page.button ("run"));
        ASSERT_TRUE (page.tab->isRunning());
        page.tab.reset(); // the window closing: the worker keeps going
    }
    ASSERT_TRUE (waitForWorkers());
    // The worker finished its file although nobody was left to hear about it.
    EXPECT_TRUE (in.scratch.file ("in/Cab1 - IR.wav").existsAsFile());
}

TEST (CabinetIRTab, SettingsAreStoredAtDestructionAndReadBackByANewPage)
{
    Inputs in;
    {
        CabinetPage page;
        page.tab->applySweepFile (in.sweep);
        page.editor ("outDir").setText ("/tmp/irs", false);
        page.editor ("pattern").setText ("{name}_{n:02d}.wav", false);
        page.editor ("level").setText ("-3.5", false);
        page.editor ("fadeIn").setText ("16", false);
        page.editor ("fadeOut").setText ("10", false);
        find<juce::ComboBox> (*page.tab, "bitDepth").setSelectedId (1);
        find<juce::ComboBox> (*page.tab, "sweepType").setText ("linear");
        // dontSendNotification is used, so the toggle state alone is what gets stored.
        find<juce::ToggleButton> (*page.tab, "verify").setToggleState (false, juce::dontSendNotification);
        find<juce::ToggleButton> (*page.tab, "sameDir").setToggleState (false, juce::dontSendNotification);
        // Changing controls writes nothing; only destruction does.
        EXPECT_FALSE (in.scratch.prefsFile.exists());
    }
    const auto stored = storedPrefs (in.scratch);
    EXPECT_EQ (stored["bit_depth"].toString(), "32-bit");
    EXPECT_EQ (stored["force_type"].toString(), "linear");
    EXPECT_FALSE ((bool) stored["do_verify"]);

    Prefs::useFileForTesting (in.scratch.prefsFile); // a new process reading the file
    CabinetPage page;
    EXPECT_EQ (page.editor ("sweepPath").getText(), in.sweep.getFullPathName());
    EXPECT_EQ (page.label ("sweepInfo").getText(), u8 ("  → ESS sweep @ 48000Hz"));
    EXPECT_EQ (page.editor ("outDir").getText(), "/tmp/irs");
    // Enabled because same-folder was stored as off.
    EXPECT_TRUE (page.editor ("outDir").isEnabled());
    EXPECT_EQ (page.editor ("pattern").getText(), "{name}_{n:02d}.wav");
    // The preview fills {n:02d} with 01 for the first file.
    EXPECT_EQ (page.label ("namePreview").getText(), u8 ("→ MyRecording_01.wav"));
    EXPECT_EQ (page.editor ("level").getText(), "-3.5");
    EXPECT_EQ (page.editor ("fadeIn").getText(), "16");
    EXPECT_EQ (page.editor ("fadeOut").getText(), "10");
    EXPECT_EQ (find<juce::ComboBox> (*page.tab, "bitDepth").getSelectedId(), 1);
    // The stored 'linear' selects item ID 3.
    EXPECT_EQ (find<juce::ComboBox> (*page.tab, "sweepType").getSelectedId(), 3);
    EXPECT_FALSE (find<juce::ToggleButton> (*page.tab, "verify").getToggleState());
    EXPECT_FALSE (find<juce::ToggleButton> (*page.tab, "sameDir").getToggleState());
    // Not stored: every start asks for automatic length.
    EXPECT_TRUE (find<juce::ToggleButton> (*page.tab, "autoLength").getToggleState());
    // With automatic length on, the length field shows 0.
    EXPECT_EQ (page.editor ("irLength").getText(), "0");
}

// Two recordings of one name into one folder: the first IR stays, the second
// job is refused with the name of the input that wrote the file; a recording
// whose IR name is its own name is refused too, and left as it was.
TEST (CabinetIRTab, BatchNeverWritesOverItsInputsOrItsOwnEarlierOutputs)
{
    Inputs in;
    // Two inputs with one stem in different folders map to one output name in out.
    const auto a = in.scratch.file ("A/Cab1.wav"), b = in.scratch.file ("B/Cab1.wav");
    // Named so that its own IR name resolves to its own path, as the expected refusal shows.
    const auto self = in.scratch.file ("in/Cab2 - IR.wav");
    writeWav (a, in.capture.response);
    writeWav (b, in.capture.response);
    writeWav (self, in.capture.response);
    // Kept to prove afterwards that the input was not touched.
    const auto selfBytes = self.loadFileAsString();
    const auto out = in.scratch.file ("out");

    CabinetPage page;
    page.tab->applySweepFile (in.sweep);
    page.tab->filesDropped ({ a.getFullPathName(), b.getFullPathName() }, 0, 0);
    auto& sameDir = find<juce::ToggleButton> (*page.tab, "sameDir");
    // Sync notification, so the folder field is enabled before it is filled.
    sameDir.setToggleState (false, juce::sendNotificationSync);
    page.editor ("outDir").setText (out.getFullPathName(), true);
    const auto before = page.logSize();
    press (page.button ("run"));
    ASSERT_TRUE (page.waitForRun());
    auto lines = linesFrom (page.tab->getLog(), before);
    const auto written = out.getChildFile ("Cab1 - IR.wav");
    // The second Cab1 is refused, naming the first input that produced the file; the first output
    // stays.
    EXPECT_TRUE (hasLine (lines,
                          u8 ("  ✗ FAILED: Refusing to write ") + written.getFullPathName() + ": this batch already wrote it from "
                              + a.getFullPathName() + "; nothing written for it (rename one of the two)",
                          StatusLog::Bad));
    EXPECT_EQ (lines.back().text, u8 ("\n─── 1 succeeded, 1 failed ───"));
    // Only one file exists in out: the refusal wrote nothing.
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles), 1);
    EXPECT_TRUE (written.existsAsFile());

    page.tab->filesDropped ({ self.getFullPathName() }, 0, 0);
    // Back to same-folder, so the IR for self would go into in/, onto self itself.
    sameDir.setToggleState (true, juce::sendNotificationSync);
    const auto second = page.logSize();
    press (page.button ("run"));
    ASSERT_TRUE (page.waitForRun());
    lines = linesFrom (page.tab->getLog(), second);
    EXPECT_TRUE (hasLine (lines,
                          u8 ("  ✗ FAILED: Refusing to write ") + self.getFullPathName() + ": it is the response "
                              + self.getFullPathName() + " of this batch; nothing written for it",
                          StatusLog::Bad));
    // The refused input is unchanged byte for byte.
    EXPECT_EQ (self.loadFileAsString(), selfBytes);
}

TEST (CabinetIRTab, ProgressTheErrorBesideTheRunButtonAndCancel)
{
    Inputs in;
    const auto broken = in.scratch.file ("in/Broken.wav");
    broken.replaceWithText ("not a wav file");
    CabinetPage page;
    page.tab->applySweepFile (in.sweep);
    page.tab->filesDropped ({ in.good.getFullPathName(), broken.getFullPathName() }, 0, 0);
    // Cancel is enabled only while a run is going.
    EXPECT_FALSE (page.button ("cancel").isEnabled());
    press (page.button ("run"));
    EXPECT_TRUE (page.button ("cancel").isEnabled());
    ASSERT_TRUE (page.waitForRun());
    // Progress counts the files handled, failed ones included.
    EXPECT_EQ (page.tab->getProgressText(), "2 / 2 files");
    // The last failure is shown beside Run with the file's name.
    EXPECT_TRUE (page.label ("runError").getText().startsWith (u8 ("✗ Broken.wav: "))) << page.label ("runError").getText();
    EXPECT_FALSE (page.button ("cancel").isEnabled());

    // A batch cancelled at once writes nothing more, says so, and clears the old error.
    juce::StringArray copies;
    // Four copies of a good take give the worker more than one file to write.
    for (int i = 0; i < 4; ++i)
    {
        const auto copy = in.scratch.file ("in/Copy" + juce::String (i) + ".wav");
        in.good.copyFileTo (copy);
        copies.add (copy.getFullPathName());
    }
    page.tab->filesDropped (copies, 0, 0);
    const auto before = page.logSize();
    // Started and cancelled back to back, before the batch can finish.
    page.tab->runDeconvolve();
    page.button ("cancel").onClick();
    // The old error is gone as soon as the new run is started and cancelled.
    EXPECT_TRUE (page.label ("runError").getText().isEmpty());
    ASSERT_TRUE (page.waitForRun());
    const auto lines = linesFrom (page.tab->getLog(), before);
    ASSERT_FALSE (lines.empty());
    EXPECT_TRUE (lines.back().text.contains ("cancelled: ")) << lines.back().text;
    int written = 0;
    for (int i = 0; i < 4; ++i)
        written += in.scratch.file ("in/Copy" + juce::String (i) + " - IR.wav").existsAsFile() ? 1 : 0;
    // Cancellation may land after some files are written, but never after all four.
    EXPECT_LT (written, 4);
    EXPECT_TRUE (page.button ("run").isEnabled());
}

TEST (CabinetIRTab, PasteHintNamesThePlatformsKey)
{
    ScratchPrefs scratch;
    CabinetPage page;
    // The second line of the page's opening log text is the paste hint.
    const auto& lines = page.tab->getLog().getLines();
    ASSERT_GE (lines.size(), 2u);
   #if JUCE_MAC
    EXPECT_EQ (lines[1].text, "Drag & drop WAV files onto the list, or Cmd+V to paste file paths.");
   #else
    EXPECT_EQ (lines[1].text, "Drag & drop WAV files onto the list, or Ctrl+V to paste file paths.");
   #endif
}

TEST (CabinetIRTab, CaptureCheckShowsLevelsClippingAndRatesUnlikeTheSweeps)
{
    Inputs in;
    const auto sweep44 = in.scratch.file ("in/Sweep44.wav");
    writeWav (sweep44, testsignals::makeEss (44100.0, 1.5, 20.0, 20000.0, 240, 0, 4800), 44100.0);
    // One row per capture: its rate, peak and count of clipped samples, plus the expected check
    // text and flags against each sweep.
    struct Row
    {
        const char* name;
        double rate;
        double peak;
        int clipped; // samples at full scale
        const char* checkWith48k;
        bool flaggedWith48k;
        bool flaggedWith44k;
    };
    // A peak of 0.5 is 20·log10(0.5) ≈ -6.0 dBFS; three samples at -1.0 read as peak 0.0 dBFS and
    // clipped; 44100 Hz differs from the 48 kHz sweep.
    const Row rows[] = {
        { "Clean.wav", 48000.0, 0.5, 0, "  48000 Hz, 0.50 s, peak -6.0 dBFS", false, true },
        { "Hot.wav", 48000.0, 0.5, 3, "  48000 Hz, 0.50 s, peak 0.0 dBFS, CLIPPED: 3 samples at or above -0.1 dBFS", true, true },
        { "Other.wav", 44100.0, 0.5, 0, "  44100 Hz, 0.50 s, peak -6.0 dBFS, RATE differs from the sweep's 48000 Hz", true, false },
    };
    CabinetPage page;
    page.tab->applySweepFile (in.sweep);
    juce::StringArray paths;
    for (const auto& r : rows)
    {
        // Half a second of constant 0.1, hence '0.50 s', with the chosen peak at sample 100.
        std::vector<double> samples ((size_t) (r.rate / 2), 0.1);
        samples[100] = r.peak;
        for (int i = 0; i < r.clipped; ++i)
            samples[(size_t) (200 + i)] = -1.0;
        const auto f = in.scratch.file (juce::String ("in/") + r.name);
        writeWav (f, samples, r.rate);
        paths.add (f.getFullPathName());
    }
    page.tab->filesDropped (paths, 0, 0);
    ASSERT_EQ (page.tab->getResponses().size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        // Row text starts with the file name and ends with the capture check.
        EXPECT_TRUE (page.tab->rowText (i).startsWith (rows[i].name)) << page.tab->rowText (i);
        EXPECT_TRUE (page.tab->rowText (i).endsWith (rows[i].checkWith48k)) << page.tab->rowText (i);
        EXPECT_EQ (page.tab->rowIsFlagged (i), rows[i].flaggedWith48k) << rows[i].name;
    }

    // A sweep typed into the field is labelled and every row is judged against it.
    auto& field = page.editor ("sweepPath");
    // Typed with notification on, so the page rereads the sweep once messages are pumped.
    field.setText (sweep44.getFullPathName(), true);
    pumpMessages (20); // editors report changes asynchronously
    EXPECT_EQ (page.label ("sweepInfo").getText(), u8 ("  → ESS sweep @ 44100Hz"));
    EXPECT_EQ (page.tab->getSweepRate(), 44100.0);
    // Against 44.1 kHz, Clean and Hot are flagged and Other is not; Hot stays flagged for
    // clipping.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (page.tab->rowIsFlagged (i), rows[i].flaggedWith44k) << rows[i].name;
    // Clean now carries the rate note naming the new sweep's rate.
    EXPECT_TRUE (page.tab->rowText (0).endsWith ("RATE differs from the sweep's 44100 Hz")) << page.tab->rowText (0);

    // A path that names nothing clears the label and judges no rate.
    field.setText (in.scratch.file ("in/missing.wav").getFullPathName(), true);
    pumpMessages (20);
    EXPECT_EQ (page.label ("sweepInfo").getText(), "");
    // With no sweep rate, Other's 44100 Hz is no longer flagged.
    EXPECT_FALSE (page.tab->rowIsFlagged (2));

    // A file dropped on the Sweep File card becomes the sweep, not a response.
    auto& card = *page.button ("sweepBrowse").getParentComponent();
    // filesDropped takes page coordinates, so the card's centre is converted into them.
    const auto centre = page.tab->getLocalPoint (&card, card.getLocalBounds().getCentre());
    // Dropped at the card's centre, the file replaces the sweep and its rate is read again.
    page.tab->filesDropped ({ in.sweep.getFullPathName() }, centre.x, centre.y);
    EXPECT_EQ (field.getText(), in.sweep.getFullPathName());
    EXPECT_EQ (page.tab->getSweepRate(), 48000.0);
    // The response list keeps its three entries.
    EXPECT_EQ (page.tab->getResponses().size(), 3);
}
