#include "platform/qt/UiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <memory>
#include <utility>

#include "platform/Sanitizers.h"

namespace {

// Receives the calls on the UI thread. The calls travel as plain pointers
// through invokeMethod's named form: the functor forms would do the same job,
// but clang-analyzer reports the slot object they hand to Qt as a leak.
class UiThreadRelay : public QObject {
    Q_OBJECT

public:
    // A call the caller keeps alive until it has run (blocking).
    Q_INVOKABLE void Run(void* call) {
        TakeOver(call);
        (*static_cast<const std::function<void()>*>(call))();
        HandOver(call);
    }
    // A call made for this purpose; it is freed after running.
    Q_INVOKABLE void RunAndFree(void* call) {
        TakeOver(call);
        const std::unique_ptr<std::function<void()>> owned(
            static_cast<std::function<void()>*>(call));
        (*owned)();
    }
};

// The relay is made with the application object, on its thread, before any
// other thread can post to it; made later by a worker, the object would reach
// the UI thread with no hand-over that ThreadSanitizer can see.
UiThreadRelay* relay = nullptr;

void MakeRelay() {
    if (relay == nullptr) {
        relay = new UiThreadRelay;  // NOLINT(cppcoreguidelines-owning-memory): lives as long as the
                                    // process
    }
}

UiThreadRelay& Relay(const QCoreApplication& app) {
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
    // Qt's queue and semaphore order the two threads; the marks show that
    // order to ThreadSanitizer, which does not see inside an uninstrumented Qt.
    HandOver(&call);
    const bool ran =
        QMetaObject::invokeMethod(&Relay(*app), "Run", Qt::BlockingQueuedConnection,
                                  Q_ARG(void*, const_cast<std::function<void()>*>(&call)));
    TakeOver(&call);
    return ran;
}

bool UiThread::Post(std::function<void()> call) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !call) {
        return false;
    }
    auto owned = std::make_unique<std::function<void()>>(std::move(call));
    HandOver(owned.get());
    if (!QMetaObject::invokeMethod(&Relay(*app), "RunAndFree", Qt::QueuedConnection,
                                   Q_ARG(void*, owned.get()))) {
        return false;
    }
    static_cast<void>(owned.release());  // the queued call frees it
    return true;
}

#include "UiThread.moc"
