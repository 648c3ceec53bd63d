/*
 * Restores the console's relay connection after a loss. OnConnectionLost detaches the client's
 * events, restores the credentials and starts a 50 ms ticker. Tick starts a try when the schedule
 * is due and polls a running try. Each try runs on the client's worker and reports its step code
 * through a shared atomic. TryEnded then signs in, sends the supporter to the sign-in dialog, or
 * postpones. The flags lost_, signingIn_ and signedOut_ decide which of these paths may run.
 */
#include "app/ConsoleReconnector.h"

#include "app/CConnectProgressDlg.h"
#include "console/CConsoleDlg.h"
#include "protocol/CSessionClient.h"
#include "protocol/ConnectionAttempt.h"
#include "resources/ResourceIds.h"

ConsoleReconnector::ConsoleReconnector(CSessionClient& client, CConsoleDlg& console,
                                       ConsoleEvents& events, ReconnectHost& host,
                                       ReconnectLimits limits)
    : client_(client), console_(console), events_(events), host_(host), schedule_(limits) {
    ticker_.setInterval(kTickMilliseconds);
    connect(&ticker_, &QTimer::timeout, this, &ConsoleReconnector::Tick);
    // Queued: the receive thread that reported the loss waits for that call
    // to return, and a new connection must not wait for that thread.
    connect(&console_, &CConsoleDlg::ConnectionLost, this, &ConsoleReconnector::OnConnectionLost,
            Qt::QueuedConnection);
    connect(&console_, &CConsoleDlg::ReconnectNowRequested, this, [this] {
        // "Reconnect now" is ignored unless the connection is lost, no try is running and no
        // sign-in dialog is open.
        if (!lost_ || running_ || signingIn_) {
            return;
        }
        // After a cancelled dialog, the request opens the dialog again with no message instead of
        // retrying.
        if (signedOut_) {
            SignInAgain(0);
            return;
        }
        // TryNow makes the schedule due, so this Tick starts a try at once.
        schedule_.TryNow();
        Tick();
    });
}

ConsoleReconnector::~ConsoleReconnector() {
    ticker_.stop();
    if (running_) {
        client_.CancelAttempt(*running_->attempt);
    }
}

void ConsoleReconnector::OnConnectionLost() {
    // A repeated loss is ignored until SignedIn clears lost_.
    if (lost_) {
        return;
    }
    lost_ = true;
    // Events of the next connection wait until the console has taken it back.
    client_.SetConsole(nullptr);
    // Credentials that cannot be restored send the supporter straight to the dialog, with no
    // message.
    if (!host_.RestoreCredentials()) {
        SignInAgain(0);
        return;
    }
    schedule_.Reset();
    // Reset followed by Postpone makes even the first try wait for the schedule.
    schedule_.Postpone();
    console_.ShowReconnectIn(schedule_.SecondsRemaining());
    ticker_.start();
}

void ConsoleReconnector::Tick() {
    if (!lost_ || signingIn_) {
        return;
    }
    if (running_) {
        // A result of 0 means the worker has not finished, so polling continues on the next tick.
        const int step = running_->result->load();
        if (step != 0) {
            // running_ is cleared before TryEnded so that a later Tick can start a fresh try.
            running_.reset();
            TryEnded(step);
        }
        return;
    }
    if (schedule_.Due()) {
        StartTry();
        return;
    }
    console_.ShowReconnectIn(schedule_.SecondsRemaining());
}

void ConsoleReconnector::StartTry() {
    console_.ShowReconnecting();
    // A sign-in the relay questions is declined; the supporter then answers
    // it through the sign-in dialog.
    running_ =
        std::make_unique<Try>(Try{host_.NewAttempt(), std::make_shared<std::atomic<int>>(0)});
    // The steps run in order and stop at the first failure, for example a passing Connect and a
    // failing CheckVersion store StepVersion. The result is held by shared_ptr, so the atomic
    // outlives running_ while the worker holds it.
    client_.StartAttempt(running_->attempt, [&client = client_, result = running_->result] {
        int step = StepDone;
        if (!client.Connect()) {
            step = StepConnect;
        } else if (!client.CheckVersion()) {
            step = StepVersion;
        } else if (!client.SignIn()) {
            step = StepSignIn;
        }
        result->store(step);
    });
}

void ConsoleReconnector::TryEnded(int step) {
    if (step == StepDone) {
        SignedIn();
        return;
    }
    const StepFailure failure = client_.LastFailure();
    // Only a sign-in that was refused or declined opens the dialog; every other failure waits for
    // the next scheduled try.
    if (step == StepSignIn &&
        (failure == StepFailure::Refused || failure == StepFailure::Declined)) {
        SignInAgain(IDS_SIGN_IN_FAILED);
        return;
    }
    schedule_.Postpone();
    console_.ShowReconnectIn(schedule_.SecondsRemaining());
}

void ConsoleReconnector::SignInAgain(int messageId) {
    // While host_.SignInAgain runs, signingIn_ makes Tick and the "Reconnect now" handler return
    // at once.
    ticker_.stop();
    console_.ShowSignedOut();
    signingIn_ = true;
    const bool signedIn = host_.SignInAgain(messageId);
    signingIn_ = false;
    // On cancel lost_ stays true and signedOut_ is set, so only "Reconnect now" can open the
    // dialog again.
    signedOut_ = !signedIn;
    if (signedIn) {
        SignedIn();
    }
}

void ConsoleReconnector::SignedIn() {
    ticker_.stop();
    lost_ = false;
    schedule_.Reset();
    console_.OnReconnected();
    // Events are attached only after OnReconnected, so the console settles its held state before
    // the relay's announcements arrive.
    client_.SetConsole(&events_);
}
