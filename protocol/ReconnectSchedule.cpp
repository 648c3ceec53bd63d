/*
 * Each Postpone doubles the first wait once per earlier postponement, capped at the longest, and
 * takes a random share of up to the jitter off the result. It then sets the due time from the
 * injected clock. TryNow and Reset move the due time to now, and only Reset also restarts the
 * doubling.
 */
#include "protocol/ReconnectSchedule.h"

#include <algorithm>
#include <random>

ReconnectSchedule::ReconnectSchedule(Limits limits, std::function<Clock::time_point()> now,
                                     std::function<double()> random)
    : limits_(limits), now_(std::move(now)), random_(std::move(random)) {
    if (!now_) {
        now_ = [] { return Clock::now(); };
    }
    if (!random_) {
        random_ = [engine = std::minstd_rand(std::random_device{}())]() mutable {
            return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
        };
    }
    // The limits are clamped so that every wait is at least 1 ms, the longest wait is never below
    // the first, and the jitter stays within 0 to 1.
    limits_.first = std::max(limits_.first, std::chrono::milliseconds(1));
    limits_.longest = std::max(limits_.longest, limits_.first);
    limits_.jitter = std::clamp(limits_.jitter, 0.0, 1.0);
    due_ = now_();
}

std::chrono::milliseconds ReconnectSchedule::Postpone() {
    // Doubling stops at the longest wait; counting on past that cannot overflow.
    std::chrono::milliseconds nominal = limits_.first;
    for (int i = 0; i < postponements_ && nominal < limits_.longest; ++i) {
        nominal *= 2;
    }
    nominal = std::min(nominal, limits_.longest);
    // With the default limits and three earlier postponements, 1000 ms doubles to 8000 ms. A
    // random value of 0.5 gives a share of 0.1, so the wait is 7200 ms.
    const double share = std::clamp(random_(), 0.0, 1.0) * limits_.jitter;
    const auto wait =
        std::max(std::chrono::milliseconds(1),
                 std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
                     static_cast<double>(nominal.count()) * (1.0 - share))));
    ++postponements_;
    due_ = now_() + wait;
    return wait;
}

void ReconnectSchedule::TryNow() {
    due_ = now_();
}

void ReconnectSchedule::Reset() {
    postponements_ = 0;
    due_ = now_();
}

bool ReconnectSchedule::Due() const {
    return now_() >= due_;
}

std::chrono::milliseconds ReconnectSchedule::Remaining() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due_ - now_());
    return std::max(left, std::chrono::milliseconds(0));
}

int ReconnectSchedule::SecondsRemaining() const {
    // Rounds up, so 1 ms left reads as 1 second and 1001 ms as 2 seconds.
    return static_cast<int>((Remaining().count() + 999) / 1000);
}
