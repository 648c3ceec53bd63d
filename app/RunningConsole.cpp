/*
 * Reaches a console that is already running over the session bus. HandOver calls the service's
 * HandOver method with the URI when there is one, then its Activate method, and stops at the first
 * call that fails. Each call blocks for up to kCallTimeoutMs, and any reply that is not a normal
 * reply is reported as one line.
 */
#include "app/RunningConsole.h"

#include <QDBusMessage>

#include "app/ConsoleBusService.h"

namespace {

bool Call(const QDBusConnection& bus, const char* method, const QVariantList& arguments,
          std::FILE* notes) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(ConsoleBusService::kServiceName),
        QLatin1String(ConsoleBusService::kObjectPath), QLatin1String(ConsoleBusService::kInterface),
        QLatin1String(method));
    call.setArguments(arguments);
    // A timeout comes back as an error message, so it takes the same path as a refusal.
    const QDBusMessage reply = bus.call(call, QDBus::Block, RunningConsole::kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        return true;
    }
    if (notes != nullptr) {
        static_cast<void>(std::fprintf(
            notes, "tandemio-console: the running console did not take %s: %s\n", method,
            (reply.errorName() + QStringLiteral(": ") + reply.errorMessage())
                .toLocal8Bit()
                .constData()));
    }
    return false;
}

}  // namespace

bool RunningConsole::HandOver(const QDBusConnection& bus, const QString& uri, std::FILE* notes) {
    if (!uri.isEmpty() && !Call(bus, "HandOver", {uri}, notes)) {
        return false;
    }
    return Call(bus, "Activate", {}, notes);
}
