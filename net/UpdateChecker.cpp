/*
 * Fetches the manifest once per checker and keeps the offered version and link when they are newer
 * than the running version. readManifest and isNewer are pure static helpers, and handleReply
 * stores their result. A shared alive flag stops a reply that arrives after destruction from
 * writing to a dead object.
 */
#include "net/UpdateChecker.h"

#include "app/SafeJson.h"

#ifndef TESSIVO_UPDATE_MANIFEST_URL
#error "TESSIVO_UPDATE_MANIFEST_URL must be set by the build"
#endif
#ifndef TESSIVO_DOWNLOAD_PAGE_URL
#error "TESSIVO_DOWNLOAD_PAGE_URL must be set by the build"
#endif

namespace corvane
{
namespace
{
// A function-local static, so the override exists on first use and is shared by every checker.
juce::String& manifestUrlOverride()
{
    static juce::String url;
    return url;
}
} // namespace

juce::String UpdateChecker::defaultManifestUrl()
{
    // An empty override falls back to the URL fixed at build time.
    if (manifestUrlOverride().isNotEmpty())
        return manifestUrlOverride();
    return TESSIVO_UPDATE_MANIFEST_URL;
}

void UpdateChecker::useManifestUrlForTesting (const juce::String& url)
{
    manifestUrlOverride() = url;
}

juce::String UpdateChecker::fixedDownloadPage()
{
    return TESSIVO_DOWNLOAD_PAGE_URL;
}

UpdateChecker::UpdateChecker (const juce::String& p, const juce::String& current, const juce::String& manifestUrl)
    : product (p), currentVersion (current), alive (std::make_shared<std::atomic<bool>> (true))
{
    // The callback holds its own copy of the alive flag and checks it before using this, because
    // the reply runs later on the message thread.
    request = std::make_unique<AsyncHttpGet> (juce::URL (manifestUrl), 8000,
                                              [this, flag = alive] (bool ok, juce::String body) {
                                                  if (! flag->load())
                                                      return;
                                                  handleReply (ok, body);
                                              });
}

UpdateChecker::~UpdateChecker()
{
    alive->store (false);
    // Destroying the request cancels it and waits for its thread. The flag is cleared first, so a
    // reply already queued is ignored.
    request.reset();
}

bool UpdateChecker::isNewer (const juce::String& candidate, const juce::String& current)
{
    // Example: "1.0.10" against "1.0.9" gives parts 1,0,10 and 1,0,9; the first difference is at
    // index 2, and 10 > 9 returns true. "1.2" against "1.2.0" never differs and returns false.
    const auto a = juce::StringArray::fromTokens (candidate, ".", "");
    const auto b = juce::StringArray::fromTokens (current, ".", "");
    const int parts = juce::jmax (a.size(), b.size());
    for (int k = 0; k < parts; ++k)
    {
        // getIntValue reads the leading digits and gives 0 when there are none.
        const int x = k < a.size() ? a[k].getIntValue() : 0;
        const int y = k < b.size() ? b[k].getIntValue() : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

UpdateChecker::Offer UpdateChecker::readManifest (const juce::String& body, const juce::String& product,
                                                  const juce::String& currentVersion)
{
    // The reply's bytes reach us unchecked; JUCE's text functions assume valid
    // UTF-8 and can read out of bounds on anything else.
    if (! juce::CharPointer_UTF8::isValidString (body.toRawUTF8(), (int) body.getNumBytesAsUTF8()))
        return {};
    const auto entry = safejson::parse (body)[juce::Identifier (product)];
    const auto latest = entry["version"].toString();
    const auto link = entry["url"].toString();
    // A missing product or version member gives an empty string and offers nothing.
    if (latest.isEmpty() || ! isNewer (latest, currentVersion))
        return {};
    return { latest, link.startsWith ("https://") ? link : fixedDownloadPage() };
}

void UpdateChecker::handleReply (bool ok, const juce::String& body)
{
    // A failed or empty result leaves any earlier stored offer untouched.
    if (! ok)
        return;
    const auto offer = readManifest (body, product, currentVersion);
    if (offer.version.isEmpty())
        return;
    latestVersion = offer.version;
    downloadUrl = offer.url;
}
} // namespace corvane
