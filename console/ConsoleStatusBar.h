#pragma once

#include <QStatusBar>
#include <string>

class QLabel;
class WaitingCount;

// The console's status bar: who is signed in, to which relay and how (direct
// or through which proxy), the connection's state, and the number of
// customers waiting, read from WaitingCount and kept up to date by it.
//
// Threads: UI thread only.
class ConsoleStatusBar : public QStatusBar {
    Q_OBJECT

public:
    enum class State { Connected, Reconnecting, SignedOut };

    struct Connection {
        std::string supporterId;
        std::string relay;  // "host:port"
        std::string route;  // "direct", or the proxy: "HTTP proxy 10.0.0.5:3128"
    };

    explicit ConsoleStatusBar(const WaitingCount& waiting, QWidget* parent = nullptr);

    void SetConnection(const Connection& connection);
    // Reconnecting shows when the next try comes, `secondsToRetry` from now
    // (none: a try runs now).
    void SetState(State state, int secondsToRetry = 0);

    QString SignedInText() const;
    QString StateText() const;
    QString WaitingText() const;

private:
    void ShowWaiting(int count);

    QLabel* signedIn_;
    QLabel* state_;
    QLabel* waiting_;
};
