/*
 * Builds the cabinet IR page: a sweep file, a list of recorded responses, parameters, an export
 * pack and output settings feed a batch deconvolution that runs on a detached worker thread. Each
 * response is checked when it is added (rate, length, peak, clipping), small files at once and
 * large ones on a worker, and the results go into a map keyed by path that the list rows read when
 * they paint. A run copies every field into a CabinetJob, locks the run button and hands the job
 * to work, which posts log lines, progress and the final plot back to the tab through
 * worker::post. Settings are read from Prefs in the constructor and written back before each run
 * and on destruction.
 */
#include "tabs/CabinetIRTab.h"

#include "dsp/OutputPaths.h"

#include "cli/Args.h"
#include "cli/ExportOptions.h"
#include "cli/ReadDouble.h"
#include "cli/Summary.h"
#include "dsp/Naming.h"
#include "dsp/Qc.h"
#include "dsp/Sweep.h"
#include "dsp/Wav.h"
#include "tabs/Worker.h"

#include <sstream>

namespace
{
// Colours used by the constructor's styling, the list painter and paint; pageColour is also the
// run button's text colour, so the label stands out on the run colour.
const juce::Colour labelColour { 0xFFB0B6D8 };
const juce::Colour hintColour { 0xFF5F6690 };
const juce::Colour infoColour { 0xFF7FD88F };
const juce::Colour pageColour { 0xFF14151F };
const juce::Colour listColour { 0xFF262940 };
const juce::Colour selectedRowColour { 0x406EA8FF };
const juce::Colour runColour { 0xFF6EA8FF };

// The Sweep File card's rows need 90 px; a 128 px card leaves 82 and squeezes
// the sweep info line to 12 px, so the card is 136 px and the page grows with it.
constexpr int sweepCardHeight = 136;
// The response chart sits under the log, so the log stays where it was.
constexpr int chartCardHeight = 330;
// Height of the export pack card, counted into pageHeight below and used by resized.
constexpr int exportCardHeight = 150;
// Worked total: 928 + 330 + 10 + 150 + 10 = 1428 px. resized gives the cards a 1404 px column
// (1428 minus two 12 px margins), and the seven card heights (136+190+150+150+168+220+330 = 1344)
// plus six 10 px gaps fill exactly those 1404 px.
constexpr int pageHeight = 928 + chartCardHeight + 10 + exportCardHeight + 10;
// Both limits are in bytes of the UTF-8 name, not characters: a longer name is cut to 52 bytes and
// "..." is added, so a cut preview is 55 bytes long.
constexpr int previewLimitBytes = 55; // longer previews are cut ...
constexpr int previewCutBytes = 52;   // ... to this many bytes plus "..."

// Only the suffix is tested, ignoring case, so "a.WAV" passes; whether the file exists is checked
// separately by the callers that need it.
bool isWavPath (const juce::String& path)
{
    return path.endsWithIgnoreCase (".wav");
}

// Typed and stored paths may be anything; only an absolute path can name a file.
bool isExistingFile (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}

// printf's %g: up to six significant digits, no trailing zeros (50, 12.5).
std::string general (double v)
{
    // A default-formatted stream prints six significant digits, so 42.666666 becomes "42.6667" and
    // 50.0 becomes "50".
    std::ostringstream s;
    s << v;
    return s.str();
}

// First n bytes of s, moved back so no UTF-8 character is split.
std::string utf8Prefix (const std::string& s, size_t n)
{
    // A byte whose top two bits are 10 is a UTF-8 continuation byte. Example: for "ab" followed by
    // a two-byte character and n = 3, s[3] is a continuation byte, so n drops to 2 and "ab" is
    // returned. When n is at or past the end, nothing is cut.
    while (n > 0 && n < s.size() && (static_cast<unsigned char> (s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr (0, n);
}

// Files up to this size are checked at once when added; larger ones are read
// on a worker so that adding them does not freeze the window.
constexpr juce::int64 quickCheckLimitBytes = 32 * 1024 * 1024;

// Loads one response and fills a CaptureCheck on whatever thread calls it; it touches no tab
// state, so checkCapture can run it on a worker. Any std::exception from loading or measuring
// becomes the row's error text instead of escaping.
CabinetIRTab::CaptureCheck readCapture (const juce::String& path)
{
    CabinetIRTab::CaptureCheck c;
    try
    {
        const auto wav = dsp::loadWav (path.toStdString());
        const auto level = dsp::captureLevel (wav.samples, wav.sourcePeak);
        c.rate = wav.sampleRate;
        // A zero rate would divide by zero, so the length is reported as 0 s instead.
        c.seconds = wav.sampleRate > 0.0 ? (double) wav.samples.size() / wav.sampleRate : 0.0;
        c.peakDbfs = level.peakDbfs;
        c.clippedSamples = level.clippedSamples;
    }
    catch (const std::exception& e)
    {
        c.error = worker::fromUtf8 (e.what());
        // An exception with an empty message would leave the error empty, and an empty error reads
        // as success in rowText and rowIsFlagged.
        if (c.error.isEmpty())
            c.error = "unreadable";
    }
    return c;
}

// Builds the log line for one finished IR. Example: irLength 2048 and durationSec 0.0426667 give
// "2048smp/42.6667ms". The MSE part appears only when verification ran, and the align part only
// when an alignment error was measured.
juce::String successLine (const dsp::DeconvolveResult& r)
{
    std::string line = "  \xE2\x9C\x93 " + worker::fileNameOf (r.outputPath)
                     + "  " + std::to_string (r.irLength) + "smp/" + general (r.durationSec * 1000.0) + "ms"
                     + " [" + r.sweepType + "]";
    if (r.verified)
        line += " MSE=" + juce::String (r.reconvErrorDb, 1).toStdString() + "dB";
    if (r.alignmentErrorDb)
        line += " align=" + general (*r.alignmentErrorDb) + "dB";
    return worker::fromUtf8 (line);
}
} // namespace

juce::String CabinetIRTab::pasteKeyName()
{
    // The command key is Cmd on the Mac and Ctrl elsewhere; the hint names the one that works.
   #if JUCE_MAC
    return "Cmd+V";
   #else
    return "Ctrl+V";
   #endif
}

juce::String CabinetIRTab::addFilesText()
{
    // JUCE draws each string in one typeface without glyph fallback; only the
    // Mac's system font has the folder pictogram, elsewhere it would be a box.
   #if JUCE_MAC
    return juce::String::fromUTF8 ("📁  Add Files");
   #else
    return "Add Files";
   #endif
}

// The tab borrows the shared reference IR holder; runs read its path and peak to align every IR in
// a batch.
CabinetIRTab::CabinetIRTab (SharedReference& ref) : reference (ref)
{
    // Keyboard focus lets keyPressed receive the paste shortcut when no editor has it.
    setWantsKeyboardFocus (true);
    setComponentID ("cabinetTab");

    addAndMakeVisible (page);
    // The page scrolls the content component vertically only; content is a member, so the viewport
    // is told not to delete it.
    page.setViewedComponent (&content, false);
    page.setScrollBarsShown (true, false);

    for (auto* card : std::initializer_list<Card*> { &sweepCard, &responseCard, &paramCard, &exportCard, &outputCard, &statusCard, &chartCard })
    {
        content.addAndMakeVisible (card);
        // A click on the page's background gives the page the keyboard focus
        // (for paste), instead of the first field of the card.
        card->setMouseClickGrabsKeyboardFocus (false);
    }
    content.setMouseClickGrabsKeyboardFocus (false);
    // The tab listens to mouse events on content and all its children, so mouseDown can see clicks
    // that land on cards and labels.
    content.addMouseListener (this, true);

    // Sweep File
    for (auto* c : std::initializer_list<juce::Component*> { &sweepPath, &sweepBrowse, &sweepDefault, &saveCopy, &sweepInfo })
        sweepCard.addAndMakeVisible (c);
    // Response Files
    for (auto* c : std::initializer_list<juce::Component*> { &addFiles, &clearAll, &fileCount, &responseList })
        responseCard.addAndMakeVisible (c);
    // Parameters
    for (auto* c : std::initializer_list<juce::Component*> { &irLengthLabel, &irLength, &autoLength, &fadeInLabel, &fadeIn,
                                                            &fadeInUnit, &fadeOutLabel, &fadeOut, &fadeOutUnit, &levelLabel,
                                                            &level, &levelUnit, &sweepTypeLabel, &sweepType, &bitDepthLabel,
                                                            &bitDepth, &verify })
        paramCard.addAndMakeVisible (c);
    // Output
    for (auto* c : std::initializer_list<juce::Component*> { &sameDir, &outDir, &outBrowse, &patternLabel, &pattern,
                                                            &namePreview, &runButton, &runStatus, &runError, &cancelButton,
                                                            &progressBar })
        outputCard.addAndMakeVisible (c);
    // Status / Results
    statusCard.addAndMakeVisible (logView);
    statusCard.addAndMakeVisible (openOutput);
    openOutput.setComponentID ("openOutput");
    openOutput.setEnabled (false);
    chartCard.addAndMakeVisible (responseView);
    logView.setViewedComponent (&log, false);
    logView.setScrollBarsShown (true, false);

    sweepPath.setComponentID ("sweepPath");
    sweepBrowse.setComponentID ("sweepBrowse");
    sweepDefault.setComponentID ("sweepDefault");
    saveCopy.setComponentID ("saveCopy");
    sweepInfo.setComponentID ("sweepInfo");
    addFiles.setComponentID ("addFiles");
    clearAll.setComponentID ("clearAll");
    fileCount.setComponentID ("fileCount");
    responseList.setComponentID ("responses");
    irLength.setComponentID ("irLength");
    autoLength.setComponentID ("autoLength");
    fadeIn.setComponentID ("fadeIn");
    fadeOut.setComponentID ("fadeOut");
    level.setComponentID ("level");
    sweepType.setComponentID ("sweepType");
    bitDepth.setComponentID ("bitDepth");
    verify.setComponentID ("verify");
    sameDir.setComponentID ("sameDir");
    outDir.setComponentID ("outDir");
    outBrowse.setComponentID ("outBrowse");
    pattern.setComponentID ("pattern");
    namePreview.setComponentID ("namePreview");
    runButton.setComponentID ("run");
    runStatus.setComponentID ("runStatus");
    runError.setComponentID ("runError");
    cancelButton.setComponentID ("cancel");
    progressBar.setComponentID ("progress");
    // The error label sits beside the run button in the bad colour; showRunError fills it and
    // empties it.
    styleLabel (runError, Palette::bad);
    cancelButton.setEnabled (false);
    progressBar.setPercentageDisplay (false);
    progressBar.setTextToDisplay (" ");
    // Only the flag shared with the running job is set; the worker sees it between files or inside
    // the engine's progress callback. The button is disabled at once so a second click does
    // nothing, and finishBatch leaves it disabled.
    cancelButton.onClick = [this] {
        if (cancelRequested != nullptr)
            cancelRequested->store (true);
        cancelButton.setEnabled (false);
    };
    log.setComponentID ("log");
    logView.setComponentID ("logView");

    // The item IDs matter: bitDepthText and the stored-settings code map IDs 2 and 3 to 24-bit and
    // 16-bit and any other ID to 32-bit, and runDeconvolve reads the sweep type by its text.
    sweepType.addItem ("auto", 1);
    sweepType.addItem ("ess", 2);
    sweepType.addItem ("linear", 3);
    bitDepth.addItem ("32-bit float", 1);
    bitDepth.addItem ("24-bit", 2);
    bitDepth.addItem ("16-bit", 3);
    // Messages from the export card go to the same log, in the bad or good colour.
    exportCard.onMessage = [this] (const juce::String& text, bool bad) { append (text, bad ? StatusLog::Bad : StatusLog::Good); };

    // Styling
    for (auto* e : { &sweepPath, &irLength, &fadeIn, &fadeOut, &level, &outDir, &pattern })
        styleEditor (*e);
    for (auto* l : { &irLengthLabel, &fadeInLabel, &fadeInUnit, &fadeOutLabel, &fadeOutUnit, &levelLabel, &levelUnit,
                     &sweepTypeLabel, &bitDepthLabel, &patternLabel })
        styleLabel (*l, labelColour);
    for (auto* l : { &fileCount, &namePreview, &runStatus })
        styleLabel (*l, hintColour);
    styleLabel (sweepInfo, infoColour);
    responseList.setModel (this);
    responseList.setMultipleSelectionEnabled (false);
    responseList.setRowHeight (22);
    responseList.setColour (juce::ListBox::backgroundColourId, listColour);
    verify.setColour (juce::ToggleButton::textColourId, labelColour);
    runButton.setColour (juce::TextButton::buttonColourId, runColour);
    runButton.setColour (juce::TextButton::textColourOffId, pageColour);

    // Handlers
    sweepBrowse.onClick = [this] { pickSweep(); };
    // An empty bundled path means no default sweep ships with the build; the click then does
    // nothing.
    sweepDefault.onClick = [this] {
        const auto path = ResourcePaths::bundled (ResourcePaths::defaultSweep);
        if (path.isNotEmpty())
            applySweepFile (juce::File (path));
    };
    saveCopy.onClick = [this] { exportDefaultSweep(); };
    addFiles.onClick = [this] { pickResponses(); };
    // Both the list and the check results are dropped, so the rows and the map stay in step.
    clearAll.onClick = [this] {
        responses.clear();
        captures.clear();
        refreshResponseList();
    };
    autoLength.onClick = [this] { toggleAutoLen(); };
    sameDir.onClick = [this] { updateOutDirEnablement(); };
    outBrowse.onClick = [this] { pickOutDir(); };
    // A typed or pasted sweep path is labelled (and re-checks the rates) as a chosen one is.
    sweepPath.onTextChange = [this] { showSweepInfo (sweepPath.getText()); };
    // The button is enabled only by showResults, and the folder is checked again here because it
    // may have been removed since the run.
    openOutput.onClick = [this] {
        if (outputFolder.isDirectory())
            outputFolder.startAsProcess();
    };
    pattern.onTextChange = [this] { updateNamePreview(); };
    runButton.onClick = [this] { runDeconvolve(); };

    // Stored settings
    outDir.setText (prefs.getString ("out_dir", {}), false);
    pattern.setText (prefs.getString ("name_pattern", defaultPattern), false);
    level.setText (prefs.getString ("norm_level_db", "-1.0"), false);
    const auto storedDepth = prefs.getString ("bit_depth", "24-bit");
    // The stored text is matched by its prefix: "24-bit" selects ID 2, "16-bit" selects ID 3 and
    // anything else, including "32-bit", selects 32-bit float (ID 1). savePrefs writes back
    // through bitDepthText, so the choice survives a restart.
    bitDepth.setSelectedId (storedDepth.startsWith ("24") ? 2 : storedDepth.startsWith ("16") ? 3 : 1, juce::dontSendNotification);
    fadeIn.setText (prefs.getString ("fade_in", "8"), false);
    fadeOut.setText (prefs.getString ("fade_out_ms", "4"), false);
    verify.setToggleState (prefs.getBool ("do_verify", true), juce::dontSendNotification);
    sameDir.setToggleState (prefs.getBool ("use_same_dir", true), juce::dontSendNotification);
    // Setting a combo box's text selects the matching item; "auto" is the default when nothing was
    // stored.
    sweepType.setText (prefs.getString ("force_type", "auto"), juce::dontSendNotification);
    // The IR length is not stored: every start asks for automatic length.
    autoLength.setToggleState (true, juce::dontSendNotification);
    // "0" in the length field stands for automatic length; runDeconvolve sends 0 whenever Auto is
    // on.
    irLength.setText ("0", false);

    // A stored sweep is used only if it still exists as an absolute path; otherwise the bundled
    // default is loaded if there is one, and the field stays empty when neither is available.
    const auto storedSweep = prefs.getString ("sweep_path", {});
    if (storedSweep.isNotEmpty() && isExistingFile (storedSweep))
        applySweepFile (juce::File (storedSweep));
    else if (const auto fallback = ResourcePaths::bundled (ResourcePaths::defaultSweep); fallback.isNotEmpty())
        applySweepFile (juce::File (fallback));

    // These calls bring the dependent controls in line with the settings just loaded, which were
    // set without notifications and so fired no handlers.
    updateOutDirEnablement();
    toggleAutoLen();
    updateNamePreview();
    refreshResponseList();

    append (juce::String::fromUTF8 ("Ready — select a sweep file, add response files, then Deconvolve."), StatusLog::Accent);
    append ("Drag & drop WAV files onto the list, or " + pasteKeyName() + " to paste file paths.", StatusLog::Dim);
}

// Settings are saved on close as well as on each run.
CabinetIRTab::~CabinetIRTab()
{
    savePrefs();
    // The list's model is this tab, and the list outlives this body as a member, so the model is
    // cleared before it could call back into a half-destroyed tab.
    content.removeMouseListener (this);
    responseList.setModel (nullptr);
}

void CabinetIRTab::paint (juce::Graphics& g)
{
    g.fillAll (pageColour);
}

void CabinetIRTab::resized()
{
    page.setBounds (getLocalBounds());
    // The x and y of content are kept because the viewport scrolls by moving it. The width leaves
    // room for the vertical scroll bar plus 2 px, and the height is always the fixed pageHeight.
    content.setBounds (content.getX(), content.getY(), getWidth() - page.getScrollBarThickness() - 2, pageHeight);

    auto free = juce::Rectangle<int> (12, 12, juce::jmax (0, content.getWidth() - 24), pageHeight - 24);
    // Cards are stacked from the top with a 10 px gap under each.
    auto place = [&free] (Card& card, int height) {
        card.setBounds (free.removeFromTop (height));
        free.removeFromTop (10);
    };
    place (sweepCard, sweepCardHeight);
    place (responseCard, 190);
    place (paramCard, 150);
    place (exportCard, exportCardHeight);
    place (outputCard, 168);
    place (statusCard, 220);
    place (chartCard, chartCardHeight);

    // Each card's inner area is 14 px in from the sides, 38 px down from the top (under the card
    // title) and 8 px up from the bottom. Example: the 136 px sweep card has a 90 px inner area,
    // which is exactly 32 + 8 + 26 + 4 + 20 for its rows.
    auto work = [] (Card& card) {
        return juce::Rectangle<int> (14, 38, juce::jmax (0, card.getWidth() - 28), juce::jmax (0, card.getHeight() - 46));
    };

    {
        auto a = work (sweepCard);
        auto row = a.removeFromTop (32);
        sweepBrowse.setBounds (row.removeFromRight (90));
        row.removeFromRight (6);
        sweepPath.setBounds (row);
        a.removeFromTop (8);
        row = a.removeFromTop (26);
        sweepDefault.setBounds (row.removeFromLeft (90));
        row.removeFromLeft (6);
        saveCopy.setBounds (row.removeFromLeft (110));
        a.removeFromTop (4);
        sweepInfo.setBounds (a.removeFromTop (20));
    }
    {
        auto a = work (responseCard);
        auto row = a.removeFromTop (28);
        addFiles.setBounds (row.removeFromLeft (110));
        row.removeFromLeft (6);
        clearAll.setBounds (row.removeFromLeft (90));
        fileCount.setBounds (row.removeFromRight (100));
        a.removeFromTop (6);
        responseList.setBounds (a);
    }
    {
        auto a = work (paramCard);
        auto row = a.removeFromTop (32);
        irLengthLabel.setBounds (row.removeFromLeft (80));
        irLength.setBounds (row.removeFromLeft (80));
        row.removeFromLeft (6);
        autoLength.setBounds (row.removeFromLeft (70));
        row.removeFromLeft (14);
        fadeInLabel.setBounds (row.removeFromLeft (60));
        fadeIn.setBounds (row.removeFromLeft (60));
        fadeInUnit.setBounds (row.removeFromLeft (40));
        a.removeFromTop (6);
        row = a.removeFromTop (32);
        fadeOutLabel.setBounds (row.removeFromLeft (80));
        fadeOut.setBounds (row.removeFromLeft (60));
        fadeOutUnit.setBounds (row.removeFromLeft (30));
        row.removeFromLeft (14);
        levelLabel.setBounds (row.removeFromLeft (50));
        level.setBounds (row.removeFromLeft (60));
        levelUnit.setBounds (row.removeFromLeft (50));
        a.removeFromTop (6);
        row = a.removeFromTop (32);
        sweepTypeLabel.setBounds (row.removeFromLeft (80));
        sweepType.setBounds (row.removeFromLeft (90));
        row.removeFromLeft (14);
        bitDepthLabel.setBounds (row.removeFromLeft (70));
        bitDepth.setBounds (row.removeFromLeft (120));
        row.removeFromLeft (14);
        verify.setBounds (row);
    }
    {
        auto a = work (outputCard);
        auto row = a.removeFromTop (32);
        sameDir.setBounds (row.removeFromLeft (130));
        outBrowse.setBounds (row.removeFromRight (90));
        row.removeFromRight (6);
        outDir.setBounds (row);
        a.removeFromTop (6);
        row = a.removeFromTop (32);
        patternLabel.setBounds (row.removeFromLeft (90));
        namePreview.setBounds (row.removeFromRight (220));
        pattern.setBounds (row);
        a.removeFromTop (10);
        row = a.removeFromTop (36);
        runButton.setBounds (row.removeFromLeft (150));
        row.removeFromLeft (8);
        cancelButton.setBounds (row.removeFromLeft (72).reduced (0, 4));
        row.removeFromLeft (8);
        progressBar.setBounds (row.removeFromLeft (140).reduced (0, 7));
        row.removeFromLeft (10);
        runStatus.setBounds (row.removeFromLeft (100));
        runError.setBounds (row);
    }
    logView.setBounds (work (statusCard));
    // The button sits in the status card's title strip, at its right edge, above the log area.
    openOutput.setBounds (statusCard.getWidth() - 14 - 150, 8, 150, 24);
    // The log's width is matched to the new viewport size.
    fitLogToViewport (logView, log);
    responseView.setBounds (work (chartCard));
}

bool CabinetIRTab::keyPressed (const juce::KeyPress& key)
{
    // commandModifier is Cmd on the Mac and Ctrl elsewhere, which matches pasteKeyName. The key is
    // consumed even when the clipboard holds no usable path.
    if (key == juce::KeyPress ('v', juce::ModifierKeys::commandModifier, 0))
    {
        pastePaths (readClipboard());
        return true;
    }
    return false;
}

void CabinetIRTab::mouseDown (const juce::MouseEvent& e)
{
    // Only clicks on the bare page, a card or a label take the focus, so text editors, buttons and
    // the list keep their own clicks.
    auto* target = e.originalComponent;
    if (target == &content || dynamic_cast<Card*> (target) != nullptr || dynamic_cast<juce::Label*> (target) != nullptr)
        grabKeyboardFocus();
}

int CabinetIRTab::getNumRows()
{
    return responses.size();
}

void CabinetIRTab::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // The list may ask for rows past the end while it is being refreshed; those rows are left
    // blank.
    if (row < 0 || row >= responses.size())
        return;
    if (selected)
        g.fillAll (selectedRowColour);

    // Flagged rows (unreadable, clipped or at a rate other than the sweep's) are drawn in the bad
    // colour.
    g.setColour (rowIsFlagged (row) ? Palette::bad : labelColour);
    const auto text = rowText (row);
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    g.drawText (text, 8, 0, width - 16, height, juce::Justification::centredLeft, true);
}

const CabinetIRTab::CaptureCheck* CabinetIRTab::captureOf (int row) const
{
    if (row < 0 || row >= responses.size())
        return nullptr;
    // Checks are looked up by the exact path string stored in responses. A row that has never been
    // checked yields nullptr.
    const auto it = captures.find (responses[row]);
    return it == captures.end() ? nullptr : &it->second;
}

juce::String CabinetIRTab::rowText (int row) const
{
    if (row < 0 || row >= responses.size())
        return {};
    const juce::File file (responses[row]);
    // The size is shown in whole KiB, so a file under 1024 bytes shows no size.
    auto text = file.getFileName();
    if (file.existsAsFile())
        if (const auto kib = file.getSize() / 1024; kib > 0)
            text << "  (" << juce::String (kib) << "KB)";
    const auto* c = captureOf (row);
    if (c == nullptr)
        return text;
    if (c->pending)
        return text + "  checking...";
    if (c->error.isNotEmpty())
        return text + "  " + c->error;
    // Example: "cab.wav  (512KB)  48000 Hz, 2.00 s, peak -3.2 dBFS". A peak at or below -300 dBFS
    // is treated as silence and printed as "-inf".
    text << "  " << juce::String ((juce::int64) c->rate) << " Hz, " << juce::String (c->seconds, 2) << " s, peak "
         << (c->peakDbfs <= -300.0 ? juce::String ("-inf") : juce::String (c->peakDbfs, 1)) << " dBFS";
    if (c->clippedSamples > 0)
        text << ", CLIPPED: " << juce::String (c->clippedSamples) << (c->clippedSamples == 1 ? " sample" : " samples")
             << " at or above " << juce::String (dsp::kClipDbfs, 1) << " dBFS";
    // The rate check applies only once a sweep was read (sweepRate > 0); with no readable sweep,
    // no row is flagged for its rate.
    if (sweepRate > 0.0 && c->rate != sweepRate)
        text << ", RATE differs from the sweep's " << juce::String ((juce::int64) sweepRate) << " Hz";
    return text;
}

bool CabinetIRTab::rowIsFlagged (int row) const
{
    const auto* c = captureOf (row);
    // A row still waiting for its worker is not flagged yet; it is painted in the normal colour
    // with "checking...".
    if (c == nullptr || c->pending)
        return false;
    return c->error.isNotEmpty() || c->clippedSamples > 0 || (sweepRate > 0.0 && c->rate != sweepRate);
}

void CabinetIRTab::checkCapture (const juce::String& path)
{
    const juce::File file (path);
    // Above 32 MiB the row first shows a pending entry, then a worker reads the file and posts the
    // result back. The worker holds only a weak reference to the tab.
    if (file.getSize() > quickCheckLimitBytes)
    {
        CaptureCheck pending;
        pending.pending = true;
        captures[path] = pending;
        const juce::WeakReference<juce::Component> self (this);
        // When no thread can be started, the function does not return here, so the check falls
        // through to the synchronous read below.
        if (worker::startDetached ([path, self] {
                auto c = readCapture (path);
                worker::post<CabinetIRTab> (self, [path, c] (CabinetIRTab& t) {
                    t.captures[path] = c;
                    t.responseList.repaint();
                });
            }))
            return;
    }
    // Files at or under the limit, and large files whose worker failed to start, are checked on
    // this thread before the row appears.
    captures[path] = readCapture (path);
}

void CabinetIRTab::deleteKeyPressed (int)
{
    const auto selected = responseList.getSelectedRows();
    // Rows are removed from the highest index down, so removing one does not shift the indices of
    // the rows still to be removed.
    for (int i = selected.size(); --i >= 0;)
    {
        captures.erase (responses[selected[i]]);
        responses.remove (selected[i]);
    }
    responseList.deselectAllRows();
    refreshResponseList();
}

bool CabinetIRTab::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& f : files)
        if (isWavPath (f))
            return true;
    return false;
}

