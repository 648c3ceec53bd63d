// A connection to the relay that dies without a word after sign-in - the
// relay's machine switched off, a NAT or firewall that forgot the
// connection - is found by the client itself, and the console is told.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "protocol/CSessionClient.h"
#include "proxy/NetworkNamespaces.h"
#include "support/Command.h"
#include "support/RecordingConsole.h"
#include "tools/relay/RelayLog.h"
#include "tools/relay/RelayServer.h"

namespace {

using proxytest::NamespaceScope;
using proxytest::NetworkNamespaces;

struct DeadLinkCase {
    const char* name;
    KeepAlive keepAlive;
    bool requestAfterSilence;
};

void PrintTo(const DeadLinkCase& deadLink, std::ostream* out) {
    *out << deadLink.name;
}

class DeadLinkTest : public ::testing::TestWithParam<DeadLinkCase> {};

// Waits (at most five seconds) until the relay has acknowledged all the
// console has sent, as the console side's system reports it: a connection
// still sending is not idle, and it would be found dead by its own limits.
bool AllAcknowledged(const NetworkNamespaces& sides) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        std::string output;
        // One line per connection (the state filter leaves the state out):
        // receive queue, send queue, ...
        if (testsupport::RunCommand(
                {"ip", "netns", "exec", sides.ConsoleName(), "ss", "-Htn", "state", "established"},
                &output) == 0) {
            std::istringstream line(output);
            std::string received;
            std::string unacknowledged = "?";
            line >> received >> unacknowledged;
            if (unacknowledged == "0") {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Times far below the console's own, so the test ends within seconds. The
// relay goes silent after sign-in. Idle: it had nothing to say and the
// supporter does nothing, so only the system's probes can find out.
// Request: the supporter's request goes unacknowledged; probes would come
// only after ten minutes.
const DeadLinkCase kCases[] = {
    {"Idle",
     {std::chrono::seconds(1), std::chrono::seconds(1), 2, std::chrono::milliseconds(0)},
     false},
    {"RequestUnacknowledged",
     {std::chrono::seconds(600), std::chrono::seconds(1), 2, std::chrono::milliseconds(1500)},
     true},
};

TEST_P(DeadLinkTest, ConnectionThatDiesSilentlyAfterSignInIsReportedLost) {
    std::string whyNot;
    const auto sides = NetworkNamespaces::Create(&whyNot);
    if (!sides) {
        GTEST_SKIP() << whyNot;
    }
    RelayConfig config;
    std::string error;
    ASSERT_TRUE(ParseRelayConfig(
        R"({"accounts": [{"id": "sup", "password": "pw", "confirmedId": "Sup"}]})", config, error))
        << error;
    RelayLog relayLog;
    relayLog.SetQuiet(true);
    RelayServer relay(config, relayLog);
    RelayOptions options;
    options.address = NetworkNamespaces::kFarAddress;
    options.port = 0;
    bool started = false;
    ASSERT_TRUE(sides->RunOnFarSide([&] { started = relay.Start(options, error); }));
    ASSERT_TRUE(started) << error;

    const NamespaceScope consoleSide(sides->ConsoleFd());
    ASSERT_TRUE(consoleSide.Entered());
    RecordingExit exit;
    RecordingConsole console;
    console.carryOnWhenLost = true;
    CSessionClient client(exit);
    client.SetServerOverride(NetworkNamespaces::kFarAddress, relay.Port());
    client.SetKeepAlive(GetParam().keepAlive);
    client.SetConsole(&console);
    client.SetCredentials("sup", "pw", "");
    ASSERT_TRUE(client.Connect() && client.CheckVersion() && client.SignIn());

    ASSERT_TRUE(AllAcknowledged(*sides)) << "the sign-in's records are still in flight";
    ASSERT_TRUE(sides->SilenceFarSide(&whyNot)) << whyNot;
    if (GetParam().requestAfterSilence) {
        ASSERT_TRUE(client.RequestNewCode());
    }
    const auto calls = console.WaitFor(1);
    ASSERT_EQ(calls.size(), 1U) << "nothing found the connection dead";
    EXPECT_EQ(calls[0].what, "lost");
    EXPECT_FALSE(exit.Ended());
    client.Close();
    relay.Stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, DeadLinkTest, ::testing::ValuesIn(kCases),
                         [](const auto& testParam) { return std::string(testParam.param.name); });

}  // namespace
