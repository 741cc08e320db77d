/*
 * Builds the Export card's controls from stored preferences, writes them back with save(), and
 * turns them into the export options a run uses with settings(). It also synthesises and saves a
 * standalone test sweep. The rate toggles are created in the order of cli::exportRates(), and
 * save() and settings() map each toggle back to a rate by that same index. The sweep-rate combo
 * uses each rate in Hz as its item ID. pickSweepFile asks for a destination without blocking,
 * writeTestSweep writes the file, and onMessage, when set, reports the outcome.
 */
#include "tabs/ExportCard.h"

#include "dsp/OutputFile.h"
#include "dsp/Provenance.h"
#include "dsp/SweepSignal.h"
#include "dsp/Wav.h"

#include <cmath>

namespace
{
const char* const phases[] = { "original", "minimum", "both" };
const char* const levels[] = { "peak", "loudness" };

// Shows one decimal only when the rate is not a whole number of kHz: 44100 gives "44.1 kHz" and
// 48000 gives "48 kHz".
juce::String rateName (int rate)
{
    return juce::String (rate / 1000.0, rate % 1000 == 0 ? 0 : 1) + " kHz";
}

// Item IDs start at 1 and follow the order of the list. setText selects the item whose text
// matches the stored value; a stored value that matches no item leaves ID 0, so the first item is
// chosen instead.
void fill (juce::ComboBox& box, std::initializer_list<const char*> items, const juce::String& chosen)
{
    int id = 0;
    for (auto* item : items)
        box.addItem (item, ++id);
    box.setText (chosen, juce::dontSendNotification);
    if (box.getSelectedId() == 0)
        box.setSelectedId (1, juce::dontSendNotification);
}
} // namespace

ExportCard::ExportCard (const Prefs& prefs) : Card ("Export")
{
    setComponentID ("exportCard");
    juce::StringArray stored;
    // The stored rates are a comma-separated list. Trimming lets "44100, 48000" match, and each
    // toggle is ticked when its rate's text is in the list.
    stored.addTokens (prefs.getString ("export_rates", {}), ",", "");
    stored.trim();
    for (const int rate : cli::exportRates())
    {
        auto* box = rateBoxes.add (new juce::ToggleButton (rateName (rate)));
        box->setComponentID ("exportRate" + juce::String (rate));
        box->setToggleState (stored.contains (juce::String (rate)), juce::dontSendNotification);
        box->setColour (juce::ToggleButton::textColourId, Palette::textBody);
        addAndMakeVisible (box);
        // The item ID is the rate itself, so getSelectedId() returns Hz directly; the lines below,
        // save() and pickSweepFile rely on this.
        sweepRate.addItem (juce::String (rate), rate);
    }
    fill (phase, { phases[0], phases[1], phases[2] }, prefs.getString ("export_phase", "original"));
    fill (normalize, { levels[0], levels[1] }, prefs.getString ("export_normalize", "peak"));
    length.setText (prefs.getString ("export_length", "0"), false);
    lufs.setText (prefs.getString ("export_loudness_lufs", "-20"), false);
    sweepRate.setSelectedId (prefs.getString ("test_sweep_rate", "48000").getIntValue(), juce::dontSendNotification);
    // A stored rate that is not among the export rates selects nothing, so 48000 is tried instead.
    if (sweepRate.getSelectedId() == 0)
        sweepRate.setSelectedId (48000, juce::dontSendNotification);

    phase.setComponentID ("exportPhase");
    length.setComponentID ("exportLength");
    normalize.setComponentID ("exportNormalize");
    lufs.setComponentID ("exportLufs");
    sweepRate.setComponentID ("testSweepRate");
    saveSweep.setComponentID ("saveTestSweep");
    for (auto* c : std::initializer_list<juce::Component*> { &ratesLabel, &phaseLabel, &phase, &lengthLabel, &length,
                                                            &lengthUnit, &normalizeLabel, &normalize, &lufs, &lufsUnit,
                                                            &sweepRateLabel, &sweepRate, &saveSweep })
        addAndMakeVisible (c);
    for (auto* e : { &length, &lufs })
        styleEditor (*e);
    for (auto* l : { &ratesLabel, &phaseLabel, &lengthLabel, &normalizeLabel, &sweepRateLabel })
        styleLabel (*l, Palette::textBody);
    for (auto* l : { &lengthUnit, &lufsUnit })
        styleLabel (*l, Palette::textDim);
    normalize.onChange = [this] { updateEnablement(); };
    saveSweep.onClick = [this] { pickSweepFile(); };
    updateEnablement();
}

