/*
 * Carries calls from one worker thread to the UI thread using tickets kept under mutex_. A caller
 * takes the next number from posted_, queues the call in postedCalls_, and posts a queued Deliver
 * to the gate. On the UI thread, Deliver takes the front call and either keeps it in held_ or
 * passes it to Execute. Execute records started_, runs the call unless the gate is closed, then
 * sets finished_ and ran_ and wakes every waiter on changed_. Call waits for its own ticket, Post
 * waits only for room in the backlog, and Close wakes both.
 */
#include "platform/qt/UiCallGate.h"

#include <QThread>
#include <chrono>

UiCallGate::UiCallGate(QObject* parent) : QObject(parent) {}

UiCallGate::~UiCallGate() {
    // Closing here releases any caller still waiting, so no worker stays blocked on a gate that is
    // gone.
    Close();
}

bool UiCallGate::Call(const std::function<void()>& call) {
    if (QThread::currentThread() == thread()) {
        if (IsClosed()) {
            return false;
        }
        call();
        return true;
    }
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        ticket = ++posted_;
        postedCalls_.push_back({ticket, call});
    }
    // Queued onto the gate: when the gate goes first, Qt drops the delivery.
    QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection);
    // A call that has started is waited for even when the gate closes during
    // it, so that what it refers to on the caller's side stays alive.
    std::unique_lock lock(mutex_);
    // Example: ticket 5, started_ at 4, and the gate closes. Since 4 < 5 the caller returns at
    // once. If started_ is already 5, it waits until finished_ reaches 5.
    changed_.wait(lock, [&] { return finished_ >= ticket || (closed_ && started_ < ticket); });
    // With one caller at a time, no later ticket exists while this caller waits, so ran_ belongs
    // to this call.
    return finished_ >= ticket && ran_;
}

bool UiCallGate::Post(std::function<void()> call) {
    if (QThread::currentThread() == thread()) {
        if (IsClosed()) {
            return false;
        }
        call();
        return true;
    }
    {
        std::unique_lock lock(mutex_);
        // Example: posted_ 300 and finished_ 44 leave 256 outstanding, equal to kPostBacklog, so
        // the caller waits until one more call finishes.
        changed_.wait(lock, [&] { return closed_ || posted_ - finished_ < kPostBacklog; });
        if (closed_) {
            return false;
        }
        postedCalls_.push_back({++posted_, std::move(call)});
    }
    QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection);
    return true;
}

void UiCallGate::Deliver() {
    HeldCall next;
    {
        std::lock_guard lock(mutex_);
        if (postedCalls_.empty()) {
            return;
        }
        next = std::move(postedCalls_.front());
        postedCalls_.pop_front();
    }
    // A held call keeps its ticket, and its caller stays blocked until RunHeld executes it. On a
    // closed gate the call goes straight to Execute, which skips it.
    if (holding_ && holding_() && !IsClosed()) {
        held_.push_back(std::move(next));
        return;
    }
    Execute(next.ticket, next.call);
}

void UiCallGate::Execute(std::uint64_t ticket, const std::function<void()>& call) {
    bool run = false;
    {
        std::lock_guard lock(mutex_);
        run = !closed_;
        if (run) {
            started_ = ticket;
        }
    }
    if (run) {
        call();
    }
    {
        std::lock_guard lock(mutex_);
        finished_ = ticket;
        ran_ = run;
    }
    changed_.notify_all();
}

void UiCallGate::RunHeld() {
    // The hold is asked again before each call, so once it holds again the rest stay queued in
    // order.
    while (!held_.empty() && !(holding_ && holding_())) {
        HeldCall next = std::move(held_.front());
        held_.pop_front();
        // A closed gate has released the caller already: the call is dropped.
        Execute(next.ticket, next.call);
    }
}

bool UiCallGate::Sleep(int milliseconds) {
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's value, which is true only when closed_ was set; hence the
    // negation.
    return !changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [this] { return closed_; });
}

void UiCallGate::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool UiCallGate::IsClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}
