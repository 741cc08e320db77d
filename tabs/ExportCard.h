#pragma once
// The Cabinet IR page's Export card: the pack a batch writes (further rates,
// phase, a fixed length, peak or loudness levelling) and a button that saves
// the program's test sweep at a chosen rate. The controls are read through
// the command line's own reading (cli/ExportOptions.h), so the window accepts
// and does exactly what `cabinet --rates ... --normalize ...` does.
//
// Message thread only.

#include "app/LookAndFeel.h"
#include "app/Prefs.h"
#include "cli/ExportOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class ExportCard : public Card
{
public:
    explicit ExportCard (const Prefs& prefs);

    void resized() override;

    // Keys: export_rates ("44100,96000"), export_phase, export_length ("0" = off),
    // export_normalize, export_loudness_lufs, test_sweep_rate.
    void save (Prefs& prefs) const;

    // What the controls ask for; settings stay empty when nothing beyond the
    // job's own file is asked, error holds a refused value.
    cli::ExportOptions settings() const;

    // Writes the program's sweep (the `sweep` command's defaults) at rate to
    // file. Returns "" or the reason it failed.
    static juce::String writeTestSweep (const juce::File& file, double rate);

    // Lines for the page's log: text, and whether it reports a failure.
    std::function<void (const juce::String&, bool)> onMessage;

private:
    void updateEnablement();
    void pickSweepFile();

    juce::Label ratesLabel { {}, "Also at:" };
    juce::OwnedArray<juce::ToggleButton> rateBoxes;
    juce::Label phaseLabel { {}, "Phase:" };
    juce::ComboBox phase;
    juce::Label lengthLabel { {}, "Length:" };
    juce::TextEditor length;
    juce::Label lengthUnit { {}, "smp (0 = off)" };
    juce::Label normalizeLabel { {}, "Level by:" };
    juce::ComboBox normalize;
    juce::TextEditor lufs;
    juce::Label lufsUnit { {}, "LUFS" };
    juce::Label sweepRateLabel { {}, "Test sweep:" };
    juce::ComboBox sweepRate;
    juce::TextButton saveSweep { "Save test sweep..." };
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExportCard)
};
