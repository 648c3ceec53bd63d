// A relay that keeps sending events but has stopped reading: the console's
// requests pile up on the wire, and the UI thread must still serve the events
// and the supporter; a request that cannot leave within the send deadline
// ends the connection, and the console carries on without it.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "console/CConsoleDlg.h"
#include "console/ConnectionLostBar.h"
#include "console/ConsoleEventBridge.h"
#include "platform/ResourceLibrary.h"
#include "platform/SocketError.h"
#include "platform/qt/ControlId.h"
#include "protocol/CSessionClient.h"
#include "protocol/SessionRecordFactory.h"
#include "session/CSessionList.h"
#include "support/RecordingConsole.h"
#include "support/RelayScripts.h"
#include "support/TestCodePage.h"

namespace {

using namespace std::chrono_literals;

// The stalled relay's script. It floods the console with Online events for
// entry 1 (every one makes the console send the entry's details) until its own
// unread bytes stop growing while events still flow: the console's requests no
// longer get through. Then it sends entry 2 (the marker) and holds the
// connection, still sending events and never reading, until the test lets go
// or the hold runs out.
class StalledRelay {
public:
    enum class Ending { Running, LetGo, HoldExpired, ConsoleStoppedReading, ConsoleHungUp };

    static constexpr auto kStillFor = 300ms;     // unread bytes unchanged this long: stalled
    static constexpr auto kHold = 10s;           // the longest it holds a stalled connection
    static constexpr auto kRelaySendLimit = 2s;  // its own sends, should the console stop reading
    static constexpr int kMaxEvents = 20000;
    static constexpr auto kPace = 2ms;

    StalledRelay() : relay_([this](ScriptedRelay::Connection& c) { Serve(c); }) {}
    ~StalledRelay() { LetGo(); }

    std::uint16_t Port() const { return relay_.Port(); }
    void Begin() {
        {
            std::lock_guard lock(mutex_);
            begun_ = true;
        }
        changed_.notify_all();
    }
    void LetGo() {
        {
            std::lock_guard lock(mutex_);
            letGo_ = true;
        }
        changed_.notify_all();
    }
    bool Holding() const { return holding_; }
    Ending Join() {
        relay_.Join();
        return ending_;
    }

private:
    void Serve(ScriptedRelay::Connection& c) {
        if (!relay_scripts::AcceptSignIn(c)) {
            return;
        }
        const int fd = c.Descriptor();
        const timeval limit{2, 0};
        static_assert(kRelaySendLimit == 2s);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, 10s, [this] { return begun_; })) {
                return;
            }
        }
        auto lastChange = std::chrono::steady_clock::now();
        int lastUnread = -1;
        int sent = 0;
        for (; sent < kMaxEvents; ++sent) {
            if (!SendOnline(c)) {
                ending_ = SendFailure();
                return;
            }
            int unread = 0;
            ::ioctl(fd, FIONREAD, &unread);
            const auto now = std::chrono::steady_clock::now();
            if (unread != lastUnread) {
                lastUnread = unread;
                lastChange = now;
            } else if (unread > 0 && now - lastChange >= kStillFor) {
                break;
            }
            std::this_thread::sleep_for(kPace);
        }
        if (sent == kMaxEvents) {
            return;
        }
        holding_ = true;
        ending_ = Hold(c);
        holding_ = false;
        c.Close();
    }

    Ending Hold(ScriptedRelay::Connection& c) {
        if (!c.Send(BuildSessionCreated(
                {MSG_NAMED_SESSION_CREATED, 2, 0, "2026-12-12 09:30:00", "MARKER", "7"},
                TestCodePage()))) {
            return SendFailure();
        }
        const auto end = std::chrono::steady_clock::now() + kHold;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (changed_.wait_for(lock, 5ms, [this] { return letGo_; })) {
                    return Ending::LetGo;
                }
            }
            if (std::chrono::steady_clock::now() >= end) {
                return Ending::HoldExpired;
            }
            if (!SendOnline(c)) {
                return SendFailure();
            }
        }
    }

    static Ending SendFailure() {
        return GetSocketError() == EAGAIN ? Ending::ConsoleStoppedReading : Ending::ConsoleHungUp;
    }

    static bool SendOnline(ScriptedRelay::Connection& c) {
        return c.Send(BuildSessionStatus({1, 1, "-v", "", "192.0.2.1"}, TestCodePage())) &&
               c.Send(BuildOnlineBlock({"Ada", "ada@example.com", "Laptop", "since 10:00"},
                                       TestCodePage()));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool begun_ = false;
    bool letGo_ = false;
    std::atomic<bool> holding_{false};
    std::atomic<Ending> ending_{Ending::Running};
    ScriptedRelay relay_;  // last: its thread runs the script on the members above
};

class StalledRelayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Read before any thread of the test starts.
        const char* folder = std::getenv("CONSOLE_BIN_DIR");  // NOLINT(concurrency-mt-unsafe)
        ASSERT_TRUE(Resources().Load(std::filesystem::path(folder != nullptr ? folder : ".") /
                                     "ConsoleRes.dll"));
    }

    // Signs in to the relay with `deadline` for requests, shows the console
    // with entry 1, whose details carry a long memo so that every update is
    // large, and lets the relay begin.
    void Start(std::chrono::milliseconds deadline) {
        client_.SetServerOverride("127.0.0.1", relay_.Port());
        client_.SetCredentials("sup", "pw", "");
        client_.SetSendDeadline(deadline);
        ASSERT_TRUE(client_.Connect() && client_.CheckVersion() && client_.SignIn());
        console_ = std::make_unique<CConsoleDlg>();
        ASSERT_TRUE(console_->IsValid());
        console_->AttachSession(client_, list_);
        console_->AddSessionEntry(
            SessionRecordFactory::MakeCreated(
                {MSG_NAMED_SESSION_CREATED, 1, 0, "2026-12-12 09:30:00", "FIRST", "7"}),
            nullptr);
        list_.FindById(1)->SetMemo(std::string(30000, 'm'));
        console_->show();
        bridge_ = std::make_unique<ConsoleEventBridge>(*console_);
        client_.SetConsole(bridge_.get());
        relay_.Begin();
    }

    void TearDown() override {
        relay_.LetGo();
        if (bridge_) {
            bridge_->Close();
        }
        console_.reset();
        client_.Close();
        relay_.Join();
    }

    StalledRelay relay_;
    RecordingExit exit_;
    std::unique_ptr<ConsoleEventBridge> bridge_;  // outlives the client's receive thread
    CSessionClient client_{exit_};
    CSessionList list_;
    std::unique_ptr<CConsoleDlg> console_;
};

TEST_F(StalledRelayTest, WindowKeepsServingEventsAndClosesWhileRequestsCannotLeave) {
    Start(60s);  // longer than the relay holds: only the UI thread is on trial
    ASSERT_TRUE(QTest::qWaitFor([&] { return list_.FindById(2) != nullptr; }, 20000))
        << "the event after the stall never reached the window";
    console_->close();
    EXPECT_FALSE(console_->isVisible());
    EXPECT_TRUE(relay_.Holding())
        << "the window caught up only once the relay had given up on the console";
    EXPECT_FALSE(exit_.Ended());
    relay_.LetGo();
    EXPECT_EQ(relay_.Join(), StalledRelay::Ending::LetGo);
}

// The stall is found once a request has waited the send deadline (the
// relay protocol has no keep-alive record): the connection ends, and the
// console stays open, saying so, with its commands that need the relay
// disabled.
TEST_F(StalledRelayTest, RequestThatCannotLeaveWithinTheDeadlineEndsTheConnection) {
    Start(1s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return console_->LostBar().isVisible(); }, 20000))
        << "the stall was not found";
    EXPECT_FALSE(console_->IsConnected());
    EXPECT_TRUE(console_->isVisible());
    EXPECT_FALSE(exit_.Ended()) << "the console ended with its connection";
    EXPECT_FALSE(FindControl<QPushButton>(console_.get(), CConsoleDlg::kCreateButton)->isEnabled());
    EXPECT_NE(list_.FindById(1), nullptr) << "the list stays";
    relay_.LetGo();
    // The console closed the connection while the relay still held it: the
    // relay's next event was refused.
    const StalledRelay::Ending ending = relay_.Join();
    EXPECT_TRUE(ending == StalledRelay::Ending::ConsoleHungUp ||
                ending == StalledRelay::Ending::LetGo)
        << static_cast<int>(ending);
    EXPECT_FALSE(client_.RequestNewCode()) << "requests after the break are refused";
}

}  // namespace
