#pragma once
// The window's remembered settings: one JSON object in "prefs.json", shared by
// every Prefs handle in the process.
//
// The object is read from disk once, on the first Prefs construction, and is
// never reloaded; members nobody reads are kept and written back on save.
// A missing or malformed file, or one the JSON parser cannot read safely
// (app/SafeJson.h), silently gives an empty object. Message thread only (only
// the one-time creation of the shared state is thread-safe).

#include <juce_core/juce_core.h>

class Prefs
{
public:
    Prefs();

    // The stored text for key, or fallback when the key is absent.
    juce::String getString (const juce::String& key, const juce::String& fallback) const;
    // The stored value as a boolean, or fallback when the key is absent.
    bool getBool (const juce::String& key, bool fallback) const;
    // Memory only; save() writes it out.
    void set (const juce::String& key, const juce::var& value);
    // The folder a file dialog of this kind ("sweep", "responses", "irs",
    // "output") last used, or an invalid File when none is stored or it is gone.
    juce::File lastFolder (const juce::String& kind) const;
    // Remembers the folder of `chosen` (the folder itself when it is one) for
    // dialogs of this kind; memory only, like set().
    void rememberFolder (const juce::String& kind, const juce::File& chosen);
    // Replaces the file atomically (hidden temporary file in the same folder,
    // then a move). UTF-8 without BOM, CR LF line breaks. Failures are silent
    // and leave the previous file in place.
    void save();

    // The file this process uses.
    juce::File getFile() const { return file; }

    // Where the preferences live for this user: "Corvane Studio/Tessivo/prefs.json"
    // under the application-data folder ("Application Support" inside it on
    // macOS, ~/.config on Linux). Creates the "Tessivo" folder.
    static juce::File defaultLocation();

    // Tests point the store at a file of their own and reload the object from
    // it, so that no test ever reads or writes the user's real preferences.
    static void useFileForTesting (const juce::File& f);

private:
    juce::File& file;
    juce::DynamicObject::Ptr& root;
};
