/*
 * Tests the reference bar and the shared reference it fills. The bar takes its starting path from
 * the stored ref_ir_path and falls back to the built-in IR when nothing usable is stored. It shows
 * either a friendly name or the path itself, and reports the IR's peak sample in a status label.
 * Each change is written to the preferences at once, and whatever the shared reference holds is
 * saved again when the bar is destroyed.
 */
#include "TestSupport.h"

#include "app/ReferenceBar.h"
#include "dsp/Wav.h"

#include <gtest/gtest.h>

namespace
{
// A short IR whose largest magnitude sits at the given index.
void writeIr (const juce::File& f, int peak, int length = 256)
{
    // A 0.1-amplitude sine keeps every other sample well below the single −0.8 sample, so the peak
    // index is known exactly.
    std::vector<double> s ((size_t) length, 0.0);
    for (int i = 0; i < length; ++i)
        s[(size_t) i] = 0.1 * std::sin (0.3 * i);
    s[(size_t) peak] = -0.8;
    dsp::writeWav24 (f.getFullPathName().toStdString(), 48000.0, s);
}

juce::String storedRef (const juce::File& prefsFile)
{
    return juce::JSON::parse (prefsFile)["ref_ir_path"].toString();
}

// Sets up a resources folder with the built-in IR peaking at 37, a user IR peaking at 101, and a
// text file named like a WAV.
struct Fixture : ScratchPrefs
{
    juce::File resources = file ("Resources");
    juce::File builtIn = resources.getChildFile ("Alignment_Reference_IR.wav");
    juce::File user = file ("my ir.wav");
    juce::File garbage = file ("garbage.wav");