void CabinetIRTab::filesDropped (const juce::StringArray& files, int x, int y)
{
    // A file dropped on the Sweep File card becomes the sweep; anywhere else adds responses.
    if (getLocalArea (&sweepCard, sweepCard.getLocalBounds()).contains (x, y))
    {
        // Only the first dropped file that is an existing WAV becomes the sweep; the rest of the
        // drop is ignored. A drop on the card with no such file does nothing.
        for (const auto& f : files)
            if (isWavPath (f) && isExistingFile (f))
                return applySweepFile (juce::File (f));
        return;
    }
    addResponseFiles (files);
}

void CabinetIRTab::addResponseFiles (const juce::StringArray& paths)
{
    // Non-WAV paths and paths already in the list are skipped by exact string comparison, so each
    // new path is checked once.
    for (const auto& p : paths)
        if (isWavPath (p) && ! responses.contains (p))
        {
            responses.add (p);
            checkCapture (p);
        }
    refreshResponseList();
}

// Returns how many new files were added; lines that are empty, relative, not WAV, missing or
// already listed are skipped silently.
int CabinetIRTab::pastePaths (const juce::String& text)
{
    juce::StringArray found;
    for (auto line : juce::StringArray::fromLines (text))
    {
        // Surrounding whitespace and quotes are removed first, because copied paths often carry
        // them.
        line = line.trim().unquoted();
        // File managers copy files as file:// URLs.
        if (line.startsWithIgnoreCase ("file://"))
            line = juce::URL::removeEscapeChars (line.substring (7));
        if (line.isEmpty() || ! juce::File::isAbsolutePath (line))
            continue;
        const juce::File f (line);
        // The full path name is compared and stored, so the same file pasted twice, or already
        // listed, is added once.
        if (isWavPath (line) && f.existsAsFile() && ! responses.contains (f.getFullPathName()))
            found.addIfNotAlreadyThere (f.getFullPathName());
    }
    addResponseFiles (found);
    return found.size();
}

