// Replays the fuzzers' seeds and every saved fuzz finding through the same
// entry functions the fuzz targets use, so a fixed crash stays fixed (and the
// sanitizer build checks each input for memory errors).
#include "fuzz/AppEntries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::vector<std::filesystem::path> savedInputs(const std::string& target)
{
    const std::filesystem::path root = TESSIVO_SOURCE_DIR;
    std::vector<std::filesystem::path> files;
    for (const auto& dir : { root / "fuzz" / "seeds" / target, root / "tests" / "fuzz-regressions" / target })
        if (std::filesystem::is_directory(dir))
            for (const auto& e : std::filesystem::directory_iterator(dir))
                if (e.is_regular_file())
                    files.push_back(e.path());
    return files;
}

void replay(const std::string& target, void (*entry)(const std::uint8_t*, std::size_t))
{
    const auto files = savedInputs(target);
    ASSERT_FALSE(files.empty()) << "no saved inputs for " << target;
    for (const auto& f : files)
    {
        SCOPED_TRACE(f.string());
        std::ifstream in(f, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
}

} // namespace

TEST(FuzzRegression, PreferencesLoaderSurvivesEverySavedInput) { replay("prefs", fuzzentry::prefs); }
TEST(FuzzRegression, UpdateManifestReadingSurvivesEverySavedInput) { replay("manifest", fuzzentry::manifest); }

TEST(UpdateManifest, ReplyThatIsNotUtf8OffersNothing)
{
    const std::string good = R"({ "tessivo": { "version": "1.0.10", "url": "https://example.invalid/get" } })";
    const auto offer = corvane::UpdateChecker::readManifest(juce::String::fromUTF8(good.data(), (int) good.size()),
                                                            "tessivo", "1.0.0");
    EXPECT_EQ(offer.version, "1.0.10");
    EXPECT_EQ(offer.url, "https://example.invalid/get");
    // One stray lead byte inside a string makes the whole reply unusable.
    const std::string bad = R"({ "tessivo": { "version": "1.0.10", "url": "https://example.invalid/g)" "\xc2" R"(t" } })";
    EXPECT_TRUE(corvane::UpdateChecker::readManifest(juce::String::fromUTF8(bad.data(), (int) bad.size()), "tessivo", "1.0.0")
                    .version.isEmpty());
}
