/*
 * Runs CSessionClient against a ScriptedRelay whose script plays the server, and checks what the
 * client's receive thread does with each record it reads. The checks cover which RecordingConsole
 * calls it makes and in what order, when it ends the process through RecordingExit, and what
 * happens when the connection drops. Each test builds records with the builders whose layouts
 * MessageRecordsTest pins, signs in through Connect, CheckVersion and SignIn in that order, then
 * reads the console's recorded calls. The last test also checks that requests sent from two
 * threads reach the relay whole.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/ResourceLibrary.h"
#include "protocol/CSessionClient.h"
#include "resources/ResourceIds.h"
#include "support/RecordingConsole.h"
#include "support/RelayScripts.h"
#include "support/TestCodePage.h"

namespace {

using Connection = ScriptedRelay::Connection;

// Signs in with one category and leaves the relay's script in the running
// phase.
void AcceptSignIn(Connection& c) {
    // ASSERT_TRUE in a void helper returns only from the helper; after a failed sign-in the
    // calling script keeps running, with the failure recorded.
    ASSERT_TRUE(relay_scripts::AcceptSignIn(c, {"sup", 0}, "acct", {{5, "Support"}}));
}

class ReceiveThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The resource library is loaded once for the suite, from CONSOLE_BIN_DIR or from the
        // working directory when that is unset; the notice tests compare against its strings.
        const char* folder = std::getenv("CONSOLE_BIN_DIR");
        Resources().Load(std::filesystem::path(folder != nullptr ? folder : ".") /
                         "ConsoleRes.dll");
    }

    // Runs `events` in the relay after sign-in; the console is set at once
    // unless `setConsole` is false.
    void SignIn(ScriptedRelay& relay, bool setConsole = true) {
        // Points the client at the relay's port on the loopback address instead of its configured
        // server.
        client_.SetServerOverride("127.0.0.1", relay.Port());
        client_.SetCredentials("sup", "pw", "");
        if (setConsole) {
            // Leaving the console unset lets the late-console test check that events are held
            // until one is set.
            client_.SetConsole(&console_);
        }
        // && stops at the first step that fails, so a failed connect never attempts the version
        // check or sign-in.
        ASSERT_TRUE(client_.Connect() && client_.CheckVersion() && client_.SignIn());
    }

    RecordingConsole console_;
    RecordingExit exit_;
    // Members are built in declaration order, so exit_ exists before client_ receives it, and
    // client_ is destroyed before it.
    CSessionClient client_{exit_};
};

// Nine records yield nine calls. A code-created record gives "add" and "code"; a named-session
// record gives one "add"; a session-added record gives "add" plus "text" with its access code. The
// unknown code gives none, and each status or tag record gives one call.
TEST_F(ReceiveThreadTest, EventsBecomeConsoleCallsInOrder) {
    ScriptedRelay relay([](Connection& c) {
        AcceptSignIn(c);
        ASSERT_TRUE(c.Send(
            BuildSessionCreated({MSG_CODE_CREATED, 1, 0, "2026-12-12 09:30:00"}, TestCodePage())));
        ASSERT_TRUE(c.Send(BuildSessionCreated({MSG_NAMED_SESSION_CREATED, 2, 0, "today", "Smith"},
                                               TestCodePage())));
        ASSERT_TRUE(c.Send(
            BuildSessionCreated({MSG_SESSION_ADDED, 3, 0, "t", "CODE3", "00123"}, TestCodePage())));
        // An unknown code is skipped as one 68-byte record.
        ASSERT_TRUE(c.Send(BuildCodeRecord<kEventRecordSize>(static_cast<MessageCode>(760))));
        // State 1: 68 bytes, then the 120-byte block.
        ASSERT_TRUE(
            c.Send(BuildSessionStatus({2, 1, "-args", "not read", "peer1"}, TestCodePage())));
        ASSERT_TRUE(c.Send(BuildOnlineBlock({"i1", "i2", "i3", "since 10:00"}, TestCodePage())));
        // State 3 carries only the expiry text besides the peer text.
        ASSERT_TRUE(c.Send(
            BuildSessionStatus({2, 3, "not read", "expired at 11", "peer3"}, TestCodePage())));
        ASSERT_TRUE(c.Send(BuildSessionStatus({2, 2, "x", "y", "peer2"}, TestCodePage())));
        ASSERT_TRUE(c.Send(BuildServerTag({7, 42})));
        c.PeerClosed();
    });
    SignIn(relay);
    // The count is asserted before any indexing, so a short list stops the test instead of reading
    // past the vector.
    const auto calls = console_.WaitFor(9);
    ASSERT_EQ(calls.size(), 9U);

    EXPECT_EQ(calls[0].what, "add");
    // The created text keeps its rightmost 14 characters, as SessionRecordFactoryTest pins.
    EXPECT_EQ(calls[0].record->CreatedText(), "12-12 09:30:00");
    EXPECT_EQ(calls[0].a, -1);  // no delivered flag
    EXPECT_EQ(calls[1].what, "code");
    EXPECT_EQ(calls[1].a, 1);
    EXPECT_EQ(calls[2].record->AccessCode(), "Smith");
    // The number text "00123" reads as 123.
    EXPECT_EQ(calls[3].record->Number(), 123);
    EXPECT_EQ(calls[3].a, 1);  // delivered flag offered
    EXPECT_EQ(calls[4].what, "text");
    EXPECT_EQ(calls[4].text, "CODE3");

    const auto& online = *calls[5].record;
    EXPECT_EQ(calls[5].what, "status");
    EXPECT_EQ(online.State(), 1);
    EXPECT_EQ(online.ViewerArgs(), "-args");
    EXPECT_EQ(online.OnlineText(), "since 10:00");
    EXPECT_EQ(online.Info2(), "i2");
    // State 1 does not carry the expiry text, so the text sent in that slot is dropped.
    EXPECT_TRUE(online.ExpiredText().empty());
    EXPECT_EQ(online.PeerText(), "peer1");

    const auto& expired = *calls[6].record;
    EXPECT_EQ(expired.State(), 3);
    EXPECT_EQ(expired.ExpiredText(), "expired at 11");
    // State 3 takes only the expiry text and peer text; the viewer arguments and block texts stay
    // empty, and no block follows.
    EXPECT_TRUE(expired.ViewerArgs().empty());
    EXPECT_TRUE(expired.Info1().empty());

    EXPECT_EQ(calls[7].record->State(), 2);
    EXPECT_EQ(calls[8].what, "tag");
    EXPECT_EQ(calls[8].a, 42);  // id
    EXPECT_EQ(calls[8].b, 7);   // value
    client_.Close();
    relay.Join();
}

TEST_F(ReceiveThreadTest, ClearedDeliveredFlagShowsNoCodeText) {
    // With clearDelivered set, the console clears the added record's delivered flag. Its number
    // then reads 0, no "text" call follows, and the tag becomes the second call.
    console_.clearDelivered = true;
    ScriptedRelay relay([](Connection& c) {
        AcceptSignIn(c);
        ASSERT_TRUE(
            c.Send(BuildSessionCreated({MSG_SESSION_ADDED, 3, 0, "t", "C", "x"}, TestCodePage())));
        ASSERT_TRUE(c.Send(BuildServerTag({1, 3})));
        c.PeerClosed();
    });
    SignIn(relay);
    const auto calls = console_.WaitFor(2);
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].what, "add");
    EXPECT_EQ(calls[0].record->Number(), 0);
    EXPECT_EQ(calls[1].what, "tag");
    client_.Close();
    relay.Join();
}

TEST_F(ReceiveThreadTest, ServerClosingEndsTheProcessSilentlyWithStatusZero) {
    ScriptedRelay relay([](Connection& c) {
        AcceptSignIn(c);
        // The relay drops the connection right after sign-in. The console is offered the loss
        // first; with carryOnWhenLost unset it declines, and the process ends with status 0.
        c.Close();
    });
    SignIn(relay);
    EXPECT_EQ(exit_.WaitForStatus(), 0);
    const auto calls = console_.Calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].what, "lost") << "the console is asked first, and declines";
}

// A console that carries on without the connection: the process goes on, and
// the same client signs in again, its new receive thread delivering events.
TEST_F(ReceiveThreadTest, ConsoleThatCarriesOnOutlivesTheConnectionAndGetsTheNextOne) {
    // carryOnWhenLost makes the console keep the process alive, so exit_ must stay unended through
    // both connections.
    console_.carryOnWhenLost = true;
    ScriptedRelay first([](Connection& c) {
        AcceptSignIn(c);
        c.Close();
    });
    SignIn(first);
    ASSERT_EQ(console_.WaitFor(1).size(), 1U);
    EXPECT_EQ(console_.Calls()[0].what, "lost");
    first.Join();
    ScriptedRelay second([](Connection& c) {
        AcceptSignIn(c);
        ASSERT_TRUE(c.Send(BuildServerTag({7, 42})));
        c.PeerClosed();
    });
    // The same client object signs in again, and its new receive thread delivers the tag as call
    // 1.
    SignIn(second);
    const auto calls = console_.WaitFor(2);
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[1].what, "tag");
    EXPECT_FALSE(exit_.Ended());
    client_.Close();
    second.Join();
    // Closing from the client side is also reported as a loss, giving a third "lost" call, and
    // again the process is not ended.
    EXPECT_EQ(console_.WaitFor(3).back().what, "lost");
    EXPECT_FALSE(exit_.Ended());
}

TEST_F(ReceiveThreadTest, OnlineBlockCutShortEndsTheProcess) {
    ScriptedRelay relay([](Connection& c) {
        AcceptSignIn(c);
        // A state-1 status promises a 120-byte block after it. Closing before the block arrives
        // counts as a lost connection, so no "status" call is made and the process ends with
        // status 0.
        ASSERT_TRUE(c.Send(BuildSessionStatus({2, 1, "-a", "", "p"}, TestCodePage())));
        c.Close();
    });
    SignIn(relay);
    EXPECT_EQ(exit_.WaitForStatus(), 0);
    const auto calls = console_.Calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].what, "lost");
}

TEST_F(ReceiveThreadTest, NoticesShowTheirStrings) {
    ScriptedRelay relay([](Connection& c) {
        AcceptSignIn(c);
        for (const auto code : {MSG_NOTICE_1, MSG_NOTICE_2, MSG_NOTICE_3}) {
            ASSERT_TRUE(c.Send(BuildCodeRecord<kEventRecordSize>(code)));
        }
        c.PeerClosed();
    });
    SignIn(relay);
    const auto calls = console_.WaitFor(3);
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0].text, Resources().LoadString(IDS_NOTICE_1, 100));
    EXPECT_EQ(calls[1].text, Resources().LoadString(IDS_NOTICE_2, 100));
    EXPECT_EQ(calls[2].text, Resources().LoadString(IDS_NOTICE_3, 100));
    // Had the resources failed to load, both sides could be empty and still compare equal; a
    // non-empty third string rules that out.
    EXPECT_FALSE(calls[2].text.empty());
    client_.Close();
    relay.Join();
}

TEST_F(ReceiveThreadTest, ForcedExitCommitsTheSelectedRowThenEnds) {
    // selectionMark is the row the console reports on "mark". The forced-exit handling commits
    // that row (a = 4), then hides the console, shows the notice, and ends with status 0.
    console_.selectionMark = 4;
    ScriptedRelay relay([](Connection& c) {
        AcceptSignIn(c);
        ASSERT_TRUE(c.Send(BuildCodeRecord<kEventRecordSize>(MSG_FORCED_EXIT)));
        c.PeerClosed();
    });
    SignIn(relay);
    EXPECT_EQ(exit_.WaitForStatus(), 0);
    const auto calls = console_.Calls();
    ASSERT_EQ(calls.size(), 4U);
    EXPECT_EQ(calls[0].what, "mark");
    EXPECT_EQ(calls[1].what, "commit");
    EXPECT_EQ(calls[1].a, 4);
    EXPECT_EQ(calls[2].what, "hide");
    EXPECT_EQ(calls[3].what, "notice");
    EXPECT_EQ(calls[3].text, Resources().LoadString(IDS_FORCED_EXIT, 100));
    client_.Close();
    relay.Join();
}

TEST_F(ReceiveThreadTest, EventsBeforeTheConsoleIsSetWaitForIt) {
    ScriptedRelay relay([](Connection& c) {
        AcceptSignIn(c);
        ASSERT_TRUE(c.Send(BuildServerTag({1, 2})));
        ASSERT_TRUE(c.Send(BuildServerTag({3, 4})));
        c.PeerClosed();
    });
    SignIn(relay, false);
    // The pause gives the receive thread time to read the tags. An empty call list after it shows
    // that events wait rather than going to a missing console.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(console_.Calls().empty());
    client_.SetConsole(&console_);
    const auto calls = console_.WaitFor(2);
    ASSERT_EQ(calls.size(), 2U);
    // The held events arrive in order, each a being the tag's id: 2, then 4.
    EXPECT_EQ(calls[0].a, 2);
    EXPECT_EQ(calls[1].a, 4);
    client_.Close();
    relay.Join();
}

// Requests from two threads at once: each request, and the three blocks of
// a details update, must reach the relay whole and unmixed.
TEST_F(ReceiveThreadTest, SendsFromTwoThreadsNeverInterleave) {
    // Each round sends one new-code request from the other thread and one three-part details
    // update from this one, so the relay counts 2 * kRounds messages.
    constexpr int kRounds = 300;
    int newCodes = 0;
    int details = 0;
    bool wellFormed = true;
    // The relay's thread writes the counters and the flag; the test reads them only after
    // relay.Join().
    ScriptedRelay relay([&](Connection& c) {
        AcceptSignIn(c);
        // A short read, an unexpected code or a malformed details update ends the script with
        // wellFormed false, so a mixed-up stream shows as a failure.
        while (newCodes + details < 2 * kRounds) {
            Record<kEventRecordSize> record{};
            if (!c.Receive(record)) {
                wellFormed = false;
                return;
            }
            if (RecordCode(record) == MSG_NEW_CODE) {
                ++newCodes;
                continue;
            }
            if (RecordCode(record) != MSG_DETAILS_HEADER) {
                wellFormed = false;
                return;
            }
            // memoLength says how many raw memo bytes follow the 172-byte details record.
            const auto memoLength = ParseDetailsHeader(record).memoLength;
            Record<kDetailsRecordSize> body{};
            std::vector<std::uint8_t> memo;
            // The category "Support" must arrive as id 5, the id AcceptSignIn gave it, and the
            // memo must be exactly memoLength 'm' bytes.
            if (!c.Receive(body) || RecordCode(body) != MSG_DETAILS ||
                ParseDetails(body, TestCodePage()).categoryId != 5 ||
                !c.ReceiveBytes(memo, static_cast<std::size_t>(memoLength)) ||
                std::string(memo.begin(), memo.end()) != std::string(memoLength, 'm')) {
                wellFormed = false;
                return;
            }
            ++details;
        }
    });
    SignIn(relay);
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            client_.RequestNewCode();
        }
    });
    CSessionRecord record;
    record.SetCategory("Support");
    for (int i = 0; i < kRounds; ++i) {
        // Memo lengths cycle through 0 to 39, so updates with an empty memo and no trailing bytes
        // are sent too.
        record.SetMemo(std::string(static_cast<std::size_t>(i % 40), 'm'));
        client_.SendDetails(record);
    }
    other.join();
    relay.Join();
    EXPECT_TRUE(wellFormed);
    EXPECT_EQ(newCodes, kRounds);
    EXPECT_EQ(details, kRounds);
    client_.Close();
}

}  // namespace
