/*
 * Wires the console, the session list, the desktop notifier and the settings together. The
 * checkable action starts from the stored setting and writes each toggle back. The notifier's
 * action signals go straight to the console's launch, show-entry and bring-up slots. Each entry
 * state change either raises the window's urgency hint and asks for a notice, or withdraws that
 * entry's notice.
 */
#include "console/CustomerAlerts.h"

#include <QApplication>

#include "console/CConsoleDlg.h"
#include "console/ConsoleSettings.h"
#include "console/DesktopNotifier.h"
#include "console/EntryNames.h"
#include "platform/ResourceLibrary.h"
#include "resources/ResourceIds.h"
#include "session/CSessionList.h"

namespace {

constexpr std::size_t kTextBufferSize = 100;

QString ResourceText(int id) {
    return QString::fromStdString(Resources().LoadString(id, kTextBufferSize));
}

}  // namespace

CustomerAlerts::CustomerAlerts(CConsoleDlg& console, const CSessionList& list,
                               DesktopNotifier& notifier, ConsoleSettings& settings)
    : console_(console), list_(list), notifier_(notifier), settings_(settings) {
    notificationsAction_.setText(ResourceText(IDS_MENU_NOTIFICATIONS));
    notificationsAction_.setCheckable(true);
    notificationsAction_.setChecked(settings_.NotificationsOn());
    connect(&notificationsAction_, &QAction::toggled, this,
            [this](bool on) { settings_.SetNotificationsOn(on); });
    connect(&console_, &CConsoleDlg::EntryStateChanged, this, &CustomerAlerts::OnEntryStateChanged);
    connect(&notifier_, &DesktopNotifier::LaunchRequested, &console_,
            &CConsoleDlg::LaunchViewerFor);
    connect(&notifier_, &DesktopNotifier::ShowRequested, &console_, &CConsoleDlg::ShowEntry);
    connect(&notifier_, &DesktopNotifier::ShowAllRequested, &console_, &CConsoleDlg::BringUp);
}

CustomerAlerts::~CustomerAlerts() = default;

void CustomerAlerts::OnEntryStateChanged(std::int32_t id, int state) {
    const CSessionRecord* record = list_.FindById(id);
    // An entry that has vanished from the list counts as done, the same as one that has left the
    // online state. Both also drop a notice still held for a flush.
    if (record == nullptr || state != CSessionRecord::Online) {
        notifier_.CustomerDone(id);
        return;
    }
    // The urgency hint is raised even with notices off. The setting is read anew on each event, so
    // a toggle applies to the next customer.
    QApplication::alert(&console_);
    if (!settings_.NotificationsOn()) {
        return;
    }
    const int text =
        console_.NamedSessionMode() == 0 ? IDS_NOTIFY_CUSTOMER_WAITING : IDS_NOTIFY_SESSION_WAITING;
    notifier_.CustomerWaiting(id,
                              ResourceText(text).arg(EntryCustomer(*record), EntryCode(*record)));
}
