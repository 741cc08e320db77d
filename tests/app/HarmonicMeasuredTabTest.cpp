// The Harmonic Kernels page driven through its controls, headless, with
// inputs made by the test and its own preferences file.

#include "cli/Args.h"
#include "tabs/HarmonicMeasuredTab.h"
#include "tests/app/ToolTabSupport.h"

using namespace tooltabs;

namespace
{
// Test wrapper for one page. The tab is held in a unique_ptr so a test can destroy it in the
// middle of a run, and reference is declared first so it is built before the tab and destroyed
// after it.
struct HarmonicPage
{
    SharedReference reference;
    std::unique_ptr<HarmonicMeasuredTab> tab = std::make_unique<HarmonicMeasuredTab> (reference);

    HarmonicPage() { tab->setSize (940, 784); }

    juce::TextEditor& editor (const char* id) { return find<juce::TextEditor> (*tab, id); }
    juce::Button& button (const char* id) { return find<juce::Button> (*tab, id); }
    // Tests read this before acting, then pass it to linesFrom so that only the lines added by the
    // action are checked.
    size_t logSize() const { return tab->getLog().getLines().size(); }
    // True only when the tab has stopped running within the pump's limit and every worker thread
    // has then finished.
    bool waitForRun() { return pumpUntil ([this] { return ! tab->isRunning(); }) && waitForWorkers(); }
};

// A 2 s exponential sweep and a capture of it through a cabinet IR with a
// little second- and third-order distortion, so every kernel has content.
struct HarmonicInputs
{
    // Declared before sweep and response because their initializers call scratch.file, and members
    // are built in declaration order.
    ScratchPrefs scratch;
    juce::File sweep = scratch.file ("in/Sweep.wav");
    juce::File response = scratch.file ("in/Take 1.wav");

    HarmonicInputs()
    {
        const auto s = testsignals::makeEss (rate, 2.0, 20.0, 20000.0, 240, 0, 9600);
        auto driven = s;
        for (auto& v : driven)
            v = v + 0.05 * v * v + 0.03 * v * v * v;
        writeWav (sweep, s);
        writeWav (response, testsignals::makeCapture (driven, testsignals::makeCabinetIr (rate, 0.05), 480, 80.0));
    }
};
} // namespace

TEST (HarmonicMeasuredTab, ValidationLogsOneErrorAndStartsNothing)
{
    HarmonicInputs in;
    struct Case
    {
        const char* name;
        juce::String sweep, response, orders;
        const char* message;
    };
    const auto s = in.sweep.getFullPathName(), r = in.response.getFullPathName();
    // Each row breaks one input while the others stay valid, and each expects its own error line.
    const Case cases[] = {
        { "empty sweep", "", r, "2,3,4", "ERROR: No valid sweep file selected." },
        { "sweep is a folder", in.scratch.dir.getFullPathName(), r, "2,3,4", "ERROR: No valid sweep file selected." },
        { "missing response", s, in.scratch.file ("gone.wav").getFullPathName(), "2", "ERROR: No valid response file selected." },
        { "orders only a comma", s, r, ",", "ERROR: At least one harmonic order is required." },
        { "orders blank", s, r, "  ", "ERROR: At least one harmonic order is required." },
    };
    for (const auto& c : cases)
    {
        in.scratch.prefsFile.deleteFile(); // written when the previous case's page was destroyed
        HarmonicPage page;
        page.editor ("sweepPath").setText (c.sweep, false);
        page.editor ("responsePath").setText (c.response, false);
        page.editor ("orders").setText (c.orders, false);
        const auto before = page.logSize();
        press (page.button ("run"));

        const auto added = linesFrom (page.tab->getLog(), before);
        // Exactly one log line is added, so the checks stop at the first error found.
        ASSERT_EQ (added.size(), 1u) << c.name;
        EXPECT_EQ (added[0].text, c.message) << c.name;
        EXPECT_EQ (added[0].tag, StatusLog::Bad) << c.name;
        // A refused run leaves the preferences file unwritten; an accepted one stores its settings
        // as soon as it starts.
        EXPECT_FALSE (in.scratch.prefsFile.exists()) << c.name;
        EXPECT_FALSE (page.tab->isRunning()) << c.name;
        // No worker thread was started for the refused run.
        EXPECT_EQ (worker::running(), 0) << c.name;
    }
}

