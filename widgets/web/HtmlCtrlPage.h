#pragma once

#include <QWebEnginePage>

#include "widgets/HtmlViewModule.h"

// The browser page behind a CHtmlCtrl: asks the control about every
// navigation before it starts. Addresses of schemes the engine does not load
// itself (such as "app:") are let through to that question even when no user
// gesture started them.
class HtmlCtrlPage : public QWebEnginePage {
    Q_OBJECT

public:
    explicit HtmlCtrlPage(HtmlViewModule::NavigationCheck cancels, QObject* parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    HtmlViewModule::NavigationCheck cancels_;
};
