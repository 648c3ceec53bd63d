#pragma once

class QDialog;

// Modal runs of dialogs and the program's quit request.
//
// A quit request stands for the platform's posted quit message: once posted,
// it ends every modal run that is under way (innermost first, each with
// kQuitResult) as soon as the UI thread gets to it, and every later run ends
// at once with kQuitResult without showing its dialog, until ClearQuit. The
// sign-in loop relies on this to end the next attempt's dialog.
class ModalRun {
public:
    // The result of a run that a quit request ended.
    static constexpr int kQuitResult = -1;

    // Shows `dialog` modally (QDialog::exec) and returns its result, or
    // kQuitResult as described above. UI thread only.
    static int Exec(QDialog& dialog);

    // Posts a quit request with the process's exit code. Any thread; returns
    // at once.
    static void PostQuit(int exitCode = 0);
    static bool QuitPending();
    static int QuitExitCode();
    // Forgets a posted quit request (a new start, or between tests).
    static void ClearQuit();
};
