/*
 * Shows every message box on the UI thread. Show packs its arguments into a Request and blocks in
 * UiThread::RunBlocking while ShowOnUiThread either passes the request to the installed answerer
 * or runs a real QMessageBox through ModalRun. The answerer is one process-wide function, which
 * SetAnswerer replaces and ScopedMessageBoxAnswers installs for as long as it lives.
 */
#include "platform/qt/MessageBoxes.h"

#include <QGuiApplication>
#include <utility>

#include "platform/qt/ModalRun.h"
#include "platform/qt/UiThread.h"

namespace {

MessageBoxes::Answerer& CurrentAnswerer() {
    static MessageBoxes::Answerer answerer;
    return answerer;
}

QMessageBox::StandardButton ShowOnUiThread(QWidget* owner, const MessageBoxes::Request& request) {
    if (const auto& answerer = CurrentAnswerer()) {
        return answerer(request);
    }
    QMessageBox box(
        request.icon,
        request.caption.isEmpty() ? QGuiApplication::applicationDisplayName() : request.caption,
        request.text, request.buttons, owner);
    // Texts carry names the relay sent, shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    if (!request.details.isEmpty()) {
        box.setDetailedText(request.details);
    }
    // A quit request ends the run with kQuitResult, which is no button, so it maps to NoButton;
    // any other result is taken as the button that was pressed.
    const int result = ModalRun::Exec(box);
    if (result == ModalRun::kQuitResult) {
        return QMessageBox::NoButton;
    }
    return static_cast<QMessageBox::StandardButton>(result);
}

}  // namespace

QMessageBox::StandardButton MessageBoxes::Show(QWidget* owner, const QString& caption,
                                               const QString& text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::Icon icon) {
    return Show(owner, caption, text, QString(), buttons, icon);
}

QMessageBox::StandardButton MessageBoxes::Show(QWidget* owner, const QString& caption,
                                               const QString& text, const QString& details,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::Icon icon) {
    const Request request{caption, text, buttons, icon, owner, details};
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    // answer is written on the UI thread and read here only after RunBlocking returns; if the call
    // never runs, it keeps its NoButton start.
    UiThread::RunBlocking([&] { answer = ShowOnUiThread(owner, request); });
    return answer;
}

void MessageBoxes::SetAnswerer(Answerer answerer) {
    CurrentAnswerer() = std::move(answerer);
}

ScopedMessageBoxAnswers::ScopedMessageBoxAnswers(std::vector<QMessageBox::StandardButton> answers)
    : answers_(std::move(answers)) {
    MessageBoxes::SetAnswerer([this](const MessageBoxes::Request& request) {
        // The index is taken before the push, so the first box gets answers_[0]; with two answers,
        // the third box gets NoButton.
        const std::size_t index = shown_.size();
        shown_.push_back(request);
        return index < answers_.size() ? answers_[index] : QMessageBox::NoButton;
    });
}

ScopedMessageBoxAnswers::~ScopedMessageBoxAnswers() {
    // An empty answerer puts real boxes back; the installed lambda captured this, so it must not
    // stay installed past the object.
    MessageBoxes::SetAnswerer({});
}
