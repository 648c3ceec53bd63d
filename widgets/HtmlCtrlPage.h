#pragma once

#include <QPointer>
#include <QWebEnginePage>

class CHtmlCtrl;

// The browser page behind a CHtmlCtrl: asks the control about every
// navigation before it starts. Addresses of schemes the engine does not load
// itself (such as "app:") are let through to that question even when no user
// gesture started them. After the control is gone every navigation proceeds.
class HtmlCtrlPage : public QWebEnginePage {
    Q_OBJECT

public:
    HtmlCtrlPage(CHtmlCtrl& owner, QObject* parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    QPointer<CHtmlCtrl> owner_;
};
