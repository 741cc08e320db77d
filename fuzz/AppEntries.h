#pragma once
// Entry functions of the window-side fuzz targets (see fuzz/DspEntries.h).

#include "app/Prefs.h"
#include "fuzz/DspEntries.h"
#include "net/UpdateChecker.h"

namespace fuzzentry {

// The preferences file as the store loads it at start-up, then one setting
// changed, saved and read back: whatever the file held, the store keeps
// working and what it saves it reads again.
inline void prefs(const std::uint8_t* data, std::size_t size)
{
    const juce::File previous = Prefs().getFile();
    const juce::File file(scratchFile("prefs", data, size));
    Prefs::useFileForTesting(file);
    {
        Prefs p;
        p.getString("out_dir", "fallback");
        p.getString("pattern", {});
        p.getBool("m_apply_cal", true);
        p.set("fuzz_key", "fuzz value");
        p.save();
    }
    Prefs::useFileForTesting(file);
    require(Prefs().getString("fuzz_key", {}) == "fuzz value", "a saved setting reads back");
    Prefs::useFileForTesting(previous);
}

// The update reply as the checker reads it: the product's entry of the JSON
// manifest, its version compared with ours. The reading itself is private to
// the checker, so this repeats its two steps on the public parts it uses.
inline void manifest(const std::uint8_t* data, std::size_t size)
{
    const juce::String body = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const auto entry = juce::JSON::parse(body)[juce::Identifier("tessivo")];
    const auto latest = entry["version"].toString();
    entry["url"].toString().startsWith("https://");
    const bool newer = corvane::UpdateChecker::isNewer(latest, "1.0.0");
    require(!(newer && corvane::UpdateChecker::isNewer("1.0.0", latest)), "newer is one-way");
    require(!corvane::UpdateChecker::isNewer(latest, latest), "a version is not newer than itself");
    // Raw text as a version string too: the comparison reads any text.
    corvane::UpdateChecker::isNewer(body, "1.0.10");
}

} // namespace fuzzentry
