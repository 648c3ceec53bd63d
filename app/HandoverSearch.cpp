/*
 * Finds a sign-in token in top-level window titles, first with the ActiveX pattern over every
 * window, then with the URL pattern only if that found nothing; the window it takes the token from
 * is retitled and asked to close.
 */
#include "app/HandoverSearch.h"

#include <algorithm>

namespace {

std::string_view CutTitle(const std::string& title) {
    // Only the first kTitleBufferSize - 1 (119) bytes of a title are searched, so a pattern beyond
    // them is not found.
    return std::string_view(title).substr(0, HandoverSearch::kTitleBufferSize - 1);
}

void TakeToken(std::string_view rest, WindowHandle window, HandoverSearch::Result& result) {
    // The token is cut to 45 bytes; a shorter rest is taken whole.
    result.accessToken = std::string(rest.substr(0, HandoverSearch::kMaxTokenLength));
    result.handoverWindow = window;
}

}  // namespace

void HandoverSearch::MatchActiveX(const TopLevelWindow& window, std::string_view applicationTitle,
                                  Result& result) {
    // The application title is cut to 49 bytes before " ActiveX" is appended.
    std::string pattern(applicationTitle.substr(0, kAppTitleBufferSize - 1));
    pattern += " ActiveX";
    const std::string_view title = CutTitle(window.title);
    const std::size_t at = title.find(pattern);
    if (at == std::string_view::npos) {
        return;
    }
    // One separator character follows the pattern; a title that ends at or
    // within it hands over an empty token.
    const std::size_t tokenStart = std::min(title.size(), at + pattern.size() + 1);
    TakeToken(title.substr(tokenStart), window.handle, result);
}

void HandoverSearch::MatchUrl(const TopLevelWindow& window, Result& result) {
    const std::string_view pattern = kUrlPattern;
    const std::string_view title = CutTitle(window.title);
    const std::size_t at = title.find(pattern);
    if (at == std::string_view::npos) {
        return;
    }
    // Here the token begins right after "&access=", with no separator skipped.
    TakeToken(title.substr(at + pattern.size()), window.handle, result);
}

HandoverSearch::Result HandoverSearch::Find(WindowSystem& windows,
                                            std::string_view applicationTitle) {
    Result result;
    const auto all = windows.TopLevelWindows();
    for (const auto& window : all) {
        MatchActiveX(window, applicationTitle, result);
    }
    // A handle of 0 means no match, and only then does the URL pass run.
    if (result.handoverWindow == 0) {
        for (const auto& window : all) {
            MatchUrl(window, result);
        }
    }
    if (result.handoverWindow != 0) {
        windows.SetWindowTitle(result.handoverWindow, kLoadingTitle);
        windows.RequestClose(result.handoverWindow);
    }
    return result;
}
