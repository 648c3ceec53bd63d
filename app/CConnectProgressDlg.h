#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>

#include "app/ProxyLoginPrompt.h"

class ConnectionAttempt;
class CProxyLoginDlg;
class CSessionClient;
class SecretStore;
class QLabel;
class QProgressBar;
class QTimer;

// Step codes: as progress reports they name the step that starts, as the
// dialog's result the step that failed (or StepDone, or StepCancelled).
enum ConnectStep : int {
    StepConnect = 1200,
    StepVersion = 1201,
    StepSignIn = 1202,
    StepDone = 1203,
    StepCancelled = 1210,
};

// The modal dialog shown while the console connects and signs in. A worker
// thread (CSessionClient::StartAttempt) runs the client's three steps; its
// reports reach the dialog on the UI thread in the order sent, and the worker
// waits for each to be handled.
//
// Cancelling (button 1008, Escape, the close box) gives the attempt up: its
// proxy discovery ends, its connection is closed, and the dialog closes with
// StepCancelled at once. The UI thread never waits for the worker: a worker
// still unwinding finds the dialog gone and stops without touching it, and
// the next attempt's worker waits for it. Once the attempt has signed in, a
// late cancel no longer applies: the dialog closes with StepDone.
//
// A proxy that asks for credentials the attempt lacks is answered from the
// keyring, else the dialog asks for them in a CProxyLoginDlg of its own, on
// behalf of the worker (which waits). Cancelling that prompt gives the attempt
// up, as the cancel button does; the dialog ending closes the prompt.
class CConnectProgressDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kStatusText = 1006;
    static constexpr int kProgressBar = 1007;
    static constexpr int kCancelButton = 1008;
    static constexpr int kActivityText = 1009;
    // How often the activity line is brought up to date.
    static constexpr int kActivityIntervalMilliseconds = 250;
    static constexpr int kPauseMilliseconds = 300;
    static constexpr int kStatusBufferSize = 50;

    // `proxySecrets` (the keyring; not owned, null: none) keeps the proxy
    // credentials the user asks to remember; it must outlive the client's
    // connection worker.
    explicit CConnectProgressDlg(CSessionClient& client, SecretStore* proxySecrets = nullptr);
    ~CConnectProgressDlg() override;

    bool IsValid() const { return valid_; }

    // Escape and the close box do what button 1008 does.
    void reject() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class WorkerLink;

    static void RunSteps(CSessionClient& client, WorkerLink& link);
    void ShowProgress(int step);
    std::optional<ProxyLoginAnswer> AskProxyLogin(const ProxyLoginRequest& request);
    void EndWith(int step);
    void OnCancel();
    // What the attempt waits for, and for how long: the way it tries
    // (direct, or which proxy), or the step waiting on the relay.
    void ShowActivity();

    CSessionClient& client_;
    bool valid_ = false;
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* activity_ = nullptr;
    QTimer* activityTimer_ = nullptr;

    // What the worker shares with the dialog: the way onto the UI thread
    // (closed when the dialog ends) and the sign-in question.
    std::shared_ptr<WorkerLink> link_;
    std::shared_ptr<ConnectionAttempt> attempt_;
    bool started_ = false;
    bool finalReport_ = false;  // the worker's own last report closes the dialog
    bool ended_ = false;
    QPointer<CProxyLoginDlg> proxyLogin_;  // while the prompt is shown
};
