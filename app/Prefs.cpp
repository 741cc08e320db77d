/*
 * Keeps one process-wide JSON object and its file in function-local statics created on first use.
 * Every Prefs holds references to both, so values set through one handle are seen and saved by
 * all. Reading goes through safejson. Saving writes a temporary file and then replaces the target.
 */
#include "app/Prefs.h"

#include "app/SafeJson.h"

namespace
{
juce::DynamicObject::Ptr loadRoot (const juce::File& f)
{
    if (f.existsAsFile())
    {
        const auto parsed = safejson::parse (f.loadFileAsString());
        // Only a JSON object is accepted as the root; refused text (void), arrays and scalars all
        // start an empty object.
        if (auto* obj = parsed.getDynamicObject(); obj != nullptr && ! parsed.isArray())
            return obj;
    }
    return new juce::DynamicObject();
}

juce::File& sharedFile()
{
    // A static local is initialised once, on the first call, even when several threads call it.
    static juce::File f = Prefs::defaultLocation();
    return f;
}

juce::DynamicObject::Ptr& sharedRoot()
{
    static juce::DynamicObject::Ptr root = loadRoot (sharedFile());
    return root;
}
} // namespace

juce::File Prefs::defaultLocation()
{
    auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
#if JUCE_MAC
    base = base.getChildFile ("Application Support");
#endif
    const auto dir = base.getChildFile ("Corvane Studio").getChildFile ("Tessivo");
    dir.createDirectory();
    return dir.getChildFile ("prefs.json");
}

void Prefs::useFileForTesting (const juce::File& f)
{
    sharedFile() = f;
    // Assigning through the returned references changes what every existing Prefs handle sees,
    // because they hold references to these statics.
    sharedRoot() = loadRoot (f);
}

Prefs::Prefs() : file (sharedFile()), root (sharedRoot()) {}

juce::String Prefs::getString (const juce::String& key, const juce::String& fallback) const
{
    const juce::Identifier id (key);
    if (root->hasProperty (id))
        if (const auto& v = root->getProperty (id); ! v.isMethod())
            return v.toString();
    return fallback;
}

bool Prefs::getBool (const juce::String& key, bool fallback) const
{
    const juce::Identifier id (key);
    // Whatever type is stored goes through var's bool conversion; only a missing key gives the
    // fallback.
    if (root->hasProperty (id))
        return static_cast<bool> (root->getProperty (id));
    return fallback;
}

void Prefs::set (const juce::String& key, const juce::var& value)
{
    root->setProperty (juce::Identifier (key), value);
}

juce::File Prefs::lastFolder (const juce::String& kind) const
{
    const auto path = getString ("last_dir_" + kind, {});
    // A stored value that is relative or names a folder that no longer exists gives an invalid
    // File.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! juce::File (path).isDirectory())
        return {};
    return juce::File (path);
}

void Prefs::rememberFolder (const juce::String& kind, const juce::File& chosen)
{
    // An empty File, as from a cancelled dialog, leaves the stored folder unchanged.
    if (chosen == juce::File())
        return;
    const auto folder = chosen.isDirectory() ? chosen : chosen.getParentDirectory();
    set ("last_dir_" + kind, folder.getFullPathName());
}

void Prefs::save()
{
    // false gives multi-line output; 15 is the maximum number of decimal places written for
    // numbers.
    const auto text = juce::JSON::toString (juce::var (root.get()), false, 15);
    // The temporary file sits beside the target so the final move replaces it in place; if writing
    // fails, the temporary is discarded and the old file stays.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    // writeText converts every line break to the given ending.
    if (temp.getFile().replaceWithText (text, false, false, "\r\n"))
        temp.overwriteTargetFileWithTemporary();
}
