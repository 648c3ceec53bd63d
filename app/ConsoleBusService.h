#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>

#include "app/ConsolePeer.h"

class CConsoleApp;

// The console on the session bus. While the console runs it owns the name
// org.tandemio.Console and serves the object /org/tandemio/Console with the
// interface org.tandemio.Console1: other programs ask it for a new access
// code, raise its window and hand it a tandemio: URI, and hear of every change
// of an entry's state. A second start of the console finds it by that name.
//
// The access-code request takes the console's own path: the console asks the
// relay for a code and the next new entry answers the request, as for an X11
// requester. One request waits at a time; a newer one (from the bus or from
// X11) replaces it. UI thread only.
class ConsoleBusService final : public QObject, public ConsolePeer {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tandemio.Console1")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.tandemio.Console1\">\n"
                "    <method name=\"RequestAccessCode\">\n"
                "      <arg name=\"code\" type=\"i\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"Activate\"/>\n"
                "    <method name=\"HandOver\">\n"
                "      <arg name=\"uri\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <signal name=\"SessionStateChanged\">\n"
                "      <arg name=\"accessCode\" type=\"s\"/>\n"
                "      <arg name=\"state\" type=\"s\"/>\n"
                "    </signal>\n"
                "  </interface>\n")

public:
    static constexpr const char* kServiceName = "org.tandemio.Console";
    static constexpr const char* kObjectPath = "/org/tandemio/Console";
    static constexpr const char* kInterface = "org.tandemio.Console1";
    static constexpr const char* kNotSignedInError = "org.tandemio.Console1.Error.NotSignedIn";
    static constexpr const char* kTimedOutError = "org.tandemio.Console1.Error.TimedOut";
    static constexpr const char* kReplacedError = "org.tandemio.Console1.Error.Replaced";
    static constexpr std::chrono::milliseconds kCodeTimeout{30000};
    // The console's requester for a request from the bus: above every X11
    // window id, so that no window's reply is ever taken for it.
    static constexpr WindowHandle kRequester = 0xFFFFFFFF;
    static_assert(kRequester > kMaxWindowHandle);

    enum class Claim {
        Owned,  // this process owns the name
        Taken,  // another console owns it
        NoBus,  // no session bus, or the bus refused: run without it
    };

    ConsoleBusService(CConsoleApp& app, QDBusConnection bus,
                      std::chrono::milliseconds codeTimeout = kCodeTimeout);
    ~ConsoleBusService() override;
    ConsoleBusService(const ConsoleBusService&) = delete;
    ConsoleBusService& operator=(const ConsoleBusService&) = delete;

    // Serves the object and claims the name, never queueing for it and never
    // taking it from another owner.
    Claim Register();

    void ConsoleChanged(CConsoleDlg* console) override;
    bool OwnsRequester(WindowHandle requester) const override { return requester == kRequester; }
    void SendAccessCodeReply(WindowHandle requester, std::int32_t code) override;

    // The interface's methods, as the bus calls them.
public Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers): Qt marks the slots
    int RequestAccessCode(const QDBusMessage& message);
    void Activate();
    void HandOver(const QString& uri, const QDBusMessage& message);

Q_SIGNALS:
    void SessionStateChanged(const QString& accessCode, const QString& state);

private:
    void OnStateChanged(const QString& accessCode, int state);
    // Answers the waiting request, if any, with an error.
    void FailWaitingRequest(const char* error, const QString& text);

    CConsoleApp& app_;
    QDBusConnection bus_;
    std::chrono::milliseconds codeTimeout_;
    bool registered_ = false;
    QPointer<CConsoleDlg> console_;
    std::optional<QDBusMessage> waiting_;
    QTimer waitingTimeout_;
};