void CabinetIRTab::applySweepFile (const juce::File& file)
{
    // The text is set without a change message, so showSweepInfo is called directly instead of
    // through onTextChange.
    sweepPath.setText (file.getFullPathName(), false);
    showSweepInfo (file.getFullPathName());
}

void CabinetIRTab::showSweepInfo (const juce::String& path)
{
    // The rate is cleared first, so a missing or unreadable sweep turns off the rate-mismatch
    // flags in rowText and rowIsFlagged.
    sweepRate = 0.0;
    // Every row's rate is judged against the sweep, so the list is redrawn whatever the outcome.
    responseList.repaint();
    if (! isExistingFile (path))
    {
        sweepInfo.setText ({}, juce::dontSendNotification);
        return;
    }
    try
    {
        const auto wav = dsp::loadWav (path.toStdString());
        sweepRate = wav.sampleRate;
        const auto type = dsp::detectSweepType (wav.samples, wav.sampleRate);
        // Example: an ESS sweep at 48000 Hz is labelled "ESS sweep @ 48000Hz".
        sweepInfo.setText (juce::String::fromUTF8 ("  → ") + juce::String (type).toUpperCase() + " sweep @ "
                               + juce::String ((juce::int64) wav.sampleRate) + "Hz",
                           juce::dontSendNotification);
    }
    catch (const std::exception&)
    {
        // A sweep that fails to load leaves the label empty and sweepRate at 0.
        sweepInfo.setText ({}, juce::dontSendNotification);
    }
}

