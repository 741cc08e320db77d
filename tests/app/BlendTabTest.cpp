// The Blend IRs page driven through its controls, headless, with inputs made
// by the test, its own preferences file and a scripted overwrite answer.

#include "cli/Args.h"
#include "tabs/BlendTab.h"
#include "tests/app/ToolTabSupport.h"

#include <optional>
#include <random>

using namespace tooltabs;

namespace
{
// Owns the tab through a unique_ptr so a test can destroy it mid-run with reset(); confirmations
// and askedAbout record each overwrite question.
struct BlendPage
{
    std::unique_ptr<BlendTab> tab = std::make_unique<BlendTab>();
    int confirmations = 0;
    juce::String askedAbout;

    BlendPage() { tab->setSize (940, 784); }

    // Every overwrite question gets `answer`; without one the test fails.
    void answerOverwrite (std::optional<bool> answer)
    {
        // Stands in for the page's overwrite dialog: it counts the question, keeps the file name
        // and calls done at once with the scripted answer.
        tab->confirmOverwrite = [this, answer] (const juce::String& name, std::function<void (bool)> done) {
            ++confirmations;
            askedAbout = name;
            // A failed ASSERT returns from the lambda, so done is never called and the page gets
            // no answer.
            ASSERT_TRUE (answer.has_value()) << "unexpected overwrite question for " << name;
            done (*answer);
        };
    }

    juce::TextEditor& editor (const char* id) { return find<juce::TextEditor> (*tab, id); }
    juce::Button& button (const char* id) { return find<juce::Button> (*tab, id); }
    // Taken before an action, so linesFrom returns only the lines that action added.
    size_t logSize() const { return tab->getLog().getLines().size(); }
    // True only when the page stops reporting a run and the detached worker count reaches zero, so
    // output files and log lines are complete.
    bool waitForRun() { return pumpUntil ([this] { return ! tab->isRunning(); }) && waitForWorkers(); }
};

// Four WAV inputs under the scratch folder: a primary IR, a delayed and smoothed copy as
// secondary, half a second of noise as probe, and a sweep.
struct BlendInputs
{
    ScratchPrefs scratch;
    // Initialised after scratch, which is declared first, so file() has its folder.
    juce::File primary = scratch.file ("irs/Close.wav");
    juce::File secondary = scratch.file ("irs/Room.wav");
    juce::File probe = scratch.file ("probe/Noise.wav");
    juce::File sweep = scratch.file ("sweep/Sweep.wav");

    BlendInputs()
    {
        const auto ir = testsignals::makeCabinetIr (rate, 0.05);
        // Full convolution with a three-tap kernel of positive weights summing to 1 smooths the IR
        // and makes it two samples longer.
        auto darker = dsp::fftConvolve (ir, { 0.5, 0.3, 0.2 }, dsp::ConvMode::Full);
        darker.insert (darker.begin(), 3, 0.0); // peaks a few samples later
        // A fixed seed gives the same probe noise every run: standard deviation 0.3 and rate / 2
        // samples long.
        std::mt19937 rng (3);
        std::normal_distribution<double> gauss (0.0, 0.3);
        std::vector<double> noise ((size_t) rate / 2);
        for (auto& v : noise)
            v = gauss (rng);
        writeWav (primary, ir);
        writeWav (secondary, darker);
        writeWav (probe, noise);
        writeWav (sweep, testsignals::makeEss (rate, 1.5, 20.0, 20000.0, 240, 0, 4800));
    }

    // All four inputs exist, so a run started after fill passes validation.
    void fill (BlendPage& page) const
    {
        page.tab->chooseFileFor (page.tab->primaryField(), primary);
        page.tab->chooseFileFor (page.tab->secondaryField(), secondary);
        page.tab->chooseFileFor (page.tab->sweepField(), sweep);
        page.tab->setNoisePath (probe.getFullPathName());
    }
};
} // namespace

