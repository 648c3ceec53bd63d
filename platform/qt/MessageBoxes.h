#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <vector>

class QWidget;

// Every message box of the program goes through Show, so that tests can
// answer boxes in advance (a seam no user sees).
class MessageBoxes {
public:
    struct Request {
        QString caption;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QWidget* owner = nullptr;  // the window the box belongs to; none: the application
        QString details;  // shown behind the box's "Show Details..." button
    };
    // Answers a box instead of showing it. Runs on the UI thread.
    using Answerer = std::function<QMessageBox::StandardButton(const Request&)>;

    // Shows a modal box owned by `owner` (none: an application box) and returns
    // the button pressed; the escape button when it is closed, and
    // QMessageBox::NoButton when a quit request ends it (ModalRun.h). An empty
    // caption shows the application's name. Any thread: from another thread
    // the box is shown on the UI thread while the caller waits.
    static QMessageBox::StandardButton Show(QWidget* owner, const QString& caption,
                                            const QString& text,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                            QMessageBox::Icon icon = QMessageBox::NoIcon);
    // The same with a details part, which the user opens with the box's
    // "Show Details..." button; an empty one shows none.
    static QMessageBox::StandardButton Show(QWidget* owner, const QString& caption,
                                            const QString& text, const QString& details,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::Icon icon);

    // Installs an answerer for every later box; an empty one restores real
    // boxes. Call on the UI thread while no box is shown.
    static void SetAnswerer(Answerer answerer);
};

// Answers boxes in advance for as long as it lives: the i-th box gets the
// i-th answer (NoButton once they run out), and every box is recorded. UI
// thread only; restores real boxes when it goes.
class ScopedMessageBoxAnswers {
public:
    explicit ScopedMessageBoxAnswers(std::vector<QMessageBox::StandardButton> answers = {});
    ~ScopedMessageBoxAnswers();
    ScopedMessageBoxAnswers(const ScopedMessageBoxAnswers&) = delete;
    ScopedMessageBoxAnswers& operator=(const ScopedMessageBoxAnswers&) = delete;

    const std::vector<MessageBoxes::Request>& Shown() const { return shown_; }

private:
    std::vector<QMessageBox::StandardButton> answers_;
    std::vector<MessageBoxes::Request> shown_;
};