TEST (HarmonicMeasuredTab, ExtractsTheKernelsAndListsTheFiles)
{
    HarmonicInputs in;
    HarmonicPage page;
    page.editor ("sweepPath").setText (in.sweep.getFullPathName(), false);
    // Choosing a response while the base name is empty fills it with the file name without its
    // extension.
    page.tab->chooseFileFor (page.tab->responseField(), in.response, true);
    EXPECT_EQ (page.editor ("baseName").getText(), "Take 1");
    page.editor ("baseName").setText ("Cab", false);
    page.tab->chooseFileFor (page.tab->responseField(), in.response, true); // an existing base name stays
    EXPECT_EQ (page.editor ("baseName").getText(), "Cab");
    // Spaces and an empty entry are tolerated; the files listed below come out as h2 then h3, in
    // ascending order, whatever order was typed.
    page.editor ("orders").setText (" 3, ,2", false);

    const auto before = page.logSize();
    press (page.button ("run"));
    // Run is disabled for as long as the work runs.
    EXPECT_FALSE (page.button ("run").isEnabled());
    EXPECT_EQ (find<juce::Label> (*page.tab, "runStatus").getText(), "Processing...");
    // The orders are stored exactly as typed, spaces and empty entry included, at the moment run
    // is pressed.
    EXPECT_EQ (storedPrefs (in.scratch)["m_orders"].toString(), " 3, ,2");
    ASSERT_TRUE (page.waitForRun());

    const auto lines = linesFrom (page.tab->getLog(), before);
    // The header, at least one progress line, and the four lines of the final listing.
    ASSERT_GE (lines.size(), 6u);
    EXPECT_EQ (lines[0].text, u8 ("─── Extracting Measured Harmonics ───"));
    EXPECT_TRUE (hasLine (lines, "  Loading sweep...", StatusLog::Dim));
    for (const auto& l : lines)
    {
        if (l.tag == StatusLog::Dim)
        {
            // Every dimmed progress line is indented by two spaces.
            EXPECT_TRUE (l.text.startsWith ("  ")) << l.text;
        }
    }
    EXPECT_EQ (countTag (lines, StatusLog::Bad), 0);
    // No shared reference: nothing is aligned.
    for (const auto& l : lines)
        EXPECT_FALSE (l.text.containsIgnoreCase ("align")) << l.text;

    // The last four lines are the done line and one line per written kernel.
    const auto tail = std::vector<StatusLog::Line> (lines.end() - 4, lines.end());
    // The done line starts with a newline, which leaves a gap in the log before the summary.
    EXPECT_EQ (tail[0].text, u8 ("\n✓ Done:"));
    EXPECT_EQ (tail[1].text, "  fundamental: Cab_fundamental_measured.wav");
    EXPECT_EQ (tail[2].text, "  h2: Cab_h2_measured.wav");
    EXPECT_EQ (tail[3].text, "  h3: Cab_h3_measured.wav");
    // The done line and all three file lines are tagged Good.
    EXPECT_EQ (countTag (tail, StatusLog::Good), 4);
    for (const auto* name : { "Cab_fundamental_measured.wav", "Cab_h2_measured.wav", "Cab_h3_measured.wav" })
        EXPECT_TRUE (in.scratch.file ("in").getChildFile (name).existsAsFile()) << name;
    // No h4 file, because order 4 is absent from the orders typed.
    EXPECT_FALSE (in.scratch.file ("in/Cab_h4_measured.wav").exists());
    EXPECT_TRUE (page.button ("run").isEnabled());
    // The status label is cleared and run is enabled again when the work ends.
    EXPECT_EQ (find<juce::Label> (*page.tab, "runStatus").getText(), "");
}

TEST (HarmonicMeasuredTab, EngineFailureIsOneLineAndTheTabIsReadyAgain)
{
    HarmonicInputs in;
    const auto otherRate = in.scratch.file ("in/Sweep44k.wav");
    // This sweep is written at 44100 Hz, a rate different from the response's, so the run starts
    // but the engine fails.
    writeWav (otherRate, testsignals::makeEss (44100.0, 2.0), 44100.0);

    HarmonicPage page;
    page.editor ("sweepPath").setText (otherRate.getFullPathName(), false);
    page.editor ("responsePath").setText (in.response.getFullPathName(), false);
    const auto before = page.logSize();
    press (page.button ("run"));
    ASSERT_TRUE (page.waitForRun());

    const auto lines = linesFrom (page.tab->getLog(), before);
    EXPECT_TRUE (hasLine (lines, u8 ("  ✗ FAILED: Sample rate mismatch"),
                          StatusLog::Bad));
    // The failure is the only Bad line, and no Good line is logged at all.
    EXPECT_EQ (countTag (lines, StatusLog::Bad), 1);
    EXPECT_EQ (countTag (lines, StatusLog::Good), 0);
    EXPECT_TRUE (page.button ("run").isEnabled());
}

