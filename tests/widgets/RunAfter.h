#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <functional>
#include <utility>

// Runs `action` on the UI thread `ms` milliseconds from now, unless `context`
// is gone by then: a one-shot timer owned by `context` (the application when
// null). Used to act inside modal runs, and as safety nets that end a run a
// faulty test would leave open.
inline void RunAfter(int ms, QObject* context, std::function<void()> action) {
    auto* timer = new QTimer(context != nullptr ? context : QCoreApplication::instance());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action = std::move(action)] {
        timer->deleteLater();
        action();
    });
    timer->start(ms);
}
