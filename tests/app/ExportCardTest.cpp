// The Cabinet IR page's Export card: its settings survive a restart and a run
// writes the pack they ask for; the test sweep it saves is the program's sweep.

#include "tabs/CabinetIRTab.h"
#include "tests/app/ToolTabSupport.h"

#include "dsp/SweepSignal.h"
#include "dsp/Wav.h"

using namespace tooltabs;

namespace
{
// Bits per sample from a WAV file's format chunk (0 when there is none).
int bitsPerSample (const juce::File& f)
{
    // Reads the whole file and walks its RIFF chunks from offset 12, just past the outer RIFF
    // header; each chunk starts with a 4-byte id and a 4-byte little-endian size. The loop needs
    // 24 bytes from the chunk start so that bytes 22 and 23 are always readable, which means a
    // last chunk shorter than that is never examined.
    juce::MemoryBlock bytes;
    f.loadFileAsData (bytes);
    const auto* d = static_cast<const unsigned char*> (bytes.getData());
    for (size_t i = 12; i + 24 <= bytes.getSize();)
    {
        // Chunk size assembled little-endian from bytes 4 to 7 of the chunk header.
        const auto size = (size_t) d[i + 4] | ((size_t) d[i + 5] << 8) | ((size_t) d[i + 6] << 16) | ((size_t) d[i + 7] << 24);
        if (std::memcmp (d + i, "fmt ", 4) == 0)
            return d[i + 22] | (d[i + 23] << 8);
        // Odd-sized chunks carry one pad byte: a chunk of size 17 advances i by 8 + 17 + 1 = 26.
        i += 8 + size + (size & 1);
    }
    return 0;
}
} // namespace

TEST (ExportCard, SettingsAreRememberedAndTheBatchWritesThePackTheyAskFor)
{
    ScratchPrefs scratch;
    Capture capture;
    const auto sweep = scratch.file ("in/Sweep.wav");
    const auto response = scratch.file ("in/Cab1.wav");
    writeWav (sweep, capture.sweep);
    writeWav (response, capture.response);
    {
        SharedReference reference;
        CabinetIRTab tab (reference);
        tab.setSize (940, 784);
        tab.applySweepFile (sweep);
        tab.filesDropped ({ response.getFullPathName() }, 0, 0);
        // The rate boxes are ticked without notifications; the expected pack below still has 48000
        // files although that box is never ticked and comes back unticked after the reload.
        find<juce::ToggleButton> (tab, "exportRate44100").setToggleState (true, juce::dontSendNotification);
        find<juce::ToggleButton> (tab, "exportRate96000").setToggleState (true, juce::dontSendNotification);
        find<juce::ComboBox> (tab, "exportPhase").setText ("both", juce::dontSendNotification);
        find<juce::TextEditor> (tab, "exportLength").setText ("2048", false);
        // The only setting sent synchronously, so the tab reacts to the normalize choice at once;
        // after the reload the LUFS editor is expected to be enabled with loudness chosen.
        find<juce::ComboBox> (tab, "exportNormalize").setText ("loudness", juce::sendNotificationSync);
        find<juce::TextEditor> (tab, "exportLufs").setText ("-18", false);
        // Test sweep rate items use the rate itself as their id.
        find<juce::ComboBox> (tab, "testSweepRate").setSelectedId (96000, juce::dontSendNotification);
        // Bit depth id 3 is what gets stored as "16-bit" and what makes every exported file 16
        // bits per sample.
        find<juce::ComboBox> (tab, "bitDepth").setSelectedId (3, juce::dontSendNotification);
        press (find<juce::Button> (tab, "run"));
        // Drives the message loop until the run ends and then waits for the worker threads, so no
        // file is read while it is still being written.
        ASSERT_TRUE (pumpUntil ([&] { return ! tab.isRunning(); }) && waitForWorkers());
        int loudnessLines = 0;
        for (const auto& line : linesFrom (tab.getLog(), 0))
            loudnessLines += line.text.startsWith ("Loudness: every IR set to -18.0 LUFS (reference pink noise)") ? 1 : 0;
        EXPECT_EQ (loudnessLines, 1);
    }

    struct Expected { const char* name; double rate; };
    // Phase "both" gives a plain and a min-phase file for each of the three rates, six files in
    // all.
    const Expected files[] = { { "Cab1 - IR 48000.wav", 48000 }, { "Cab1 - IR 48000 (min phase).wav", 48000 },
                               { "Cab1 - IR 44100.wav", 44100 }, { "Cab1 - IR 44100 (min phase).wav", 44100 },
                               { "Cab1 - IR 96000.wav", 96000 }, { "Cab1 - IR 96000 (min phase).wav", 96000 } };
    for (const auto& e : files)
    {
        SCOPED_TRACE (e.name);
        // The pack is written beside the dropped response, in the input folder.
        const auto f = scratch.file ("in").getChildFile (e.name);
        ASSERT_TRUE (f.existsAsFile());
        const auto wav = dsp::loadWav (f.getFullPathName().toStdString());
        EXPECT_EQ (wav.sampleRate, e.rate);
        // Every file has exactly the 2048 samples typed into the length field.
        EXPECT_EQ (wav.samples.size(), 2048u);
        EXPECT_EQ (bitsPerSample (f), 16);
        juce::MemoryBlock bytes;
        f.loadFileAsData (bytes);
        const std::string raw (static_cast<const char*> (bytes.getData()), bytes.getSize());
        // The raw bytes must carry the normalize settings as text, with the level written to two
        // decimals even though the field held "-18".
        EXPECT_NE (raw.find ("normalize=loudness loudness_lufs=-18.00"), std::string::npos);
    }
    // With both phases asked for, no file without a rate in its name is written.
    EXPECT_FALSE (scratch.file ("in/Cab1 - IR.wav").exists());

    const auto stored = storedPrefs (scratch);
    // Rates are stored comma-joined from the ticked boxes only.
    EXPECT_EQ (stored["export_rates"].toString(), "44100,96000");
    EXPECT_EQ (stored["export_phase"].toString(), "both");
    EXPECT_EQ (stored["export_length"].toString(), "2048");
    EXPECT_EQ (stored["export_normalize"].toString(), "loudness");
    EXPECT_EQ (stored["export_loudness_lufs"].toString(), "-18");
    EXPECT_EQ (stored["test_sweep_rate"].toString(), "96000");
    // Bit depth is stored as its label, not its item id.
    EXPECT_EQ (stored["bit_depth"].toString(), "16-bit");

    Prefs::useFileForTesting (scratch.prefsFile); // a new process reading the file
    SharedReference reference;
    CabinetIRTab tab (reference);
    for (const int rate : { 44100, 48000, 88200, 96000, 176400, 192000 })
        EXPECT_EQ (find<juce::ToggleButton> (tab, "exportRate" + juce::String (rate)).getToggleState(), rate == 44100 || rate == 96000) << rate;
    EXPECT_EQ (find<juce::ComboBox> (tab, "exportPhase").getText(), "both");
    EXPECT_EQ (find<juce::TextEditor> (tab, "exportLength").getText(), "2048");
    EXPECT_EQ (find<juce::ComboBox> (tab, "exportNormalize").getText(), "loudness");
    EXPECT_TRUE (find<juce::TextEditor> (tab, "exportLufs").isEnabled());
    EXPECT_EQ (find<juce::TextEditor> (tab, "exportLufs").getText(), "-18");
    EXPECT_EQ (find<juce::ComboBox> (tab, "testSweepRate").getSelectedId(), 96000);
    EXPECT_EQ (find<juce::ComboBox> (tab, "bitDepth").getSelectedId(), 3);
}

