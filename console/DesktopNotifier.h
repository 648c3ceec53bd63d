#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

class QDBusPendingCallWatcher;

// Tells the supporter that customers are waiting, through the desktop's
// notification server (org.freedesktop.Notifications on the session bus).
//
// One notice per entry, replaced when the entry comes online again and
// closed when it stops waiting. A notice has the "Launch viewer" action and
// the default action (a click on the notice), which shows the console. When
// customers come online faster than one per quiet period, the ones that came
// meanwhile are gathered into one notice that counts them, so a flood of
// events never floods the desktop.
//
// Calls never wait for the server: without a bus, without a server, or with a
// slow one, the UI thread is not held up and nothing is shown. UI thread only.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";
    // Action keys; the server reports a click on the notice itself as "default".
    static constexpr const char* kLaunchAction = "launch";
    static constexpr const char* kShowAction = "default";
    static constexpr int kQuietPeriodMs = 1000;

    explicit DesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);
    ~DesktopNotifier() override;
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // The customer of entry `recordId` waits; `summary` names them.
    void CustomerWaiting(std::int32_t recordId, const QString& summary);
    // The entry no longer waits (connected, offline, gone): its notice goes.
    void CustomerDone(std::int32_t recordId);

    // Notices on screen or on their way, gathered ones included.
    std::size_t NoticeCount() const { return notices_.size(); }

Q_SIGNALS:
    // The supporter chose "Launch viewer" on the notice of `recordId`.
    void LaunchRequested(std::int32_t recordId);
    // The supporter clicked the notice of `recordId`.
    void ShowRequested(std::int32_t recordId);
    // The supporter clicked a notice that counts several customers.
    void ShowAllRequested();

private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers): Qt marks the slots
    void OnActionInvoked(uint notificationId, const QString& actionKey);
    void OnNotificationClosed(uint notificationId, uint reason);

private:  // NOLINT(readability-redundant-access-specifiers): Qt's slots above
    // What one notice stands for: one entry, or several gathered.
    struct Notice {
        std::optional<std::int32_t> recordId;  // none for a gathered notice
        uint serverId = 0;                     // 0 until the server has answered
        bool closeWhenKnown = false;
    };
    static constexpr std::uint64_t kGathered = ~std::uint64_t{0};

    // An action on a notice whose id may not have come back yet.
    struct EarlyAction {
        uint serverId = 0;
        QString actionKey;
    };
    static constexpr std::size_t kEarlyActionLimit = 64;

    void Send(std::uint64_t key, std::optional<std::int32_t> recordId, const QString& summary,
              bool canLaunch);
    void Flush();
    void Close(std::uint64_t key);
    void OnNoticeAnswered(std::uint64_t key, const QDBusPendingCallWatcher& finished);
    void HandleEarlyActions(uint serverId);
    bool AnyNoticeUnanswered() const;
    // Keeps an action on a notice that may be one still unanswered.
    void HoldIfEarly(uint serverId, const QString& actionKey);
    static std::uint64_t KeyOf(std::int32_t recordId) {
        return static_cast<std::uint32_t>(recordId);
    }

    QDBusConnection bus_;
    // By key: an entry's id as an unsigned number, or kGathered.
    std::map<std::uint64_t, Notice> notices_;
    // Entries that came online within the quiet period, not told yet.
    std::map<std::int32_t, QString> waiting_;
    // The server's signals and its replies to Notify reach this object by
    // different routes, so a click on a fresh notice can arrive before its
    // id does; such actions wait here for the reply.
    std::deque<EarlyAction> earlyActions_;
    QElapsedTimer sinceLastNotice_;
    QTimer flushTimer_;
};
