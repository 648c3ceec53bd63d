/*
 * Sends desktop notices over D-Bus without waiting for replies, keeping a map from entry key to
 * the server's notice id. CustomerWaiting sends at once after a quiet period; otherwise it holds
 * the entry until the single-shot timer runs Flush, which sends one entry's notice or a single
 * gathered count. Until a Notify reply brings the id, Close only marks the notice, and clicks on
 * unknown ids wait in earlyActions_. The server's signals map ids back to entries and either emit
 * the request signals or forget closed notices.
 */
#include "console/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <algorithm>

#include "platform/ResourceLibrary.h"
#include "resources/ResourceIds.h"

namespace {

constexpr std::size_t kTextBufferSize = 100;
// The server's own time on screen.
constexpr int kServerTimeout = -1;
// A Notify or CloseNotification call left unanswered this long ends as an error reply, so no call
// waits indefinitely.
constexpr int kCallTimeoutMs = 5000;

QString ResourceText(int id) {
    return QString::fromStdString(Resources().LoadString(id, kTextBufferSize));
}

QDBusMessage NotificationCall(const char* method) {
    return QDBusMessage::createMethodCall(
        QLatin1String(DesktopNotifier::kService), QLatin1String(DesktopNotifier::kPath),
        QLatin1String(DesktopNotifier::kInterface), QLatin1String(method));
}

}  // namespace

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {
    flushTimer_.setSingleShot(true);
    connect(&flushTimer_, &QTimer::timeout, this, &DesktopNotifier::Flush);
    if (bus_.isConnected()) {
        // The server sends both signals to the connection that made the notice.
        bus_.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                     QStringLiteral("ActionInvoked"), this, SLOT(OnActionInvoked(uint, QString)));
        bus_.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                     QStringLiteral("NotificationClosed"), this,
                     SLOT(OnNotificationClosed(uint, uint)));
    }
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::CustomerWaiting(std::int32_t recordId, const QString& summary) {
    if (!bus_.isConnected()) {
        return;
    }
    // Worked example: if the last notice went 300 ms ago, this entry is held and the timer is set
    // for 700 ms. A running timer also holds new entries, so they join the pending flush instead
    // of jumping ahead of it.
    const bool quiet = !sinceLastNotice_.isValid() || sinceLastNotice_.elapsed() >= kQuietPeriodMs;
    if (quiet && !flushTimer_.isActive()) {
        Send(KeyOf(recordId), recordId, summary, true);
        return;
    }
    waiting_[recordId] = summary;
    if (!flushTimer_.isActive()) {
        const qint64 left = kQuietPeriodMs - sinceLastNotice_.elapsed();
        flushTimer_.start(static_cast<int>(std::max<qint64>(left, 0)));
    }
}

void DesktopNotifier::CustomerDone(std::int32_t recordId) {
    // The held entry is dropped first so that a flush never announces a customer who has stopped
    // waiting.
    waiting_.erase(recordId);
    Close(KeyOf(recordId));
}

void DesktopNotifier::Flush() {
    // A notice still on its way would be shown twice if replaced now.
    for (const auto& [key, notice] : notices_) {
        if (notice.serverId == 0) {
            // The flush is retried a full quiet period later, and the held entries stay in
            // waiting_ until then.
            flushTimer_.start(kQuietPeriodMs);
            return;
        }
    }
    // One held entry gets its own launchable notice. Two or more, say three, become a single count
    // notice under kGathered with only the show action.
    if (waiting_.size() == 1) {
        const auto [recordId, summary] = *waiting_.begin();
        waiting_.clear();
        Send(KeyOf(recordId), recordId, summary, true);
    } else if (waiting_.size() > 1) {
        const QString summary =
            ResourceText(IDS_NOTIFY_MANY_WAITING).arg(static_cast<qulonglong>(waiting_.size()));
        waiting_.clear();
        Send(kGathered, std::nullopt, summary, false);
    }
}

