/*
 * Puts the console on the session bus. Register exports this object and then claims the name
 * without queueing. ConsoleChanged follows the current console dialog and turns its state changes
 * into the bus signal. An access-code request is kept in waiting_ as a delayed reply with a
 * single-shot timer; exactly one of SendAccessCodeReply, FailWaitingRequest or a newer request
 * answers it, and each of them stops the timer. Activate raises windows, and HandOver passes a
 * token from a URI to the application.
 */
#include "app/ConsoleBusService.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QWidget>

#include "app/CConsoleApp.h"
#include "app/LaunchArguments.h"
#include "session/CSessionRecord.h"

namespace {

void Raise(QWidget& window) {
    // The minimized flag is cleared before show and raise, so a minimized window comes back to the
    // screen.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace

ConsoleBusService::ConsoleBusService(CConsoleApp& app, QDBusConnection bus,
                                     std::chrono::milliseconds codeTimeout)
    : app_(app), bus_(std::move(bus)), codeTimeout_(codeTimeout) {
    // Single-shot: each request gets one timeout, which RequestAccessCode restarts.
    waitingTimeout_.setSingleShot(true);
    connect(&waitingTimeout_, &QTimer::timeout, this, [this] {
        // The timeout is reported in whole seconds, for example 30000 ms gives "30 seconds".
        FailWaitingRequest(
            kTimedOutError,
            QStringLiteral("No new access code arrived within %1 seconds.")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(codeTimeout_).count()));
    });
}

ConsoleBusService::~ConsoleBusService() {
    // A caller still waiting gets an error before the object goes; the name and object are
    // unregistered only if Register owned them.
    FailWaitingRequest(kNotSignedInError, QStringLiteral("The console has closed."));
    if (registered_) {
        bus_.unregisterService(QLatin1String(kServiceName));
        bus_.unregisterObject(QLatin1String(kObjectPath));
    }
}

ConsoleBusService::Claim ConsoleBusService::Register() {
    // An unconnected bus has no daemon interface to ask, so the result is NoBus.
    QDBusConnectionInterface* daemon = bus_.isConnected() ? bus_.interface() : nullptr;
    if (daemon == nullptr) {
        return Claim::NoBus;
    }
    // The object first, so that whoever sees the name finds the object.
    if (!bus_.registerObject(QLatin1String(kObjectPath), this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)) {
        return Claim::NoBus;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        daemon->registerService(QLatin1String(kServiceName),
                                QDBusConnectionInterface::DontQueueService,
                                QDBusConnectionInterface::DontAllowReplacement);
    // Only ServiceRegistered counts as owning the name; with DontQueueService any other valid
    // reply means another owner holds it.
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        registered_ = true;
        return Claim::Owned;
    }
    // The object is withdrawn when the name was not won. A valid reply shows the name is taken; an
    // invalid one falls back to asking the daemon directly, and anything else is NoBus.
    bus_.unregisterObject(QLatin1String(kObjectPath));
    const bool taken = reply.isValid() || daemon->isServiceRegistered(QLatin1String(kServiceName));
    return taken ? Claim::Taken : Claim::NoBus;
}

void ConsoleBusService::ConsoleChanged(CConsoleDlg* console) {
    if (console_ != nullptr) {
        // Signals from the previous console to this object are cut so that its state changes stop
        // being forwarded.
        disconnect(console_, nullptr, this, nullptr);
    }
    console_ = console;
    if (console == nullptr) {
        FailWaitingRequest(kNotSignedInError, QStringLiteral("The console has closed."));
        return;
    }
    connect(console, &CConsoleDlg::SessionStateChanged, this, &ConsoleBusService::OnStateChanged);
}

void ConsoleBusService::OnStateChanged(const QString& accessCode, int state) {
    // The numeric state is sent as the text that CSessionRecord::StatusText gives for it.
    Q_EMIT SessionStateChanged(accessCode, QLatin1String(CSessionRecord::StatusText(state)));
}

int ConsoleBusService::RequestAccessCode(const QDBusMessage& message) {
    // The reply is delayed in both branches, so the returned 0 is never sent; the answer goes out
    // later through bus_.send.
    message.setDelayedReply(true);
    if (console_ == nullptr) {
        bus_.send(message.createErrorReply(
            QLatin1String(kNotSignedInError),
            QStringLiteral("The console is not signed in; there is nobody to ask for a code.")));
        return 0;
    }
    // A request already waiting is answered with the Replaced error before the new one takes its
    // place and restarts the timer.
    FailWaitingRequest(kReplacedError,
                       QStringLiteral("A newer request for an access code replaced this one."));
    waiting_ = message;
    waitingTimeout_.start(codeTimeout_);
    // The console answers through SendAccessCodeReply with kRequester, which OwnsRequester
    // recognises.
    console_->RequestAccessCode(kRequester);
    return 0;
}

void ConsoleBusService::SendAccessCodeReply(WindowHandle requester, std::int32_t code) {
    // A reply for another requester, or one arriving after a timeout or replacement, is dropped.
    if (requester != kRequester || !waiting_) {
        return;  // the caller has had its error reply already
    }
    bus_.send(waiting_->createReply(code));
    waiting_.reset();
    waitingTimeout_.stop();
}

void ConsoleBusService::FailWaitingRequest(const char* error, const QString& text) {
    if (!waiting_) {
        return;
    }
    bus_.send(waiting_->createErrorReply(QLatin1String(error), text));
    waiting_.reset();
    waitingTimeout_.stop();
}

void ConsoleBusService::Activate() {
    // A console that is ending is not raised.
    if (console_ != nullptr && !console_->EndingForServer()) {
        Raise(*console_);
    }
    // Before sign-in this is the sign-in or progress dialog; over the console,
    // the dialog the console waits for.
    if (QWidget* modal = QApplication::activeModalWidget();
        modal != nullptr && modal != console_.data()) {
        Raise(*modal);
    }
}

void ConsoleBusService::HandOver(const QString& uri, const QDBusMessage& message) {
    auto token = LaunchArguments::HandoverToken(uri);
    // A URI without a token gets an InvalidArgs error through a delayed reply; otherwise no reply
    // is delayed, so Qt sends the empty reply itself.
    if (!token) {
        message.setDelayedReply(true);
        bus_.send(message.createErrorReply(QDBusError::InvalidArgs,
                                           QStringLiteral("Not a %1:signin?access= URI.")
                                               .arg(QLatin1String(LaunchArguments::kScheme))));
        return;
    }
    app_.HandOverToken(std::move(*token));
}
