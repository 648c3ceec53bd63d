#include "platform/qt/UiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <memory>
#include <utility>

namespace {

// Receives the calls on the UI thread. The calls travel as plain pointers
// through invokeMethod's named form: the functor forms would do the same job,
// but clang-analyzer reports the slot object they hand to Qt as a leak.
class UiThreadRelay : public QObject {
    Q_OBJECT

public:
    // A call the caller keeps alive until it has run (blocking).
    Q_INVOKABLE void Run(void* call) { (*static_cast<const std::function<void()>*>(call))(); }
    // A call made for this purpose; it is freed after running.
    Q_INVOKABLE void RunAndFree(void* call) {
        const std::unique_ptr<std::function<void()>> owned(
            static_cast<std::function<void()>*>(call));
        (*owned)();
    }
};

// The relay lives on the application's thread whichever thread made it.
UiThreadRelay& Relay(const QCoreApplication& app) {
    static UiThreadRelay* relay = [&app] {
        auto* made = new UiThreadRelay;
        made->moveToThread(app.thread());
        return made;
    }();
    return *relay;
}

}  // namespace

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
    return QMetaObject::invokeMethod(&Relay(*app), "Run", Qt::BlockingQueuedConnection,
                                     Q_ARG(void*, const_cast<std::function<void()>*>(&call)));
}

bool UiThread::Post(std::function<void()> call) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !call) {
        return false;
    }
    auto owned = std::make_unique<std::function<void()>>(std::move(call));
    if (!QMetaObject::invokeMethod(&Relay(*app), "RunAndFree", Qt::QueuedConnection,
                                   Q_ARG(void*, owned.get()))) {
        return false;
    }
    static_cast<void>(owned.release());  // the queued call frees it
    return true;
}

#include "UiThread.moc"