void DesktopNotifier::Send(std::uint64_t key, std::optional<std::int32_t> recordId,
                           const QString& summary, bool canLaunch) {
    sinceLastNotice_.start();
    // The key's previous server id becomes the replace id, so a known notice is updated in place,
    // while 0 asks the server for a new one. Resetting serverId to 0 marks the notice as awaiting
    // its reply.
    Notice& notice = notices_[key];
    notice.recordId = recordId;
    notice.closeWhenKnown = false;
    const uint replaces = notice.serverId;
    notice.serverId = 0;

    QStringList actions{QLatin1String(kShowAction), ResourceText(IDS_NOTIFY_SHOW)};
    if (canLaunch) {
        actions << QLatin1String(kLaunchAction) << ResourceText(IDS_NOTIFY_LAUNCH);
    }
    const QVariantMap hints{
        {QStringLiteral("category"), QStringLiteral("presence.online")},
        {QStringLiteral("desktop-entry"), QStringLiteral("tandemio-console")},
        {QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)},
    };
    QDBusMessage call = NotificationCall("Notify");
    call << ResourceText(IDS_APP_TITLE) << replaces << QStringLiteral("tandemio-console") << summary
         << QString() << actions << hints << kServerTimeout;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    // The key is captured rather than an iterator, because notices_ may change before the reply
    // arrives. Each watcher is deleted after its own reply.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](auto* finished) {
        finished->deleteLater();
        OnNoticeAnswered(key, *finished);
    });
}

void DesktopNotifier::OnNoticeAnswered(std::uint64_t key, const QDBusPendingCallWatcher& finished) {
    const QDBusPendingReply<uint> reply = finished;
    if (const auto found = notices_.find(key); found != notices_.end()) {
        if (reply.isError()) {
            // A failed or timed-out Notify forgets the notice, so later closes for that entry do
            // nothing.
            notices_.erase(found);
        } else {
            found->second.serverId = reply.value();
            HandleEarlyActions(reply.value());
            // Closed only now, so a click that came first still counts.
            const auto still = notices_.find(key);
            if (still != notices_.end() && still->second.closeWhenKnown) {
                Close(key);
            }
        }
    }
    if (!AnyNoticeUnanswered()) {
        earlyActions_.clear();  // about other programs' notices
    }
}

void DesktopNotifier::HandleEarlyActions(uint serverId) {
    // In the order they came; a handler may change notices_.
    std::deque<EarlyAction> held;
    // Working on a swapped-out copy lets handlers append to earlyActions_ during the loop.
    // Unmatched actions go back in their original order.
    std::swap(held, earlyActions_);
    for (EarlyAction& action : held) {
        if (action.serverId != serverId) {
            earlyActions_.push_back(std::move(action));
        } else {
            OnActionInvoked(serverId, action.actionKey);
        }
    }
}

bool DesktopNotifier::AnyNoticeUnanswered() const {
    return std::any_of(notices_.begin(), notices_.end(),
                       [](const auto& entry) { return entry.second.serverId == 0; });
}

void DesktopNotifier::HoldIfEarly(uint serverId, const QString& actionKey) {
    if (!AnyNoticeUnanswered()) {
        return;
    }
    // At 64 held actions the oldest one is dropped, which keeps the queue bounded.
    if (earlyActions_.size() == kEarlyActionLimit) {
        earlyActions_.pop_front();
    }
    earlyActions_.push_back({serverId, actionKey});
}

void DesktopNotifier::Close(std::uint64_t key) {
    const auto found = notices_.find(key);
    if (found == notices_.end()) {
        return;
    }
    if (found->second.serverId == 0) {
        // The server cannot be asked to close a notice without its id, so OnNoticeAnswered closes
        // it once the id arrives.
        found->second.closeWhenKnown = true;
        return;
    }
    QDBusMessage call = NotificationCall("CloseNotification");
    call << found->second.serverId;
    // The map entry is erased at once, without waiting for the reply. A later NotificationClosed
    // signal for this id then finds nothing.
    bus_.asyncCall(call, kCallTimeoutMs);
    notices_.erase(found);
}

void DesktopNotifier::OnActionInvoked(uint notificationId, const QString& actionKey) {
    const auto found = std::find_if(notices_.begin(), notices_.end(), [&](const auto& entry) {
        return entry.second.serverId == notificationId;
    });
    if (found == notices_.end()) {
        // Another program's notice, one already closed, or one of ours whose
        // id is still on its way.
        HoldIfEarly(notificationId, actionKey);
        return;
    }
    // Copied first: a receiver may close the notice.
    const std::optional<std::int32_t> recordId = found->second.recordId;
    // A gathered notice names no single entry, so it answers only the show action.
    if (!recordId) {
        if (actionKey == QLatin1String(kShowAction)) {
            Q_EMIT ShowAllRequested();
        }
    } else if (actionKey == QLatin1String(kLaunchAction)) {
        Q_EMIT LaunchRequested(*recordId);
    } else if (actionKey == QLatin1String(kShowAction)) {
        Q_EMIT ShowRequested(*recordId);
    }
}

void DesktopNotifier::OnNotificationClosed(uint notificationId, uint /*reason*/) {
    // The close reason is ignored. Later clicks carrying this id are treated as foreign.
    std::erase_if(notices_, [notificationId](const auto& entry) {
        return entry.second.serverId == notificationId;
    });
}
