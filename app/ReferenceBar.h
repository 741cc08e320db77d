#pragma once
// The strip across the top of the window in which the user sees, chooses,
// clears or restores the alignment reference IR. It is the only writer of
// the SharedReference and stores the choice under "ref_ir_path" on every
// change and once more when it is destroyed.

#include "app/Prefs.h"
#include "app/SharedReference.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ReferenceBar : public juce::Component
{
public:
    // defaultReference is the built-in reference IR's path ("" when the
    // application has none); the application passes the bundled file.
    explicit ReferenceBar (SharedReference& shared,
                           const juce::String& defaultReference = bundledDefaultReference());
    ~ReferenceBar() override;

    // Makes text (trimmed) the reference: field, shared path, preferences,
    // status. The only way the reference changes.
    void setPath (const juce::String& text);

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Marks a "ref_ir_path" that was never stored (told apart from "" = off).
    static const juce::String& unsetSentinel();
    static juce::String bundledDefaultReference();

    // What the user sees, for the page's own checks and tests.
    const juce::String& getPath() const { return currentPath; }
    juce::TextEditor& getPathField() { return pathField; }
    juce::Label& getStatusLabel() { return statusLabel; }
    juce::Label& getTitleLabel() { return titleLabel; }
    juce::TextButton& getBrowseButton() { return browseButton; }
    juce::TextButton& getClearButton() { return clearButton; }
    juce::TextButton& getDefaultButton() { return defaultButton; }

private:
    void browse();

    SharedReference& shared;
    Prefs prefs;
    juce::Label titleLabel;
    juce::TextEditor pathField;
    juce::TextButton browseButton { "Browse" };
    juce::TextButton clearButton { "Clear" };
    juce::TextButton defaultButton { "Default" };
    juce::Label statusLabel;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::String currentPath;
    const juce::String defaultPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReferenceBar)
};
