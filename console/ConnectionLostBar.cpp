/*
 * Builds the bar shown while the connection to the relay is lost: a word-wrapped label and one
 * button, hidden until one of the three Show methods sets both and shows it. The button's click is
 * passed on as ReconnectNowRequested, whatever its label reads, so retrying and signing in go out
 * as the same signal. Nothing here hides the bar again.
 */
#include "console/ConnectionLostBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

const QString kLost = QStringLiteral("The connection to the relay server was lost.");
const QString kReconnectNow = QStringLiteral("Reconnect &now");

}  // namespace

ConnectionLostBar::ConnectionLostBar(QWidget* parent)
    : QFrame(parent), text_(new QLabel(this)), reconnectNow_(new QPushButton(kReconnectNow, this)) {
    setObjectName(QStringLiteral("connectionLostBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(255, 243, 205));
    colours.setColor(QPalette::WindowText, QColor(102, 77, 3));
    setPalette(colours);
    text_->setWordWrap(true);
    // Screen readers announce the bar as what it is.
    setAccessibleName(QStringLiteral("Connection lost"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    // Stretch 1 gives the label all spare width, so long text wraps while the button keeps its
    // size.
    layout->addWidget(text_, 1);
    layout->addWidget(reconnectNow_);
    connect(reconnectNow_, &QPushButton::clicked, this, &ConnectionLostBar::ReconnectNowRequested);
    // Starts hidden; only a Show call makes it appear.
    hide();
}

void ConnectionLostBar::ShowRetryIn(int seconds) {
    // With seconds = 5 the label reads the lost text followed by " Trying again in 5 s.".
    text_->setText(kLost + QStringLiteral(" Trying again in %1 s.").arg(seconds));
    // Restores the label that ShowSignedOut may have replaced.
    reconnectNow_->setText(kReconnectNow);
    reconnectNow_->setEnabled(true);
    show();
}

void ConnectionLostBar::ShowTrying() {
    text_->setText(kLost + QStringLiteral(" Reconnecting now..."));
    reconnectNow_->setText(kReconnectNow);
    // Disabled while a try runs, so the supporter cannot ask for another one at the same time.
    reconnectNow_->setEnabled(false);
    show();
}

void ConnectionLostBar::ShowSignedOut() {
    text_->setText(kLost + QStringLiteral(" Please sign in again."));
    // Same button and signal; only its label changes.
    reconnectNow_->setText(QStringLiteral("&Sign in..."));
    reconnectNow_->setEnabled(true);
    show();
}

QString ConnectionLostBar::Text() const {
    return text_->text();
}
