#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

class WaitingCount;

// The console in the desktop's tray, where the desktop has one: the icon
// carries the number of customers waiting, its tooltip says it, and its menu
// has Show, New session and Quit. A click on the icon shows the console. The
// icon is redrawn at most once per kRedrawMs, so a flood of status events
// costs one repaint per interval, not one per event. UI thread only.
class WaitingTrayIcon : public QObject {
    Q_OBJECT

public:
    static constexpr int kRedrawMs = 250;

    explicit WaitingTrayIcon(const WaitingCount& waiting, QObject* parent = nullptr);
    ~WaitingTrayIcon() override;
    WaitingTrayIcon(const WaitingTrayIcon&) = delete;
    WaitingTrayIcon& operator=(const WaitingTrayIcon&) = delete;

    // Puts the icon in the tray; it appears once the desktop has one (also a
    // tray that starts later). False when there is none now.
    bool Show();
    // The count the icon and tooltip show now.
    int ShownCount() const { return shownCount_; }
    const QSystemTrayIcon& Icon() const { return icon_; }
    QMenu& Menu() { return menu_; }

Q_SIGNALS:
    void ShowRequested();
    void NewSessionRequested();
    void QuitRequested();

private:
    void Redraw();

    const WaitingCount& waiting_;
    QSystemTrayIcon icon_;
    QMenu menu_;
    QTimer redraw_;
    int shownCount_ = -1;
};
