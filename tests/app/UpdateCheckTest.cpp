/*
 * Tests the update check. The version comparison in `corvane::UpdateChecker::isNewer` is checked
 * directly. `SettingsTab` fetches a manifest from a `LocalHttpServer` and shows its update link
 * only for a newer version. The page decides about 1.2 s after it is built, so messages are pumped
 * to just before and just after that moment. A reply arriving later is stored but not shown,
 * destroying the page must not wait on a request still in flight, and the About card's layout is
 * pinned to exact bounds.
 */
#include "LocalHttpServer.h"
#include "TestSupport.h"

#include "net/SettingsTab.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Another product comes first with a higher version, so reading the wrong member would wrongly
// show a notice in the equal and older cases.
std::string manifest (const std::string& version, const std::string& url)
{
    return "{ \"other\": { \"version\": \"9.9.9\", \"url\": \"https://other.example/\" },\n"
           "  \"tessivo\": { \"version\": \"" + version + "\", \"url\": \"" + url + "\" } }";
}

TEST (UpdateChecker, VersionComparison)
{
    const struct
    {
        const char* latest;
        bool newer;
    } rows[] = {
        { "1.0.10", true }, { "1.0", false },  { "1.0.0", false },   { "0.9.9", false },
        { "2.0-beta", true }, { "1.0.0.1", true }, { "1.0.0.0", false }, { "1.x.1", true },
        { "0.99", false },  { "1.1", true },   { "beta", false },
    };
    for (const auto& r : rows)
        EXPECT_EQ (corvane::UpdateChecker::isNewer (r.latest, "1.0.0"), r.newer) << r.latest;
}

struct NoticeCase
{
    const char* name;
    std::string body;
    bool notice;
    const char* linkText;
    juce::String linkUrl; // empty: the fixed download page
};

// All servers answer at once; the notice is decided 1.2 s after each page is
// built, so every page is checked before and after that moment.
TEST (SettingsTab, NoticeAfterTheDelayOnlyForANewerVersion)
{
    // Only an https link is kept, even one with a pre-release version; a plain http link or a
    // scheme in capitals falls back to the fixed download page. Invalid JSON, a missing product
    // member and an empty version show nothing.
    const NoticeCase cases[] = {
        { "newer with https link", manifest ("1.0.10", "https://dl.example/tessivo"), true,
          "Update available: v1.0.10", "https://dl.example/tessivo" },
        { "pre-release tail", manifest ("2.0-beta", "https://dl.example/beta"), true, "Update available: v2.0-beta",
          "https://dl.example/beta" },
        { "plain http link", manifest ("1.2.0", "http://dl.example/tessivo"), true, "Update available: v1.2.0", {} },
        { "scheme in capitals", manifest ("1.2.0", "HTTPS://dl.example/tessivo"), true, "Update available: v1.2.0", {} },
        { "no link", "{\"tessivo\": {\"version\": \"1.1\"}}", true, "Update available: v1.1", {} },
        { "equal", manifest ("1.0.0", "https://dl.example/"), false, nullptr, {} },
        { "equal, shorter", manifest ("1.0", "https://dl.example/"), false, nullptr, {} },
        { "older", manifest ("0.9.12", "https://dl.example/"), false, nullptr, {} },
        { "invalid JSON", "{\"tessivo\": {\"version\": \"1.0.10\"", false, nullptr, {} },
        { "no product member", "{\"other\": {\"version\": \"3.0\"}}", false, nullptr, {} },
        { "empty version", manifest ("", "https://dl.example/"), false, nullptr, {} },
    };

    // Servers are kept alive in their own vector for as long as the pages that query them.
    std::vector<std::unique_ptr<LocalHttpServer>> servers;
    std::vector<std::unique_ptr<SettingsTab>> pages;
    for (const auto& c : cases)
    {
        servers.push_back (std::make_unique<LocalHttpServer> (c.body));
        pages.push_back (std::make_unique<SettingsTab> (servers.back()->url()));
        pages.back()->setBounds (0, 0, 800, 600);
    }
    // One extra page points at a closed port; it has no case row, so the per-case loop below stops
    // before it and it is checked separately.
    pages.push_back (std::make_unique<SettingsTab> (
        "http://127.0.0.1:" + juce::String (LocalHttpServer::closedPort()) + "/plugin-versions.json"));

    // 800 ms is still short of the 1.2 s decision, so no page may show its link yet.
    pumpMessages (800);
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_FALSE (pages[i]->getUpdateLink().isVisible()) << "page " << i << " before the delay";

    // 800 + 900 = 1700 ms, past the decision for every page.
    pumpMessages (900);
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        EXPECT_EQ (servers[i]->requests(), 1);
        auto& link = pages[i]->getUpdateLink();
        EXPECT_EQ (link.isVisible(), c.notice);
        if (! c.notice)
        {
            // A rejected manifest must also leave no stored version behind, not merely a hidden
            // link.
            EXPECT_TRUE (pages[i]->getChecker().getLatestVersion().isEmpty());
            continue;
        }
        EXPECT_EQ (link.getButtonText(), c.linkText);
        const auto expectedUrl = c.linkUrl.isEmpty() ? corvane::UpdateChecker::fixedDownloadPage() : c.linkUrl;
        EXPECT_EQ (link.getURL().toString (false), expectedUrl);
        EXPECT_EQ (link.getTooltip(), expectedUrl);
        // Card is 800 - 40 = 760 wide; the link is inset 14 px on each side, giving 760 - 28 =
        // 732.
        EXPECT_EQ (link.getBounds(), juce::Rectangle<int> (14, 66, 760 - 28, 22));
    }
    EXPECT_FALSE (pages.back()->getUpdateLink().isVisible()) << "refused connection";
    EXPECT_TRUE (corvane::UpdateChecker::fixedDownloadPage().startsWith ("https://"));
}

