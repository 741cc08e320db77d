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

// The update reply as the checker reads it, bytes straight from the network.
inline void manifest(const std::uint8_t* data, std::size_t size)
{
    const juce::String body = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const auto offer = corvane::UpdateChecker::readManifest(body, "tessivo", "1.0.0");
    if (offer.version.isEmpty())
        return;
    require(corvane::UpdateChecker::isNewer(offer.version, "1.0.0"), "an offered version is newer");
    require(!corvane::UpdateChecker::isNewer("1.0.0", offer.version), "newer is one-way");
    require(!corvane::UpdateChecker::isNewer(offer.version, offer.version), "a version is not newer than itself");
    require(offer.url.startsWith("https://"), "the offered link is https");
}

} // namespace fuzzentry
