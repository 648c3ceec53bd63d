#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>

#include "protocol/ReconnectSchedule.h"

class CConsoleDlg;
class CSessionClient;
class ConnectionAttempt;
class ConsoleEvents;

// What the reconnector asks of the application.
class ReconnectHost {
public:
    virtual ~ReconnectHost() = default;
    // Gives the client the credentials of the last sign-in again. False when
    // they cannot be used again (a handed-over token).
    virtual bool RestoreCredentials() = 0;
    // The sign-in loop again, after message `messageId` (none for 0): true
    // once signed in; false when the supporter cancelled it (the console
    // stays, signed out) or the process has been ended.
    virtual bool SignInAgain(int messageId) = 0;
    // An attempt for a try the supporter did not start: nobody is asked
    // anything (a sign-in the relay questions is declined, a proxy gets only
    // remembered credentials).
    virtual std::shared_ptr<ConnectionAttempt> NewAttempt() = 0;
};

// Brings the console back after its connection to the relay was lost: tries
// to sign in again with the same credentials, waiting as the schedule says
// between tries and showing the console when the next one comes, until one
// signs in or the console goes; "Reconnect now" makes a try due at once.
// Credentials that cannot be used again, or that the relay refuses, send the
// supporter to the sign-in dialog instead; cancelled, it leaves the console
// signed out, with what it holds, until the supporter signs in from its bar.
//
// The new connection's events wait until the console has taken it back
// (OnReconnected), so what the console held while the connection was lost is
// settled before the relay's announcements arrive.
//
// Threads: UI thread; each try runs on the client's connection worker.
class ConsoleReconnector : public QObject {
    Q_OBJECT

public:
    static constexpr int kTickMilliseconds = 50;

    // `events` is what the client reports to while connected. All must
    // outlive this object.
    ConsoleReconnector(CSessionClient& client, CConsoleDlg& console, ConsoleEvents& events,
                       ReconnectHost& host, ReconnectLimits limits = {});
    // Gives up a try under way; it never signs in after this.
    ~ConsoleReconnector() override;

    bool Reconnecting() const { return lost_; }

private:
    struct Try {
        std::shared_ptr<ConnectionAttempt> attempt;
        std::shared_ptr<std::atomic<int>> result;  // a step code once it has ended; 0 before
    };

    void OnConnectionLost();
    void Tick();
    void StartTry();
    void TryEnded(int step);
    void SignInAgain(int messageId);
    void SignedIn();

    CSessionClient& client_;
    CConsoleDlg& console_;
    ConsoleEvents& events_;
    ReconnectHost& host_;
    ReconnectSchedule schedule_;
    QTimer ticker_;
    bool lost_ = false;
    bool signingIn_ = false;
    bool signedOut_ = false;  // the sign-in dialog was cancelled
    std::unique_ptr<Try> running_;
};