TEST (SettingsTab, ReplyAfterTheDelayIsStoredButNotShown)
{
    // The reply is held back 3000 ms, well after the 1.2 s decision; pumping 4000 ms lets it
    // arrive.
    LocalHttpServer slow (manifest ("1.0.10", "https://dl.example/tessivo"), 3000);
    SettingsTab page (slow.url());
    pumpMessages (4000);
    EXPECT_EQ (page.getChecker().getLatestVersion(), "1.0.10");
    EXPECT_FALSE (page.getUpdateLink().isVisible());
    // The button keeps its initial text, since the notice was never shown.
    EXPECT_EQ (page.getUpdateLink().getButtonText(), "A newer version is available");
}

TEST (SettingsTab, PageGoesAtOnceWhileTheServerNeverAnswers)
{
    LocalHttpServer silent ("{}", LocalHttpServer::never);
    auto page = std::make_unique<SettingsTab> (silent.url());
    pumpMessages (300);
    // Asserted first so the timing below measures destruction with a request open.
    ASSERT_EQ (silent.requests(), 1) << "the request is in flight";
    const auto start = juce::Time::getMillisecondCounterHiRes();
    page.reset();
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;
    // The destructor cancels the open request rather than sitting out the
    // 4 s it would wait at most for the thread.
    EXPECT_LT (tookMs, 2500.0);
    pumpMessages (100); // a reply posted anyway must find nothing to touch
}

TEST (SettingsTab, AboutCardLayout)
{
    LocalHttpServer server ("{}");
    SettingsTab page (server.url());
    page.setBounds (0, 0, 600, 100);
    EXPECT_EQ (page.getVersionLabel().getText(), "Tessivo 1.0.0");
    EXPECT_EQ (page.getVersionLabel().findColour (juce::Label::textColourId).getARGB(), 0xFF5F6690u);
    auto* card = page.getVersionLabel().getParentComponent();
    ASSERT_NE (card, nullptr);
    // With a height of 100 the card gets 100 - 40 = 60 and a width of 600 - 40 = 560.
    EXPECT_EQ (card->getBounds(), juce::Rectangle<int> (20, 20, 560, 60)) << "height clamped to H - 40";
    // Label is inset 14 px, so its width is 560 - 28 = 532.
    EXPECT_EQ (page.getVersionLabel().getBounds(), juce::Rectangle<int> (14, 38, 532, 14));
    EXPECT_FALSE (page.getUpdateLink().isVisible());
}
} // namespace
