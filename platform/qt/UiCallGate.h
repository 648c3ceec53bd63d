#pragma once

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

// Runs calls from worker threads on the UI thread and waits for each, like a
// synchronous window message, but with a way out: once the gate is closed
// (its owner is going away), waiting callers return at once and calls not yet
// run are dropped. So a UI thread that closes the gate and then joins a
// worker can never deadlock against that worker's pending call.
//
// The gate lives on the UI thread; Call may come from one other thread at a
// time (each worker has its own gate). A call made on the UI thread itself
// runs directly.
//
// A call can also be held: while the hold says so (the UI thread is inside
// something that must not be interleaved, such as a command waiting in a
// message box's event loop), a call that reaches the UI thread waits, with
// its caller, until RunHeld runs it, in order.
class UiCallGate : public QObject {
    Q_OBJECT

public:
    explicit UiCallGate(QObject* parent = nullptr);
    ~UiCallGate() override;

    // Runs `call` on the UI thread and returns true once it has run; false,
    // with nothing run, when the gate is (or gets) closed first.
    bool Call(const std::function<void()>& call);
    // Hands `call` to the UI thread without waiting for it to run: it runs
    // after every call handed over before it, and before any later one. The
    // caller works on meanwhile, but waits while kPostBacklog calls are still
    // to run, so a UI thread that falls behind holds the caller up rather
    // than letting calls pile up. False, with nothing run, when the gate is
    // (or gets) closed first; a call that never runs is destroyed unrun.
    bool Post(std::function<void()> call);
    static constexpr std::uint64_t kPostBacklog = 256;
    // Waits up to `milliseconds`; false when the gate was closed meanwhile.
    bool Sleep(int milliseconds);
    // Refuses every later call and releases every waiting caller.
    void Close();
    bool IsClosed() const;

    // Asked on the UI thread for each call as it arrives: true holds it. Set
    // before calls come.
    void SetHold(std::function<bool()> holding) { holding_ = std::move(holding); }
    // Runs the held calls in order for as long as the hold allows. UI thread.
    void RunHeld();
    // Calls waiting in the hold. UI thread.
    std::size_t HeldCount() const { return held_.size(); }

private:
    // Takes the next call posted to the UI thread.
    Q_INVOKABLE void Deliver();

    struct HeldCall {
        std::uint64_t ticket = 0;
        std::function<void()> call;
    };
    // Runs one call that reached the UI thread and releases its caller.
    void Execute(std::uint64_t ticket, const std::function<void()>& call);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    // Calls come from one caller at a time, in ticket order; each waits
    // for its own ticket (Call) or for the backlog to drop (Post).
    std::uint64_t posted_ = 0;
    std::uint64_t started_ = 0;
    std::uint64_t finished_ = 0;
    bool ran_ = false;
    // Posted calls not yet delivered. They travel here, under mutex_, rather
    // than inside the posted event: Qt hands events over with its own
    // synchronisation, which ThreadSanitizer cannot see in a Qt built
    // without it.
    std::deque<HeldCall> postedCalls_;
    // UI thread only.
    std::function<bool()> holding_;
    std::deque<HeldCall> held_;
};