void ExportCard::updateEnablement()
{
    // The LUFS target can only be edited while normalisation is "loudness". This is called once at
    // construction and again on every change of the normalize box.
    lufs.setEnabled (normalize.getText() == "loudness");
}

void ExportCard::resized()
{
    // Insets the layout 14 px on each side and 38 px from the top. jmax keeps the width and height
    // from going negative when the card is smaller than its margins.
    auto a = juce::Rectangle<int> (14, 38, juce::jmax (0, getWidth() - 28), juce::jmax (0, getHeight() - 46));
    auto row = a.removeFromTop (28);
    ratesLabel.setBounds (row.removeFromLeft (70));
    for (auto* box : rateBoxes)
        box->setBounds (row.removeFromLeft (95));
    a.removeFromTop (6);
    row = a.removeFromTop (28);
    phaseLabel.setBounds (row.removeFromLeft (50));
    phase.setBounds (row.removeFromLeft (100));
    row.removeFromLeft (16);
    lengthLabel.setBounds (row.removeFromLeft (55));
    length.setBounds (row.removeFromLeft (80));
    lengthUnit.setBounds (row.removeFromLeft (85));
    row.removeFromLeft (10);
    normalizeLabel.setBounds (row.removeFromLeft (65));
    normalize.setBounds (row.removeFromLeft (95));
    row.removeFromLeft (8);
    lufs.setBounds (row.removeFromLeft (60));
    lufsUnit.setBounds (row.removeFromLeft (45));
    a.removeFromTop (6);
    row = a.removeFromTop (28);
    sweepRateLabel.setBounds (row.removeFromLeft (80));
    sweepRate.setBounds (row.removeFromLeft (100));
    row.removeFromLeft (10);
    saveSweep.setBounds (row.removeFromLeft (150));
}

void ExportCard::save (Prefs& prefs) const
{
    juce::StringArray rates;
    // The constructor added the toggles in cli::exportRates() order, so index i here names
    // exportRates()[i].
    for (int i = 0; i < rateBoxes.size(); ++i)
        if (rateBoxes[i]->getToggleState())
            rates.add (juce::String (cli::exportRates()[(size_t) i]));
    prefs.set ("export_rates", rates.joinIntoString (","));
    prefs.set ("export_phase", phase.getText());
    prefs.set ("export_length", length.getText());
    prefs.set ("export_normalize", normalize.getText());
    prefs.set ("export_loudness_lufs", lufs.getText());
    prefs.set ("test_sweep_rate", juce::String (sweepRate.getSelectedId()));
}

cli::ExportOptions ExportCard::settings() const
{
    juce::StringArray rates;
    for (int i = 0; i < rateBoxes.size(); ++i)
        if (rateBoxes[i]->getToggleState())
            rates.add (juce::String (cli::exportRates()[(size_t) i]));
    const auto lengthText = length.getText().trim();
    const bool loudness = normalize.getText() == "loudness";
    // A length of "0" is passed as empty, and a blank field as a single space so it differs from
    // the empty value. The loudness target is passed only when "loudness" is chosen, and a blank
    // LUFS field is likewise sent as a space.
    auto o = cli::exportSettingsFrom (rates.joinIntoString (","), phase.getText(),
                                      lengthText == "0" ? juce::String() : (lengthText.isEmpty() ? juce::String (" ") : lengthText),
                                      normalize.getText(), loudness ? (lufs.getText().trim().isEmpty() ? juce::String (" ") : lufs.getText()) : juce::String());
    // Nothing asked beyond the job's own file: the batch runs as it always has.
    if (o.settings && o.settings->rates.empty() && o.settings->phase == dsp::ExportPhase::Original
        && o.settings->length == 0 && o.settings->level == dsp::ExportLevel::Peak)
        o.settings.reset();
    return o;
}

