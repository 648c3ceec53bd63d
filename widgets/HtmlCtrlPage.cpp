#include "widgets/HtmlCtrlPage.h"

#include <QWebEngineSettings>

#include "widgets/CHtmlCtrl.h"

HtmlCtrlPage::HtmlCtrlPage(CHtmlCtrl& owner, QObject* parent)
    : QWebEnginePage(parent), owner_(&owner) {
    // Without this the engine drops script-started navigations to unknown
    // schemes before asking acceptNavigationRequest, and "app:" commands from
    // scripts would be lost.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
}

bool HtmlCtrlPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (!owner_.isNull() && owner_->BeforeNavigate(url)) {
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}
