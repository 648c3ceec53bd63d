/*
 * Tests CSessionClient against relays on the loopback address whose scripted lambdas play the
 * server side of one connection. Each test points the client at its relay with Start, then calls
 * Connect, CheckVersion and SignIn in that order, the order the relay scripts expect. It then
 * checks what the relay received and what the client reports. Finish closes the client so a script
 * waiting in PeerClosed can end, and only then joins the relay thread. Parameterised suites cover
 * the two confirmation kinds and a set of malformed key-exchange answers. ConnectionAttempt
 * objects carry a prompt or a cancel flag into SignIn.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/SocketError.h"
#include "protocol/CSessionClient.h"
#include "support/KeyExchangeRelay.h"
#include "support/RecordingConsole.h"
#include "support/RelayScripts.h"
#include "support/TestCodePage.h"

namespace {

using Connection = ScriptedRelay::Connection;

using relay_scripts::AnswerAfterSignIn;
using relay_scripts::AnswerHello;

// Answers the confirmation question with a fixed answer and counts questions.
class FixedPrompt final : public SignInPrompt {
public:
    explicit FixedPrompt(bool answer) : answer_(answer) {}
    // Counts each question and keeps its text, so a test can check the client asked exactly once;
    // the answer is fixed at construction.
    bool ConfirmSignIn(const std::string& question) override {
        ++asked;
        lastQuestion = question;
        return answer_;
    }
    std::atomic<int> asked{0};
    std::string lastQuestion;

private:
    bool answer_;
};

class CSessionClientTest : public ::testing::Test {
protected:
    // Must run before Connect. It replaces the configured server with the relay's loopback port
    // and installs the credentials and the recording console. A non-empty token makes SignIn send
    // the token record instead of the password one.
    void Start(ScriptedRelay& relay, const std::string& id, const std::string& password,
               const std::string& token = {}) {
        client_.SetServerOverride("127.0.0.1", relay.Port());
        client_.SetCredentials(id, password, token);
        client_.SetConsole(&console_);
    }

    // Lets the relay's script run to its end: the console goes away.
    void Finish(ScriptedRelay& relay) {
        // Close comes first because scripts end in PeerClosed, which waits for the console to go.
        // Joining first would block on a thread that cannot finish.
        client_.Close();
        relay.Join();
    }

    RecordingConsole console_;
    RecordingExit exit_;
    // Declared after exit_, so the reference it is built with already points at a constructed
    // object.
    CSessionClient client_{exit_};
};

TEST_F(CSessionClientTest, PasswordSignInReceivesAccountAndCategories) {
    // Filled on the relay thread and read only after Finish has joined it.
    Record<kSignInRecordSize> sent{};
    ScriptedRelay relay([&](Connection& c) {
        ASSERT_TRUE(AnswerHello(c));
        ASSERT_TRUE(c.Receive(sent));
        ASSERT_TRUE(c.Send(BuildSignInOk({"ALICE-01", 1}, TestCodePage())));
        // The list holds a repeated name and a name that differs only in case, so both lookup
        // rules below are tested.
        ASSERT_TRUE(AnswerAfterSignIn(
            c, "Acme help desk", {{11, "Billing"}, {12, "Network"}, {13, "Billing"}, {14, "ABC"}}));
        // Stay connected until the console goes.
        c.PeerClosed();
    });
    Start(relay, "alice", "pw");
    ASSERT_TRUE(client_.Connect());
    ASSERT_TRUE(client_.CheckVersion());
    ASSERT_TRUE(client_.SignIn());
    // Joining before the expectations keeps the relay thread from writing sent while the test
    // reads it.
    Finish(relay);

    EXPECT_EQ(RecordCode(sent), MSG_SIGN_IN);
    EXPECT_EQ(ParseSignIn(sent, TestCodePage()).supporterId, "alice");
    EXPECT_EQ(ParseSignIn(sent, TestCodePage()).password, "pw");
    // The supporter id comes from the relay's sign-in reply, not from the id the client sent.
    EXPECT_EQ(client_.GetSupporterId(), "ALICE-01");
    EXPECT_EQ(client_.NamedSessionMode(), 1);
    EXPECT_EQ(client_.GetAccountText(), "Acme help desk");
    ASSERT_EQ(client_.CategoryCount(), 4);
    EXPECT_EQ(client_.GetCategoryName(1), "Network");
    // Indexes run from 0 to 3 here, so 4 is one past the end.
    EXPECT_EQ(client_.GetCategoryName(4), "");         // out of range: no name, no crash
    // Lookup goes in list order: Billing appears with ids 11 and 13, and 11 wins.
    EXPECT_EQ(client_.FindCategoryId("Billing"), 11);  // the first of two
    EXPECT_EQ(client_.FindCategoryId("abc"), 0);       // case matters
    EXPECT_EQ(client_.FindCategoryId("Unknown"), 0);
}

// ask is the code the relay answers the first request with; expectedConfirmation is the code the
// repeated request must carry.
struct ConfirmationCase {
    const char* what;
    MessageCode ask;
    MessageCode expectedConfirmation;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const ConfirmationCase& c, std::ostream* os) {
    *os << c.what;
}

class ConfirmationTest : public CSessionClientTest,
                         public ::testing::WithParamInterface<ConfirmationCase> {};

TEST_P(ConfirmationTest, OkRepeatsTheRequestWithTheConfirmedCode) {
    Record<kSignInRecordSize> first{};
    Record<kSignInRecordSize> second{};
    ScriptedRelay relay([&](Connection& c) {
        ASSERT_TRUE(AnswerHello(c));
        ASSERT_TRUE(c.Receive(first));
        // Instead of accepting, the relay asks for confirmation, which makes the client consult
        // the attempt's prompt.
        ASSERT_TRUE(c.Send(BuildCodeRecord<kSignInRecordSize>(GetParam().ask)));
        ASSERT_TRUE(c.Receive(second));
        ASSERT_TRUE(c.Send(BuildSignInOk({"bob", 0}, TestCodePage())));
        ASSERT_TRUE(AnswerAfterSignIn(c, "", {}));
        c.PeerClosed();
    });
    const auto prompt = std::make_shared<FixedPrompt>(true);
    // The attempt, with its prompt, must be registered before SignIn runs, because SignIn is where
    // the question is asked.
    client_.BeginAttempt(std::make_shared<ConnectionAttempt>(prompt));
    Start(relay, "bob", "secret");
    ASSERT_TRUE(client_.Connect() && client_.CheckVersion());
    ASSERT_TRUE(client_.SignIn());
    Finish(relay);
    EXPECT_EQ(prompt->asked, 1);
    EXPECT_EQ(RecordCode(second), GetParam().expectedConfirmation);
    // The record code sits in the first two bytes. The rest of the repeated request must match the
    // first byte for byte.
    EXPECT_TRUE(std::equal(first.begin() + 2, first.end(), second.begin() + 2));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConfirmationTest,
                         ::testing::Values(ConfirmationCase{"726", MSG_CONFIRM_A, MSG_CONFIRMED_A},
                                           ConfirmationCase{"727", MSG_CONFIRM_B, MSG_CONFIRMED_B}),
                         [](const auto& testParam) { return std::string(testParam.param.what); });

TEST_F(CSessionClientTest, CancelledConfirmationClosesWithoutFurtherTraffic) {
    bool closedQuietly = false;
    ScriptedRelay relay([&](Connection& c) {
        ASSERT_TRUE(AnswerHello(c));
        Record<kSignInRecordSize> request{};
        ASSERT_TRUE(c.Receive(request));
        ASSERT_TRUE(c.Send(BuildCodeRecord<kSignInRecordSize>(MSG_CONFIRM_A)));
        // The prompt declines, so the relay expects the console to close without sending another
        // request.
        closedQuietly = c.PeerClosed();
    });
    const auto prompt = std::make_shared<FixedPrompt>(false);
    client_.BeginAttempt(std::make_shared<ConnectionAttempt>(prompt));
    Start(relay, "bob", "secret");
    ASSERT_TRUE(client_.Connect() && client_.CheckVersion());
    EXPECT_FALSE(client_.SignIn());
    // There is no Finish here: the failed SignIn has to close the connection itself for
    // PeerClosed, and so Join, to return.
    relay.Join();
    EXPECT_TRUE(closedQuietly);
    EXPECT_EQ(prompt->asked, 1);
}

TEST_F(CSessionClientTest, SecondConfirmationRequestFailsTheSignIn) {
    bool closed = false;
    ScriptedRelay relay([&](Connection& c) {
        ASSERT_TRUE(AnswerHello(c));
        Record<kSignInRecordSize> request{};
        ASSERT_TRUE(c.Receive(request));
        ASSERT_TRUE(c.Send(BuildCodeRecord<kSignInRecordSize>(MSG_CONFIRM_A)));
        // The client confirmed once and repeated the request. A second confirmation request must
        // end the sign-in, not ask again.
        ASSERT_TRUE(c.Receive(request));
        ASSERT_TRUE(c.Send(BuildCodeRecord<kSignInRecordSize>(MSG_CONFIRM_A)));
        closed = c.PeerClosed();
    });
    const auto prompt = std::make_shared<FixedPrompt>(true);
    client_.BeginAttempt(std::make_shared<ConnectionAttempt>(prompt));
    Start(relay, "bob", "secret");
    ASSERT_TRUE(client_.Connect() && client_.CheckVersion());
    EXPECT_FALSE(client_.SignIn());
    relay.Join();
    EXPECT_TRUE(closed);
    // Still one question: the second request never reached the prompt.
    EXPECT_EQ(prompt->asked, 1);
}

TEST_F(CSessionClientTest, TokenSignInWithEmptyConfirmedIdUsesTheToken) {
    Record<kSignInRecordSize> sent{};
    ScriptedRelay relay([&](Connection& c) {
        ASSERT_TRUE(AnswerHello(c));
        ASSERT_TRUE(c.Receive(sent));
        // An empty confirmed id in the reply, to test what the client falls back on.
        ASSERT_TRUE(c.Send(BuildSignInOk({"", 0}, TestCodePage())));
        ASSERT_TRUE(AnswerAfterSignIn(c, "x", {}));
        c.PeerClosed();
    });
    // Id and password are set too, but a non-empty token decides which sign-in record is sent.
    Start(relay, "alice", "pw", "TOKEN-123");
    ASSERT_TRUE(client_.Connect() && client_.CheckVersion() && client_.SignIn());
    Finish(relay);
    EXPECT_EQ(RecordCode(sent), MSG_SIGN_IN_TOKEN);
    EXPECT_EQ(ParseSignInToken(sent, TestCodePage()).accessToken, "TOKEN-123");
    // With no confirmed id from the relay, the token stands in as the supporter id.
    EXPECT_EQ(client_.GetSupporterId(), "TOKEN-123");
}

TEST_F(CSessionClientTest, ZeroCategoriesStillAskOnceThenReady) {
    ScriptedRelay relay([&](Connection& c) {
        ASSERT_TRUE(AnswerHello(c));
        Record<kSignInRecordSize> request{};
        ASSERT_TRUE(c.Receive(request));
        ASSERT_TRUE(c.Send(BuildSignInOk({"z", 0}, TestCodePage())));
        ASSERT_TRUE(AnswerAfterSignIn(c, "", {}));  // checks the request and the ready record
        c.PeerClosed();
    });
    Start(relay, "z", "pw");
    ASSERT_TRUE(client_.Connect() && client_.CheckVersion() && client_.SignIn());
    Finish(relay);
    EXPECT_EQ(client_.CategoryCount(), 0);
    // An empty name finds nothing in an empty list and gives 0, the same as a miss.
    EXPECT_EQ(client_.FindCategoryId(""), 0);
}

TEST_F(CSessionClientTest, WrongCategoryRecordDiscardsTheList) {
    ScriptedRelay relay([&](Connection& c) {
        ASSERT_TRUE(AnswerHello(c));
        Record<kSignInRecordSize> request{};
        ASSERT_TRUE(c.Receive(request));
        ASSERT_TRUE(c.Send(BuildSignInOk({"z", 0}, TestCodePage())));
        Record<kCodeRecordSize> query{};
        ASSERT_TRUE(c.Receive(query));
        ASSERT_TRUE(c.Send(BuildAccountText({"a"}, TestCodePage())));
        ASSERT_TRUE(c.Receive(query));
        // Promises three categories but delivers only one valid record before a bad one.
        ASSERT_TRUE(c.Send(BuildCategoryCount({3})));
        Record<kCategoryRecordSize> categoryRequest{};
        ASSERT_TRUE(c.Receive(categoryRequest));
        ASSERT_TRUE(c.Send(BuildCategory({1, "One"}, TestCodePage())));
        auto wrong = BuildCategory({2, "Two"}, TestCodePage());
        // Overwriting the code at offset 0 makes this record carry a code other than the category
        // one while its body stays well formed.
        record_bytes::PutInt16(wrong, 0, 2205);
        ASSERT_TRUE(c.Send(wrong));
        c.PeerClosed();
    });
    Start(relay, "z", "pw");
    ASSERT_TRUE(client_.Connect() && client_.CheckVersion());
    EXPECT_FALSE(client_.SignIn());
    // The category already received is dropped with the rest, so a failed sign-in leaves no
    // partial list.
    EXPECT_EQ(client_.CategoryCount(), 0);
    client_.Close();
}

TEST_F(CSessionClientTest, WrongVersionReplyClosesTheConnection) {
    bool closed = false;
    ScriptedRelay relay([&](Connection& c) {
        Record<kCodeRecordSize> hello{};
        ASSERT_TRUE(c.Receive(hello));
        // Skips the version reply and answers the hello with a sign-in code, which CheckVersion
        // must reject.
        ASSERT_TRUE(c.Send(BuildCodeRecord<kCodeRecordSize>(MSG_SIGN_IN_OK)));
        closed = c.PeerClosed();
    });
    Start(relay, "z", "pw");
    ASSERT_TRUE(client_.Connect());
    EXPECT_FALSE(client_.CheckVersion());
    relay.Join();
    EXPECT_TRUE(closed);
}

TEST_F(CSessionClientTest, RefusedSignInFailsAndCloses) {
    bool closed = false;
    ScriptedRelay relay([&](Connection& c) {
        ASSERT_TRUE(AnswerHello(c));
        Record<kSignInRecordSize> request{};
        ASSERT_TRUE(c.Receive(request));
        // The relay refuses the sign-in by sending the forced-exit code.
        ASSERT_TRUE(c.Send(BuildCodeRecord<kSignInRecordSize>(MSG_FORCED_EXIT)));
        closed = c.PeerClosed();
    });
    Start(relay, "z", "wrong");
    ASSERT_TRUE(client_.Connect() && client_.CheckVersion());
    EXPECT_FALSE(client_.SignIn());
    relay.Join();
    EXPECT_TRUE(closed);
}

TEST_F(CSessionClientTest, NothingListeningFailsTheConnectStep) {
    const std::uint16_t port = testsupport::UnusedLoopbackPort();
    client_.SetServerOverride("127.0.0.1", port);
    EXPECT_FALSE(client_.Connect());
    // A failed Connect leaves a non-zero socket error for the caller to report.
    EXPECT_NE(GetSocketError(), 0);
}

// Key exchange answers the console must not accept. Each makes a key with
// bytes zero or undefined if taken; then a relay would read the console's
// records (the credentials among them) under a key of its own making.
struct BadKeyCase {
    const char* name;
    // Builds the relay's reply from the public key the console sent. Cases that ignore the key
    // answer with unrelated data.
    KeyExchangeRelay::Answer answer;
};

void PrintTo(const BadKeyCase& c, std::ostream* os) {
    *os << c.name;
}

// A well-formed key text. The cases below differ from a correct answer only in the part their
// names say they break.
constexpr char kGoodKeyText[] = "2B7E151628AED2A6ABF7158809CF4F3C000102030405060708090A0B0C0D0E0F";

// Wraps the good key text for the console's public key, builds the reply, then overwrites the
// single byte at index at. The reply is correct except there: for example, NonHexCharacter puts
// 'G' at index 100.
std::vector<std::uint8_t> WrappedThenChanged(const std::string& publicKey, std::size_t at,
                                             char replacement) {
    std::string wrapped = KeyExchangeRelay::Wrap(publicKey, kGoodKeyText);
    auto reply = KeyExchangeRelay::Reply(wrapped);
    reply[at] = static_cast<std::uint8_t>(replacement);
    return reply;
}

const BadKeyCase kBadKeys[] = {
    {"RandomHex",
     [](const std::string&) { return KeyExchangeRelay::Reply(KeyExchangeRelay::RandomHex(7)); }},
    {"HalfLength",
     [](const std::string& key) {
         // Keeps only the first 128 characters of the wrapped text.
         return KeyExchangeRelay::Reply(KeyExchangeRelay::Wrap(key, kGoodKeyText).substr(0, 128));
     }},
    {"NonHexCharacter", [](const std::string& key) { return WrappedThenChanged(key, 100, 'G'); }},
    {"NoTerminator", [](const std::string& key) { return WrappedThenChanged(key, 256, 'A'); }},
    {"KeyTextNotHex",
     [](const std::string& key) {
         // The key text is 64 'Z' characters, none of them a hex digit.
         return KeyExchangeRelay::Reply(KeyExchangeRelay::Wrap(key, std::string(64, 'Z')));
     }},
    {"KeyTextShort",
     [](const std::string& key) {
         return KeyExchangeRelay::Reply(
             KeyExchangeRelay::Wrap(key, std::string(kGoodKeyText).substr(0, 32)));
     }},
};

class BadKeyExchangeTest : public CSessionClientTest,
                           public ::testing::WithParamInterface<BadKeyCase> {};

TEST_P(BadKeyExchangeTest, EndsTheConnectStepAndSendsNothingMore) {
    KeyExchangeRelay relay(GetParam().answer);
    client_.SetServerOverride("127.0.0.1", relay.Port());
    // Credentials are set directly, with no console installed, since the connection must end
    // before any event could reach one.
    client_.SetCredentials("alice", "secret", "");
    EXPECT_FALSE(client_.Connect());
    // Even a caller that went on regardless sends nothing.
    EXPECT_FALSE(client_.CheckVersion());
    relay.Join();
    // Confirms the reply was delivered, so the failure comes from its content and not from
    // silence.
    EXPECT_TRUE(relay.Answered());
    EXPECT_TRUE(relay.ConsoleClosed()) << "the connection is closed at once";
    EXPECT_TRUE(relay.After().empty()) << relay.After().size() << " bytes followed";
}

INSTANTIATE_TEST_SUITE_P(Answers, BadKeyExchangeTest, ::testing::ValuesIn(kBadKeys),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(CSessionClientTest, FailedKeyExchangeNeverFallsBackToTheLastAttemptsKey) {
    // This relay does no more than wait for the close. It gives the client a completed Connect
    // whose key could linger.
    ScriptedRelay good([](Connection& c) { c.PeerClosed(); });
    Start(good, "alice", "secret");
    ASSERT_TRUE(client_.Connect());
    Finish(good);

    KeyExchangeRelay bad(
        [](const std::string&) { return KeyExchangeRelay::Reply(KeyExchangeRelay::RandomHex(3)); });
    client_.SetServerOverride("127.0.0.1", bad.Port());
    // The bad answer must fail this Connect on its own terms, without reusing the key from the
    // earlier connection.
    EXPECT_FALSE(client_.Connect());
    EXPECT_FALSE(client_.CheckVersion());
    bad.Join();
    EXPECT_TRUE(bad.After().empty()) << bad.After().size() << " bytes followed";
}

// An attempt settles once, when SignIn has sent MSG_CONSOLE_READY. Given up
// before that, it ends there and no receive thread ever reads the connection;
// given up after, the cancel is refused and the connection stays.
TEST_F(CSessionClientTest, AttemptGivenUpBeforeItCommitsNeverStartsTheReceiveThread) {
    bool closedAfterReady = false;
    ScriptedRelay relay([&](Connection& c) {
        // Runs the whole exchange up to MSG_CONSOLE_READY, and then the relay sends an event.
        ASSERT_TRUE(relay_scripts::AcceptSignIn(c));  // up to MSG_CONSOLE_READY
        ASSERT_TRUE(c.Send(BuildServerTag({5, 6})));
        closedAfterReady = c.PeerClosed();
    });
    const auto attempt = std::make_shared<ConnectionAttempt>();
    client_.BeginAttempt(attempt);
    Start(relay, "z", "pw");
    ASSERT_TRUE(client_.Connect() && client_.CheckVersion());
    // Cancel succeeds because the attempt has not yet settled. It only sets the flag; the relay
    // script still runs to its end.
    ASSERT_TRUE(attempt->Cancel());  // the flag only: the exchange itself goes on
    EXPECT_FALSE(client_.SignIn());
    relay.Join();
    EXPECT_TRUE(closedAfterReady);
    // An empty call list shows no receive thread read the tag the relay sent after the ready
    // record.
    EXPECT_TRUE(console_.Calls().empty()) << "an event was read for a given-up attempt";
    // Giving up an attempt fails SignIn but does not end the program.
    EXPECT_FALSE(exit_.Ended());
}

TEST_F(CSessionClientTest, CancelAfterSignInIsRefusedAndTheConnectionStays) {
    // Holds the relay's event back until the cancel has been tried, so the tag cannot reach the
    // console before it.
    std::promise<void> cancelTried;
    ScriptedRelay relay([&](Connection& c) {
        ASSERT_TRUE(relay_scripts::AcceptSignIn(c));
        cancelTried.get_future().wait();
        ASSERT_TRUE(c.Send(BuildServerTag({5, 6})));
        c.PeerClosed();
    });
    const auto attempt = std::make_shared<ConnectionAttempt>();
    client_.BeginAttempt(attempt);
    Start(relay, "z", "pw");
    ASSERT_TRUE(client_.Connect() && client_.CheckVersion() && client_.SignIn());
    // SignIn has already sent the ready record, so the attempt has settled and the cancel is
    // refused.
    EXPECT_FALSE(client_.CancelAttempt(*attempt));
    cancelTried.set_value();
    // Waits for one console call. The tag arriving proves the refused cancel left the connection
    // open.
    const auto calls = console_.WaitFor(1);
    ASSERT_EQ(calls.size(), 1U) << "the connection was closed by a late cancel";
    EXPECT_EQ(calls[0].what, "tag");
    EXPECT_FALSE(exit_.Ended());
    Finish(relay);
}

// The sign-in exchange's replies have a deadline; the receive thread that
// follows waits for events as long as the relay is quiet.
TEST_F(CSessionClientTest, ReplyDeadlineEndsWithTheSignIn) {
    ScriptedRelay relay([&](Connection& c) {
        ASSERT_TRUE(relay_scripts::AcceptSignIn(c));
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        ASSERT_TRUE(c.Send(BuildServerTag({5, 6})));
        c.PeerClosed();
    });
    // The third deadline, 300 ms, is shorter than the relay's 900 ms pause. The tag still arrives,
    // so that deadline stops applying once SignIn returns.
    client_.SetDeadlines(
        {std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::milliseconds(300)});
    Start(relay, "z", "pw");
    ASSERT_TRUE(client_.Connect() && client_.CheckVersion() && client_.SignIn());
    const auto calls = console_.WaitFor(1);
    ASSERT_EQ(calls.size(), 1U) << "the receive thread gave up on a quiet relay";
    EXPECT_EQ(calls[0].what, "tag");
    EXPECT_FALSE(exit_.Ended());
    Finish(relay);
}

}  // namespace
