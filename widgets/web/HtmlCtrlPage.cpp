#include "widgets/web/HtmlCtrlPage.h"

#include <QWebEngineSettings>
#include <utility>

HtmlCtrlPage::HtmlCtrlPage(HtmlViewModule::NavigationCheck cancels, QObject* parent)
    : QWebEnginePage(parent), cancels_(std::move(cancels)) {
    // Without this the engine drops script-started navigations to unknown
    // schemes before asking acceptNavigationRequest, and "app:" commands from
    // scripts would be lost.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
}

bool HtmlCtrlPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (cancels_ && cancels_(url)) {
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}
