/*
 * Builds the status bar from three child labels. The sign-in text stretches on the left, and the
 * state and waiting count sit as permanent widgets on the right. The waiting label follows
 * WaitingCount through its Changed signal, and the text getters read back what the labels
 * currently show.
 */
#include "console/ConsoleStatusBar.h"

#include <QLabel>

#include "console/WaitingCount.h"

ConsoleStatusBar::ConsoleStatusBar(const WaitingCount& waiting, QWidget* parent)
    : QStatusBar(parent),
      signedIn_(new QLabel(this)),
      state_(new QLabel(this)),
      waiting_(new QLabel(this)) {
    setSizeGripEnabled(false);
    addWidget(signedIn_, 1);
    addPermanentWidget(state_);
    addPermanentWidget(waiting_);
    connect(&waiting, &WaitingCount::Changed, this, &ConsoleStatusBar::ShowWaiting);
    // The waiting label is filled once here because the signal only reports later changes.
    ShowWaiting(waiting.Count());
    // The bar starts out as signed out, and the sign-in label stays empty until SetConnection is
    // called.
    SetState(State::SignedOut);
}

void ConsoleStatusBar::SetConnection(const Connection& connection) {
    signedIn_->setText(QStringLiteral("Signed in as %1 to %2, %3")
                           .arg(QString::fromStdString(connection.supporterId),
                                QString::fromStdString(connection.relay),
                                QString::fromStdString(connection.route)));
}

void ConsoleStatusBar::SetState(State state, int secondsToRetry) {
    switch (state) {
        case State::Connected:
            state_->setText(QStringLiteral("Connected"));
            break;
        case State::Reconnecting:
            // A delay of zero or less, such as the default 0, reads as a try running now; a delay
            // of 5 gives "Reconnecting in 5 s".
            state_->setText(secondsToRetry > 0
                                ? QStringLiteral("Reconnecting in %1 s").arg(secondsToRetry)
                                : QStringLiteral("Reconnecting now"));
            break;
        case State::SignedOut:
            state_->setText(QStringLiteral("Signed out"));
            break;
    }
}

void ConsoleStatusBar::ShowWaiting(int count) {
    waiting_->setText(QStringLiteral("%1 waiting").arg(count));
}

QString ConsoleStatusBar::SignedInText() const {
    return signedIn_->text();
}
QString ConsoleStatusBar::StateText() const {
    return state_->text();
}
QString ConsoleStatusBar::WaitingText() const {
    return waiting_->text();
}