void CabinetIRTab::refreshResponseList()
{
    // updateContent makes the list re-read getNumRows after the responses array changed.
    responseList.updateContent();
    responseList.repaint();
    const auto n = responses.size();
    fileCount.setText (juce::String (n) + (n == 1 ? " file" : " files"), juce::dontSendNotification);
}

void CabinetIRTab::toggleAutoLen()
{
    const bool on = autoLength.getToggleState();
    irLength.setEnabled (! on);
    // Switching Auto on resets the field to "0"; switching it off keeps the last value, which
    // after a run is the length the engine chose.
    if (on)
        irLength.setText ("0", false);
}

void CabinetIRTab::updateOutDirEnablement()
{
    const bool custom = ! sameDir.getToggleState();
    outDir.setEnabled (custom);
    outBrowse.setEnabled (custom);
}

void CabinetIRTab::updateNamePreview()
{
    auto pat = pattern.getText();
    if (pat.isEmpty())
        pat = defaultPattern;
    // The preview feeds the pattern a sample recording name, index 1, sweep name and a 48000 Hz
    // rate, so tokens in the pattern show how they expand.
    auto name = dsp::makeOutputName ("MyRecording", pat.toStdString(), 1, "Sweep", 48000.0);
    // Example: a 70-byte name becomes its first 52 bytes (pulled back to a character boundary)
    // plus "...".
    if (name.size() > (size_t) previewLimitBytes)
        name = utf8Prefix (name, (size_t) previewCutBytes) + "...";
    namePreview.setText (juce::String::fromUTF8 ("→ ") + worker::fromUtf8 (name), juce::dontSendNotification);
}

