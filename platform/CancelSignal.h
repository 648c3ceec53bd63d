#pragma once

#include <atomic>

// Tells a piece of work that it has been given up. Any thread may raise it;
// once raised it stays raised. A thread that waits for something else (a
// download, a helper's answer) adds Fd() to its poll() and wakes at once.
//
// Not copyable: the work refers to the one object for as long as it runs.
class CancelSignal {
public:
    CancelSignal();
    ~CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void Raise();
    bool IsRaised() const { return raised_.load(); }

    // A descriptor that becomes readable when the signal is raised; -1 when
    // none could be made, and a waiter then looks at IsRaised() between
    // waits of at most kPollSlice milliseconds.
    int Fd() const { return fd_; }
    static constexpr int kPollSlice = 50;

    // The timeout a waiter may give poll(): `milliseconds`, cut to kPollSlice
    // when there is no descriptor to wake it.
    int PollTimeout(int milliseconds) const;

private:
    std::atomic<bool> raised_{false};
    int fd_ = -1;
};
