// What the development relay offers for testing a console's connection life:
// an account keeps its entries when its console goes (dropped by the
// operator, or the relay stopped and started again), and a connection can be
// stalled and resumed.

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "RelayTestSupport.h"
#include "session/CSessionRecord.h"
#include "tools/relay/OperatorCommands.h"

namespace {

using namespace relaytest;

class RelayConnectionLifeTest : public RelayFixture {
protected:
    // What the console was told of its entries: code and the last state, by
    // id, once `count` announcements have come; duplicates are counted.
    struct Listed {
        std::string code;
        std::int32_t state = 0;
        int announcements = 0;
    };
    static std::map<std::int32_t, Listed> ListOf(Console& console, std::size_t count) {
        WaitUntil([&] {
            const auto calls = console.events.Calls();
            return static_cast<std::size_t>(
                       std::count_if(calls.begin(), calls.end(),
                                     [](const Call& call) { return call.what == "add"; })) >= count;
        });
        std::map<std::int32_t, Listed> listed;
        for (const Call& call : console.events.Calls()) {
            if (call.what == "add") {
                Listed& entry = listed[call.record->Id()];
                entry.code = call.record->AccessCode();
                entry.state = call.record->State();
                ++entry.announcements;
            } else if (call.what == "status") {
                listed[call.record->Id()].state = call.record->State();
            }
        }
        return listed;
    }

    // One operator command (the server exists only once SetUp has run).
    std::string Operator(const std::string& line) {
        return OperatorCommands(*server_).Execute(line);
    }
};

TEST_F(RelayConnectionLifeTest, AccountKeepsItsEntriesWhenItsConsoleIsDroppedOrTheRelayRestarts) {
    Console& first = Connect("alice", "pw1");
    ASSERT_TRUE(first.signedIn);
    const auto initial = first.WaitForAdd();
    ASSERT_TRUE(initial.has_value());
    const std::int32_t named = initial->record->Id();
    const int number = RelaySide("Alice")->Number();
    const std::string reply = Operator("add " + std::to_string(number) + " added 222222");
    ASSERT_EQ(reply.rfind("ok: entry ", 0), 0U) << reply;
    const std::int32_t added = std::stoi(reply.substr(std::string("ok: entry ").size()));
    ASSERT_EQ(Operator("status " + std::to_string(added) + " Online").rfind("ok", 0), 0U);
    ASSERT_TRUE(first.WaitForStatus(added, CSessionRecord::Online));

    // Dropped: the console sees its connection end; the account keeps both
    // entries, and the list says so.
    EXPECT_EQ(Operator("drop " + std::to_string(number)), "ok: 1 console(s) dropped\n");
    ASSERT_TRUE(WaitUntil([&] { return first.exit.Ended(); }));
    ASSERT_TRUE(WaitUntil([&] { return server_->Consoles().empty(); }));
    EXPECT_NE(Operator("list").find("kept for account \"alice\": 2 entries"), std::string::npos);

    const std::map<std::int32_t, Listed> expected = {
        {named, {"111111", CSessionRecord::Offline, 1}},
        {added, {"222222", CSessionRecord::Online, 1}}};
    Console& again = Connect("alice", "pw1");
    ASSERT_TRUE(again.signedIn);
    auto listed = ListOf(again, 2);
    EXPECT_EQ(listed.size(), expected.size());
    for (const auto& [id, entry] : expected) {
        EXPECT_EQ(listed[id].code, entry.code) << id;
        EXPECT_EQ(listed[id].state, entry.state) << id;
        EXPECT_EQ(listed[id].announcements, 1) << id;
    }
    const auto online = again.WaitForStatus(added, CSessionRecord::Online);
    ASSERT_TRUE(online.has_value());
    EXPECT_FALSE(online->record->Info1().empty()) << "the Online block comes along";

    // Stopped and started again on the same port: the same once more.
    const std::uint16_t port = server_->Port();
    server_->Stop();
    ASSERT_TRUE(WaitUntil([&] { return again.exit.Ended(); }));
    RelayOptions options;
    options.port = port;
    std::string error;
    ASSERT_TRUE(server_->Start(options, error)) << error;
    Console& afterRestart = Connect("alice", "pw1");
    ASSERT_TRUE(afterRestart.signedIn);
    listed = ListOf(afterRestart, 2);
    EXPECT_EQ(listed.size(), expected.size());
    for (const auto& [id, entry] : expected) {
        EXPECT_EQ(listed[id].code, entry.code) << id;
        EXPECT_EQ(listed[id].state, entry.state) << id;
    }

    // Another account starts from its own configuration, untouched.
    Console& bob = Connect("bob", "pw2");
    ASSERT_TRUE(bob.signedIn);
    EXPECT_FALSE(bob.WaitForCall([](const Call& call) { return call.what == "add"; }, 0,
                                 std::chrono::milliseconds(100)));
}

TEST_F(RelayConnectionLifeTest, StalledConnectionSaysNothingUntilResumed) {
    ASSERT_EQ(Operator("stall new"), "ok: new connections are stalled\n");
    Console console;
    console.client.SetServerOverride("127.0.0.1", server_->Port());
    console.client.SetCredentials("alice", "pw1", "");
    std::atomic<bool> connected{false};
    std::thread connecting([&] { connected = console.client.Connect(); });
    // The relay holds the connection, and the console waits in its key exchange.
    ASSERT_TRUE(WaitUntil([&] {
        const auto consoles = server_->Consoles();
        return consoles.size() == 1 && consoles[0]->Stalled() &&
               console.client.AttemptRecord().Current().step == "key exchange";
    }));
    EXPECT_NE(Operator("list").find("(stalled)"), std::string::npos);
    EXPECT_FALSE(connected.load());
    EXPECT_EQ(Operator("resume all"), "ok: 1 console(s) resumed\n");
    connecting.join();
    ASSERT_TRUE(connected.load());
    ASSERT_TRUE(console.client.CheckVersion() && console.client.SignIn());
    console.client.SetConsole(&console.events);
    ASSERT_TRUE(console.WaitForAdd());
    const std::int32_t id = console.WaitForAdd()->record->Id();

    // Stalled while running: an event waits until the stall ends.
    const int number = RelaySide("Alice")->Number();
    EXPECT_EQ(Operator("stall " + std::to_string(number)), "ok: 1 console(s) stalled\n");
    ASSERT_EQ(Operator("status " + std::to_string(id) + " Online").rfind("ok", 0), 0U);
    EXPECT_FALSE(console.WaitForCall([](const Call& call) { return call.what == "status"; }, 0,
                                     std::chrono::milliseconds(100)));
    EXPECT_EQ(Operator("resume " + std::to_string(number)), "ok: 1 console(s) resumed\n");
    EXPECT_TRUE(console.WaitForStatus(id, CSessionRecord::Online));
    EXPECT_EQ(Operator("resume new"), "ok: new connections are no longer stalled\n");
    console.client.Close();
}

}  // namespace