void CabinetIRTab::savePrefs()
{
    prefs.set ("sweep_path", sweepPath.getText());
    prefs.set ("out_dir", outDir.getText());
    prefs.set ("name_pattern", pattern.getText());
    prefs.set ("norm_level_db", level.getText());
    // The combo box's choice is stored as text, and the constructor maps it back by prefix.
    prefs.set ("bit_depth", juce::String (bitDepthText()));
    prefs.set ("fade_in", fadeIn.getText());
    prefs.set ("fade_out_ms", fadeOut.getText());
    prefs.set ("do_verify", verify.getToggleState());
    prefs.set ("use_same_dir", sameDir.getToggleState());
    prefs.set ("force_type", sweepType.getText());
    // The export card writes its own settings into the same Prefs before everything is saved.
    exportCard.save (prefs);
    prefs.save();
}

void CabinetIRTab::append (const juce::String& text, StatusLog::Tag tag)
{
    appendToLog (logView, log, text, tag);
}

void CabinetIRTab::pickSweep()
{
    // The chooser is kept as a member because an asynchronous chooser must stay alive until its
    // callback has run.
    chooser = std::make_unique<juce::FileChooser> ("Select Sweep File", prefs.lastFolder ("sweep"), "*.wav");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fc) {
                              const auto f = fc.getResult();
                              // A cancelled dialog returns an empty File, which is ignored.
                              if (f != juce::File() && f.existsAsFile())
                              {
                                  prefs.rememberFolder ("sweep", f);
                                  applySweepFile (f);
                              }
                          });
}

