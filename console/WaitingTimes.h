#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

// Since when each customer has been waiting: from the moment the entry turns
// Online until it turns anything else (Connected, Offline, Expired) or goes.
// An Online event for an entry that is already waiting keeps its start.
// Time comes from a clock of the caller's choice (steady_clock by default),
// so that tests can move it. UI thread only.
class WaitingTimes {
public:
    using Clock = std::chrono::steady_clock;

    explicit WaitingTimes(std::function<Clock::time_point()> now = &Clock::now);

    void SetClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }
    Clock::time_point Now() const { return now_(); }

    // Follows an entry's new state.
    void StateChanged(std::int32_t id, std::int32_t state);
    void Forget(std::int32_t id) { since_.erase(id); }

    // When the entry began to wait; none when it is not waiting.
    std::optional<Clock::time_point> Since(std::int32_t id) const;
    // How long it has waited by now, in whole minutes; none when it is not
    // waiting.
    std::optional<std::int64_t> MinutesWaited(std::int32_t id) const;
    // The waiting entries by id.
    const std::unordered_map<std::int32_t, Clock::time_point>& Waiting() const { return since_; }
    bool IsEmpty() const { return since_.empty(); }

private:
    std::function<Clock::time_point()> now_;
    std::unordered_map<std::int32_t, Clock::time_point> since_;
};