// Each case spoils one input; a folder or a missing file is rejected just like an empty field.
TEST (BlendTab, ValidationLogsOneErrorAndStartsNothing)
{
    BlendInputs in;
    const auto folder = in.scratch.file ("irs");
    struct Case
    {
        const char* name;
        juce::String primary, secondary, probe, sweep;
        const char* message;
    };
    const auto p = in.primary.getFullPathName(), s = in.secondary.getFullPathName(), n = in.probe.getFullPathName(),
               w = in.sweep.getFullPathName();
    const Case cases[] = {
        { "empty primary", "", s, n, w, "ERROR: No valid Primary IR selected." },
        { "secondary is a folder", p, folder.getFullPathName(), n, w, "ERROR: No valid Secondary IR selected." },
        { "probe missing", p, s, in.scratch.file ("gone.wav").getFullPathName(), w, "ERROR: No valid white noise probe selected." },
        { "sweep empty", p, s, n, "", "ERROR: No valid sweep file selected." },
    };
    for (const auto& c : cases)
    {
        in.scratch.prefsFile.deleteFile(); // written when the previous case's page was destroyed
        BlendPage page;
        // Validation must not ask about overwriting; a question would fail the case.
        page.answerOverwrite (std::nullopt);
        // Notification is off, so the page does not react to these as edits.
        page.tab->primaryField().setText (c.primary, false);
        page.tab->secondaryField().setText (c.secondary, false);
        page.tab->sweepField().setText (c.sweep, false);
        page.tab->setNoisePath (c.probe);
        const auto before = page.logSize();
        press (page.button ("run"));

        const auto added = linesFrom (page.tab->getLog(), before);
        ASSERT_EQ (added.size(), 1u) << c.name;
        EXPECT_EQ (added[0].text, c.message) << c.name;
        EXPECT_EQ (added[0].tag, StatusLog::Bad) << c.name;
        // Settings are stored only when a run starts, so a rejected run writes no preferences.
        EXPECT_FALSE (in.scratch.prefsFile.exists()) << c.name;
        EXPECT_FALSE (page.tab->isRunning()) << c.name;
        EXPECT_EQ (worker::running(), 0) << c.name;
    }
}

TEST (BlendTab, SuggestsTheOutputNameUntilTheUserTypesOne)
{
    ScratchPrefs scratch;
    auto make = [&] (const char* name) {
        const auto f = scratch.file (name);
        writeWav (f, { 0.0, 1.0, 0.5 });
        return f;
    };
    const auto sm57 = make ("x/Brakkel_Cab412_V30_SM57_Cone Edge.wav");
    const auto r121 = make ("y/Brakkel_Cab412_V30_R121_Cone.wav");
    const auto other = make ("y/Brakkel_Cab212_V30_SM57.wav");
    const auto close = make ("Close.wav"), room = make ("Room.wav");

    BlendPage page;
    auto& name = page.editor ("outName");
    EXPECT_TRUE (page.tab->isNameSuggested());
    page.tab->chooseFileFor (page.tab->primaryField(), sm57);
    // One IR alone proposes nothing.
    EXPECT_EQ (name.getText(), "");
    page.tab->chooseFileFor (page.tab->secondaryField(), r121);
    // Only the mic parts differ: the shared leading 'Brakkel_Cab412_V30_' is kept once, the mic
    // parts are joined with ' and ', and the later parts are dropped.
    EXPECT_EQ (name.getText(), "Brakkel_Cab412_V30_SM57 and R121_Blend.wav");
    page.tab->chooseFileFor (page.tab->secondaryField(), other);
    // The cabinet parts already differ (Cab412 and Cab212), so both whole stems are joined.
    EXPECT_EQ (name.getText(), "Brakkel_Cab412_V30_SM57_Cone Edge and Brakkel_Cab212_V30_SM57_Blend.wav");
    // A missing file changes nothing.
    page.tab->chooseFileFor (page.tab->secondaryField(), scratch.file ("gone.wav"));
    EXPECT_EQ (page.tab->secondaryField().getText(), other.getFullPathName());

    // Typed by the user: kept when another file is chosen.
    name.setText ({}, false);
    // Typed through the editor, unlike setText with notification off, so the page learns of it.
    name.insertTextAtCaret ("Mine");
    pumpMessages (20); // editors report changes asynchronously
    EXPECT_FALSE (page.tab->isNameSuggested());
    page.tab->chooseFileFor (page.tab->primaryField(), close);
    EXPECT_EQ (name.getText(), "Mine");

    // Cleared by the user: proposed again.
    name.selectAll();
    name.insertTextAtCaret ({});
    pumpMessages (20);
    page.tab->chooseFileFor (page.tab->secondaryField(), room);
    // An emptied field counts as suggested again, so choosing a file proposes a name anew.
    EXPECT_EQ (name.getText(), "Close and Room_Blend.wav");
    EXPECT_TRUE (page.tab->isNameSuggested());
}