void CabinetIRTab::pickResponses()
{
    chooser = std::make_unique<juce::FileChooser> ("Select Response Files", prefs.lastFolder ("responses"), "*.wav");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::canSelectMultipleItems,
                          [this] (const juce::FileChooser& fc) {
                              juce::StringArray picked;
                              for (const auto& f : fc.getResults())
                                  picked.add (f.getFullPathName());
                              // The folder of the first picked file is remembered for the next
                              // dialog; a cancel picks nothing and adds nothing.
                              if (! picked.isEmpty())
                                  prefs.rememberFolder ("responses", fc.getResults().getFirst());
                              addResponseFiles (picked);
                          });
}

void CabinetIRTab::pickOutDir()
{
    chooser = std::make_unique<juce::FileChooser> ("Select Output Directory", prefs.lastFolder ("output"), juce::String());
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [this] (const juce::FileChooser& fc) {
                              const auto path = fc.getResult().getFullPathName();
                              // A cancelled dialog gives an empty path, which leaves the field
                              // untouched.
                              if (path.isNotEmpty())
                              {
                                  prefs.rememberFolder ("output", fc.getResult());
                                  outDir.setText (path, false);
                              }
                          });
}

void CabinetIRTab::exportDefaultSweep()
{
    const auto source = juce::File (ResourcePaths::bundled (ResourcePaths::defaultSweep));
    if (source == juce::File() || ! source.existsAsFile())
    {
        append ("ERROR: no default sweep is bundled with this build.", StatusLog::Bad);
        return;
    }
    const auto proposal = juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile (source.getFileName());
    chooser = std::make_unique<juce::FileChooser> ("Save a copy of the default sweep", proposal, "*.wav");
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [this, source] (const juce::FileChooser& fc) {
                              const auto dest = fc.getResult();
                              if (dest == juce::File())
                                  return;
                              // Choosing the bundled file itself as the destination is reported as
                              // saved without copying a file onto itself.
                              const bool same = dest.getFullPathName().equalsIgnoreCase (source.getFullPathName());
                              if (same || source.copyFileTo (dest))
                                  append ("Saved a copy of the default sweep to: " + dest.getFullPathName(), StatusLog::Good);
                              else
                                  append ("ERROR: couldn't save the sweep to " + dest.getFullPathName(), StatusLog::Bad);
                          });
}

std::string CabinetIRTab::bitDepthText() const
{
    const int id = bitDepth.getSelectedId();
    // IDs 2 and 3 give 24-bit and 16-bit; ID 1 and no selection (0) both give 32-bit.
    return id == 2 ? "24-bit" : id == 3 ? "16-bit" : "32-bit";
}

