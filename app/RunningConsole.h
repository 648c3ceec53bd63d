#pragma once

#include <QDBusConnection>
#include <QString>
#include <cstdio>

// The console that already runs, as a second start reaches it on the session
// bus (ConsoleBusService).
class RunningConsole {
public:
    static constexpr int kCallTimeoutMs = 10000;

    // Hands `uri` over when it is not empty, then asks the running console to
    // raise its window. False, with the reason in one line on `notes`, when
    // it does not answer or refuses.
    static bool HandOver(const QDBusConnection& bus, const QString& uri, std::FILE* notes);
};
