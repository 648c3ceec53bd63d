#include "platform/qt/UiThread.h"

#include <QCoreApplication>
#include <QThread>
#include <utility>

#include "platform/qt/CallRelay.h"

namespace {

// The relay is made with the application object, on its thread, before any
// other thread can post to it; made later by a worker, the object would reach
// the UI thread with no hand-over that ThreadSanitizer can see.
CallRelay* relay = nullptr;

void MakeRelay() {
    if (relay == nullptr) {
        relay = new CallRelay;  // NOLINT(cppcoreguidelines-owning-memory): lives as long as the
                                // process
    }
}

CallRelay& Relay(const QCoreApplication& app) {
    if (relay == nullptr) {  // an application made before this library was loaded
        MakeRelay();
        relay->moveToThread(app.thread());
    }
    return *relay;
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(MakeRelay)

bool UiThread::IsCurrent() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

bool UiThread::RunBlocking(const std::function<void()>& call) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !call) {
        return false;
    }
    if (QThread::currentThread() == app->thread()) {
        call();
        return true;
    }
    return Relay(*app).RunBlocking(call);
}

bool UiThread::Post(std::function<void()> call) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !call) {
        return false;
    }
    Relay(*app).Post(std::move(call));
    return true;
}