TEST (HarmonicMeasuredTab, DestroyedDuringARunDropsTheLaterUpdates)
{
    HarmonicInputs in;
    {
        HarmonicPage page;
        page.editor ("sweepPath").setText (in.sweep.getFullPathName(), false);
        page.editor ("responsePath").setText (in.response.getFullPathName(), false);
        press (page.button ("run"));
        ASSERT_TRUE (page.tab->isRunning());
        // Destroys the tab while its worker is still running.
        page.tab.reset();
    }
    ASSERT_TRUE (waitForWorkers());
    // Passing shows that the tab's later updates did not touch the destroyed page, and that
    // destroying it did not stop the worker: the base name taken from the response and the default
    // orders, 4 included, are written.
    EXPECT_TRUE (in.scratch.file ("in/Take 1_h4_measured.wav").existsAsFile());
}

TEST (HarmonicMeasuredTab, DefaultsStoredSettingsAndTheRetiredCalibrationFile)
{
    {
        ScratchPrefs scratch;
        HarmonicPage page; // first start: defaults
        EXPECT_EQ (page.editor ("orders").getText(), "2,3,4");
        EXPECT_EQ (page.editor ("window").getText(), "2400");
        EXPECT_EQ (page.editor ("fade").getText(), "100");
        EXPECT_EQ (page.editor ("level").getText(), "-1.0");
        EXPECT_EQ (page.editor ("sweepPath").getText(), "");
        // Item id 1 is the default bit depth; a stored "24-bit" selects id 2.
        EXPECT_EQ (find<juce::ComboBox> (*page.tab, "bitDepth").getSelectedId(), 1);
        EXPECT_TRUE (find<juce::ToggleButton> (*page.tab, "sameDir").getToggleState());
        // While the same-folder box is ticked, the output folder field and its browse button stay
        // disabled.
        EXPECT_FALSE (page.editor ("outDir").isEnabled());
        EXPECT_FALSE (page.button ("outBrowse").isEnabled());
    }

    // Stored settings from an earlier run, including this particular calibration path, which the
    // page is expected to drop.
    ScratchPrefs scratch (R"({"m_cal_path": "/Users/someone/cal/35A983_cal_0degree.txt", "m_bit_depth": "24-bit",
                              "m_use_same_dir": false, "m_out_dir": "/tmp/kernels", "m_kernel_len": "3000"})");
    {
        HarmonicPage page;
        // That stored calibration path is shown empty rather than as stored.
        EXPECT_EQ (page.editor ("calPath").getText(), "");
        EXPECT_EQ (find<juce::ComboBox> (*page.tab, "bitDepth").getSelectedId(), 2);
        EXPECT_TRUE (page.editor ("outDir").isEnabled());
        EXPECT_EQ (page.editor ("outDir").getText(), "/tmp/kernels");
        // The stored kernel length appears in the window field.
        EXPECT_EQ (page.editor ("window").getText(), "3000");
        page.editor ("fade").setText ("50", false);
    }
    const auto stored = storedPrefs (scratch);
    EXPECT_EQ (stored["m_cal_path"].toString(), "");
    // The edited fade value is stored under this key.
    EXPECT_EQ (stored["m_kernel_nuke"].toString(), "50");
    EXPECT_EQ (stored["m_bit_depth"].toString(), "24-bit");
    // The stored same-folder choice of false survives the save.
    EXPECT_FALSE ((bool) stored["m_use_same_dir"]);

    ScratchPrefs other (R"({"m_cal_path": "/nowhere/my_mic.txt"})");
    HarmonicPage page; // any other calibration path is shown as stored
    EXPECT_EQ (page.editor ("calPath").getText(), "/nowhere/my_mic.txt");
}

