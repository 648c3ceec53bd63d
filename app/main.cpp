#include <QApplication>

#include "app/CConsoleApp.h"
#include "platform/Files.h"
#include "widgets/CHtmlCtrl.h"

int main(int argc, char* argv[]) {
    CHtmlCtrl::PrepareProcess();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tandemio Console"));
    // Names the desktop entry, so that a Wayland compositor shows its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("tandemio-console"));
    CConsoleApp console(ProcessExit::Immediate(), Registry::ForUser(), ConnectWindowSystem());
    return console.Initialise(ExecutablePath().parent_path());
}