// A value the command refuses is refused by the window too, with the same words, and nothing runs.
TEST (ExportCard, ARefusedLengthStopsTheRunWithTheCommandsMessage)
{
    ScratchPrefs scratch;
    Capture capture;
    const auto sweep = scratch.file ("in/Sweep.wav");
    const auto response = scratch.file ("in/Cab1.wav");
    writeWav (sweep, capture.sweep);
    writeWav (response, capture.response);
    SharedReference reference;
    CabinetIRTab tab (reference);
    tab.applySweepFile (sweep);
    tab.filesDropped ({ response.getFullPathName() }, 0, 0);
    // Eight samples is below the accepted range of 16 to 1048576.
    find<juce::TextEditor> (tab, "exportLength").setText ("8", false);
    press (find<juce::Button> (tab, "run"));
    // The refusal happens when run is pressed, so nothing is started and nothing needs waiting
    // for.
    EXPECT_FALSE (tab.isRunning());
    EXPECT_EQ (find<juce::Label> (tab, "runError").getText(),
               "Export: --export-length must be a whole number of samples from 16 to 1048576");
    // Only the sweep and the response remain in the input folder, so nothing was written.
    EXPECT_EQ (scratch.file ("in").getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST (ExportCard, TestSweepIsTheProgramsSweepAtTheChosenRate)
{
    // Plain scratch folder: writing the test sweep needs no preferences.
    ScratchDir scratch;
    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        const auto f = scratch.file ("Sweep " + juce::String ((int) rate) + ".wav");
        // An empty string means success; any other return is the error text, which the assertion
        // would print.
        ASSERT_EQ (ExportCard::writeTestSweep (f, rate), "");
        const auto wav = dsp::loadWav (f.getFullPathName().toStdString());
        EXPECT_EQ (wav.sampleRate, rate);
        // The upper frequency is the lower of 20 kHz and 95% of Nyquist; at 44100 that is 0.95 ×
        // 22050 = 20947.5, so all three rates here end up at 20000. The last argument is -3 dB as
        // a gain, about 0.708.
        const auto expected = dsp::syncSweep (rate, 20.0, std::min (20000.0, 0.95 * rate / 2.0), 10.0, dsp::sweepFadeInSeconds,
                                              dsp::sweepFadeOutSeconds, 0.5, 2.0, std::pow (10.0, -3.0 / 20.0));
        // Only the length is compared with the program's sweep, not the sample values.
        EXPECT_EQ (wav.samples.size(), expected.size());
        // The peak, read back in dB, must be within 0.01 dB of -3.
        EXPECT_NEAR (20.0 * std::log10 (wav.sourcePeak), -3.0, 0.01);
        // The test sweep is always saved at 24 bits, whatever bit depth the export card uses.
        EXPECT_EQ (bitsPerSample (f), 24);
    }
}