TEST (HarmonicMeasuredTab, SweepFieldFallsBackToTheBundledSweep)
{
    HarmonicInputs in;
    // The test binary's own resource folder, as the application has one.
    const auto resources = juce::File::getSpecialLocation (juce::File::currentApplicationFile)
                               .getParentDirectory()
                               .getChildFile ("Resources");
    const auto bundled = resources.getChildFile (ResourcePaths::defaultSweep);
    // Removes only what the test created: the whole resource folder if the test made it, otherwise
    // just the sweep file if that was made; anything that already existed is left alone. Both
    // flags are taken before anything is created.
    struct RemoveIfMade
    {
        juce::File folder, file;
        bool madeFolder, madeFile;
        ~RemoveIfMade()
        {
            if (madeFolder)
                folder.deleteRecursively();
            else if (madeFile)
                file.deleteFile();
        }
    } cleanup { resources, bundled, ! resources.exists(), ! bundled.existsAsFile() };
    if (! bundled.existsAsFile())
    {
        // Creates the resource folder if needed and puts the test sweep there as the bundled
        // sweep.
        ASSERT_TRUE (resources.createDirectory() && in.sweep.copyFileTo (bundled));
    }
    const struct
    {
        const char* what;
        juce::String stored;
        juce::String shown;
    } rows[] = {
        { "nothing stored", {}, bundled.getFullPathName() },
        { "a stored sweep that exists", in.sweep.getFullPathName(), in.sweep.getFullPathName() },
        { "a stored sweep that is gone", in.scratch.file ("gone.wav").getFullPathName(), bundled.getFullPathName() },
    };
    for (const auto& r : rows)
    {
        // Each row's sweep path is stored before its page is built, so the new page reads it at
        // construction.
        Prefs().set ("m_sweep_path", r.stored);
        HarmonicPage page;
        // The stored path is shown only while its file exists; otherwise the field shows the
        // bundled sweep.
        EXPECT_EQ (page.editor ("sweepPath").getText(), r.shown) << r.what;
    }
}

TEST (HarmonicMeasuredTab, CancelStopsTheRunWithoutWritingAndFilesDropOnTheirCards)
{
    HarmonicInputs in;
    HarmonicPage page;
    // Dropped on the response card: the field and the empty base name are filled.
    auto& card = *page.button ("responseBrowse").getParentComponent();
    // filesDropped takes coordinates in the tab's space, so the card's centre is converted from
    // the card's own coordinates.
    const auto centre = page.tab->getLocalPoint (&card, card.getLocalBounds().getCentre());
    page.tab->filesDropped ({ in.response.getFullPathName() }, centre.x, centre.y);
    EXPECT_EQ (page.editor ("responsePath").getText(), in.response.getFullPathName());
    // The base name was empty, so the drop filled it as choosing the file does.
    EXPECT_EQ (page.editor ("baseName").getText(), "Take 1");
    page.editor ("sweepPath").setText (in.sweep.getFullPathName(), false);

    // Before any run there is nothing to cancel and no output folder to open.
    EXPECT_FALSE (page.button ("cancel").isEnabled());
    EXPECT_FALSE (page.button ("openOutput").isEnabled());
    const auto before = page.logSize();
    // Calls run and the cancel handler directly instead of pressing the buttons.
    page.tab->run();
    EXPECT_TRUE (page.button ("cancel").isEnabled());
    page.button ("cancel").onClick();
    ASSERT_TRUE (page.waitForRun());
    const auto lines = linesFrom (page.tab->getLog(), before);
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines.back().text, "Cancelled -- nothing written.");
    // A cancelled run leaves no output file behind.
    EXPECT_FALSE (in.scratch.file ("in/Take 1_fundamental_measured.wav").exists());
    EXPECT_TRUE (page.button ("run").isEnabled());
    EXPECT_FALSE (page.button ("cancel").isEnabled());

    // A run left alone writes its files and offers their folder.
    page.tab->run();
    ASSERT_TRUE (page.waitForRun());
    EXPECT_TRUE (in.scratch.file ("in/Take 1_fundamental_measured.wav").existsAsFile());
    EXPECT_TRUE (page.button ("openOutput").isEnabled());
    // With the same-folder default, the output folder is the response's folder.
    EXPECT_EQ (page.tab->getOutputFolder(), in.scratch.file ("in"));
}
