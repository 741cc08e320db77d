/*
 * Implements the reference strip. Construction resolves the stored "ref_ir_path" into a starting
 * path. Every later change goes through setPath, which updates the field, the SharedReference, the
 * preferences file and the status label. Browse opens an asynchronous chooser whose callback calls
 * setPath only if the bar still exists. The built-in reference is shown under a fixed caption
 * rather than as its path.
 */
#include "app/ReferenceBar.h"

#include "app/LookAndFeel.h"
#include "cli/Args.h"

namespace
{
const char* const prefKey = "ref_ir_path";
const char* const builtInText = "Default Alignment Reference IR (built in)";
} // namespace

const juce::String& ReferenceBar::unsetSentinel()
{
    // The leading control character keeps the fallback from matching ordinary stored text, so
    // "never stored" can be told apart from "" (alignment off).
    static const juce::String sentinel = juce::String::charToString (0x01) + "unset";
    return sentinel;
}

juce::String ReferenceBar::bundledDefaultReference()
{
    return ResourcePaths::bundled (ResourcePaths::alignmentReference);
}

ReferenceBar::ReferenceBar (SharedReference& s, const juce::String& defaultReference)
    : shared (s), defaultPath (defaultReference)
{
    titleLabel.setText ("Alignment Reference IR:", juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, Palette::brightText);
    titleLabel.setFont (juce::Font (13.0f, juce::Font::bold));
    addAndMakeVisible (titleLabel);

    pathField.setReadOnly (true);
    pathField.setMultiLine (false);
    pathField.setJustification (juce::Justification::centredLeft);
    pathField.setColour (juce::TextEditor::backgroundColourId, Palette::card);
    pathField.setColour (juce::TextEditor::textColourId, Palette::brightText);
    pathField.setColour (juce::TextEditor::outlineColourId, Palette::card);
    pathField.setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent);
    pathField.setTextToShowWhenEmpty ("None -- IRs are not aligned to a reference", Palette::textDim);
    addAndMakeVisible (pathField);

    browseButton.onClick = [this] { browse(); };
    // Clearing stores "", so the next launch starts with no alignment rather than the default.
    clearButton.onClick = [this] { setPath ({}); };
    // When the application has no built-in reference, defaultPath is empty and this acts like
    // Clear.
    defaultButton.onClick = [this] { setPath (defaultPath); };
    addAndMakeVisible (browseButton);
    addAndMakeVisible (clearButton);
    addAndMakeVisible (defaultButton);

    statusLabel.setColour (juce::Label::textColourId, Palette::textDim);
    statusLabel.setFont (juce::Font (12.0f, juce::Font::plain));
    addAndMakeVisible (statusLabel);

    // A stored path to any file named like the built-in reference means the
    // built-in one, wherever the application now lives.
    const auto stored = prefs.getString (prefKey, unsetSentinel());
    // Order matters: never stored gives the default; a file named like the bundled reference gives
    // the default even if the old path moved; "" stays off; an existing absolute file is kept;
    // anything else (relative or missing) falls back to the default.
    juce::String initial;
    if (stored == unsetSentinel())
        initial = defaultPath;
    else if (juce::File::createFileWithoutCheckingPath (stored).getFileName()
             == ResourcePaths::alignmentReference)
        initial = defaultPath;
    else if (stored.isEmpty())
        initial = {};
    else if (juce::File::isAbsolutePath (stored) && juce::File (stored).existsAsFile())
        initial = stored;
    else
        initial = defaultPath;
    // setPath writes the resolved value back at once, so a stale stored path is replaced on disk
    // during construction.
    setPath (initial);
}

ReferenceBar::~ReferenceBar()
{
    // shared.path equals currentPath here, because setPath is the only writer.
    prefs.set (prefKey, shared.path);
    prefs.save();
}

void ReferenceBar::setPath (const juce::String& text)
{
    currentPath = text.trim();
    // An empty default never counts as a match, so an empty path shows the placeholder text
    // instead of the built-in caption.
    const bool isDefault = currentPath.isNotEmpty() && currentPath == defaultPath;
    pathField.setText (isDefault ? juce::String (builtInText) : currentPath, juce::dontSendNotification);
    shared.path = currentPath;
    prefs.set (prefKey, currentPath);
    // Each change is saved immediately, not only when the bar is destroyed.
    prefs.save();

    if (currentPath.isEmpty())
    {
        statusLabel.setText ("No alignment", juce::dontSendNotification);
        statusLabel.setColour (juce::Label::textColourId, Palette::textDim);
        return;
    }
    // getPeak reads the whole WAV again; a path that fails to load is still set and shared, and
    // only the status reports the failure.
    if (const auto peak = shared.getPeak (nullptr))
    {
        statusLabel.setText ("peak @ sample " + juce::String (*peak), juce::dontSendNotification);
        statusLabel.setColour (juce::Label::textColourId, Palette::good);
    }
    else
    {
        statusLabel.setText ("can't read file", juce::dontSendNotification);
        statusLabel.setColour (juce::Label::textColourId, Palette::bad);
    }
}

void ReferenceBar::browse()
{
    // Held in a member so the chooser stays alive while the asynchronous dialog is open.
    chooser = std::make_unique<juce::FileChooser> ("Select Alignment Reference IR", juce::File(), "*.wav");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe = juce::Component::SafePointer<ReferenceBar> (this)] (const juce::FileChooser& fc) {
                              // The SafePointer becomes null once the bar is deleted, for example
                              // when the window closes while the dialog is still open.
                              if (safe == nullptr)
                                  return;
                              const auto results = fc.getResults();
                              if (results.isEmpty())
                                  return;
                              const auto f = results.getFirst();
                              // Only the first result is used, and a result that is not an
                              // existing file is ignored.
                              if (f.existsAsFile())
                                  safe->setPath (f.getFullPathName());
                          });
}

void ReferenceBar::paint (juce::Graphics& g)
{
    g.fillAll (Palette::field);
}

void ReferenceBar::resized()
{
    // Leaves 14 px margins at the sides and 8 px at top and bottom, clamped at zero for tiny
    // sizes.
    auto area = juce::Rectangle<int> (14, 8, juce::jmax (0, getWidth() - 28), juce::jmax (0, getHeight() - 16));
    // Fixed widths are taken from the edges first; the path field gets what remains, which can be
    // zero in a narrow window.
    titleLabel.setBounds (area.removeFromLeft (160));
    statusLabel.setBounds (area.removeFromRight (170));
    defaultButton.setBounds (area.removeFromRight (70));
    area.removeFromRight (6);
    clearButton.setBounds (area.removeFromRight (60));
    area.removeFromRight (6);
    browseButton.setBounds (area.removeFromRight (80));
    area.removeFromRight (6);
    pathField.setBounds (area);
}
