#pragma once

#include <QDialog>
#include <atomic>
#include <thread>

#include "platform/qt/UiCallGate.h"
#include "protocol/ConsoleEvents.h"

class CSessionClient;
class QLabel;
class QProgressBar;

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
// thread runs the client's three steps; its reports reach the dialog on the
// UI thread in the order sent, and the worker waits for each to be handled.
//
// Cancelling (button 1008, Escape, the close box) closes the client's
// connection so that a blocked step returns at once; the worker then stops
// without touching the dialog, and is joined before the dialog goes, so a
// cancelled attempt never reaches into the next one. Once sign-in has
// succeeded the attempt is complete and a late cancel no longer applies: the
// connection is kept and the dialog closes with StepDone.
class CConnectProgressDlg : public QDialog, public SignInPrompt {
    Q_OBJECT

public:
    static constexpr int kStatusText = 1006;
    static constexpr int kProgressBar = 1007;
    static constexpr int kCancelButton = 1008;
    static constexpr int kPlatformCancel = 2;  // Escape and the close box
    static constexpr int kPauseMilliseconds = 300;
    static constexpr int kStatusBufferSize = 50;

    explicit CConnectProgressDlg(CSessionClient& client);
    ~CConnectProgressDlg() override;

    bool IsValid() const { return valid_; }

    // The confirmation question, asked from the worker in a box owned by
    // this dialog; false when declined or when the dialog has ended.
    bool ConfirmSignIn(const std::string& question) override;

    void reject() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void RunSteps();
    void ReportProgress(int step);
    void ReportFailure(int step);
    void OnCancel();

    CSessionClient& client_;
    bool valid_ = false;
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;

    // The worker's way onto the UI thread; closed when the dialog ends, so the
    // worker then stops without touching the dialog.
    UiCallGate gate_;
    std::atomic<bool> signedIn_{false};
    std::atomic<bool> workerDone_{false};
    bool finalReport_ = false;  // the worker's own last report closes the dialog
    std::thread worker_;
};
