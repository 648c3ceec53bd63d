#include "platform/qt/UiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

bool UiThread::IsCurrent() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

bool UiThread::RunBlocking(const std::function<void()>& call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !call) {
        return false;
    }
    if (QThread::currentThread() == app->thread()) {
        call();
        return true;
    }
    return QMetaObject::invokeMethod(app, call, Qt::BlockingQueuedConnection);
}
