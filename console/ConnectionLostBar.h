#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

// The bar across the top of the console while the connection to the relay is
// lost: what happened, when the next try comes (or that one runs now, or that
// the supporter must sign in again), and a button to try at once (or to sign
// in).
//
// Threads: UI thread only.
class ConnectionLostBar : public QFrame {
    Q_OBJECT

public:
    explicit ConnectionLostBar(QWidget* parent = nullptr);

    // The next try comes `seconds` from now.
    void ShowRetryIn(int seconds);
    // A try runs now.
    void ShowTrying();
    // The credentials cannot be used again: the sign-in dialog asks for new ones.
    void ShowSignedOut();

    QString Text() const;
    QPushButton& ReconnectNowButton() { return *reconnectNow_; }

Q_SIGNALS:
    // The button: try now, or sign in where the supporter must.
    void ReconnectNowRequested();

private:
    QLabel* text_;
    QPushButton* reconnectNow_;
};