juce::String ExportCard::writeTestSweep (const juce::File& file, double rate)
{
    // The `sweep` command's defaults: a 10 s synchronised ESS, 20 Hz to 20 kHz
    // (capped below Nyquist), -3 dBFS, 0.5 s before and 2 s after, 24-bit.
    const double f1 = 20.0, seconds = 10.0, levelDb = -3.0, pre = 0.5, post = 2.0;
    // Keeps the top of the sweep at or below 95% of Nyquist. At 44100 Hz the cap is 20947.5, so
    // 20000 stands. The cap only lowers f2 for rates below about 42105 Hz, for example 32000 Hz
    // gives 15200.
    const double f2 = std::min (20000.0, 0.95 * rate / 2.0);
    const auto samples = dsp::syncSweep (rate, f1, f2, seconds, dsp::sweepFadeInSeconds, dsp::sweepFadeOutSeconds, pre,
                                         post, std::pow (10.0, levelDb / 20.0));
    const auto path = file.getFullPathName().toStdString();
    dsp::ProvenanceFields prov;
    prov.sweepType = "ess";
    prov.sweepFile = path;
    prov.hasSweepRangeHz = true;
    prov.sweepRangeHz = { f1, f2 };
    prov.hasNormLevelDb = true;
    prov.normLevelDb = levelDb;
    // Counts the swept part alone by removing the silent padding. At 48000 Hz that is 24000
    // samples before and 96000 after.
    const size_t active = samples.size() - (size_t) std::llround (pre * rate) - (size_t) std::llround (post * rate);
    prov.extra = { { "sweep_smp", std::to_string (active) },
                   { "pre_s", dsp::pyFloatRepr (pre) },
                   { "post_s", dsp::pyFloatRepr (post) } };
    try
    {
        // Writes 24-bit audio with the provenance chunk. Any std::exception raised while encoding
        // or writing becomes the returned text, so an empty return means the file was saved.
        dsp::writeOutputFile (path, dsp::encodeWav (rate, samples, "24-bit"), dsp::provenanceChunk (prov));
    }
    catch (const std::exception& e)
    {
        return juce::String::fromUTF8 (e.what());
    }
    return {};
}

void ExportCard::pickSweepFile()
{
    // The rate is read once and captured by the callback, so the file is written at the rate shown
    // when the dialog opened, even if the combo changes while it is open.
    const int rate = sweepRate.getSelectedId();
    const auto proposal = juce::File::getSpecialLocation (juce::File::userDesktopDirectory)
                              .getChildFile ("Sweep " + juce::String (rate) + ".wav");
    // The chooser is kept as a member so it stays alive while the asynchronous dialog is open.
    chooser = std::make_unique<juce::FileChooser> ("Save the test sweep", proposal, "*.wav");
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [this, rate] (const juce::FileChooser& fc) {
                              const auto dest = fc.getResult();
                              // A cancelled dialog returns a default File, and nothing is written.
                              if (dest == juce::File())
                                  return;
                              const auto error = writeTestSweep (dest, rate);
                              // Without an onMessage handler the outcome is not reported,
                              // including a failed write.
                              if (! onMessage)
                                  return;
                              if (error.isEmpty())
                                  onMessage ("Saved the test sweep (" + juce::String (rate) + " Hz) to: " + dest.getFullPathName(), false);
                              else
                                  onMessage ("ERROR: couldn't save the test sweep: " + error, true);
                          });
}
