#include <QApplication>

#include "app/CConsoleApp.h"
#include "platform/Files.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tandemio Console"));
    CConsoleApp console(ProcessExit::Immediate(), Registry::ForUser(), ConnectWindowSystem());
    return console.Initialise(ExecutablePath().parent_path());
}