    explicit Fixture (const char* prefs) : ScratchPrefs (prefs)
    {
        resources.createDirectory();
        writeIr (builtIn, 37);
        writeIr (user, 101);
        garbage.replaceWithText ("RIFF but not really a wave file at all, long enough to be looked at");
    }
};

TEST (ReferenceBar, InitialReferenceFromTheStoredValue)
{
    struct Row
    {
        const char* name;
        std::function<juce::String (const Fixture&)> stored; // nullptr: key never stored
        std::function<juce::String (const Fixture&)> path;
        const char* field; // nullptr: the path itself
        const char* status;
        juce::uint32 statusColour;
    };
    const auto builtIn = [] (const Fixture& f) { return f.builtIn.getFullPathName(); };
    const auto user = [] (const Fixture& f) { return f.user.getFullPathName(); };
    const auto none = [] (const Fixture&) { return juce::String(); };
    // Anything stored that is missing, a folder, or merely named like the built-in file resolves
    // to the built-in IR. An empty string turns alignment off. An unreadable file is kept but
    // reported in the error colour.
    const Row rows[] = {
        { "never stored", nullptr, builtIn, "Default Alignment Reference IR (built in)", "peak @ sample 37", 0xFF7FD88F },
        { "stored empty", none, none, "", "No alignment", 0xFF5F6690 },
        { "built-in name in another folder",
          [] (const Fixture& f) { return f.file ("old/place/Alignment_Reference_IR.wav").getFullPathName(); }, builtIn,
          "Default Alignment Reference IR (built in)", "peak @ sample 37", 0xFF7FD88F },
        { "user file", user, user, nullptr, "peak @ sample 101", 0xFF7FD88F },
        { "user file gone", [] (const Fixture& f) { return f.file ("gone.wav").getFullPathName(); }, builtIn,
          "Default Alignment Reference IR (built in)", "peak @ sample 37", 0xFF7FD88F },
        { "a folder", [] (const Fixture& f) { return f.resources.getFullPathName(); }, builtIn,
          "Default Alignment Reference IR (built in)", "peak @ sample 37", 0xFF7FD88F },
        { "unreadable file", [] (const Fixture& f) { return f.garbage.getFullPathName(); },
          [] (const Fixture& f) { return f.garbage.getFullPathName(); }, nullptr, "can't read file", 0xFFFF8080 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        // Each row gets a fresh fixture with no preferences content.
        Fixture f (nullptr);
        if (r.stored)
        {
            Prefs p;
            p.set ("ref_ir_path", r.stored (f));
            p.save();
            // Reloads from disk so the bar reads the value just written, as it would at a new
            // start.
            Prefs::useFileForTesting (f.prefsFile);
        }
        SharedReference shared;
        ReferenceBar bar (shared, f.builtIn.getFullPathName());
        const auto expectedPath = r.path (f);
        EXPECT_EQ (shared.path, expectedPath);
        EXPECT_EQ (bar.getPathField().getText(), r.field != nullptr ? juce::String (r.field) : expectedPath);
        EXPECT_EQ (bar.getStatusLabel().getText(), r.status);
        EXPECT_EQ (bar.getStatusLabel().findColour (juce::Label::textColourId).getARGB(), r.statusColour);
        // The choice is on disk at once, not only at shut-down.
        EXPECT_EQ (storedRef (f.prefsFile), expectedPath);
    }
}

TEST (ReferenceBar, NoBuiltInReferenceMeansAlignmentOff)
{
    ScratchPrefs scratch;
    SharedReference shared;
    ReferenceBar bar (shared, {});
    EXPECT_TRUE (shared.path.isEmpty());
    EXPECT_EQ (bar.getStatusLabel().getText(), "No alignment");
    EXPECT_TRUE (bar.getPathField().getText().isEmpty());
    EXPECT_EQ (bar.getPathField().getTextToShowWhenEmpty(), "None -- IRs are not aligned to a reference");
}

TEST (ReferenceBar, ButtonsSetPathTrimsAndShutDownSaves)
{
    Fixture f (nullptr);
    SharedReference shared;
    {
        ReferenceBar bar (shared, f.builtIn.getFullPathName());
        // triggerClick delivers the click through the message loop, so the loop is pumped before
        // checking.
        bar.getClearButton().triggerClick();
        pumpMessages (50);
        EXPECT_TRUE (shared.path.isEmpty());
        EXPECT_EQ (bar.getStatusLabel().getText(), "No alignment");
        EXPECT_EQ (storedRef (f.prefsFile), "");

        // The surrounding spaces and the tab are trimmed before the path is stored.
        bar.setPath ("   " + f.user.getFullPathName() + " \t");
        EXPECT_EQ (shared.path, f.user.getFullPathName());
        EXPECT_EQ (storedRef (f.prefsFile), f.user.getFullPathName());
        EXPECT_EQ (bar.getStatusLabel().getText(), "peak @ sample 101");

        bar.getDefaultButton().triggerClick();
        pumpMessages (50);
        EXPECT_EQ (shared.path, f.builtIn.getFullPathName());
        EXPECT_EQ (bar.getPathField().getText(), "Default Alignment Reference IR (built in)");

        // Whatever the shared reference holds at shut-down is what is stored.
        shared.path = f.user.getFullPathName();
    }
    // The bar's destructor stored the value assigned just before the scope ended.
    EXPECT_EQ (storedRef (f.prefsFile), f.user.getFullPathName());
}

TEST (SharedReference, PeakIsTheFirstLargestMagnitude)
{
    ScratchDir dir;
    const auto ties = dir.file ("ties.wav");
    std::vector<double> s (100, 0.01);
    // The magnitudes at 20 and 50 are equal, so the earlier index wins and the sign makes no
    // difference.
    s[20] = -0.9;
    s[50] = 0.9;
    dsp::writeWav24 (ties.getFullPathName().toStdString(), 44100.0, s);
    const auto empty = dir.file ("empty.wav");
    dsp::writeWav24 (empty.getFullPathName().toStdString(), 44100.0, {});

    SharedReference ref;
    juce::String error = "untouched";
    // An empty path gives no peak and leaves the error text unchanged.
    EXPECT_FALSE (ref.getPeak (&error).has_value());
    EXPECT_EQ (error, "untouched");

    ref.path = ties.getFullPathName();
    EXPECT_EQ (ref.getPeak (nullptr), std::optional<int> (20));
    ref.path = empty.getFullPathName();
    // A WAV with no samples reports its peak at 0.
    EXPECT_EQ (ref.getPeak (nullptr), std::optional<int> (0));
    ref.path = dir.file ("missing.wav").getFullPathName();
    EXPECT_FALSE (ref.getPeak (&error).has_value());
    EXPECT_TRUE (error.startsWith ("Cannot open WAV file: ")) << error;
}

TEST (ReferenceBar, Layout)
{
    ScratchPrefs scratch;
    SharedReference shared;
    ReferenceBar bar (shared, {});
    bar.setBounds (0, 0, 940, 46);
    // A 14-pixel left margin and a 160-pixel title are followed by the path field up to 528.
    // Buttons of 80, 60 and 70 each follow a 6-pixel gap, and then a 170-pixel status label ends
    // at 926, 14 short of the right edge.
    EXPECT_EQ (bar.getTitleLabel().getBounds(), juce::Rectangle<int> (14, 8, 160, 30));
    EXPECT_EQ (bar.getPathField().getBounds(), juce::Rectangle<int> (174, 8, 354, 30));
    EXPECT_EQ (bar.getBrowseButton().getBounds(), juce::Rectangle<int> (534, 8, 80, 30));
    EXPECT_EQ (bar.getClearButton().getBounds(), juce::Rectangle<int> (620, 8, 60, 30));
    EXPECT_EQ (bar.getDefaultButton().getBounds(), juce::Rectangle<int> (686, 8, 70, 30));
    EXPECT_EQ (bar.getStatusLabel().getBounds(), juce::Rectangle<int> (756, 8, 170, 30));

    bar.setBounds (0, 0, 180, 46);
    // At 180 wide, the title takes everything but the two 14-pixel margins, 180 − 28 = 152, and
    // the other parts get nothing.
    EXPECT_EQ (bar.getTitleLabel().getWidth(), 152);
    EXPECT_EQ (bar.getPathField().getWidth(), 0);
    EXPECT_EQ (bar.getStatusLabel().getWidth(), 0);
    EXPECT_EQ (bar.getBrowseButton().getWidth(), 0);
}
} // namespace
