/*
 * Keeps a start time for each waiting id: StateChanged adds it on Online and drops it on any other
 * state. MinutesWaited measures from that start with the clock given at construction or by
 * SetClock.
 */
#include "console/WaitingTimes.h"

#include <algorithm>
#include <utility>

#include "session/CSessionRecord.h"

WaitingTimes::WaitingTimes(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

void WaitingTimes::StateChanged(std::int32_t id, std::int32_t state) {
    if (state == CSessionRecord::Online) {
        since_.try_emplace(id, now_());
    } else {
        since_.erase(id);
    }
}

std::optional<WaitingTimes::Clock::time_point> WaitingTimes::Since(std::int32_t id) const {
    const auto found = since_.find(id);
    if (found == since_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::int64_t> WaitingTimes::MinutesWaited(std::int32_t id) const {
    const std::optional<Clock::time_point> since = Since(id);
    if (!since) {
        return std::nullopt;
    }
    // A clock that went back counts as no time waited.
    const auto waited = std::max(now_() - *since, Clock::duration::zero());
    // duration_cast rounds down, so 119 seconds waited gives 1.
    return std::chrono::duration_cast<std::chrono::minutes>(waited).count();
}
