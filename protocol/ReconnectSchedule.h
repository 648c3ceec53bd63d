#pragma once

#include <chrono>
#include <functional>

// The waits of a ReconnectSchedule.
struct ReconnectLimits {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds longest{30000};
    double jitter = 0.2;  // the largest part of a wait taken off it
};

// When the next try to reconnect is due: after a lost connection or a failed
// try the wait doubles, from the first delay up to the longest, and each wait
// is shortened by a random part of itself (the jitter), so that many consoles
// that lost the relay at once do not all come back at the same moment. A
// wait is never longer than its nominal value.
//
// The clock and the random source are injectable (tests); random returns a
// value in [0, 1).
//
// Threads: one thread at a time.
class ReconnectSchedule {
public:
    using Clock = std::chrono::steady_clock;

    using Limits = ReconnectLimits;

    explicit ReconnectSchedule(Limits limits = {}, std::function<Clock::time_point()> now = {},
                               std::function<double()> random = {});

    // A connection was lost or a try failed: the next try is due after the
    // next wait in line. Returns that wait.
    std::chrono::milliseconds Postpone();
    // The next try is due now (the supporter asked for it); the waits after
    // it keep growing from where they were.
    void TryNow();
    // Signed in again: the next loss starts from the first wait.
    void Reset();

    bool Due() const;
    // Time until the next try; zero once due.
    std::chrono::milliseconds Remaining() const;
    // The same in whole seconds, rounded up, as a supporter reads it.
    int SecondsRemaining() const;
    // Waits given since the last Reset.
    int Postponements() const { return postponements_; }

private:
    Limits limits_;
    std::function<Clock::time_point()> now_;
    std::function<double()> random_;
    Clock::time_point due_{};
    int postponements_ = 0;
};
