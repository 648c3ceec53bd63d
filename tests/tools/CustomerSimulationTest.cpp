/*
 * Tests CustomerSimulation, which makes a console's relay entries and turns each entry's status
 * schedule into outgoing event records. Creating an entry takes the next id from a shared counter
 * and emits two events: a created record and a server-tag record. Later status changes come from
 * TakeDue, which emits every step due by the given time, while NextDue reports when the next one
 * falls. All times are built from a fixed t0_, so no test waits on the clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestCodePage.h"
#include "tools/relay/CustomerSimulation.h"

namespace {

using namespace std::chrono_literals;
using Clock = CustomerSimulation::Clock;

// Wraps a block as a fixed-size record for the Parse functions; a block of the wrong size fails
// the calling test without stopping it.
template <std::size_t N>
RecordView<N> View(const std::vector<std::uint8_t>& block) {
    EXPECT_EQ(block.size(), N);
    return RecordView<N>(block.data(), N);
}

class CustomerSimulationTest : public ::testing::Test {
protected:
    CustomerSimulationTest() {
        // Each step is a delay and a state, and the delay counts from the previous step's due
        // time, so states 1, 0 and 3 fall due at 100, 150 and 200 ms after creation.
        account_.schedule.steps = {{100ms, 1}, {50ms, 0}, {50ms, 3}};
        // The tests read these back as info1, info2, info3, online text, viewer arguments and peer
        // text. For entry 500 with code 4711, "Ada {id}" becomes "Ada 500" and "peer {code}"
        // becomes "peer 4711".
        customers_.push_back(
            {"Ada {id}", "ada@example.com", "Laptop", "on {code}", "-s {id}", "peer {code}"});
    }

    RelayAccount account_;
    std::vector<CustomerProfile> customers_;
    // The first entry gets id 500 and leaves the counter at 501.
    std::atomic<std::int32_t> nextId_{500};
    const Clock::time_point t0_ = Clock::now();
};

TEST_F(CustomerSimulationTest, NewEntryIsAnnouncedWithItsServerTag) {
    CustomerSimulation simulation(account_, customers_, TestCodePage(), nextId_);
    std::vector<OutgoingEvent> out;
    ASSERT_EQ(simulation.CreateEntry(EntryKind::Added, "4711", t0_, out), 500);
    ASSERT_EQ(out.size(), 2U);

    ASSERT_EQ(out[0].blocks.size(), 1U);
    const auto created =
        ParseSessionCreated(View<kEventRecordSize>(out[0].blocks[0]), TestCodePage());
    EXPECT_EQ(created.code, MSG_SESSION_ADDED);
    EXPECT_EQ(created.id, 500);
    EXPECT_EQ(created.state, 0);
    EXPECT_EQ(created.accessCode, "4711");
    EXPECT_EQ(created.numberText, "500");
    EXPECT_EQ(created.createdSource.size(), 19U) << created.createdSource;  // YYYY-MM-DD HH:MM:SS

    const auto tag = ParseServerTag(View<kEventRecordSize>(out[1].blocks.at(0)));
    EXPECT_EQ(tag.id, 500);
    EXPECT_EQ(tag.value, CustomerSimulation::kServerTagBase + 500);
    EXPECT_EQ(nextId_.load(), 501);
}

TEST_F(CustomerSimulationTest, EachKindUsesItsOwnRecord) {
    CustomerSimulation simulation(account_, customers_, TestCodePage(), nextId_);
    std::vector<OutgoingEvent> out;
    // Each creation emits two events, so the created records of the three calls sit at indexes 0,
    // 2 and 4; a Code entry drops the text it is given.
    simulation.CreateEntry(EntryKind::Code, "ignored", t0_, out);
    simulation.CreateNamed("Smith", t0_, out);
    simulation.CreateNamed("", t0_, out);
    ASSERT_EQ(out.size(), 6U);
    const auto code = ParseSessionCreated(View<kEventRecordSize>(out[0].blocks[0]), TestCodePage());
    EXPECT_EQ(code.code, MSG_CODE_CREATED);
    EXPECT_EQ(code.accessCode, "");
    const auto named =
        ParseSessionCreated(View<kEventRecordSize>(out[2].blocks[0]), TestCodePage());
    EXPECT_EQ(named.code, MSG_NAMED_SESSION_CREATED);
    EXPECT_EQ(named.accessCode, "Smith");
    const auto madeUp =
        ParseSessionCreated(View<kEventRecordSize>(out[4].blocks[0]), TestCodePage());
    EXPECT_EQ(madeUp.accessCode.size(), 6U) << "an empty name gets a code made up";
    EXPECT_EQ(madeUp.accessCode.find_first_not_of("0123456789"), std::string::npos);
}

TEST_F(CustomerSimulationTest, CustomerFollowsTheScheduleOnTime) {
    CustomerSimulation simulation(account_, customers_, TestCodePage(), nextId_);
    std::vector<OutgoingEvent> out;
    const std::int32_t id = simulation.CreateEntry(EntryKind::Named, "4711", t0_, out);
    out.clear();
    // The first step is due 100 ms after creation, so a take at 99 ms emits nothing.
    EXPECT_EQ(simulation.NextDue(), t0_ + 100ms);

    simulation.TakeDue(t0_ + 99ms, out);
    EXPECT_TRUE(out.empty());

    simulation.TakeDue(t0_ + 100ms, out);
    ASSERT_EQ(out.size(), 1U);
    ASSERT_EQ(out[0].blocks.size(), 2U) << "Online is the status record and its Online block";
    const auto online =
        ParseSessionStatus(View<kEventRecordSize>(out[0].blocks[0]), TestCodePage());
    EXPECT_EQ(online.id, id);
    EXPECT_EQ(online.state, 1);
    EXPECT_EQ(online.viewerArgs, "-s " + std::to_string(id));
    EXPECT_EQ(online.peerText, "peer 4711");
    const auto block = ParseOnlineBlock(View<kOnlineBlockSize>(out[0].blocks[1]), TestCodePage());
    EXPECT_EQ(block.info1, "Ada " + std::to_string(id));
    EXPECT_EQ(block.info2, "ada@example.com");
    EXPECT_EQ(block.info3, "Laptop");
    EXPECT_EQ(block.onlineText, "on 4711");
    // The next delay counts from the previous due time: 100 + 50 = 150 ms.
    EXPECT_EQ(simulation.NextDue(), t0_ + 150ms);

    // Both later steps are due at once: they come in order, each one block.
    out.clear();
    // At 250 ms the steps due at 150 and 200 ms both come out, and Offline carries no Online
    // block.
    simulation.TakeDue(t0_ + 250ms, out);
    ASSERT_EQ(out.size(), 2U);
    const auto offline =
        ParseSessionStatus(View<kEventRecordSize>(out[0].blocks.at(0)), TestCodePage());
    EXPECT_EQ(offline.state, 0);
    EXPECT_EQ(out[0].blocks.size(), 1U);
    const auto expired =
        ParseSessionStatus(View<kEventRecordSize>(out[1].blocks.at(0)), TestCodePage());
    EXPECT_EQ(expired.state, 3);
    EXPECT_EQ(expired.expiredText.size(), 19U) << expired.expiredText;
    // After the last step nothing is due, and the entry keeps its final state 3.
    EXPECT_FALSE(simulation.NextDue().has_value());
    EXPECT_EQ(simulation.Entries().at(0).state, 3);
}

TEST_F(CustomerSimulationTest, RepeatingScheduleKeepsItsPaceAndSkipsALongStall) {
    // Two 10 ms steps, with the second member set to true for a repeating schedule.
    account_.schedule = {{{10ms, 1}, {10ms, 0}}, true};
    CustomerSimulation simulation(account_, customers_, TestCodePage(), nextId_);
    std::vector<OutgoingEvent> out;
    simulation.CreateEntry(EntryKind::Named, "x", t0_, out);
    out.clear();

    // Steps fall due at 10, 20, 30 and 40 ms, so four changes come out, alternating Online (1) and
    // Offline (0).
    simulation.TakeDue(t0_ + 45ms, out);
    ASSERT_EQ(out.size(), 4U);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(
            ParseSessionStatus(View<kEventRecordSize>(out[i].blocks[0]), TestCodePage()).state,
            i % 2 == 0 ? 1 : 0);
    }
    EXPECT_EQ(simulation.NextDue(), t0_ + 50ms) << "due times do not drift with late takes";

    // An hour without sending: one change, then the schedule goes on from now.
    out.clear();
    const auto later = t0_ + 1h;
    simulation.TakeDue(later, out);
    EXPECT_EQ(out.size(), 1U);
    EXPECT_EQ(simulation.NextDue(), later + 10ms);
}

TEST_F(CustomerSimulationTest, ViewerStartedConnectsAndDeleteEndsTheCustomer) {
    CustomerSimulation simulation(account_, customers_, TestCodePage(), nextId_);
    std::vector<OutgoingEvent> out;
    const std::int32_t id = simulation.CreateEntry(EntryKind::Named, "4711", t0_, out);
    out.clear();

    // A started viewer moves the entry to state 2 with a single block.
    ASSERT_TRUE(simulation.ViewerStarted(id, t0_, out));
    ASSERT_EQ(out.size(), 1U);
    ASSERT_EQ(out[0].blocks.size(), 1U);
    EXPECT_EQ(ParseSessionStatus(View<kEventRecordSize>(out[0].blocks[0]), TestCodePage()).state,
              2);
    // An unknown id is refused without emitting anything, so out still holds one event.
    EXPECT_FALSE(simulation.ViewerStarted(id + 1, t0_, out)) << "no such entry";
    EXPECT_EQ(out.size(), 1U);

    // Deleting removes the entry and its pending steps; any further status change or delete of it
    // is then refused.
    EXPECT_TRUE(simulation.Delete(id));
    EXPECT_FALSE(simulation.HasEntry(id));
    EXPECT_FALSE(simulation.NextDue().has_value());
    EXPECT_FALSE(simulation.SetStatus(id, 1, out));
    EXPECT_FALSE(simulation.Delete(id));
}

TEST_F(CustomerSimulationTest, TextsLongerThanTheirFieldAreCutInsideIt) {
    customers_[0].info1 = "{code}{code}{code}";  // 30 characters for a 10-character code
    CustomerSimulation simulation(account_, customers_, TestCodePage(), nextId_);
    std::vector<OutgoingEvent> out;
    const std::int32_t id = simulation.CreateEntry(EntryKind::Named, "0123456789", t0_, out);
    // Block 1 of an Online status event is the Online block, as the schedule test shows.
    const OutgoingEvent online = simulation.BuildStatus(id, 1);
    const auto& block = online.blocks.at(1);
    // The text is cut so the field's last byte stays zero, leaving 29 of the 30 characters.
    EXPECT_EQ(block[OnlineBlock::kInfo1Offset + OnlineBlock::kInfo1Size - 1], 0)
        << "the console reads up to a zero byte inside the field";
    EXPECT_EQ(ParseOnlineBlock(View<kOnlineBlockSize>(block), TestCodePage()).info1.size(), 29U);
}

TEST_F(CustomerSimulationTest, InitialEntriesComeWithTheirStates) {
    // The first entry carries an empty schedule of its own and the second carries none, so the
    // second falls back to the account's. The fourth value is the state each entry is created
    // with, 3 and 0.
    account_.entries = {{EntryKind::Named, "111", "", 3, CustomerSchedule{}},
                        {EntryKind::Added, "222", "0042", 0, std::nullopt}};
    CustomerSimulation simulation(account_, customers_, TestCodePage(), nextId_);
    std::vector<OutgoingEvent> out;
    // Start announces both entries, each as a created record and a tag record, hence four events.
    simulation.Start(t0_, out);
    ASSERT_EQ(out.size(), 4U);
    const auto first =
        ParseSessionCreated(View<kEventRecordSize>(out[0].blocks[0]), TestCodePage());
    EXPECT_EQ(first.code, MSG_NAMED_SESSION_CREATED);
    EXPECT_EQ(first.state, 3);
    const auto second =
        ParseSessionCreated(View<kEventRecordSize>(out[2].blocks[0]), TestCodePage());
    EXPECT_EQ(second.code, MSG_SESSION_ADDED);
    EXPECT_EQ(second.numberText, "0042");
    // Only the second entry follows the account's schedule.
    EXPECT_EQ(simulation.NextDue(), t0_ + 100ms);
}

TEST_F(CustomerSimulationTest, EntriesPerConsoleAreBounded) {
    CustomerSimulation simulation(account_, customers_, TestCodePage(), nextId_);
    std::vector<OutgoingEvent> out;
    // Every creation up to kMaxEntries gets a nonzero id; at the bound CreateCode returns 0 and
    // emits nothing.
    for (std::size_t i = 0; i < CustomerSimulation::kMaxEntries; ++i) {
        ASSERT_NE(simulation.CreateCode(t0_, out), 0);
    }
    out.clear();
    EXPECT_EQ(simulation.CreateCode(t0_, out), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(simulation.Entries().size(), CustomerSimulation::kMaxEntries);
}

}  // namespace
