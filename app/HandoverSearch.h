#pragma once

#include <string>
#include <string_view>

#include "platform/WindowSystem.h"

// Looks for a web page's window whose title hands over a sign-in token:
// "<application title> ActiveX" and one separator before the token, or
// "&access=" right before it.
class HandoverSearch {
public:
    static constexpr std::size_t kTitleBufferSize = 120;    // titles are cut to 119 bytes
    static constexpr std::size_t kAppTitleBufferSize = 50;  // string 1313 is cut to 49 bytes
    static constexpr std::size_t kMaxTokenLength = 45;
    static constexpr const char* kUrlPattern = "&access=";
    static constexpr const char* kLoadingTitle = "Now Loading...";

    struct Result {
        std::string accessToken;
        WindowHandle handoverWindow = 0;
    };

    // The two matchers over one title; each stores into `result` when it
    // matches (so the last matching window wins) and otherwise leaves it.
    static void MatchActiveX(const TopLevelWindow& window, std::string_view applicationTitle,
                             Result& result);
    static void MatchUrl(const TopLevelWindow& window, Result& result);

    // The whole search: the ActiveX pattern over every window, else the URL
    // pattern; a found window is retitled "Now Loading..." and asked to close.
    static Result Find(WindowSystem& windows, std::string_view applicationTitle);
};
