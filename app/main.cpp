#include <QApplication>
#include <QDBusConnection>
#include <cstdio>

#include "app/CConsoleApp.h"
#include "app/ConsoleBusService.h"
#include "app/LaunchArguments.h"
#include "app/RunningConsole.h"
#include "console/DesktopNotifier.h"
#include "platform/Files.h"
#include "platform/qt/KeyringSecretStore.h"
#include "widgets/CHtmlCtrl.h"

int main(int argc, char* argv[]) {
    CHtmlCtrl::PrepareProcess();
    QApplication application(argc, argv);
    const std::string product = "Tandemio Console";
    QApplication::setApplicationName(QString::fromStdString(product));
    // Names the desktop entry, so that a Wayland compositor shows its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("tandemio-console"));
    const LaunchArguments arguments =
        LaunchArguments::Parse(QApplication::arguments().mid(1), stderr);

    // Made first, gone last: a connection worker still unwinding at the end
    // (the console's client waits for it) may be reading proxy credentials.
    KeyringSecretStore keyring(product);
    CConsoleApp console(ProcessExit::Immediate(), Registry::ForUser(), ConnectWindowSystem());
    console.SetVerbose(arguments.Verbose());
    console.SetSecretStore(&keyring);
    ConsoleBusService bus(console, QDBusConnection::sessionBus());
    switch (bus.Register()) {
        case ConsoleBusService::Claim::Taken:
            // A console runs already: it takes the hand-over, this start ends.
            return RunningConsole::HandOver(QDBusConnection::sessionBus(), arguments.Uri(), stderr)
                       ? 0
                       : 1;
        case ConsoleBusService::Claim::Owned:
            console.SetPeer(&bus);
            break;
        case ConsoleBusService::Claim::NoBus:
            break;
    }
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    console.SetNotifier(&notifier);
    if (arguments.Token()) {
        console.HandOverToken(*arguments.Token());
    }
    return console.Initialise(ExecutablePath().parent_path());
}
