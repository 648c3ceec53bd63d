// A console that sends garbage, breaks the protocol or disappears costs only
// its own connection; everything a console controls is bounded.

#include <gtest/gtest.h>

#include "RelayTestSupport.h"
#include "support/LoopbackServer.h"
#include "tools/relay/OperatorCommands.h"
#include "transport/SecureChannel.h"

namespace {

using namespace relaytest;

// A plain TCP connection to the relay.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = testsupport::LoopbackAddress("127.0.0.1", port);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
        connected_ = ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address),
                               sizeof address) == 0;
    }
    ~RawClient() { ::close(descriptor_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return connected_; }
    bool Send(const std::string& bytes) const { return testsupport::WriteAll(descriptor_, bytes); }
    // True when the relay closes the connection within the wait; whatever
    // it sent before is skipped.
    bool ClosedByRelay() const {
        char buffer[512];
        for (;;) {
            if (!testsupport::WaitReadable(descriptor_)) {
                return false;
            }
            const ssize_t got = ::recv(descriptor_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return true;
            }
        }
    }

private:
    int descriptor_ = -1;
    bool connected_ = false;
};

class RelayRobustnessTest : public RelayFixture {
protected:
    // A console that must stay untouched by what the others do.
    Console& Bystander() {
        Console& console = Connect("alice", "pw1");
        EXPECT_TRUE(console.signedIn);
        return console;
    }

    // The bystander still signed in and still served by the relay.
    void ExpectServed(Console& bystander) {
        OperatorCommands commands(*server_);
        const int number = RelaySide("Alice")->Number();
        const std::size_t before = bystander.events.Calls().size();
        ASSERT_EQ(commands.Execute("notice 1 " + std::to_string(number)).rfind("ok", 0), 0U);
        EXPECT_TRUE(
            bystander.WaitForCall([](const Call& call) { return call.what == "notice"; }, before)
                .has_value());
        EXPECT_FALSE(bystander.exit.Ended());
    }
};

TEST_F(RelayRobustnessTest, GarbageInsteadOfAKeyClosesOnlyThatConnection) {
    Console& bystander = Bystander();
    const std::string garbage[] = {
        std::string(321, 'Z'),         // not hexadecimal
        std::string(320, 'A') + '\0',  // hexadecimal, not a key
        "GET / HTTP/1.0\r\n\r\n" + std::string(400, 'x'),
    };
    for (const std::string& bytes : garbage) {
        RawClient raw(server_->Port());
        ASSERT_TRUE(raw.Connected());
        raw.Send(bytes);
        EXPECT_TRUE(raw.ClosedByRelay());
    }
    // One that leaves halfway through the key.
    {
        RawClient raw(server_->Port());
        raw.Send(std::string(100, 'A'));
    }
    ExpectServed(bystander);
}

TEST_F(RelayRobustnessTest, ProtocolBreachesAfterTheKeyExchangeCloseTheConnection) {
    Console& bystander = Bystander();
    // Each sends a well-encrypted first record that is not MSG_HELLO.
    const std::vector<std::vector<std::uint8_t>> firstRecords = {
        {0xE7, 0x03},  // code 999
        {0xBD, 0x02},  // MSG_HELLO_OK, the relay's own answer
    };
    for (const auto& record : firstRecords) {
        SecureChannel channel;
        ASSERT_TRUE(channel.CreateSocket());
        ASSERT_TRUE(channel.ConnectHost("127.0.0.1", server_->Port()));
        ASSERT_TRUE(channel.OpenChannel(SecureChannel::RequestSessionKey, nullptr, nullptr));
        ASSERT_TRUE(channel.SendBlock(record.data(), record.size(), false));
        std::uint8_t reply[2] = {};
        EXPECT_FALSE(channel.ReceiveBlock(reply, sizeof reply, false, false));
    }
    ExpectServed(bystander);
}

TEST_F(RelayRobustnessTest, SignedInConsoleBreakingTheProtocolLosesOnlyItsConnection) {
    Console& bystander = Bystander();
    const struct {
        const char* what;
        Record<kEventRecordSize> record;
    } breaches[] = {
        {"an unknown request code",
         BuildCodeRecord<kEventRecordSize>(static_cast<MessageCode>(760))},
        {"an absurd memo length", BuildDetailsHeader({1 << 30})},
        {"a negative memo length", BuildDetailsHeader({-1})},
    };
    for (const auto& breach : breaches) {
        Console& offender = Connect("bob", "pw2");
        ASSERT_TRUE(offender.signedIn) << breach.what;
        ASSERT_TRUE(offender.client.Send(breach.record.data(), breach.record.size()));
        EXPECT_TRUE(WaitUntil([&] { return offender.exit.Ended(); }))
            << breach.what << ": the relay closes, so the console's receive thread ends";
    }
    // Details announced, then something other than MSG_DETAILS.
    Console& offender = Connect("bob", "pw2");
    ASSERT_TRUE(offender.signedIn);
    const auto header = BuildDetailsHeader({0});
    const auto notDetails = BuildCodeRecord<kDetailsRecordSize>(MSG_NEW_CODE);
    ASSERT_TRUE(offender.client.Send(header.data(), header.size()));
    ASSERT_TRUE(offender.client.Send(notDetails.data(), notDetails.size()));
    EXPECT_TRUE(WaitUntil([&] { return offender.exit.Ended(); }));

    ExpectServed(bystander);
}

