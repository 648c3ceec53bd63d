/*
 * Runs CConsoleApp::RunSignInLoop end to end against relays on the loopback interface, with each
 * dialog driven by modal handlers and each message box answered from a scripted list. A test
 * points the app's client at a relay with SetServerOverride and queues what the sign-in, progress
 * and message dialogs should do. It then runs the loop and checks three things: the value the loop
 * returns, the exit status that RecordingExit records, and the boxes that were shown. The resource
 * library is loaded once for the whole suite, because message texts are compared with its strings.
 * Each test gets a fresh fixture with its own scratch registry and app. After each test, TearDown
 * resets ModalRun's quit state.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "app/CConnectProgressDlg.h"
#include "app/CConsoleApp.h"
#include "app/CSignInDlg.h"
#include "platform/ResourceLibrary.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/MessageBoxes.h"
#include "platform/qt/ModalRun.h"
#include "resources/ResourceIds.h"
#include "support/KeyExchangeRelay.h"
#include "support/ModalDriver.h"
#include "support/RecordingConsole.h"
#include "support/RelayScripts.h"
#include "support/ScratchFolder.h"
#include "support/SignInDriver.h"
#include "support/SilentListener.h"
#include "support/TestCodePage.h"
#include "tools/relay/RelayLog.h"
#include "tools/relay/RelayServer.h"

namespace {

using Connection = ScriptedRelay::Connection;

// Fixture shared by the sign-in tests. Its members are built in declaration order, so the registry
// can use the scratch folder's path and the app can take the exit recorder and the registry.
class SignInLoopTest : public ::testing::Test {
protected:
    // CONSOLE_BIN_DIR names the folder that holds ConsoleRes.dll; when it is unset, the working
    // directory is used. This runs once per suite, so the library stays loaded across tests unless
    // a test unloads it and loads it again.
    static void SetUpTestSuite() {
        const char* folder = std::getenv("CONSOLE_BIN_DIR");
        ASSERT_TRUE(Resources().Load(std::filesystem::path(folder != nullptr ? folder : ".") /
                                     "ConsoleRes.dll"));
    }
    // Resets ModalRun's quit state after each test.
    void TearDown() override { ModalRun::ClearQuit(); }

    ScratchFolder folder_;
    // The registry lives in this test's scratch folder, so the credentials and settings a test
    // saves are its own.
    Registry registry_{folder_.Path() / "registry.sqlite"};
    RecordingExit exit_;
    // Declared last because it holds references to exit_ and registry_, which must already be
    // constructed.
    CConsoleApp app_{exit_, registry_, std::make_unique<NoWindows>()};
};

// name selects how the relay behaves in the test body. expectedMessage is the resource id whose
// string the warning box must show. details must occur somewhere in the box's detail text.
struct FailureCase {
    const char* name;
    int expectedMessage;
    const char* details;  // a line of the attempt's record the message shows
};

// Names the case in test listings instead of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Parameterised over FailureCase, so every failing step runs the same loop and the same checks.
class FailedAttemptTest : public SignInLoopTest,
                          public ::testing::WithParamInterface<FailureCase> {};

// Each case builds at most one peer: a relay for the scripted steps, a key-exchange relay, a
// silent listener, or none at all for "connect". The pointers that case does not use stay null.
TEST_P(FailedAttemptTest, ShowsItsMessageThenTheSignInDialogAgain) {
    const std::string kind = GetParam().name;
    std::unique_ptr<ScriptedRelay> relay;
    std::unique_ptr<KeyExchangeRelay> garbageKey;
    std::unique_ptr<SilentListener> silent;
    // Every branch below sets the port, and the expected details are checked against that same
    // value.
    std::uint16_t port = 0;
    // Short reply deadlines, so that a relay that falls silent fails in time.
    app_.Client().SetDeadlines(
        {std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::milliseconds(400)});
    // Nothing listens on this port, so the attempt fails at the TCP connect itself.
    if (kind == "connect") {
        port = testsupport::UnusedLoopbackPort();
    } else if (kind == "silent") {
        silent = std::make_unique<SilentListener>();  // accepts, never says a word
        port = silent->Port();
    } else if (kind == "keyexchange") {
        // 256 hex digits that unwrap to nothing: the attempt ends at connect.
        garbageKey = std::make_unique<KeyExchangeRelay>([](const std::string&) {
            return KeyExchangeRelay::Reply(KeyExchangeRelay::RandomHex(11));
        });
        // The key-exchange relay answers with a key that does not unwrap. Afterwards its After()
        // record must stay empty.
        port = garbageKey->Port();
    } else {
        // Every scripted case first reads the console's hello record. The cases then part at the
        // reply to the hello or at the reply to the sign-in request.
        relay = std::make_unique<ScriptedRelay>([kind](Connection& c) {
            Record<kCodeRecordSize> hello{};
            ASSERT_TRUE(c.Receive(hello));
            if (kind == "version") {
                // The hello is answered with MSG_CONFIRM_A, which the console reports as the relay
                // refusing the version check.
                ASSERT_TRUE(c.Send(BuildCodeRecord<kCodeRecordSize>(MSG_CONFIRM_A)));
            } else if (kind == "version-broken") {
                c.Close();  // the relay goes away: the connection breaks
                return;
            } else {
                // Any case that gets this far accepts the hello and then waits for the sign-in
                // request.
                ASSERT_TRUE(c.Send(BuildCodeRecord<kCodeRecordSize>(MSG_HELLO_OK)));
                Record<kSignInRecordSize> request{};
                ASSERT_TRUE(c.Receive(request));
                if (kind == "signin-broken") {
                    c.Close();
                    return;
                }
                if (kind == "signin-silent") {
                    c.PeerClosed();  // answers nothing until the console hangs up
                    return;
                }
                // For "signin", the request gets a record that the console reports as a refusal of
                // the sign-in.
                ASSERT_TRUE(c.Send(BuildCodeRecord<kSignInRecordSize>(MSG_HELLO_OK)));
            }
            // After replying, the relay holds the connection open until the console hangs up.
            c.PeerClosed();
        });
        port = relay->Port();
    }
    app_.Client().SetServerOverride("127.0.0.1", port);
    // Exactly one Ok is queued, because exactly one warning box is expected.
    ScopedMessageBoxAnswers answers({QMessageBox::Ok});
    // The callback queues Escape for the sign-in dialog that comes back after the failure. That
    // ends the loop instead of waiting for input.
    SignInWith(QStringLiteral("sup"), QStringLiteral("pw"), [] { EscapeNextSignIn(); });

    // The loop returns false because no attempt signed in.
    EXPECT_FALSE(app_.RunSignInLoop());
    EXPECT_EQ(exit_.WaitForStatus(), 0);  // from the Escape on the second dialog
    ASSERT_EQ(answers.Shown().size(), 1U);
    EXPECT_EQ(answers.Shown()[0].text.toStdString(),
              Resources().LoadString(GetParam().expectedMessage, 255));
    EXPECT_EQ(answers.Shown()[0].caption.toStdString(), Resources().LoadString(IDS_APP_TITLE, 255));
    EXPECT_EQ(answers.Shown()[0].icon, QMessageBox::Warning);
    const std::string details = answers.Shown()[0].details.toStdString();
    // Whatever the step, the details start from the connect line with the real port, so the
    // case-specific line is checked on its own below.
    EXPECT_NE(details.find("connecting to 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << details;
    EXPECT_NE(details.find(GetParam().details), std::string::npos) << details;
    // Any occurrence of the text "pw" in the details fails the test.
    EXPECT_EQ(details.find("pw"), std::string::npos) << "the password is never shown: " << details;
    EXPECT_EQ(app_.signedIn, 0);
    // Only the key-exchange case: the relay thread is joined first so that After() is complete
    // when it is read.
    if (garbageKey) {
        garbageKey->Join();
        EXPECT_TRUE(garbageKey->After().empty()) << "a record went out under an unknown key";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedAttemptTest,
    ::testing::Values(
        FailureCase{"connect", IDS_CONNECT_FAILED, ": TCP connect failed after "},
        FailureCase{"keyexchange", IDS_CONNECT_FAILED,
                    "key exchange: the relay's key did not unwrap"},
        FailureCase{"version", IDS_VERSION_FAILED,
                    "version check: refused by the relay server (reply "
                    "code 726)"},
        FailureCase{"version-broken", IDS_CONNECTION_BROKEN,
                    "version check: the connection broke after "},
        FailureCase{"signin", IDS_SIGN_IN_FAILED,
                    "sign-in: refused by the relay server (reply code 701)"},
        FailureCase{"signin-broken", IDS_CONNECTION_BROKEN, "sign-in: the connection broke after "},
        FailureCase{"silent", IDS_CONNECT_FAILED, "key exchange: no answer in time after "},
        FailureCase{"signin-silent", IDS_CONNECTION_TIMED_OUT,
                    "sign-in: no answer in time after "}),
    [](const auto& c) {
        std::string name = c.param.name;
        // Test names may hold only letters, digits and underscores, so "version-broken" becomes
        // "version_broken".
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// Every way of cancelling the progress goes back to the sign-in dialog,
// without a message; none ends the program.
TEST_F(SignInLoopTest, CancelledAttemptShowsTheSignInDialogAgainWithoutAMessage) {
    // The three ways to cancel: the dialog's Cancel button, the Escape key, and closing the
    // window.
    const struct {
        const char* how;
        std::function<void(CConnectProgressDlg&)> cancel;
    } ways[] = {
        {"button",
         [](CConnectProgressDlg& progress) {
             QTest::mouseClick(
                 FindControl<QPushButton>(&progress, CConnectProgressDlg::kCancelButton),
                 Qt::LeftButton);
         }},
        {"Escape",
         [](CConnectProgressDlg& progress) { QTest::keyClick(&progress, Qt::Key_Escape); }},
        {"close box", [](CConnectProgressDlg& progress) { progress.close(); }},
    };
    // Each way gets its own app and exit recorder, so the status checked is the one that way
    // produced. The registry is shared.
    for (const auto& way : ways) {
        RecordingExit exit;
        CConsoleApp app{exit, registry_, std::make_unique<NoWindows>()};
        // The listener accepts the connection but never answers, so the progress dialog stays up
        // until it is cancelled.
        const SilentListener hanging;
        app.Client().SetServerOverride("127.0.0.1", hanging.Port());
        ScopedMessageBoxAnswers answers;
        bool shownAgain = false;
        SignInWith(QStringLiteral("sup"), QStringLiteral("pw"), [&] {
            // The Escape for the returning sign-in dialog is queued before the cancel, so the
            // handler is in place when that dialog reappears. The 100 ms wait lets the attempt get
            // under way first.
            OnNextModal<CConnectProgressDlg>([&](CConnectProgressDlg& progress) {
                EscapeNextSignIn(&shownAgain);
                QTest::qWait(100);
                way.cancel(progress);
            });
        });
        EXPECT_FALSE(app.RunSignInLoop()) << way.how;
        EXPECT_TRUE(shownAgain) << way.how;
        EXPECT_EQ(exit.WaitForStatus(), 0) << way.how;  // from the Escape on the sign-in dialog
        // No answers were queued, so an empty list means no box was shown at all.
        EXPECT_TRUE(answers.Shown().empty()) << way.how;
    }
}

// The relay ends the session: the console shows its notice, and the process
// ends with status 0 once it is dismissed. The receive thread reports the
// end while the UI thread, which serves the notice, waits for it.
TEST_F(SignInLoopTest, ForcedExitAfterSignInShowsTheNoticeThenEndsTheProcess) {
    ScriptedRelay relay([](Connection& c) {
        // AcceptSignIn plays the hello and the sign-in. The forced-exit event then arrives on a
        // session that has signed in.
        ASSERT_TRUE(relay_scripts::AcceptSignIn(c));
        ASSERT_TRUE(c.Send(BuildCodeRecord<kEventRecordSize>(MSG_FORCED_EXIT)));
        c.PeerClosed();
    });
    app_.Client().SetServerOverride("127.0.0.1", relay.Port());
    ScopedMessageBoxAnswers answers({QMessageBox::Ok});
    SignInWith(QStringLiteral("sup"), QStringLiteral("pw"));
    // The loop succeeds, and ShowConsole is where the forced exit is handled and the notice shown.
    ASSERT_TRUE(app_.RunSignInLoop());
    app_.ShowConsole();
    EXPECT_TRUE(app_.ProcessEnded());
    EXPECT_EQ(exit_.WaitForStatus(), 0);
    ASSERT_EQ(answers.Shown().size(), 1U);
    // Here the string is loaded with a buffer length of 100.
    EXPECT_EQ(answers.Shown()[0].text.toStdString(), Resources().LoadString(IDS_FORCED_EXIT, 100));
    // Closing the client lets the relay's PeerClosed return, so Join can finish.
    app_.Client().Close();
    relay.Join();
}

// A hand-over token replaces the typed credentials. The relay checks that the request carries
// MSG_SIGN_IN_TOKEN and refuses it with MSG_NOTICE_1.
TEST_F(SignInLoopTest, FailedUriHandoverShowsItsMessageThenEndsTheProcess) {
    ScriptedRelay relay([](Connection& c) {
        ASSERT_TRUE(relay_scripts::AnswerHello(c));
        Record<kSignInRecordSize> request{};
        ASSERT_TRUE(c.Receive(request));
        EXPECT_EQ(RecordCode(request), MSG_SIGN_IN_TOKEN);
        ASSERT_TRUE(c.Send(BuildCodeRecord<kSignInRecordSize>(MSG_NOTICE_1)));
        c.PeerClosed();
    });
    app_.Client().SetServerOverride("127.0.0.1", relay.Port());
    ScopedMessageBoxAnswers answers({QMessageBox::Ok});
    bool signInShown = false;
    // The handler waits for a sign-in dialog that must never come: after a failed token the loop
    // ends instead of asking again.
    OnNextModal<CSignInDlg>([&](CSignInDlg& dialog) {
        signInShown = true;
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    app_.HandOverToken("BAD-TOKEN");
    EXPECT_FALSE(app_.RunSignInLoop());
    EXPECT_EQ(exit_.WaitForStatus(), 0);
    EXPECT_FALSE(signInShown);
    ASSERT_EQ(answers.Shown().size(), 1U);
    EXPECT_EQ(answers.Shown()[0].text.toStdString(),
              Resources().LoadString(IDS_SIGN_IN_FAILED, 255));
    relay.Join();
}

TEST_F(SignInLoopTest, FirstAttemptThatSignsInEndsTheLoopWithoutAMessage) {
    // The relay thread fills this record through AcceptSignIn, so the test can decode what the
    // console actually sent.
    Record<kSignInRecordSize> request{};
    ScriptedRelay relay([&](Connection& c) {
        // The relay gives back "SUP-1" as the supporter ID. The typed "sup" and the relay's ID are
        // checked apart below.
        ASSERT_TRUE(relay_scripts::AcceptSignIn(c, {"SUP-1", 1}, "acct", {}, &request));
        c.PeerClosed();
    });
    app_.Client().SetServerOverride("127.0.0.1", relay.Port());
    ScopedMessageBoxAnswers answers;
    SignInWith(QStringLiteral("sup"), QStringLiteral("secret"));
    EXPECT_TRUE(app_.RunSignInLoop());
    EXPECT_EQ(app_.signedIn, 1);
    EXPECT_TRUE(answers.Shown().empty());
    EXPECT_EQ(app_.supporterId, "sup");
    EXPECT_EQ(app_.Client().GetSupporterId(), "SUP-1");
    // The password is decoded from the request with the test code page, so it must reach the relay
    // unchanged.
    EXPECT_EQ(ParseSignIn(request, TestCodePage()).password, "secret");
    app_.Client().Close();
    relay.Join();
}

// Uses the real development relay rather than a script, so the refusal and the acceptance come
// from its own account check.
TEST_F(SignInLoopTest, CredentialsAreSavedOnlyOnceTheRelayAcceptsThem) {
    // The development relay, with an account whose ID and password are not
    // ASCII: they reach it as code-page bytes.
    RelayConfig config;
    std::string error;
    ASSERT_TRUE(ParseRelayConfig(
        R"({"accounts": [{"id": "Jürgen", "password": "Müller€", "confirmedId": "Jürgen"}]})",
        config, error))
        << error;
    RelayLog log;
    log.SetQuiet(true);
    RelayServer relay(config, log);
    RelayOptions options;
    // Port 0 lets the system pick a free port, which relay.Port() then reports.
    options.port = 0;
    ASSERT_TRUE(relay.Start(options, error)) << error;
    app_.Client().SetServerOverride("127.0.0.1", relay.Port());
    // Builds a fresh SavedCredentials on every call, so each read reflects what the registry holds
    // at that moment.
    const auto saved = [this]() -> std::pair<std::string, std::string> {
        SavedCredentials credentials(registry_, TestCodePage());
        return {credentials.LoadId(SavedCredentials::kWriteKey),
                credentials.LoadPassword(SavedCredentials::kWriteKey)};
    };
    // Both remember flags start ticked, with the correct password already saved.
    SavedCredentials(registry_, TestCodePage()).Save("Jürgen", true, "Müller€", true);

    // A mistyped password, "remember" ticked: the relay refuses it, and the
    // saved password stays the good one, which the next dialog offers. The
    // good password typed there, with the ID no longer to be remembered, is
    // saved once the relay has accepted it.
    QString offered;
    std::pair<std::string, std::string> afterRefusal;
    ScopedMessageBoxAnswers answers({QMessageBox::Ok});
    // The first attempt types a wrong password. The handler on the dialog after the refusal reads
    // what is saved and what the password box offers, then types the correct password, unticks the
    // save-ID box and signs in.
    SignInWith(QStringLiteral("Jürgen"), QStringLiteral("Müller$"), [&] {
        OnNextModal<CSignInDlg>([&](CSignInDlg& dialog) {
            afterRefusal = saved();
            auto* password = FindControl<QLineEdit>(&dialog, CSignInDlg::kPasswordBox);
            offered = password->text();
            password->setText(QStringLiteral("Müller€"));
            FindControl<QCheckBox>(&dialog, CSignInDlg::kSaveIdBox)->setChecked(false);
            QTest::mouseClick(FindControl<QPushButton>(&dialog, CSignInDlg::kSignInButton),
                              Qt::LeftButton);
        });
    });
    // True because the second attempt, made from the returning dialog, is accepted.
    EXPECT_TRUE(app_.RunSignInLoop());
    ASSERT_EQ(answers.Shown().size(), 1U);
    EXPECT_EQ(answers.Shown()[0].text.toStdString(),
              Resources().LoadString(IDS_SIGN_IN_FAILED, 255));
    // The refused attempt left the saved ID and password untouched.
    EXPECT_EQ(afterRefusal, (std::pair<std::string, std::string>{"Jürgen", "Müller€"}));
    EXPECT_EQ(offered, QStringLiteral("Müller€"));
    EXPECT_EQ(app_.Client().GetSupporterId(), "Jürgen");
    // The ID is now saved empty because its box was unticked, and the password is the accepted
    // one.
    EXPECT_EQ(saved(), (std::pair<std::string, std::string>{"", "Müller€"}));
    app_.Client().Close();
}

}  // namespace

namespace {

TEST_F(SignInLoopTest, MissingSignInTemplateEndsWithAClearMessageAndNonZeroStatus) {
    // With the library unloaded, the sign-in dialog's template cannot be loaded.
    Resources().Unload();
    ScopedMessageBoxAnswers answers({QMessageBox::Ok});
    testing::internal::CaptureStderr();
    const bool signedIn = app_.RunSignInLoop();
    const std::string reported = testing::internal::GetCapturedStderr();
    // The library is reloaded before any ASSERT, because an ASSERT that fails returns early and
    // would skip the reload.
    SetUpTestSuite();  // the other tests need the library back

    EXPECT_FALSE(signedIn);
    // A distinct non-zero status, unlike the 0 that the other tests get from Escape.
    EXPECT_EQ(exit_.WaitForStatus(), CConsoleApp::kMissingTemplateStatus);
    EXPECT_NE(reported.find("sign-in dialog"), std::string::npos) << reported;
    ASSERT_EQ(answers.Shown().size(), 1U);
    EXPECT_EQ(answers.Shown()[0].icon, QMessageBox::Critical);
}

}  // namespace
