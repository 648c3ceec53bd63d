#include "platform/qt/ModalRun.h"

#include <QDialog>
#include <QPointer>
#include <atomic>
#include <vector>

#include "platform/qt/UiThread.h"

namespace {

std::atomic<bool> quitPending{false};
std::atomic<int> quitExitCode{0};

// The dialogs whose modal runs are under way, outermost first. UI thread only.
std::vector<QPointer<QDialog>>& RunningDialogs() {
    static std::vector<QPointer<QDialog>> dialogs;
    return dialogs;
}

void EndRunningDialogs() {
    if (!quitPending.load()) {
        return;  // cleared before the UI thread got here
    }
    const auto running = RunningDialogs();  // done() may run code that changes the list
    for (auto it = running.rbegin(); it != running.rend(); ++it) {
        if (!it->isNull()) {
            (*it)->done(ModalRun::kQuitResult);
        }
    }
}

}  // namespace

int ModalRun::Exec(QDialog& dialog) {
    if (quitPending.load()) {
        return kQuitResult;
    }
    auto& running = RunningDialogs();
    running.emplace_back(&dialog);
    const int result = dialog.exec();
    // Runs end innermost first, so this dialog is the last entry; a dialog
    // deleted during its own run leaves a null entry that goes too.
    running.pop_back();
    return result;
}

void ModalRun::PostQuit(int exitCode) {
    quitExitCode.store(exitCode);
    quitPending.store(true);
    UiThread::Post(&EndRunningDialogs);
}

bool ModalRun::QuitPending() {
    return quitPending.load();
}

int ModalRun::QuitExitCode() {
    return quitExitCode.load();
}

void ModalRun::ClearQuit() {
    quitPending.store(false);
    quitExitCode.store(0);
}