void CabinetIRTab::runDeconvolve()
{
    // A second click during a run is ignored; running is cleared only by finishBatch.
    if (running)
        return;
    if (sweepPath.getText().isEmpty())
    {
        append ("ERROR: No sweep file selected.", StatusLog::Bad);
        showRunError ("No sweep file selected.");
        return;
    }
    if (responses.isEmpty())
    {
        append ("ERROR: No response files selected.", StatusLog::Bad);
        showRunError ("No response files selected.");
        return;
    }

    // The export pack is validated before anything starts, so a bad pack stops the run with
    // nothing written.
    const auto pack = exportCard.settings();
    if (! pack.error.empty())
    {
        append ("ERROR: Export: " + juce::String::fromUTF8 (pack.error.c_str()), StatusLog::Bad);
        showRunError ("Export: " + juce::String::fromUTF8 (pack.error.c_str()));
        return;
    }

    // Settings are saved before a run, so they persist even if the run fails.
    savePrefs();
    running = true;
    runButton.setEnabled (false);
    runStatus.setText ("Processing...", juce::dontSendNotification);
    showRunError ({});
    // Each run gets a fresh cancel flag; a worker from an earlier run keeps its own flag, which
    // Cancel no longer reaches.
    cancelRequested = std::make_shared<std::atomic<bool>> (false);
    cancelButton.setEnabled (true);
    showProgress (0, responses.size());
    append (juce::String::fromUTF8 ("─── Processing ───"), StatusLog::Body);
    revealResults();

    CabinetJob job;
    auto& p = job.base;
    p.sweepPath = sweepPath.getText().toStdString();
    // Auto length sends 0 to the engine; otherwise the typed text is parsed as an integer, and
    // non-numeric text becomes 0.
    p.irLength = autoLength.getToggleState() ? 0 : irLength.getText().getIntValue();
    p.fadeInSamples = fadeIn.getText().getIntValue();
    p.fadeOutMs = cli::readDouble (fadeOut.getText());
    p.verify = verify.getToggleState();
    p.namePattern = pattern.getText().isEmpty() ? std::string (defaultPattern) : pattern.getText().toStdString();
    p.levelDb = cli::readDouble (level.getText());
    p.bitDepth = bitDepthText();
    // With "Same as primary IR" on, outputDir is left at its default and the engine chooses where
    // to write.
    if (! sameDir.getToggleState())
        p.outputDir = outDir.getText().toStdString();
    p.exports = pack.settings;
    // Alignment is optional: an unreadable reference is logged and the batch still runs without
    // alignment, with referencePath left empty.
    if (reference.path.isNotEmpty())
    {
        juce::String error;
        if (const auto peak = reference.getPeak (&error))
        {
            p.referencePeak = *peak;
            job.referencePath = reference.path.toStdString();
            append ("Aligning every IR in this batch to reference peak: sample " + juce::String (*peak) + " ("
                        + juce::File (reference.path).getFileName() + ")",
                    StatusLog::Accent);
        }
        else
        {
            append (juce::String::fromUTF8 ("✗ Couldn't read alignment reference IR: ") + error
                        + " -- continuing WITHOUT alignment",
                    StatusLog::Bad);
        }
    }

    const auto typeText = sweepType.getText();
    // Only "ess" and "linear" force a type; "auto" or any other text leaves forcedType empty so
    // the engine detects it.
    if (typeText == "ess" || typeText == "linear")
        job.forcedType = typeText.toStdString();
    for (const auto& r : responses)
        job.responsePaths.push_back (r.toStdString());
    job.autoLength = autoLength.getToggleState();
    job.tab = this;
    job.cancel = cancelRequested;

    // The job is moved into the thread, which then owns every value the batch reads. If no thread
    // can be started, finishBatch unlocks the controls at once.
    if (! worker::startDetached ([job = std::move (job)]() mutable { work (std::move (job)); }))
    {
        append (juce::String::fromUTF8 ("  ✗ FAILED: could not start a worker thread"), StatusLog::Bad);
        finishBatch ({});
    }
}

// Resets the run controls. Every end of a run reaches it, whether the run succeeded, failed or was
// cancelled; the only exception is a worker stopped without the cancel flag, which posts nothing.
void CabinetIRTab::finishBatch (const juce::String& summary)
{
    if (summary.isNotEmpty())
        append (summary, StatusLog::Body);
    runStatus.setText ({}, juce::dontSendNotification);
    runButton.setEnabled (true);
    cancelButton.setEnabled (false);
    running = false;
}

void CabinetIRTab::showProgress (int done, int total)
{
    // Example: done 3 of total 4 gives 0.75 and "3 / 4 files"; a total of 0 gives 0.0 instead of a
    // division by zero, and a total of 1 says "file".
    batchProgress = total > 0 ? (double) done / total : 0.0;
    progressText = juce::String (done) + " / " + juce::String (total) + (total == 1 ? " file" : " files");
    progressBar.setTextToDisplay (progressText);
}

