#pragma once
// Asks the maker's web server once whether a newer version of the product has
// been published. The manifest is a JSON object with one member per product:
// { "tessivo": { "version": "1.0.10", "url": "https://..." } }.
// The result is only stored; whoever shows it reads it later. The reply is
// dropped when the checker is gone by then.

#include "net/AsyncHttpGet.h"

#include <atomic>
#include <memory>

namespace corvane
{
class UpdateChecker
{
public:
    UpdateChecker (const juce::String& product, const juce::String& currentVersion,
                   const juce::String& manifestUrl = defaultManifestUrl());
    ~UpdateChecker();

    // Empty until a newer version was found.
    const juce::String& getLatestVersion() const { return latestVersion; }
    const juce::String& getDownloadUrl() const { return downloadUrl; }

    // Dot-separated numbers compared part by part; a missing or non-numeric
    // part counts 0, trailing text after a part's digits is ignored.
    static bool isNewer (const juce::String& candidate, const juce::String& current);

    // What a manifest reply offers for the product: its version and the link to
    // show, both empty unless that version is newer than currentVersion. A reply
    // that is not valid UTF-8 (a JSON manifest always is) offers nothing, and
    // neither does one the JSON parser cannot read safely (app/SafeJson.h).
    struct Offer
    {
        juce::String version;
        juce::String url;
    };
    static Offer readManifest (const juce::String& body, const juce::String& product,
                               const juce::String& currentVersion);

    // The maker's manifest, unless a test has pointed it elsewhere.
    static juce::String defaultManifestUrl();
    static void useManifestUrlForTesting (const juce::String& url);
    // Used when the manifest's link is not https.
    static juce::String fixedDownloadPage();

private:
    void handleReply (bool ok, const juce::String& body);

    const juce::String product;
    const juce::String currentVersion;
    juce::String latestVersion;
    juce::String downloadUrl;
    std::shared_ptr<std::atomic<bool>> alive;
    std::unique_ptr<AsyncHttpGet> request;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateChecker)
};
} // namespace corvane
