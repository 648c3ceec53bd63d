#pragma once

#include <QObject>
#include <condition_variable>
#include <cstdint>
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
class UiCallGate : public QObject {
    Q_OBJECT

public:
    explicit UiCallGate(QObject* parent = nullptr);
    ~UiCallGate() override;

    // Runs `call` on the UI thread and returns true once it has run; false,
    // with nothing run, when the gate is (or gets) closed first.
    bool Call(const std::function<void()>& call);
    // Waits up to `milliseconds`; false when the gate was closed meanwhile.
    bool Sleep(int milliseconds);
    // Refuses every later call and releases every waiting caller.
    void Close();
    bool IsClosed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    // Calls come one at a time per caller; tickets order them.
    std::uint64_t posted_ = 0;
    std::uint64_t started_ = 0;
    std::uint64_t finished_ = 0;
    bool ran_ = false;
};
