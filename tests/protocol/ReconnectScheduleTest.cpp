/*
 * Checks ReconnectSchedule's backoff using a fake clock and an injected random source. Each
 * Postpone returns the next wait: it doubles from the initial wait up to the longest, then loses a
 * random share of the jitter. Due, Remaining and SecondsRemaining compare the stored due time with
 * the clock.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "protocol/ReconnectSchedule.h"

namespace {

using namespace std::chrono_literals;
using Clock = ReconnectSchedule::Clock;

// The schedule reads now through the captured this, so a FakeTime must outlive every schedule
// built on it.
struct FakeTime {
    Clock::time_point now{};
    std::function<Clock::time_point()> Source() {
        return [this] { return now; };
    }
};

// With default settings, random 0.5 takes 10% off: 1000 becomes 900, and the 30000 cap becomes
// 27000, so jitter is applied after the cap. A random of 7.0 is held to 1 and gives 800.
TEST(ReconnectScheduleTest, WaitsDoubleUpToTheLongestLessTheirJitter) {
    const struct {
        const char* name;
        double random;
        std::vector<long> waits;  // milliseconds, one per postponement
    } rows[] = {
        {"no jitter drawn", 0.0, {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}},
        {"half the jitter", 0.5, {900, 1800, 3600, 7200, 14400, 27000, 27000}},
        {"three quarters of the jitter", 0.75, {850, 1700, 3400, 6800, 13600, 25500, 25500}},
        {"out of range random is held to [0, 1]", 7.0, {800, 1600, 3200}},
        {"negative random is held to [0, 1]", -3.0, {1000, 2000}},
    };
    for (const auto& row : rows) {
        FakeTime time;
        ReconnectSchedule schedule({}, time.Source(), [&row] { return row.random; });
        for (std::size_t i = 0; i < row.waits.size(); ++i) {
            EXPECT_EQ(schedule.Postpone().count(), row.waits[i]) << row.name << ", wait " << i;
        }
    }
}

TEST(ReconnectScheduleTest, DueTimeFollowsTheClockAndTryNowAndResetStartAgain) {
    FakeTime time;
    // Settings of 2s initial, 5s longest and no jitter give 2s, then 4s, then 8s held to 5s.
    ReconnectSchedule schedule({2s, 5s, 0.0}, time.Source(), [] { return 0.0; });
    EXPECT_TRUE(schedule.Due());
    EXPECT_EQ(schedule.Postpone(), 2s);
    EXPECT_FALSE(schedule.Due());
    EXPECT_EQ(schedule.SecondsRemaining(), 2);
    time.now += 1001ms;
    EXPECT_EQ(schedule.Remaining(), 999ms);
    // 999ms counts as one whole second.
    EXPECT_EQ(schedule.SecondsRemaining(), 1) << "rounded up";
    time.now += 999ms;
    EXPECT_TRUE(schedule.Due());
    EXPECT_EQ(schedule.SecondsRemaining(), 0);
    time.now += 10s;
    EXPECT_EQ(schedule.Remaining(), 0ms) << "never below zero";

    EXPECT_EQ(schedule.Postpone(), 4s);
    // TryNow makes the schedule due at once but keeps the count of postponements, so the next wait
    // still grows.
    schedule.TryNow();
    EXPECT_TRUE(schedule.Due());
    EXPECT_EQ(schedule.Postpone(), 5s) << "asking for a try now does not shorten later waits";
    EXPECT_EQ(schedule.Postponements(), 3);

    schedule.Reset();
    EXPECT_TRUE(schedule.Due());
    EXPECT_EQ(schedule.Postponements(), 0);
    EXPECT_EQ(schedule.Postpone(), 2s);
}

TEST(ReconnectScheduleTest, RealRandomSpreadsWaitsWithinTheirBounds) {
    FakeTime time;
    std::set<long> firstWaits;
    for (int i = 0; i < 200; ++i) {
        // With no random source given, the schedule uses its own. First waits must land in 800 to
        // 1000 and later ones in 800 to 30000.
        ReconnectSchedule schedule({}, time.Source());
        const long first = schedule.Postpone().count();
        EXPECT_GE(first, 800);
        EXPECT_LE(first, 1000);
        firstWaits.insert(first);
        for (int n = 0; n < 10; ++n) {
            const long wait = schedule.Postpone().count();
            EXPECT_GE(wait, 800);
            EXPECT_LE(wait, 30000);
        }
    }
    EXPECT_GT(firstWaits.size(), 10U) << "consoles that lose the relay together spread out";
}

}  // namespace
