/*
 * Tests the preferences store: how each kind of file content loads, and that saving replaces a
 * malformed file, keeps unknown members and writes the same bytes twice. It also checks where the
 * default file lives and how dialog folders are remembered. Prefs handles in one process share one
 * loaded object, so tests call useFileForTesting to read a file back as a fresh start would.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// One row of the load table: the file content and the values two reads should return.
struct LoadCase
{
    const char* name;
    const char* content; // nullptr: no file at all
    const char* sweepPathExpected;
    bool verifyExpected;
};

// Every file that is not a JSON object reads as empty: defaults everywhere.
TEST (Prefs, LoadTable)
{
    // Non-object content falls back to the defaults. Inside an object, a number reads as its text
    // and true reads as "1", while a do_verify of 0 reads as false. A number too long to parse
    // makes the whole file read as empty.
    const LoadCase cases[] = {
        { "no file", nullptr, "dflt", true },
        { "empty file", "", "dflt", true },
        { "invalid JSON", "{\"sweep_path\": \"a.wav\",", "dflt", true },
        { "array", "[\"sweep_path\", \"a.wav\"]", "dflt", true },
        { "string", "\"sweep_path\"", "dflt", true },
        { "object", "{\"sweep_path\": \"/x/a.wav\", \"do_verify\": false}", "/x/a.wav", false },
        { "number where text expected", "{\"sweep_path\": -1.5}", "-1.5", true },
        { "boolean where text expected", "{\"sweep_path\": true, \"do_verify\": 0}", "1", false },
        { "number too long to parse safely", "{\"sweep_path\": \"/x/a.wav\", \"do_verify\": false, \"n\": 12345678901234567890}",
          "dflt", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from its own scratch preferences holding that content.
        ScratchPrefs scratch (c.content);
        Prefs prefs;
        EXPECT_EQ (prefs.getString ("sweep_path", "dflt"), juce::String (c.sweepPathExpected));
        EXPECT_EQ (prefs.getBool ("do_verify", true), c.verifyExpected);
        // A key absent from every case must return its fallback.
        EXPECT_EQ (prefs.getString ("never_stored", "fallback"), "fallback");
    }
}

TEST (Prefs, FolderInPlaceOfTheFileReadsAsEmpty)
{
    ScratchDir scratch;
    const auto path = scratch.file ("prefs.json");
    // A directory at the file's path leaves nothing readable, so every key gives its default.
    path.createDirectory();
    Prefs::useFileForTesting (path);
    EXPECT_EQ (Prefs().getString ("out_dir", "none"), "none");
}

TEST (Prefs, MalformedFileIsReplacedByAnObjectWithOnlyTheKeysWritten)
{
    ScratchPrefs scratch ("[1, 2, 3]");
    Prefs prefs;
    prefs.set ("out_dir", "/tmp/out");
    prefs.save();
    const auto reread = juce::JSON::parse (scratch.prefsFile);
    ASSERT_TRUE (reread.isObject());
    // Only out_dir was set, so the rewritten object has exactly one member and the array is gone.
    EXPECT_EQ (reread.getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ (reread["out_dir"].toString(), "/tmp/out");
}

TEST (Prefs, HandlesShareOneObjectAndSaveKeepsUnknownMembers)
{
    ScratchPrefs scratch ("{\"future_key\": {\"nested\": [1, 2]}, \"fade_in\": \"8\"}");
    Prefs a, b;
    // The new fade_in replaces the stored "8". Since a and b share one object, b sees both changes
    // and b.save writes them.
    a.set ("fade_in", "16");
    a.set ("do_verify", false);
    EXPECT_EQ (b.getString ("fade_in", ""), "16");
    EXPECT_FALSE (b.getBool ("do_verify", true));
    b.save();

    // The store is loaded once per process: reload explicitly to see the disk.
    Prefs::useFileForTesting (scratch.prefsFile);
    Prefs reloaded;
    EXPECT_EQ (reloaded.getString ("fade_in", ""), "16");
    EXPECT_FALSE (reloaded.getBool ("do_verify", true));
    const auto disk = juce::JSON::parse (scratch.prefsFile);
    // The unknown nested member survives the save unchanged.
    EXPECT_EQ (disk["future_key"]["nested"].size(), 2);
    EXPECT_EQ ((int) disk["future_key"]["nested"][1], 2);
}

TEST (Prefs, SavedFileIsStableUtf8WithCrLf)
{
    ScratchPrefs scratch;
    Prefs prefs;
    prefs.set ("name_pattern", juce::String::fromUTF8 ("{name} – IR \xc3\xa9.wav"));
    prefs.set ("norm_level_db", "-1.0");
    prefs.set ("use_same_dir", true);
    prefs.save();
    juce::MemoryBlock first;
    ASSERT_TRUE (scratch.prefsFile.loadFileAsData (first));
    prefs.save();
    juce::MemoryBlock second;
    ASSERT_TRUE (scratch.prefsFile.loadFileAsData (second));
    // Saving the same values twice yields identical bytes.
    EXPECT_EQ (first, second);

    const auto bytes = juce::String::fromUTF8 ((const char*) first.getData(), (int) first.getSize());
    ASSERT_GT (first.getSize(), 3u);
    EXPECT_EQ (((const unsigned char*) first.getData())[0], '{') << "no byte-order mark";
    EXPECT_TRUE (bytes.contains ("\r\n")) << "multi-line layout";
    int bareLineFeeds = 0;
    // Counts line feeds not preceded by a carriage return; any such line feed would mean mixed
    // line endings.
    for (int i = 0; i < bytes.length(); ++i)
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            ++bareLineFeeds;
    EXPECT_EQ (bareLineFeeds, 0);

    Prefs::useFileForTesting (scratch.prefsFile);
    EXPECT_EQ (Prefs().getString ("name_pattern", ""), juce::String::fromUTF8 ("{name} – IR \xc3\xa9.wav"));
    // No temporary file is left behind in the folder.
    EXPECT_EQ (scratch.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // Counting hidden files as well catches a leftover dot-named temporary file.
    EXPECT_EQ (scratch.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (Prefs, DefaultLocationIsUnderTheUsersConfigFolder)
{
    ScratchDir home;
    const juce::String oldHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    // Points HOME at a scratch folder and restores it before any check, so a failing expectation
    // cannot leave the environment changed.
    setenv ("HOME", home.dir.getFullPathName().toRawUTF8(), 1);
    const auto location = Prefs::defaultLocation();
    setenv ("HOME", oldHome.toRawUTF8(), 1);

    EXPECT_EQ (location, home.dir.getChildFile (".config/Corvane Studio/Tessivo/prefs.json"));
    // Asking for the location creates its folder but not the file.
    EXPECT_TRUE (location.getParentDirectory().isDirectory());
    EXPECT_FALSE (location.exists());
}
} // namespace

TEST (Prefs, DialogFoldersAreRememberedPerKindAcrossStarts)
{
    ScratchPrefs scratch;
    const auto sweeps = scratch.file ("sweeps"), irs = scratch.file ("irs");
    sweeps.createDirectory();
    irs.createDirectory();
    {
        Prefs prefs;
        prefs.rememberFolder ("sweep", sweeps.getChildFile ("Sweep.wav")); // a file: its folder
        prefs.rememberFolder ("irs", irs);                                  // a folder: itself
        prefs.save();
    }
    Prefs::useFileForTesting (scratch.prefsFile); // read back as the next start would
    Prefs prefs;
    EXPECT_EQ (prefs.lastFolder ("sweep"), sweeps);
    EXPECT_EQ (prefs.lastFolder ("irs"), irs);
    // A kind that was never remembered gives an empty File.
    EXPECT_EQ (prefs.lastFolder ("output"), juce::File());
    irs.deleteRecursively(); // a folder that is gone is not offered
    EXPECT_EQ (prefs.lastFolder ("irs"), juce::File());
}
