#pragma once

#include <QObject>
#include <functional>

// Runs calls handed over from other threads on the thread this object lives
// on, each in an event of its own. Qt's event queue orders the threads; the
// hand-over is marked for ThreadSanitizer, which does not see inside an
// uninstrumented Qt.
class CallRelay : public QObject {
public:
    using QObject::QObject;

    // Runs `call` on the relay's thread and returns true once it has run
    // there; directly when already there. False, with nothing run, when the
    // call was dropped (the relay or the application went first). Must not
    // be used while the relay's thread waits for the caller: that would
    // deadlock.
    bool RunBlocking(const std::function<void()>& call);

    // Queues `call` to run on the relay's thread when its event loop next
    // gets to it, and returns at once. A call still queued when the relay or
    // the application goes is dropped unrun, and freed with what it holds.
    void Post(std::function<void()> call);

protected:
    bool event(QEvent* event) override;
};
