#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

class QWidget;

// The embedded web view of the console: a Qt WebEngine view put into a dialog
// in place of a placeholder control, navigated with method, headers and body,
// and keeping every address that begins with "app:" from loading. The view
// comes from the module HtmlViewModule.h describes, loaded with the first
// view; without that module there is no view.
//
// The CHtmlCtrl object belongs to its dialog object (a member); its view
// belongs to the dialog's widgets from CreateFromStatic on and ends with them.
// When the view goes it releases its browser page first; the CHtmlCtrl object
// is never deleted by that. UI thread only; the engine's navigation events
// arrive on the UI thread too.
class CHtmlCtrl : public QObject {
    Q_OBJECT

public:
    CHtmlCtrl();
    ~CHtmlCtrl() override;
    CHtmlCtrl(const CHtmlCtrl&) = delete;
    CHtmlCtrl& operator=(const CHtmlCtrl&) = delete;

    // To be called before the QApplication is made: switches the engine's
    // sandbox off when (and only when) the process runs as root, where the
    // sandbox cannot start. An explicit QTWEBENGINE_DISABLE_SANDBOX setting
    // is left alone. (The OpenGL context the engine shares is made with the
    // first view.)
    static void PrepareProcess();

    // Replaces the control with ID `controlId` of `parentDialog` (at any depth,
    // see ControlId.h) by the web view: same parent, geometry, size limits,
    // place in its layout and ID; the placeholder is destroyed and the view is
    // visible. False, and the dialog unchanged, when there is no such control,
    // this object already has a view, or the web view module cannot be loaded
    // (said once on standard error).
    bool CreateFromStatic(int controlId, QWidget* parentDialog);

    // Loads `url`: a POST carrying `body` when one is given (even an empty
    // one), else a GET. `extraHeaders` holds "Name: value" lines separated by
    // CR LF; lines without a colon are skipped. False when there is no view
    // or the address is not valid.
    bool Navigate(const QUrl& url, const QString& extraHeaders = {},
                  const std::optional<QByteArray>& body = std::nullopt);

    // The view (a QWebEngineView), or null before CreateFromStatic and after
    // its dialog's widgets are gone.
    QWidget* View() const;
    void SetVisible(bool visible);

    // Decides a navigation before the browser starts it: an address that
    // begins with "app:" in any letter case is handed to OnAppCommand without
    // those four characters and cancelled (true); any other proceeds (false).
    // Called by the view's page for every navigation, links in the page and
    // sub-frames included.
    bool BeforeNavigate(const QUrl& url);

protected:
    // An in-page command: the rest of an "app:" address, percent-encoded as
    // the browser gives it. Does nothing here.
    virtual void OnAppCommand(const QString& command);

private:
    QPointer<QWidget> view_;
};