TEST (BlendTab, RunsTheBlendAndAsksBeforeReplacingAFile)
{
    BlendInputs in;
    BlendPage page;
    in.fill (page);
    page.answerOverwrite (std::nullopt);
    // Typed without an extension; it is saved as MyBlend.wav.
    page.editor ("outName").setText ("MyBlend", false);

    auto before = page.logSize();
    press (page.button ("run"));
    // Run is disabled at once while the run goes on.
    EXPECT_FALSE (page.button ("run").isEnabled());
    // Preferences are written when the run starts, before the worker has finished.
    EXPECT_EQ (storedPrefs (in.scratch)["b_sweep_path"].toString(), in.sweep.getFullPathName());
    ASSERT_TRUE (page.waitForRun());

    // With the default output settings the file lands beside the primary IR.
    const auto written = in.scratch.file ("irs/MyBlend.wav");
    ASSERT_TRUE (written.existsAsFile());
    auto lines = linesFrom (page.tab->getLog(), before);
    ASSERT_GE (lines.size(), 5u);
    EXPECT_EQ (lines[0].text, u8 ("─── Blending IRs ───"));
    EXPECT_EQ (lines[0].tag, StatusLog::Body);
    // Progress steps are Dim and indented two spaces, as the loop below requires of every Dim
    // line.
    EXPECT_TRUE (hasLine (lines, "  Loading primary IR (stays untouched)...", StatusLog::Dim));
    for (const auto& l : lines)
    {
        if (l.tag == StatusLog::Dim)
        {
            EXPECT_TRUE (l.text.startsWith ("  ")) << l.text;
        }
    }
    EXPECT_EQ (countTag (lines, StatusLog::Bad), 0);
    // Exactly two Good lines: the saved message and the figures line, which are the last two.
    ASSERT_EQ (countTag (lines, StatusLog::Good), 2);
    EXPECT_EQ (lines[lines.size() - 2].text, u8 ("\n✓ Saved: MyBlend.wav"));
    const auto figures = lines.back().text;
    EXPECT_TRUE (figures.startsWith ("  Blend gain: ")) << figures;
    EXPECT_TRUE (figures.contains ("  |  Null depth: ")) << figures;
    EXPECT_TRUE (figures.contains ("dB  |  Reconv error: ")) << figures;
    EXPECT_TRUE (figures.endsWith ("dB  |  4096smp")) << figures;
    EXPECT_TRUE (page.button ("run").isEnabled());
    // The file did not exist yet, so nothing was asked.
    EXPECT_EQ (page.confirmations, 0);

    // The same name again: Cancel keeps the file and starts nothing.
    const auto firstWrite = written.getLastModificationTime();
    page.answerOverwrite (false);
    before = page.logSize();
    press (page.button ("run"));
    EXPECT_EQ (page.confirmations, 1);
    // The question names the file by its file name, not its full path.
    EXPECT_EQ (page.askedAbout, "MyBlend.wav");
    lines = linesFrom (page.tab->getLog(), before);
    ASSERT_EQ (lines.size(), 1u);
    // Declining is not an error: one Dim line and no worker.
    EXPECT_EQ (lines[0].text, "Cancelled -- output file already exists.");
    EXPECT_EQ (lines[0].tag, StatusLog::Dim);
    EXPECT_FALSE (page.tab->isRunning());
    EXPECT_EQ (worker::running(), 0);

    // OK runs the blend and replaces the file.
    written.setLastModificationTime (firstWrite - juce::RelativeTime::hours (1));
    page.answerOverwrite (true);
    before = page.logSize();
    press (page.button ("run"));
    EXPECT_EQ (page.confirmations, 2);
    ASSERT_TRUE (page.waitForRun());
    EXPECT_TRUE (hasLine (linesFrom (page.tab->getLog(), before), u8 ("\n✓ Saved: MyBlend.wav"), StatusLog::Good));
    EXPECT_GT (written.getLastModificationTime(), firstWrite - juce::RelativeTime::minutes (1));
}