// Runs on the worker thread and touches the tab only through worker::post, whose functions run
// later on the tab. Counters, held results and the written list live on this thread and are copied
// into the posted functions.
void CabinetIRTab::work (CabinetJob job)
{
    int succeeded = 0, withWarnings = 0, failed = 0;
    const auto& tab = job.tab;
    dsp::SweepReuse sweepReuse; // the sweep is loaded and analysed once for the whole batch
    // Nothing the batch reads may be written over, nor anything it wrote.
    dsp::BatchOutputs batch;
    batch.addInput ("sweep", job.base.sweepPath);
    batch.addInput ("reference", job.referencePath);
    for (const auto& r : job.responsePaths)
        batch.addInput ("response", r);
    double rate = 0.0; // only a name with {sr} or a pack needs it; an unreadable sweep fails in the engine
    // The rate is read only if the pattern uses it or an export pack is set. If the sweep cannot
    // be read here, rate stays 0 and the engine reports the failure for each file.
    if (dsp::cabinetNameNeedsRate (job.base.namePattern) || job.base.exports)
    {
        try
        {
            rate = dsp::loadWav (job.base.sweepPath).sampleRate;
        }
        catch (const std::exception&)
        {
        }
    }
    std::vector<std::pair<juce::String, juce::String>> written; // plotted when the batch is over
    const int total = (int) job.responsePaths.size();
    // Loudness mode: every job's files wait for the batch's last response, then
    // are levelled and written together, as on the command line.
    std::vector<dsp::DeconvolveResult> held;
    // Writes every held loudness result. Each was counted as a success, and as one with warnings,
    // when its job finished, so a failed write moves it from those counts to failed.
    const auto writeHeld = [&] {
        if (held.empty())
            return;
        cli::writeHeldForLoudness (
            held, job.base,
            [&tab] (const std::string& line) {
                worker::post<CabinetIRTab> (tab, [text = worker::fromUtf8 (line)] (CabinetIRTab& t) { t.append (text, StatusLog::Accent); });
            },
            [&] (const dsp::DeconvolveResult& r, const std::string& error) {
                const auto name = worker::fromUtf8 (worker::fileNameOf (r.outputPath));
                if (error.empty())
                {
                    worker::post<CabinetIRTab> (tab, [name] (CabinetIRTab& t) { t.append (juce::String::fromUTF8 ("  ✓ ") + name, StatusLog::Good); });
                    written.emplace_back (worker::fromUtf8 (r.outputPath), name);
                    return;
                }
                worker::post<CabinetIRTab> (tab, [msg = worker::fromUtf8 (error), name] (CabinetIRTab& t) {
                    t.append (juce::String::fromUTF8 ("  ✗ FAILED: ") + msg, StatusLog::Bad);
                    t.showRunError (juce::String::fromUTF8 ("✗ ") + name + ": " + msg);
                });
                --succeeded;
                if (! r.warnings.empty())
                    --withWarnings;
                ++failed;
            });
        held.clear();
    };
    const auto endBatch = [&] (juce::String summary) {
        // The written list is copied into the posted function, so the tab receives its own copy
        // after this thread ends.
        worker::post<CabinetIRTab> (tab, [summary, written, reference = worker::fromUtf8 (job.referencePath)] (CabinetIRTab& t) {
            if (! written.empty())
                t.showResults (written, reference);
            t.finishBatch (summary);
        });
    };
    // Example: with 5 responses and the flag seen before index 2, two files were handled and the
    // summary says "3 not processed". Held results are written first.
    const auto cancelled = [&] (size_t done) {
        writeHeld(); // the jobs already made are written, as when the command is interrupted
        const auto summary = juce::String::fromUTF8 ("\n─── ") + juce::String (cli::batchSummary (succeeded, withWarnings, failed))
                           + ", cancelled: " + juce::String (total - (int) done) + " not processed"
                           + juce::String::fromUTF8 (" ───");
        endBatch (summary);
    };
    for (size_t i = 0; i < job.responsePaths.size(); ++i)
    {
        // Cancel is checked before each file, so a file never starts once the flag is set.
        if (job.cancel && job.cancel->load())
            return cancelled (i);
        // Each file gets a copy of the shared settings; batchIndex is 1-based for the name
        // pattern.
        auto params = job.base;
        params.responsePath = job.responsePaths[i];
        params.sweepType = job.forcedType;
        params.batchIndex = (int) i + 1;

        const auto name = worker::fromUtf8 (worker::fileNameOf (params.responsePath));
        worker::post<CabinetIRTab> (tab, [name] (CabinetIRTab& t) {
            t.append (juce::String::fromUTF8 ("\n→ ") + name, StatusLog::Body);
        });

        try
        {
            // Every output this file would make is checked against the batch's inputs and earlier
            // outputs before any work is done; a clash throws and the file is counted as failed.
            for (const auto& path : cli::cabinetPlannedOutputs (params, rate))
                batch.check (path);
            const auto result = dsp::deconvolve (params, [&tab, &job] (const std::string& line) {
                // The engine's progress callback doubles as a cancel point. worker::stopIfAsked
                // may throw Stopped; so does a set cancel flag.
                worker::stopIfAsked();
                if (job.cancel && job.cancel->load())
                    throw worker::Stopped(); // the job unwinds before writing anything
                // Engine progress is drawn dim, except the lines that raise a doubt.
                const auto tag = cli::isWarningLine (line) ? StatusLog::Bad : StatusLog::Dim;
                worker::post<CabinetIRTab> (tab, [text = worker::fromUtf8 (line), tag] (CabinetIRTab& t) {
                    t.append ("  " + text, tag);
                });
            }, sweepReuse);
            // When the engine reports no output list, its single outputPath is recorded instead.
            for (const auto& path : result.outputPaths.empty() ? std::vector<std::string> { result.outputPath } : result.outputPaths)
                batch.wrote (path, params.responsePath);
            // With Auto on, the length the engine chose is shown in the field.
            if (job.autoLength)
                worker::post<CabinetIRTab> (tab, [n = result.irLength] (CabinetIRTab& t) {
                    t.irLength.setText (juce::String (n), false);
                });
            auto line = successLine (result);
            // A file written with warnings is not shown as a clean success.
            const auto tag = result.warnings.empty() ? StatusLog::Good : StatusLog::Bad;
            worker::post<CabinetIRTab> (tab, [line, tag, qc = worker::fromUtf8 (dsp::qcLine (result.qc))] (CabinetIRTab& t) {
                t.append (line, tag);
                t.append ("    " + qc, StatusLog::Dim);
            });
            for (size_t f = 1; f < result.outputPaths.size(); ++f)
                worker::post<CabinetIRTab> (tab, [extra = worker::fromUtf8 (worker::fileNameOf (result.outputPaths[f]))] (CabinetIRTab& t) {
                    t.append ("    + " + extra, StatusLog::Dim);
                });
            // Results whose export waits for loudness levelling are held, not plotted yet;
            // writeHeld plots them once they are written.
            if (result.heldExport.empty())
                written.emplace_back (worker::fromUtf8 (result.outputPath), worker::fromUtf8 (worker::fileNameOf (result.outputPath)));
            else
                held.push_back (result);
            ++succeeded;
            if (! result.warnings.empty())
                ++withWarnings;
        }
        catch (const worker::Stopped&)
        {
            // Cancelled: this file and the rest are not processed. Quitting: nothing more is shown.
            if (job.cancel && job.cancel->load())
                cancelled (i);
            return;
        }
        catch (const std::exception& e)
        {
            worker::post<CabinetIRTab> (tab, [msg = worker::fromUtf8 (e.what()), name] (CabinetIRTab& t) {
                t.append (juce::String::fromUTF8 ("  ✗ FAILED: ") + msg, StatusLog::Bad);
                t.showRunError (juce::String::fromUTF8 ("✗ ") + name + ": " + msg);
            });
            ++failed;
        }
        catch (...)
        {
            worker::post<CabinetIRTab> (tab, [] (CabinetIRTab& t) {
                t.append (juce::String::fromUTF8 ("  ✗ FAILED: unknown error"), StatusLog::Bad);
            });
            ++failed;
        }
        // Progress advances after every file, whether it succeeded or failed.
        worker::post<CabinetIRTab> (tab, [done = (int) i + 1, total] (CabinetIRTab& t) { t.showProgress (done, total); });
    }
    // Held results are written only after the last response, so they are levelled together.
    writeHeld();
    const auto summary = juce::String::fromUTF8 ("\n─── ") + juce::String (cli::batchSummary (succeeded, withWarnings, failed))
                       + juce::String::fromUTF8 (" ───");
    endBatch (summary);
}

void CabinetIRTab::showResults (const std::vector<std::pair<juce::String, juce::String>>& files, const juce::String& referencePath)
{
    if (! files.empty())
    {
        // Open Output Folder points at the folder of the last file written.
        outputFolder = juce::File (files.back().first).getParentDirectory();
        openOutput.setEnabled (true);
    }
    responseView.showFiles (files, referencePath);
    revealResults();
}

void CabinetIRTab::revealResults()
{
    // Scrolls so the status card's top sits 10 px below the top of the page view, clamped at 0
    // when the card is near the top.
    page.setViewPosition (0, juce::jmax (0, statusCard.getY() - 10));
}

void CabinetIRTab::showRunError (const juce::String& text)
{
    runError.setText (text, juce::dontSendNotification);
    // The tooltip carries the full text when the label is too narrow for it.
    runError.setTooltip (text);
}
