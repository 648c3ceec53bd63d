#include <QApplication>

#include "app/CConsoleApp.h"
#include "platform/Files.h"
#include "widgets/CHtmlCtrl.h"

int main(int argc, char* argv[]) {
    CHtmlCtrl::PrepareProcess();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tandemio Console"));
    CConsoleApp console(ProcessExit::Immediate(), Registry::ForUser(), ConnectWindowSystem());
    return console.Initialise(ExecutablePath().parent_path());
}
