#pragma once

#include <QAction>
#include <QObject>
#include <cstdint>

class CConsoleDlg;
class ConsoleSettings;
class CSessionList;
class DesktopNotifier;

// What the supporter is told when a customer comes online, besides the
// console's sound: a desktop notice naming the customer and the access code
// (unless the settings turn notices off) and the console window's urgency
// hint. The notice's "Launch viewer" launches that entry's viewer, a click on
// it brings the console up at that entry. A notice goes when its entry stops
// waiting. All parts are borrowed and must outlive this. UI thread only.
class CustomerAlerts : public QObject {
    Q_OBJECT

public:
    CustomerAlerts(CConsoleDlg& console, const CSessionList& list, DesktopNotifier& notifier,
                   ConsoleSettings& settings);
    ~CustomerAlerts() override;
    CustomerAlerts(const CustomerAlerts&) = delete;
    CustomerAlerts& operator=(const CustomerAlerts&) = delete;

    // The checkable "Desktop notifications" entry, for a menu: it shows and
    // changes the setting.
    QAction& NotificationsAction() { return notificationsAction_; }

private:
    void OnEntryStateChanged(std::int32_t id, int state);

    CConsoleDlg& console_;
    const CSessionList& list_;
    DesktopNotifier& notifier_;
    ConsoleSettings& settings_;
    QAction notificationsAction_;
};
