/*
 * Checks how HandoverSearch finds a handover window among the top-level windows and takes its
 * access token. The table runs both matchers on one title per row: the ActiveX form, built from
 * the application title, and the "&access=" URL form. A fake window system then records which
 * windows Find retitles and closes. Through it the tests check that the last matching window wins,
 * that an ActiveX match is preferred to a URL one, and that no window is touched when nothing
 * matches.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/HandoverSearch.h"

namespace {

// Application title handed to the matchers; the ActiveX pattern is this text followed by "
// ActiveX".
constexpr const char* kTitle = "Tandemio Console";

struct MatchCase {
    const char* what;
    std::string title;
    bool activeXMatches;
    std::string activeXToken;
    bool urlMatches;
    std::string urlToken;
};

// Fifty bytes, five more than the 45-byte token limit, so the cut rows show the truncation.
const std::string k50(50, 'T');

// Per row: whether each matcher answers and with which token. A URL token takes the rest of the
// title, and an ActiveX token keeps any "&access=" part after it. In the last row, 108 dots plus
// "&access=" make 116 bytes, so the 119-byte cut leaves only "tok".
const MatchCase kCases[] = {
    {"separator then token", "Tandemio Console ActiveX:abc", true, "abc", false, ""},
    {"any separator character", "x Tandemio Console ActiveX|abc&access=u", true, "abc&access=u",
     true, "u"},
    {"title ends at the separator", "Tandemio Console ActiveX:", true, "", false, ""},
    {"title ends at the pattern", "Tandemio Console ActiveX", true, "", false, ""},
    {"case matters", "tandemio console activex:abc", false, "", false, ""},
    {"url token follows directly", "page?a=1&access=T0KEN", false, "", true, "T0KEN"},
    {"url token is cut to 45", "&access=" + k50, false, "", true, k50.substr(0, 45)},
    {"activex token is cut to 45", "Tandemio Console ActiveX " + k50, true, k50.substr(0, 45),
     false, ""},
    // The title is cut to 119 bytes before matching: the pattern at byte 112
    // leaves exactly "&access" (7 bytes) and so no match.
    {"pattern beyond the 119-byte cut", std::string(112, '.') + "&access=tok", false, "", false,
     ""},
    {"token cut by the 119-byte title cut", std::string(108, '.') + "&access=tokenXYZ", false, "",
     true, "tok"},
};

TEST(HandoverSearchTest, MatchersFindTheTokenAsTheTitleGivesIt) {
    for (const auto& c : kCases) {
        // Handle 42 only has to be nonzero, since a handoverWindow of 0 means no match.
        const TopLevelWindow window{42, c.title};
        HandoverSearch::Result activeX;
        HandoverSearch::MatchActiveX(window, kTitle, activeX);
        EXPECT_EQ(activeX.handoverWindow != 0, c.activeXMatches) << c.what;
        EXPECT_EQ(activeX.accessToken, c.activeXToken) << c.what;
        HandoverSearch::Result url;
        HandoverSearch::MatchUrl(window, url);
        EXPECT_EQ(url.handoverWindow != 0, c.urlMatches) << c.what;
        EXPECT_EQ(url.accessToken, c.urlToken) << c.what;
    }
}

// The window list of a test; records what the search did to the windows.
class FakeWindowSystem final : public WindowSystem {
public:
    std::vector<TopLevelWindow> windows;
    std::vector<std::pair<WindowHandle, std::string>> retitled;
    std::vector<WindowHandle> closed;

    std::vector<TopLevelWindow> TopLevelWindows() override { return windows; }
    bool SetWindowTitle(WindowHandle window, std::string_view title) override {
        retitled.emplace_back(window, std::string(title));
        return true;
    }
    bool RequestClose(WindowHandle window) override {
        closed.push_back(window);
        return true;
    }
};

TEST(HandoverSearchTest, LastMatchingWindowWinsAndActiveXComesFirst) {
    FakeWindowSystem system;
    system.windows = {{1, "a&access=first"},
                      {2, "Tandemio Console ActiveX:one"},
                      {3, "nothing"},
                      {4, "Tandemio Console ActiveX:two"},
                      {5, "b&access=last"}};
    const auto result = HandoverSearch::Find(system, kTitle);
    EXPECT_EQ(result.handoverWindow, 4U);
    EXPECT_EQ(result.accessToken, "two");
    ASSERT_EQ(system.retitled.size(), 1U);
    // The chosen window alone is retitled "Now Loading..." and then asked to close.
    EXPECT_EQ(system.retitled[0], (std::pair<WindowHandle, std::string>{4, "Now Loading..."}));
    EXPECT_EQ(system.closed, std::vector<WindowHandle>{4});

    // Removes windows 2, 3 and 4, which leaves only the URL matches 1 and 5; the later one, 5,
    // wins.
    system.windows.erase(system.windows.begin() + 1, system.windows.begin() + 4);
    system.retitled.clear();
    system.closed.clear();
    const auto url = HandoverSearch::Find(system, kTitle);
    EXPECT_EQ(url.handoverWindow, 5U);
    EXPECT_EQ(url.accessToken, "last");
    EXPECT_EQ(system.closed, std::vector<WindowHandle>{5});
}

TEST(HandoverSearchTest, NoMatchTouchesNoWindowAndAppTitleIsCutTo49Bytes) {
    FakeWindowSystem system;
    system.windows = {{7, "plain"}};
    const auto none = HandoverSearch::Find(system, kTitle);
    EXPECT_EQ(none.handoverWindow, 0U);
    EXPECT_TRUE(system.retitled.empty());
    EXPECT_TRUE(system.closed.empty());

    // A 60-byte application title takes part in the pattern only up to 49 bytes.
    const std::string longTitle(60, 'L');
    // The 60-byte title contributes only its first 49 bytes, so 49 'L's followed by " ActiveX:tok"
    // still match.
    system.windows = {{8, std::string(49, 'L') + " ActiveX:tok"}};
    EXPECT_EQ(HandoverSearch::Find(system, longTitle).accessToken, "tok");
}

}  // namespace
