// Every saved fuzz input, through the fuzz targets' own entry functions.
#include "fuzz/AppEntries.h"
#include "tests/support/FuzzReplay.h"

using fuzzreplay::replay;

// Each test hands replay the name of one saved-input set and the entry function its fuzz target
// calls; the test passes when every saved input gets through that function.
TEST(FuzzRegression, PreferencesLoaderSurvivesEverySavedInput) { replay("prefs", fuzzentry::prefs); }
TEST(FuzzRegression, UpdateManifestReadingSurvivesEverySavedInput) { replay("manifest", fuzzentry::manifest); }

TEST(UpdateManifest, ReplyThatIsNotUtf8OffersNothing)
{
    // A well-formed reply for the application key, read against current version 1.0.0, yields an
    // offer with the reply's version and url.
    const std::string good = R"({ "tessivo": { "version": "1.0.10", "url": "https://example.invalid/get" } })";
    const auto offer = corvane::UpdateChecker::readManifest(juce::String::fromUTF8(good.data(), (int) good.size()),
                                                            "tessivo", "1.0.0");
    EXPECT_EQ(offer.version, "1.0.10");
    EXPECT_EQ(offer.url, "https://example.invalid/get");
    // One stray lead byte inside a string makes the whole reply unusable.
    const std::string bad = R"({ "tessivo": { "version": "1.0.10", "url": "https://example.invalid/g)" "\xc2" R"(t" } })";
    // An empty version in the result is how readManifest reports that there is no offer.
    EXPECT_TRUE(corvane::UpdateChecker::readManifest(juce::String::fromUTF8(bad.data(), (int) bad.size()), "tessivo", "1.0.0")
                    .version.isEmpty());
}

TEST(UpdateManifest, ReplyWithANumberTooLongToParseSafelyOffersNothing)
{
    // Fixes the application key and the current version so each case differs only in the reply
    // body.
    const auto read = [](const char* body) {
        return corvane::UpdateChecker::readManifest(juce::String::fromUTF8(body), "tessivo", "1.0.0");
    };
    // Long digit runs inside strings are text, not numbers.
    const auto offer = read(R"({ "tessivo": { "version": "2.0.0", "url": "https://example.invalid/12345678901234567890" } })");
    EXPECT_EQ(offer.version, "2.0.0");
    EXPECT_EQ(offer.url, "https://example.invalid/12345678901234567890");
    // The bare number is larger than a signed 64-bit integer can hold, and the whole reply, valid
    // fields included, then offers nothing.
    EXPECT_TRUE(read(R"({ "tessivo": { "version": "2.0.0", "url": "https://example.invalid/get", "size": 12345678901234567890 } })")
                    .version.isEmpty());
}
