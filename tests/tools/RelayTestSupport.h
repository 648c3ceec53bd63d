#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/CSessionClient.h"
#include "support/RecordingConsole.h"
#include "tools/relay/RelayConfig.h"
#include "tools/relay/RelayLog.h"
#include "tools/relay/RelayServer.h"

namespace relaytest {

using namespace std::chrono_literals;

inline constexpr auto kWait = 5s;  // the longest any test waits for the relay

// Accounts and schedules for the tests: short schedules keep them fast.
inline const char* const kTestConfig = R"({
  "web": {"address": "127.0.0.1", "port": 0},
  "schedule": {"steps": [{"afterMs": 20, "state": "Online"}]},
  "customers": [{"info1": "Ada {id}", "info2": "ada@example.com", "info3": "Laptop",
                 "onlineText": "on {code}", "viewerArgs": "-s {id}", "peerText": "peer"}],
  "accounts": [
    {"id": "alice", "password": "pw1", "token": "TOKEN-A", "confirmedId": "Alice",
     "namedSessionMode": 1, "accountText": "Alice's desk",
     "categories": [{"id": 1, "name": "Hardware"}, {"id": 2, "name": "Software"}],
     "entries": [{"kind": "named", "accessCode": "111111", "schedule": {"steps": []}}]},
    {"id": "bob", "password": "pw2", "confirmedId": "bob", "newCode": "code",
     "schedule": {"steps": [{"afterMs": 20, "state": "Online"}, {"afterMs": 20, "state": "Offline"},
                            {"afterMs": 20, "state": "Expired"}]}},
    {"id": "carol", "password": "pw3", "confirmedId": "carol", "confirm": 727},
    {"id": "dave", "password": "pw4", "confirmedId": "dave", "confirm": 726},
    {"token": "ONLY-TOKEN"}
  ]
})";

// Records how the client would have ended the process.
class RecordingExit final : public ProcessExit {
public:
    void EndProcess(int status) override {
        status_ = status;
        ended_ = true;
    }
    bool Ended() const { return ended_.load(); }
    int Status() const { return status_.load(); }

private:
    std::atomic<bool> ended_{false};
    std::atomic<int> status_{-1};
};

// Answers the sign-in confirmation.
class AnsweringPrompt final : public SignInPrompt {
public:
    explicit AnsweringPrompt(bool answer) : answer_(answer) {}
    bool ConfirmSignIn(const std::string&) override {
        ++asked;
        return answer_;
    }
    std::atomic<int> asked{0};

private:
    bool answer_;
};

// Polls `done` until it holds or `wait` has passed.
inline bool WaitUntil(std::chrono::milliseconds wait, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}
inline bool WaitUntil(const std::function<bool()>& done) {
    return WaitUntil(kWait, done);
}

using Call = RecordingConsole::Call;

// One console: the real client with a recording console behind it. The
// members are destroyed client first, so the receive thread has ended before
// what it reports to goes.
struct Console {
    RecordingExit exit;
    RecordingConsole events;
    CSessionClient client{exit};
    bool signedIn = false;

    // The first call from `from` on that `match` accepts, waiting for it
    // (at most `wait`).
    std::optional<Call> WaitForCall(const std::function<bool(const Call&)>& match,
                                    std::size_t from = 0, std::chrono::milliseconds wait = kWait) {
        std::optional<Call> found;
        WaitUntil(wait, [&] {
            const auto calls = events.Calls();
            for (std::size_t i = from; i < calls.size(); ++i) {
                if (match(calls[i])) {
                    found = calls[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::optional<Call> WaitForStatus(std::int32_t id, std::int32_t state) {
        return WaitForCall([&](const Call& call) {
            return call.what == "status" && call.record->Id() == id &&
                   call.record->State() == state;
        });
    }
    std::optional<Call> WaitForAdd(std::size_t from = 0) {
        return WaitForCall([](const Call& call) { return call.what == "add"; }, from);
    }
};

// A relay on a free loopback port with the test accounts.
class RelayFixture : public ::testing::Test {
protected:
    void SetUp() override { StartRelay({}); }

    void StartRelay(RelayOptions options) {
        std::string error;
        ASSERT_TRUE(ParseRelayConfig(kTestConfig, config_, error)) << error;
        options.address = "127.0.0.1";
        options.port = 0;
        server_ = std::make_unique<RelayServer>(config_, log_);
        ASSERT_TRUE(server_->Start(options, error)) << error;
    }

    // A console signed in (or not: see signedIn) with these credentials.
    Console& Connect(const std::string& id, const std::string& password,
                     const std::string& token = {},
                     std::shared_ptr<SignInPrompt> prompt = nullptr) {
        consoles_.push_back(std::make_unique<Console>());
        Console& console = *consoles_.back();
        console.client.SetServerOverride("127.0.0.1", server_->Port());
        console.client.SetCredentials(id, password, token);
        console.client.BeginAttempt(std::make_shared<ConnectionAttempt>(std::move(prompt)));
        console.signedIn =
            console.client.Connect() && console.client.CheckVersion() && console.client.SignIn();
        if (console.signedIn) {
            console.client.SetConsole(&console.events);
        }
        return console;
    }

    // The relay's record of the console that signed in as `supporterId`.
    std::shared_ptr<ConsoleConnection> RelaySide(const std::string& supporterId) {
        std::shared_ptr<ConsoleConnection> found;
        WaitUntil([&] {
            for (auto& connection : server_->Consoles()) {
                if (connection->SupporterId() == supporterId) {
                    found = connection;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    RelayConfig config_;
    RelayLog log_;
    std::unique_ptr<RelayServer> server_;
    std::vector<std::unique_ptr<Console>> consoles_;  // after server_: they go first
};

}  // namespace relaytest
