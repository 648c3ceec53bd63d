/*
 * Runs CConnectProgressDlg modally against scripted relays on the loopback and checks the step
 * code it returns. It also checks the bar and status text at each step, their pace, the activity
 * line while a step waits, each way to cancel, and the confirmation box asked during sign-in. Run
 * points the client at the relay, records every bar change with its text and time, and runs the
 * dialog. A callback given to Run acts on the dialog once it is shown. TearDown closes the client
 * and clears ModalRun's quit state so the next run starts fresh.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <functional>

#include "app/CConnectProgressDlg.h"
#include "platform/ResourceLibrary.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/MessageBoxes.h"
#include "platform/qt/ModalRun.h"
#include "protocol/CSessionClient.h"
#include "resources/ResourceIds.h"
#include "support/ModalDriver.h"
#include "support/RecordingConsole.h"
#include "support/RelayScripts.h"
#include "support/SilentListener.h"
#include "support/TestCodePage.h"

namespace {

using Connection = ScriptedRelay::Connection;

using relay_scripts::AnswerAfterSignIn;
using relay_scripts::AnswerHello;

// Bar value, status text at that moment, and milliseconds since Run started.
struct Shown {
    int bar;
    std::string text;
    qint64 atMs;
};

class CConnectProgressDlgTest : public ::testing::Test {
protected:
    // Loaded once for the suite, because the expected texts come from the same library the dialog
    // uses.
    static void SetUpTestSuite() {
        const char* folder = std::getenv("CONSOLE_BIN_DIR");
        ASSERT_TRUE(Resources().Load(std::filesystem::path(folder != nullptr ? folder : ".") /
                                     "ConsoleRes.dll"));
    }
    void TearDown() override {
        client_.Close();
        ModalRun::ClearQuit();
    }

    // Runs the dialog modally and records every bar position with its text.
    int Run(std::uint16_t port, std::vector<Shown>* shown = nullptr,
            const std::function<void(CConnectProgressDlg&)>& whileShown = {}) {
        // Every attempt goes to the relay on the loopback, with fixed credentials.
        client_.SetServerOverride("127.0.0.1", port);
        client_.SetCredentials("sup", "pw", "");
        CConnectProgressDlg dialog(client_);
        EXPECT_TRUE(dialog.IsValid());
        // Kept only to compare with a message box owner; it must not be used after Run returns.
        lastDialog_ = &dialog;
        QElapsedTimer clock;
        clock.start();
        auto* bar = FindControl<QProgressBar>(&dialog, CConnectProgressDlg::kProgressBar);
        auto* status = FindControl<QLabel>(&dialog, CConnectProgressDlg::kStatusText);
        if (shown != nullptr) {
            // shown is captured by value, and clock and status by reference; they stay valid
            // because the dialog runs and ends inside Run.
            QObject::connect(bar, &QProgressBar::valueChanged, [&, shown](int value) {
                shown->push_back({value, status->text().toStdString(), clock.elapsed()});
            });
        }
        if (whileShown) {
            // The callback runs when the next modal dialog of this type appears, that is, the one
            // Exec starts.
            OnNextModal<CConnectProgressDlg>(whileShown);
        }
        return ModalRun::Exec(dialog);
    }

    // The dialog of the last run (gone once it has ended).
    const QWidget* lastDialog_ = nullptr;
    RecordingConsole console_;
    RecordingExit exit_;
    CSessionClient client_{exit_};
};

TEST_F(CConnectProgressDlgTest, SuccessfulAttemptShowsEachStepAndReturnsDone) {
    ScriptedRelay relay([](Connection& c) {
        ASSERT_TRUE(AnswerHello(c));
        Record<kSignInRecordSize> request{};
        ASSERT_TRUE(c.Receive(request));
        ASSERT_TRUE(c.Send(BuildSignInOk({"sup", 0}, TestCodePage())));
        ASSERT_TRUE(AnswerAfterSignIn(c));
        c.PeerClosed();
    });
    std::vector<Shown> shown;
    // Four steps, at 20, 40, 60 and 80.
    EXPECT_EQ(Run(relay.Port(), &shown), StepDone);
    ASSERT_EQ(shown.size(), 4U);
    const int texts[] = {IDS_PROGRESS_CONNECT, IDS_PROGRESS_VERSION, IDS_PROGRESS_SIGN_IN,
                         IDS_PROGRESS_DONE};
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].bar, 20 * static_cast<int>(i + 1));  // never 100
        EXPECT_EQ(shown[i].text, Resources().LoadString(texts[i], 50));
        if (i > 0) {
            // The steps are paced for the eye: never closer than 300 ms.
            EXPECT_GE(shown[i].atMs - shown[i - 1].atMs, 300) << "step " << i;
        }
    }
    client_.Close();
    relay.Join();
}

TEST_F(CConnectProgressDlgTest, NothingListeningEndsWithTheConnectStep) {
    // Nothing listens on the port, so the attempt stops at the first step with the bar at 20.
    const std::uint16_t port = testsupport::UnusedLoopbackPort();
    std::vector<Shown> shown;
    EXPECT_EQ(Run(port, &shown), StepConnect);
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].bar, 20);
}

TEST_F(CConnectProgressDlgTest, WrongVersionAndRefusedSignInEndWithTheirSteps) {
    {
        ScriptedRelay relay([](Connection& c) {
            // The hello gets a sign-in code where its usual answer belongs, and the run ends at
            // the version step.
            ASSERT_TRUE(AnswerHello(c, MSG_SIGN_IN_OK));
            c.PeerClosed();
        });
        EXPECT_EQ(Run(relay.Port()), StepVersion);
    }
    {
        ScriptedRelay relay([](Connection& c) {
            ASSERT_TRUE(AnswerHello(c));
            Record<kSignInRecordSize> request{};
            ASSERT_TRUE(c.Receive(request));
            // A forced-exit answer to the sign-in record ends the run at the sign-in step.
            ASSERT_TRUE(c.Send(BuildCodeRecord<kSignInRecordSize>(MSG_FORCED_EXIT)));
            c.PeerClosed();
        });
        EXPECT_EQ(Run(relay.Port()), StepSignIn);
    }
}

TEST_F(CConnectProgressDlgTest, CancelDuringAHangingConnectReturnsAtOnce) {
    // The relay never answers the key exchange: the connect step blocks until
    // the cancel closes the connection. Were it not abandoned, the dialog's
    // end would wait for the worker for ever and the test would time out.
    const SilentListener hanging;
    const int result = Run(hanging.Port(), nullptr, [](CConnectProgressDlg& dialog) {
        QTest::qWait(200);  // let the worker block first
        QTest::mouseClick(FindControl<QPushButton>(&dialog, CConnectProgressDlg::kCancelButton),
                          Qt::LeftButton);
    });
    EXPECT_EQ(result, StepCancelled);
    // A cancelled attempt must not end the program.
    EXPECT_FALSE(exit_.Ended());
}

// While a way is tried or a step waits on the relay, the dialog says which,
// and for how long.
TEST_F(CConnectProgressDlgTest, ShowsWhatTheAttemptWaitsForAndSinceWhen) {
    const SilentListener silent;          // takes the connection, never answers
    // One listener accepts and stays silent, the other never lets the connect finish, so each row
    // shows a different wait.
    const UnansweredListener unanswered;  // never completes the connect
    ASSERT_TRUE(unanswered.Ok());
    const struct {
        std::uint16_t port;
        std::string expected;
    } cases[] = {
        {silent.Port(), "Waiting for the relay server (key exchange): 1 s"},
        {unanswered.Port(),
         "Trying direct to 127.0.0.1:" + std::to_string(unanswered.Port()) + ": 1 s"},
    };
    for (const auto& row : cases) {
        std::string shown;
        const int result = Run(row.port, nullptr, [&shown](CConnectProgressDlg& dialog) {
            auto* activity = FindControl<QLabel>(&dialog, CConnectProgressDlg::kActivityText);
            // 1.6 s lies between 1 and 2 s, so the counter reads "1 s" whatever the timer's phase.
            QTest::qWait(1600);
            shown = activity->text().toStdString();
            // reject() counts as a cancel, like the button.
            dialog.reject();
        });
        EXPECT_EQ(result, StepCancelled);
        EXPECT_EQ(shown, row.expected);
    }
}

// Escape and the close box do what the cancel button does: the attempt is
// given up and the dialog ends with StepCancelled (the sign-in loop then
// shows the sign-in dialog again), never with a code that ends the program.
TEST_F(CConnectProgressDlgTest, EscapeAndTheCloseBoxCancelLikeTheButton) {
    const struct {
        const char* how;
        std::function<void(CConnectProgressDlg&)> cancel;
    } ways[] = {
        {"Escape", [](CConnectProgressDlg& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }},
        {"close box", [](CConnectProgressDlg& dialog) { dialog.close(); }},
    };
    for (const auto& way : ways) {
        const SilentListener hanging;
        const int result = Run(hanging.Port(), nullptr, [&way](CConnectProgressDlg& dialog) {
            QTest::qWait(100);  // let the worker block first
            way.cancel(dialog);
        });
        EXPECT_EQ(result, StepCancelled) << way.how;
        EXPECT_FALSE(exit_.Ended()) << way.how;
    }
}

// The parameter says whether the box is confirmed.
class PromptTest : public CConnectProgressDlgTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PromptTest, ConfirmationIsAskedInABoxOwnedByTheDialog) {
    const bool confirm = GetParam();
    ScriptedRelay relay([confirm](Connection& c) {
        ASSERT_TRUE(AnswerHello(c));
        Record<kSignInRecordSize> request{};
        ASSERT_TRUE(c.Receive(request));
        // The relay asks for confirmation. On Cancel it closes, and the run ends at the sign-in
        // step; on Ok it expects MSG_CONFIRMED_B next.
        ASSERT_TRUE(c.Send(BuildCodeRecord<kSignInRecordSize>(MSG_CONFIRM_B)));
        if (!confirm) {
            c.PeerClosed();
            return;
        }
        ASSERT_TRUE(c.Receive(request));
        ASSERT_EQ(RecordCode(request), MSG_CONFIRMED_B);
        ASSERT_TRUE(c.Send(BuildSignInOk({"sup", 0}, TestCodePage())));
        ASSERT_TRUE(AnswerAfterSignIn(c));
        c.PeerClosed();
    });
    // Answers the next message box with Ok or Cancel and records its text, buttons and owner.
    ScopedMessageBoxAnswers answers({confirm ? QMessageBox::Ok : QMessageBox::Cancel});
    EXPECT_EQ(Run(relay.Port()), confirm ? StepDone : StepSignIn);
    ASSERT_EQ(answers.Shown().size(), 1U);
    EXPECT_EQ(answers.Shown()[0].text.toStdString(),
              Resources().LoadString(IDS_CONFIRM_SIGN_IN, 100));
    EXPECT_EQ(answers.Shown()[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    // The box must be owned by the dialog itself.
    EXPECT_EQ(answers.Shown()[0].owner, lastDialog_);
    client_.Close();
    relay.Join();
}

INSTANTIATE_TEST_SUITE_P(Answers, PromptTest, ::testing::Values(true, false),
                         [](const auto& answer) {
                             return std::string(answer.param ? "Ok" : "Cancel");
                         });

}  // namespace