TEST_F(RelayRobustnessTest, ConsoleThatStopsReadingHoldsUpOnlyItself) {
    Console& bystander = Bystander();
    // Signed in, but with no console set its receive thread stops reading
    // at the first event that needs the console (a notice).
    consoles_.push_back(std::make_unique<Console>());
    Console& stuck = *consoles_.back();
    stuck.client.SetServerOverride("127.0.0.1", server_->Port());
    stuck.client.SetCredentials("bob", "pw2", "");
    ASSERT_TRUE(stuck.client.Connect() && stuck.client.CheckVersion() && stuck.client.SignIn());
    const auto relaySide = RelaySide("bob");
    ASSERT_NE(relaySide, nullptr);
    // Far more than the socket buffers of both ends hold: the relay's writer
    // for this console ends up blocked in a send.
    log_.SetQuiet(true);
    const auto notice = BuildCodeRecord<kEventRecordSize>(MSG_NOTICE_1);
    ASSERT_TRUE(relaySide->Post({{{notice.begin(), notice.end()}}, "notice"}));
    const auto record = BuildCodeRecord<kEventRecordSize>(static_cast<MessageCode>(760));
    for (int i = 0; i < 300000; ++i) {
        ASSERT_TRUE(relaySide->Post({{{record.begin(), record.end()}}, "filler"}));
    }
    // Filling both ends' buffers takes a few tens of milliseconds.
    std::this_thread::sleep_for(500ms);
    ExpectServed(bystander);
    // Stopping closes the blocked connection too (the fixture's teardown).
}

TEST_F(RelayRobustnessTest, GarbageDuringSignInClosesTheConnection) {
    Console& bystander = Bystander();
    // A console that says hello, then sends a category request instead of
    // signing in.
    SecureChannel channel;
    ASSERT_TRUE(channel.CreateSocket());
    ASSERT_TRUE(channel.ConnectHost("127.0.0.1", server_->Port()));
    ASSERT_TRUE(channel.OpenChannel(SecureChannel::RequestSessionKey, nullptr, nullptr));
    const auto hello = BuildCodeRecord<kCodeRecordSize>(MSG_HELLO);
    ASSERT_TRUE(channel.SendBlock(hello.data(), hello.size(), false));
    Record<kCodeRecordSize> helloOk{};
    ASSERT_TRUE(channel.ReceiveBlock(helloOk.data(), helloOk.size(), false, false));
    EXPECT_EQ(RecordCode(helloOk), MSG_HELLO_OK);
    const auto wrong = BuildCodeRecord<kSignInRecordSize>(MSG_CATEGORY);
    ASSERT_TRUE(channel.SendBlock(wrong.data(), wrong.size(), false));
    Record<kSignInRecordSize> reply{};
    EXPECT_FALSE(channel.ReceiveBlock(reply.data(), reply.size(), false, false));
    ExpectServed(bystander);
}

class RelayLimitsTest : public RelayFixture {
protected:
    void SetUp() override {}
};

TEST_F(RelayLimitsTest, SilentConsoleIsClosedAfterTheSignInTimeout) {
    RelayOptions options;
    // Long enough for a real sign-in on a busy machine.
    options.signInTimeout = 1500ms;
    StartRelay(options);
    RawClient silent(server_->Port());
    ASSERT_TRUE(silent.Connected());
    // A signed-in console is not subject to it.
    Console& console = Connect("alice", "pw1");
    ASSERT_TRUE(console.signedIn);
    EXPECT_TRUE(silent.ClosedByRelay());
    std::this_thread::sleep_for(options.signInTimeout + 200ms);
    EXPECT_FALSE(console.exit.Ended());
}

TEST_F(RelayLimitsTest, ConsolesBeyondTheLimitAreRefused) {
    RelayOptions options;
    options.maxConsoles = 1;
    StartRelay(options);
    {
        Console& first = Connect("alice", "pw1");
        ASSERT_TRUE(first.signedIn);
        RawClient second(server_->Port());
        ASSERT_TRUE(second.Connected());  // the kernel accepts; the relay closes
        EXPECT_TRUE(second.ClosedByRelay());
        EXPECT_FALSE(first.exit.Ended());
    }
    consoles_.clear();  // the first console leaves
    ASSERT_TRUE(WaitUntil([&] { return server_->Consoles().empty(); }));
    EXPECT_TRUE(Connect("bob", "pw2").signedIn);
}

}  // namespace
