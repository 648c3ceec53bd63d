#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "console/CConsoleDlg.h"
#include "console/ConsoleEventBridge.h"
#include "platform/ResourceLibrary.h"
#include "protocol/CSessionClient.h"
#include "protocol/SessionRecordFactory.h"
#include "session/CSessionList.h"
#include "support/RecordingConsole.h"
#include "support/RelayScripts.h"
#include "support/TestCodePage.h"
#include "widgets/StyledListCtrl.h"

// One request as the relay read it off the wire.
struct WireRequest {
    std::int16_t code = 0;
    SessionDetails details;  // for MSG_DETAILS_HEADER: the update that followed
    std::string memo;
    Record<kDetailsRecordSize> detailsBytes{};  // the same, as they came
    std::string memoBytes;
    Record<kEventRecordSize> bytes{};  // the request record itself
    std::int32_t id = 0;               // delete, viewer started
    std::string name;                  // create session
    ExpiryReport expiry;               // expiry report
};

// A console dialog attached to a client that signed in to a scripted relay.
// The relay then reads every request the console sends and keeps it, and
// sends what a test gives it; the receive thread hands those records to the
// console through the real event bridge, so they arrive on the UI thread
// whenever its event loop runs.
class ConsoleFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Resources().Load(BinFolder() / "ConsoleRes.dll")); }
    static std::filesystem::path BinFolder() {
        const char* folder = std::getenv("CONSOLE_BIN_DIR");
        return folder != nullptr ? folder : ".";
    }

    // Without categories by default: a record without a category then shows
    // none, and an untouched form equals its record.
    void Start(std::int16_t namedSessionMode = 0, std::vector<CategoryEntry> categories = {}) {
        relay_ = std::make_unique<ScriptedRelay>(
            [this, namedSessionMode, categories](ScriptedRelay::Connection& c) {
                Serve(c, namedSessionMode, categories);
            });
        client_.SetServerOverride("127.0.0.1", relay_->Port());
        client_.SetCredentials("sup", "pw", "");
        ASSERT_TRUE(client_.Connect() && client_.CheckVersion() && client_.SignIn());
        console_ = std::make_unique<CConsoleDlg>();
        ASSERT_TRUE(console_->IsValid());
        console_->AttachSession(client_, list_);
        bridge_ = std::make_unique<ConsoleEventBridge>(*console_);
        client_.SetConsole(bridge_.get());
    }

    void TearDown() override {
        if (bridge_) {
            bridge_->Close();
        }
        console_.reset();
        client_.Close();
        if (relay_) {
            relay_->Join();
        }
    }

    // Waits (bounded) until the relay has read `count` requests in all.
    std::vector<WireRequest> WaitForRequests(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return requests_.size() >= count; });
        return requests_;
    }
    // How many requests the relay has read; does not wait.
    std::size_t RequestCount() {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    // The requests read so far, after giving the wire a moment to carry any
    // request that was sent: a marker request (viewer started for id -77)
    // goes last and everything before it has been read once it arrives.
    std::vector<WireRequest> RequestsSoFar() {
        client_.ReportViewerStarted(-77);
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            return !requests_.empty() && requests_.back().code == MSG_VIEWER_STARTED &&
                   requests_.back().id == -77;
        });
        auto all = requests_;
        requests_.clear();
        if (!all.empty() && all.back().id == -77) {
            all.pop_back();
        }
        return all;
    }

    // The relay sends these blocks, in order, on the wire to the console.
    void RelaySends(const std::vector<std::vector<std::uint8_t>>& blocks) {
        ScriptedRelay::Connection* connection = nullptr;
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(5),
                              [&] { return connection_ != nullptr; });
            connection = connection_;
        }
        ASSERT_NE(connection, nullptr);
        for (const auto& block : blocks) {
            ASSERT_TRUE(connection->SendBytes(block));
        }
    }
    template <std::size_t N>
    static std::vector<std::uint8_t> Block(const Record<N>& record) {
        return {record.begin(), record.end()};
    }

    // Entries as the receive thread would deliver them.
    void AddEntry(std::int32_t id, const std::string& code, std::int16_t state = 0,
                  MessageCode kind = MSG_NAMED_SESSION_CREATED, int* delivered = nullptr) {
        console_->AddSessionEntry(
            SessionRecordFactory::MakeCreated({kind, id, state, "2026-12-12 09:30:00", code, "7"}),
            delivered);
    }
    void SetStatus(std::int32_t id, std::int16_t state, const std::string& viewerArgs = "-v",
                   const std::string& expired = "") {
        const OnlineBlock online{"Ada", "ada@example.com", "Laptop", "since 10:00"};
        console_->UpdateSessionStatus(SessionRecordFactory::MakeStatusCarrier(
            {id, state, viewerArgs, expired, "192.0.2.1"}, state == 1 ? &online : nullptr));
    }

    StyledListCtrl& List() { return console_->List(); }

    RecordingExit exit_;
    std::unique_ptr<ConsoleEventBridge> bridge_;  // outlives the client's receive thread
    CSessionClient client_{exit_};
    CSessionList list_;
    std::unique_ptr<CConsoleDlg> console_;
    std::unique_ptr<ScriptedRelay> relay_;

private:
    void Serve(ScriptedRelay::Connection& c, std::int16_t mode,
               const std::vector<CategoryEntry>& categories) {
        if (!relay_scripts::AcceptSignIn(c, {"sup", mode}, "Help desk", categories)) {
            return;
        }
        {
            // The test thread sends while this thread receives.
            std::lock_guard lock(mutex_);
            connection_ = &c;
        }
        changed_.notify_all();
        struct Forget {
            ConsoleFixture& fixture;
            ~Forget() {
                std::lock_guard lock(fixture.mutex_);
                fixture.connection_ = nullptr;
            }
        } forget{*this};
        Record<kEventRecordSize> record{};
        for (;;) {
            if (!c.Receive(record)) {
                return;
            }
            WireRequest wire;
            wire.code = RecordCode(record);
            wire.bytes = record;
            if (wire.code == MSG_DETAILS_HEADER) {
                const auto length = ParseDetailsHeader(record).memoLength;
                Record<kDetailsRecordSize> details{};
                std::vector<std::uint8_t> memo;
                if (!c.Receive(details) ||
                    !c.ReceiveBytes(memo, static_cast<std::size_t>(length))) {
                    return;
                }
                wire.details = ParseDetails(details, TestCodePage());
                wire.detailsBytes = details;
                wire.memoBytes.assign(memo.begin(), memo.end());
                wire.memo = TestCodePage().FromWire(wire.memoBytes);
            } else if (wire.code == MSG_DELETE_SESSION || wire.code == MSG_VIEWER_STARTED) {
                wire.id = ParseSessionIdRequest(record).id;
            } else if (wire.code == MSG_NEW_NAMED_SESSION) {
                wire.name = ParseNewNamedSession(record, TestCodePage()).name;
            } else if (wire.code == MSG_EXPIRY_REPORT) {
                wire.expiry = ParseExpiryReport(record, TestCodePage());
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(wire));
            }
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<WireRequest> requests_;
    ScriptedRelay::Connection* connection_ = nullptr;
};

inline std::vector<std::int16_t> Codes(const std::vector<WireRequest>& requests) {
    std::vector<std::int16_t> codes;
    for (const auto& request : requests) {
        codes.push_back(request.code);
    }
    return codes;
}
