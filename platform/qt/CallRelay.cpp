#include "platform/qt/CallRelay.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/Sanitizers.h"

namespace {

QEvent::Type CallEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// A call in the event queue. Qt deletes the event after delivering it, and
// deletes it undelivered when its receiver or the application goes first, so
// the call never outlives its queue.
class CallEvent : public QEvent {
public:
    CallEvent() : QEvent(CallEventType()) {}
    virtual void Run() = 0;
};

// A posted call: the event owns it.
class PostedCall final : public CallEvent {
public:
    explicit PostedCall(std::function<void()> call) : call_(std::move(call)) {}
    void Run() override { call_(); }

private:
    std::function<void()> call_;
};

// Where a caller of RunBlocking waits for its call.
struct Completion {
    std::mutex mutex;
    std::condition_variable settled;
    bool done = false;
    bool ran = false;
};

// A blocking call: the caller keeps the call and waits. The caller is
// released when the call has run, or when the event goes undelivered.
class BlockingCall final : public CallEvent {
public:
    BlockingCall(const std::function<void()>& call, Completion& completion)
        : call_(call), completion_(&completion) {}
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;
    ~BlockingCall() override { Settle(false); }

    void Run() override {
        call_();
        Settle(true);
    }

private:
    void Settle(bool ran) {
        if (completion_ == nullptr) {
            return;
        }
        // Notified under the lock: once it is released the caller may return
        // and take the completion with it.
        const std::lock_guard lock(completion_->mutex);
        completion_->done = true;
        completion_->ran = ran;
        completion_->settled.notify_all();
        completion_ = nullptr;
    }

    const std::function<void()>& call_;
    Completion* completion_;
};

}  // namespace

bool CallRelay::RunBlocking(const std::function<void()>& call) {
    if (QThread::currentThread() == thread()) {
        call();
        return true;
    }
    Completion completion;
    auto event = std::make_unique<BlockingCall>(call, completion);
    HandOver(event.get());
    QCoreApplication::postEvent(this, event.release());  // Qt owns it from here
    std::unique_lock lock(completion.mutex);
    completion.settled.wait(lock, [&] { return completion.done; });
    return completion.ran;
}

void CallRelay::Post(std::function<void()> call) {
    auto event = std::make_unique<PostedCall>(std::move(call));
    HandOver(event.get());
    QCoreApplication::postEvent(this, event.release());  // Qt owns it from here
}

bool CallRelay::event(QEvent* event) {
    // Taken over before the event is even looked at: it was made on the
    // posting thread.
    TakeOver(event);
    if (event->type() != CallEventType()) {
        return QObject::event(event);
    }
    static_cast<CallEvent*>(event)->Run();
    return true;
}