TEST (BlendTab, EngineWarningsStandOut)
{
    BlendInputs in;
    // A secondary of inverted polarity needs a negative gain, which the engine
    // warns about.
    auto inverted = testsignals::makeCabinetIr (rate, 0.05);
    // Opposite polarity, so the fitted blend gain is negative, as the last check expects.
    for (auto& v : inverted)
        v = -v;
    writeWav (in.secondary, inverted);
    BlendPage page;
    in.fill (page);
    page.answerOverwrite (std::nullopt);
    page.editor ("outName").setText ("Inverted", false);

    const auto before = page.logSize();
    press (page.button ("run"));
    ASSERT_TRUE (page.waitForRun());
    const auto lines = linesFrom (page.tab->getLog(), before);
    EXPECT_TRUE (hasLine (lines,
                          "    WARNING: gain is outside the usual 0-1 'turned down' range -- double-check the "
                          "primary/secondary picks and the noise probe file.",
                          StatusLog::Bad));
    // Warnings must not slip into the Dim progress lines.
    for (const auto& l : lines)
    {
        if (l.tag == StatusLog::Dim)
        {
            EXPECT_FALSE (l.text.trimStart().startsWith ("WARNING:")) << l.text;
        }
    }

    // Written either way; both result lines share one colour.
    ASSERT_TRUE (in.scratch.file ("irs/Inverted.wav").existsAsFile());
    ASSERT_GE (lines.size(), 2u);
    EXPECT_EQ (lines[lines.size() - 2].text, u8 ("\n✓ Saved: Inverted.wav"));
    // Whatever tag the warning gives, both result lines carry the same one.
    EXPECT_EQ (lines[lines.size() - 2].tag, lines.back().tag);
    EXPECT_TRUE (lines.back().text.startsWith ("  Blend gain: -")) << lines.back().text;
}

TEST (BlendTab, OverwriteCheckLooksWhereTheEngineWrites)
{
    BlendInputs in;
    const auto nextToPrimary = in.scratch.file ("irs/Blend.wav");
    nextToPrimary.replaceWithText ("existing");

    BlendPage page;
    in.fill (page);
    page.editor ("outName").setText ({}, false);
    // Sync notification lets the page react to the toggle before the folder field is emptied.
    find<juce::ToggleButton> (*page.tab, "sameDir").setToggleState (false, juce::sendNotificationSync);
    page.editor ("outDir").setText ({}, false);
    // An empty name and an empty folder with same-folder off still resolve to Blend.wav beside the
    // primary.
    EXPECT_EQ (page.tab->targetFile(), nextToPrimary);

    page.answerOverwrite (false);
    press (page.button ("run"));
    EXPECT_EQ (page.confirmations, 1);
    EXPECT_EQ (page.askedAbout, "Blend.wav");
    // Cancel left the existing contents intact.
    EXPECT_EQ (nextToPrimary.loadFileAsString(), "existing");

    // With a folder given, that folder is where it looks.
    page.editor ("outDir").setText (in.scratch.file ("out").getFullPathName(), false);
    // A typed folder replaces the primary's folder; the default name stays.
    EXPECT_EQ (page.tab->targetFile(), in.scratch.file ("out/Blend.wav"));
}

// Destroying the page mid-run must not keep the worker from finishing its file.
TEST (BlendTab, DestroyedDuringARunDropsTheLaterUpdates)
{
    BlendInputs in;
    {
        BlendPage page;
        in.fill (page);
        press (page.button ("run"));
        ASSERT_TRUE (page.tab->isRunning());
        // Only the tab is destroyed; its worker keeps running on its own copy of the job.
        page.tab.reset();
    }
    ASSERT_TRUE (waitForWorkers());
    // No name was typed, so the suggested name is the one written.
    EXPECT_TRUE (in.scratch.file ("irs/Close and Room_Blend.wav").existsAsFile());
}

TEST (BlendTab, ProbeFieldShowsTheDefaultByNameAndStoresThePath)
{
    BlendInputs in;
    // The test binary's own resource folder, as the application has one.
    const auto resources = juce::File::getSpecialLocation (juce::File::currentApplicationFile)
                               .getParentDirectory()
                               .getChildFile ("Resources");
    const auto bundledProbe = resources.getChildFile (ResourcePaths::whiteNoiseProbe);
    // Remembers whether the folder existed before, so only a folder made here is removed, even
    // when an ASSERT leaves early.
    struct RemoveIfMade
    {
        juce::File folder;
        bool made;
        ~RemoveIfMade()
        {
            if (made)
                folder.deleteRecursively();
        }
    } cleanup { resources, ! resources.exists() };
    // An existing bundled probe is reused; otherwise the test's noise is copied in.
    if (! bundledProbe.existsAsFile())
    {
        ASSERT_TRUE (resources.createDirectory() && in.probe.copyFileTo (bundledProbe));
    }
    ASSERT_EQ (ResourcePaths::bundled (ResourcePaths::whiteNoiseProbe), bundledProbe.getFullPathName());

    {
        BlendPage page; // nothing stored: the default probe
        EXPECT_EQ (page.editor ("noisePath").getText(), "Default White Noise Probe (built in)");
        EXPECT_EQ (page.tab->getNoisePath(), bundledProbe.getFullPathName());
        page.tab->setNoisePath (in.probe.getFullPathName());
        EXPECT_EQ (page.editor ("noisePath").getText(), in.probe.getFullPathName());
        // The default button brings back the built-in label.
        press (page.button ("noiseDefault"));
        EXPECT_EQ (page.editor ("noisePath").getText(), "Default White Noise Probe (built in)");
        page.tab->setNoisePath (in.probe.getFullPathName());
        // Item ID 1 is stored as '32-bit'.
        find<juce::ComboBox> (*page.tab, "bitDepth").setSelectedId (1);
        page.editor ("fadeIn").setText ("12", false);
    }
    // Written when the page above was destroyed.
    auto stored = storedPrefs (in.scratch);
    EXPECT_EQ (stored["b_noise_path"].toString(), in.probe.getFullPathName());
    EXPECT_EQ (stored["b_bit_depth"].toString(), "32-bit");
    EXPECT_EQ (stored["b_fade_in"].toString(), "12");

    // Prefs reads the written file again, as a new process would.
    Prefs::useFileForTesting (in.scratch.prefsFile);
    {
        BlendPage page; // read back
        EXPECT_EQ (page.tab->getNoisePath(), in.probe.getFullPathName());
        EXPECT_EQ (find<juce::ComboBox> (*page.tab, "bitDepth").getSelectedId(), 1);
        EXPECT_EQ (page.editor ("fadeIn").getText(), "12");
        EXPECT_EQ (page.tab->primaryField().getText(), ""); // IR paths are not stored
    }

    // A stored probe that is gone, or another installation's probe, gives this one's.
    for (const auto& storedPath : { in.scratch.file ("gone.wav").getFullPathName(),
                                    in.scratch.file ("old/Resources/White_Noise_Probe.wav").getFullPathName() })
    {
        // The old probe exists, so the second path is rejected for lying in another Resources
        // folder, not for being missing.
        writeWav (in.scratch.file ("old/Resources/White_Noise_Probe.wav"), { 0.1, -0.1 });
        // JSON::toString quotes and escapes the path inside the stored preferences.
        ScratchPrefs fresh (("{\"b_noise_path\": " + juce::JSON::toString (storedPath) + "}").toRawUTF8());
        BlendPage page;
        EXPECT_EQ (page.tab->getNoisePath(), bundledProbe.getFullPathName()) << storedPath;
    }
}

// Typed paths propose the name too, and a run cancelled at once writes nothing.
TEST (BlendTab, TypedPathsProposeTheNameAndCancelWritesNothing)
{
    BlendInputs in;
    BlendPage page;
    page.answerOverwrite (std::nullopt);
    // Notification is on, so the page treats these as edits once they are delivered.
    page.tab->primaryField().setText (in.primary.getFullPathName(), true);
    page.tab->secondaryField().setText (in.secondary.getFullPathName(), true);
    pumpMessages (20); // editors report changes asynchronously
    EXPECT_EQ (page.editor ("outName").getText(), "Close and Room_Blend.wav");
    EXPECT_TRUE (page.tab->isNameSuggested());
    // The name is still a suggestion, so retyping the primary renames it.
    page.tab->primaryField().setText (in.sweep.getFullPathName(), true); // retyped after both were given
    pumpMessages (20);
    EXPECT_EQ (page.editor ("outName").getText(), "Sweep and Room_Blend.wav");
    page.tab->primaryField().setText (in.primary.getFullPathName(), true);
    pumpMessages (20);

    page.tab->chooseFileFor (page.tab->sweepField(), in.sweep);
    page.tab->setNoisePath (in.probe.getFullPathName());
    const auto before = page.logSize();
    // Run and cancel are called back to back, so cancellation lands before the output is written.
    page.tab->run();
    page.button ("cancel").onClick();
    ASSERT_TRUE (page.waitForRun());
    const auto lines = linesFrom (page.tab->getLog(), before);
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines.back().text, "Cancelled -- nothing written.");
    EXPECT_FALSE (in.scratch.file ("irs/Close and Room_Blend.wav").exists());
    // Nothing was written, so there is nothing to open.
    EXPECT_FALSE (page.button ("openOutput").isEnabled());
    EXPECT_TRUE (page.button ("run").isEnabled());
}
