// The console after its connection to the relay broke, against the
// development relay on loopback, through the real dialogs and the event loop:
// it stays open and comes back by itself, or through the sign-in dialog when
// its credentials cannot be used again.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>

#include "app/CConsoleApp.h"
#include "console/ConnectionLostBar.h"
#include "console/ConsoleStatusBar.h"
#include "platform/ResourceLibrary.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/MessageBoxes.h"
#include "platform/qt/ModalRun.h"
#include "resources/ResourceIds.h"
#include "session/CSessionRecord.h"
#include "support/ModalDriver.h"
#include "support/RecordingConsole.h"
#include "support/ScratchFolder.h"
#include "support/SignInDriver.h"
#include "tools/relay/OperatorCommands.h"
#include "tools/relay/RelayConfig.h"
#include "tools/relay/RelayLog.h"
#include "tools/relay/RelayServer.h"
#include "widgets/StyledListCtrl.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Alice has an entry that stays Offline and one that comes Online at once;
// Bob has one of his own.
const char* const kConfig = R"({
  "web": {"address": "127.0.0.1", "port": 0},
  "customers": [{"info1": "Ada {id}", "info2": "ada@example.com", "info3": "Laptop",
                 "onlineText": "on {code}", "viewerArgs": "-s {id}", "peerText": "peer"}],
  "accounts": [
    {"id": "alice", "password": "pw1", "token": "TOKEN-A", "confirmedId": "Alice",
     "namedSessionMode": 1, "accountText": "Alice's desk",
     "entries": [{"kind": "named", "accessCode": "111111", "schedule": {"steps": []}},
                 {"kind": "named", "accessCode": "222222",
                  "schedule": {"steps": [{"afterMs": 20, "state": "Online"}]}}]},
    {"id": "bob", "password": "pw2", "confirmedId": "Bob", "namedSessionMode": 0,
     "accountText": "Bob's desk",
     "entries": [{"kind": "named", "accessCode": "333333", "schedule": {"steps": []}}]}
  ]
})";

constexpr int kWaitMs = 5000;  // the longest any step waits for the console or relay

class ReconnectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* folder = std::getenv("CONSOLE_BIN_DIR");  // NOLINT(concurrency-mt-unsafe)
        ASSERT_TRUE(Resources().Load(std::filesystem::path(folder != nullptr ? folder : ".") /
                                     "ConsoleRes.dll"));
    }

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(ParseRelayConfig(kConfig, config_, error)) << error;
        log_.SetQuiet(true);
        relay_ = std::make_unique<RelayServer>(config_, log_);
        RelayOptions options;
        options.port = 0;
        ASSERT_TRUE(relay_->Start(options, error)) << error;
        port_ = relay_->Port();
        app_.Client().SetServerOverride("127.0.0.1", port_);
        app_.SetReconnectLimits({200ms, 800ms, 0.0});
    }
    void TearDown() override { ModalRun::ClearQuit(); }

    void RestartRelay() {
        RelayOptions options;
        options.port = port_;
        std::string error;
        ASSERT_TRUE(relay_->Start(options, error)) << error;
    }
    std::string Operator(const std::string& line) {
        return OperatorCommands(*relay_).Execute(line);
    }

    // Signs in (already done when `signIn` is false), shows the console and
    // runs `scenario` in it once it is up; returns when the console has
    // closed.
    void RunConsole(const std::function<void(CConsoleDlg&)>& scenario) {
        bool ran = false;
        OnNextModal<CConsoleDlg>([&](CConsoleDlg& console) {
            ran = true;
            scenario(console);
            // A scenario that stopped while signed out may leave changes the
            // console asks about before it closes.
            const ScopedMessageBoxAnswers letThemGo({QMessageBox::Yes});
            console.close();
        });
        app_.ShowConsole();
        EXPECT_TRUE(ran) << "the console never came up";
    }

    // Waits until the console lists both of Alice's entries, 222222 Online.
    static bool ListedAsTheRelayStarts(CConsoleDlg& console) {
        return QTest::qWaitFor(
            [&] {
                StyledListCtrl& list = console.List();
                for (int row = 0; row < list.ItemCount(); ++row) {
                    if (list.ItemText(row, 0) == QStringLiteral("222222")) {
                        return list.ItemCount() == 2 &&
                               list.ItemText(row, 1) == QLatin1String("Online");
                    }
                }
                return false;
            },
            kWaitMs);
    }
    // The first column's heading, as the list's header shows it.
    static std::string EntryHeading(CConsoleDlg& console) {
        return console.List().model()->headerData(0, Qt::Horizontal).toString().toStdString();
    }

    static bool Lost(CConsoleDlg& console) {
        return QTest::qWaitFor([&] { return console.LostBar().isVisible(); }, kWaitMs);
    }
    static bool Connected(CConsoleDlg& console) {
        return QTest::qWaitFor(
            [&] {
                return console.IsConnected() &&
                       console.StatusBar().StateText() == QStringLiteral("Connected");
            },
            kWaitMs);
    }

    // The relay's side of Alice's console (the one running now).
    std::shared_ptr<ConsoleConnection> RelaySide(const std::string& supporter = "Alice") {
        std::shared_ptr<ConsoleConnection> found;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                for (auto& connection : relay_->Consoles()) {
                    if (connection->SupporterId() == supporter &&
                        connection->CurrentPhase() == ConsoleConnection::Phase::Running) {
                        found = connection;
                        return true;
                    }
                }
                return false;
            },
            kWaitMs));
        return found;
    }

    // The details Alice's console last sent for entry `id`, once they have
    // reached the relay (bounded wait); none if they never do.
    std::optional<ConsoleConnection::DetailsView> DetailsOnTheRelay(std::int32_t id) {
        const auto side = RelaySide();
        std::optional<ConsoleConnection::DetailsView> sent;
        if (side != nullptr) {
            static_cast<void>(QTest::qWaitFor(
                [&] {
                    sent = side->LastDetails(id);
                    return sent.has_value();
                },
                kWaitMs));
        }
        return sent;
    }

    // Has the relay tag entry `id` and waits until the console has the tag:
    // the relay sends it after its announcements, so the console has taken
    // all of them in by then.
    bool TakenInAllAnnouncements(std::int32_t id) {
        if (Operator("tag " + std::to_string(id) + " 4242").rfind("ok", 0) != 0) {
            return false;
        }
        return QTest::qWaitFor(
            [&] {
                const CSessionRecord* record = app_.Sessions().FindById(id);
                return record != nullptr && record->ServerTag() == 4242;
            },
            kWaitMs);
    }

    // The list matches what the relay holds: each entry once, in its state.
    void ExpectListAsTheRelayHoldsIt(CConsoleDlg& console) {
        const auto side = RelaySide();
        ASSERT_NE(side, nullptr);
        std::map<std::int32_t, std::string> held;
        for (const auto& entry : side->Entries()) {
            held[entry.id] = CSessionRecord::StatusText(entry.state);
        }
        ASSERT_EQ(held.size(), 2U);
        ASSERT_TRUE(TakenInAllAnnouncements(held.begin()->first));
        StyledListCtrl& list = console.List();
        std::map<std::int32_t, std::string> shown;
        for (int row = 0; row < list.ItemCount(); ++row) {
            const auto id = static_cast<std::int32_t>(list.ItemData(row).value_or(0));
            shown[id] = list.ItemText(row, 1).toStdString();
        }
        EXPECT_EQ(list.ItemCount(), 2) << "each entry once";
        EXPECT_EQ(shown, held);
    }

    ScratchFolder folder_;
    Registry registry_{folder_.Path() / "registry.sqlite"};
    RecordingExit exit_;
    RelayConfig config_;
    RelayLog log_;
    std::unique_ptr<RelayServer> relay_;
    std::uint16_t port_ = 0;
    CConsoleApp app_{exit_, registry_, std::make_unique<NoWindows>()};  // goes before the relay
};

// The relay stopped after sign-in and started again a moment later: the
// console stayed open with its list, the supporter went on typing, and it is
// back, signed in, with the list as the relay holds it (each entry once) and
// the typed details sent to the relay.
TEST_F(ReconnectTest, RelayRestartedGetsTheConsoleBackWithTheListAndTheTypedDetails) {
    SignInWith(QStringLiteral("alice"), QStringLiteral("pw1"));
    ASSERT_TRUE(app_.RunSignInLoop());
    std::int32_t onlineId = 0;
    RunConsole([&](CConsoleDlg& console) {
        ASSERT_TRUE(ListedAsTheRelayStarts(console));
        // The Online entry became the current row, its details editable.
        const CSessionRecord* current = app_.Sessions().FindById(
            static_cast<std::int32_t>(console.List().ItemData(console.CurrentRow()).value_or(0)));
        ASSERT_NE(current, nullptr);
        ASSERT_EQ(current->AccessCode(), "222222");
        onlineId = current->Id();
        auto* create = FindControl<QPushButton>(&console, CConsoleDlg::kCreateButton);
        auto* save = FindControl<QPushButton>(&console, CConsoleDlg::kSaveButton);
        ASSERT_TRUE(create->isEnabled());

        relay_->Stop();
        ASSERT_TRUE(Lost(console)) << "the console did not notice";
        EXPECT_FALSE(exit_.Ended()) << "the console ended with its connection";
        EXPECT_TRUE(console.isVisible());
        EXPECT_EQ(console.List().ItemCount(), 2) << "the list stays as it was";
        EXPECT_FALSE(create->isEnabled());
        EXPECT_FALSE(save->isEnabled());
        EXPECT_FALSE(FindControl<QPushButton>(&console, CConsoleDlg::kDeleteButton)->isEnabled());
        EXPECT_FALSE(FindControl<QPushButton>(&console, CConsoleDlg::kLaunchButton)->isEnabled());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return console.StatusBar().StateText().startsWith(
                           QStringLiteral("Reconnecting in ")) &&
                       console.LostBar().Text().contains(QStringLiteral("Trying again in "));
            },
            kWaitMs))
            << console.StatusBar().StateText().toStdString();

        // The supporter types on while the relay is away.
        auto* info1 = FindControl<QLineEdit>(&console, CConsoleDlg::kInfo1);
        auto* memo = FindControl<QPlainTextEdit>(&console, CConsoleDlg::kMemo);
        ASSERT_TRUE(info1->isEnabled());
        info1->selectAll();
        QTest::keyClicks(info1, QStringLiteral("Typed while away"));
        memo->setFocus();
        QTest::keyClicks(memo, QStringLiteral("Call back at 3"));

        QTest::qWait(1000);  // a few tries fail meanwhile
        RestartRelay();
        ASSERT_TRUE(Connected(console));
        EXPECT_FALSE(console.LostBar().isVisible());
        EXPECT_TRUE(create->isEnabled());
        ExpectListAsTheRelayHoldsIt(console);

        // The typed details reached the relay, and the form still shows them.
        const auto sent = DetailsOnTheRelay(onlineId);
        ASSERT_TRUE(sent.has_value());
        EXPECT_EQ(sent->details.info1, "Typed while away");
        EXPECT_EQ(sent->memo, "Call back at 3");
        EXPECT_EQ(sent->details.info2, "ada@example.com");
        EXPECT_EQ(info1->text(), QStringLiteral("Typed while away"));
        EXPECT_EQ(memo->toPlainText(), QStringLiteral("Call back at 3"));
        const CSessionRecord* record = app_.Sessions().FindById(onlineId);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->Info1(), "Typed while away");
    });
    EXPECT_FALSE(exit_.Ended());
}

// A relay that stops reading and sending (the operator's stall): the relay
// protocol has no keep-alive record, so the console finds out when a request
// cannot leave within the send deadline (here 500 ms, once the connection's
// buffers are full of the supporter's updates); then it comes back as above.
TEST_F(ReconnectTest, StalledRelayIsFoundThroughTheSendDeadlineAndTheConsoleComesBack) {
    app_.Client().SetSendDeadline(500ms);
    app_.SetReconnectLimits({1s, 1s, 0.0});  // time for the operator to drop the stalled one
    SignInWith(QStringLiteral("alice"), QStringLiteral("pw1"));
    ASSERT_TRUE(app_.RunSignInLoop());
    RunConsole([&](CConsoleDlg& console) {
        ASSERT_TRUE(ListedAsTheRelayStarts(console));
        const auto side = RelaySide();
        ASSERT_NE(side, nullptr);
        const std::string number = std::to_string(side->Number());
        ASSERT_EQ(Operator("stall " + number), "ok: 1 console(s) stalled\n");
        CSessionRecord* record = app_.Sessions().FindById(
            static_cast<std::int32_t>(console.List().ItemData(console.CurrentRow()).value_or(0)));
        ASSERT_NE(record, nullptr);
        record->SetMemo(std::string(DetailsHeader::kMaxMemoLength, 'm'));
        // Updates as the form sends them, until the connection gives up.
        const auto stalledAt = Clock::now();
        int sent = 0;
        const bool found = QTest::qWaitFor(
            [&] {
                if (console.IsConnected() && sent < 2000) {
                    app_.Client().SendDetails(*record);
                    ++sent;
                }
                return console.LostBar().isVisible();
            },
            15000);
        ASSERT_TRUE(found) << sent << " updates sent";
        EXPECT_FALSE(exit_.Ended());
        EXPECT_LT(Clock::now() - stalledAt, 10s) << "found within the send deadline once stuck";
        // The relay's operator lets the stuck connection go; its entries are
        // parked for the console's next sign-in.
        EXPECT_EQ(Operator("drop " + number), "ok: 1 console(s) dropped\n");
        ASSERT_TRUE(Connected(console));
        ExpectListAsTheRelayHoldsIt(console);
    });
    EXPECT_FALSE(exit_.Ended());
}

// A relay that stays down: tries come after growing waits, the console goes
// on serving the supporter, and "Reconnect now" tries at once.
TEST_F(ReconnectTest, RelayThatStaysDownIsTriedAfterGrowingWaitsWhileTheConsoleServes) {
    app_.SetReconnectLimits({300ms, 10s, 0.0});
    SignInWith(QStringLiteral("alice"), QStringLiteral("pw1"));
    ASSERT_TRUE(app_.RunSignInLoop());
    RunConsole([&](CConsoleDlg& console) {
        ASSERT_TRUE(ListedAsTheRelayStarts(console));
        const std::size_t before = app_.Journal().Entries().size();
        relay_->Stop();
        ASSERT_TRUE(Lost(console));
        // The journal notes the loss, then each try as it ends.
        std::vector<Clock::time_point> times;
        auto* filter = FindControl<QLineEdit>(&console, CConsoleDlg::kFilter);
        bool filtered = false;
        const bool tried = QTest::qWaitFor(
            [&] {
                const std::size_t entries = app_.Journal().Entries().size() - before;
                while (times.size() < entries) {
                    times.push_back(Clock::now());
                }
                if (times.size() >= 2 && filter->text().isEmpty()) {
                    // The supporter works meanwhile, and the console answers.
                    QTest::keyClicks(filter, QStringLiteral("111"));
                }
                filtered = filtered || console.List().model()->rowCount() == 1;
                return times.size() >= 4;
            },
            8000);
        ASSERT_TRUE(tried) << times.size() << " journal entries";
        EXPECT_TRUE(filtered);
        const auto gap = [&](std::size_t i) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
        };
        // Each gap is at least its wait (300, 600, 1200 ms), less the poll's lag.
        EXPECT_GE(gap(2), 550ms);
        EXPECT_GE(gap(3), 1150ms);
        EXPECT_LT(gap(1), 1000ms) << "the first wait is the shortest";
        EXPECT_NE(app_.Journal().Entries()[before].find("ended after sign-in"), std::string::npos)
            << app_.Journal().Entries()[before];

        // The next wait is 2.4 s; the button does not wait for it.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return console.LostBar().Text().contains(QStringLiteral("Trying again in 3 s")) ||
                       console.LostBar().Text().contains(QStringLiteral("Trying again in 2 s"));
            },
            kWaitMs))
            << console.LostBar().Text().toStdString();
        RestartRelay();
        QTest::mouseClick(&console.LostBar().ReconnectNowButton(), Qt::LeftButton);
        EXPECT_TRUE(console.LostBar().Text().contains(QStringLiteral("Reconnecting now")))
            << console.LostBar().Text().toStdString();
        ASSERT_TRUE(Connected(console));
        filter->clear();
        ExpectListAsTheRelayHoldsIt(console);
    });
    EXPECT_FALSE(exit_.Ended());
}

// The relay refuses the credentials on reconnect: message 1316, then the
// sign-in dialog; the new password signs the console in again.
TEST_F(ReconnectTest, RefusedCredentialsOnReconnectGoToTheSignInDialogWithItsMessage) {
    SignInWith(QStringLiteral("alice"), QStringLiteral("pw1"));
    ASSERT_TRUE(app_.RunSignInLoop());
    RunConsole([&](CConsoleDlg& console) {
        ASSERT_TRUE(ListedAsTheRelayStarts(console));
        relay_->Stop();
        ASSERT_TRUE(Lost(console));
        config_.accounts[0].password = "changed";  // the relay is stopped: nobody reads it
        ScopedMessageBoxAnswers answers({QMessageBox::Ok});
        QString stateAtSignIn;
        bool signInShown = false;
        OnNextModal<CSignInDlg>([&](CSignInDlg& dialog) {
            signInShown = true;
            stateAtSignIn = console.StatusBar().StateText();
            FindControl<QLineEdit>(&dialog, CSignInDlg::kIdBox)->setText(QStringLiteral("alice"));
            FindControl<QLineEdit>(&dialog, CSignInDlg::kPasswordBox)
                ->setText(QStringLiteral("changed"));
            QTest::mouseClick(FindControl<QPushButton>(&dialog, CSignInDlg::kSignInButton),
                              Qt::LeftButton);
        });
        RestartRelay();
        ASSERT_TRUE(Connected(console));
        EXPECT_TRUE(signInShown);
        EXPECT_EQ(stateAtSignIn, QStringLiteral("Signed out"));
        ASSERT_EQ(answers.Shown().size(), 1U);
        EXPECT_EQ(answers.Shown()[0].text.toStdString(),
                  Resources().LoadString(IDS_SIGN_IN_FAILED, 255));
        ExpectListAsTheRelayHoldsIt(console);
    });
    EXPECT_FALSE(exit_.Ended());
}

// Signed in again as someone else after the refusal: the list, the form,
// the account texts and how entries are named are the new account's alone,
// and what was typed for the old account's entry never goes to the new one.
TEST_F(ReconnectTest, AnotherAccountSignedInAfterARefusalTakesNothingOfTheOldOne) {
    SignInWith(QStringLiteral("alice"), QStringLiteral("pw1"));
    ASSERT_TRUE(app_.RunSignInLoop());
    RunConsole([&](CConsoleDlg& console) {
        ASSERT_TRUE(ListedAsTheRelayStarts(console));
        EXPECT_EQ(EntryHeading(console), Resources().LoadString(IDS_COLUMN_SESSION_NAME, 255));
        relay_->Stop();
        ASSERT_TRUE(Lost(console));
        auto* info1 = FindControl<QLineEdit>(&console, CConsoleDlg::kInfo1);
        ASSERT_TRUE(info1->isEnabled());
        info1->selectAll();
        QTest::keyClicks(info1, QStringLiteral("Typed for Alice"));

        config_.accounts[0].password = "changed";  // the relay is stopped: nobody reads it
        ScopedMessageBoxAnswers answers({QMessageBox::Ok});
        SignInWith(QStringLiteral("bob"), QStringLiteral("pw2"));
        RestartRelay();
        ASSERT_TRUE(Connected(console));

        const auto side = RelaySide("Bob");
        ASSERT_NE(side, nullptr);
        ASSERT_EQ(side->Entries().size(), 1U);
        ASSERT_TRUE(TakenInAllAnnouncements(side->Entries().front().id));
        ASSERT_EQ(console.List().ItemCount(), 1);
        EXPECT_EQ(console.List().ItemText(0, 0), QStringLiteral("333333"));
        EXPECT_EQ(app_.Sessions().Count(), 1U);
        EXPECT_TRUE(info1->text().isEmpty());
        EXPECT_FALSE(info1->isEnabled());
        EXPECT_TRUE(console.StatusBar().SignedInText().contains(QStringLiteral("Bob")));
        EXPECT_EQ(FindControl<QLabel>(&console, CConsoleDlg::kAccountText)->text(),
                  QStringLiteral("Bob's desk"));
        EXPECT_EQ(console.NamedSessionMode(), 0);
        EXPECT_EQ(EntryHeading(console), Resources().LoadString(IDS_COLUMN_ACCESS_CODE, 255));
        QTest::qWait(200);  // details would have left with the sign-in
        for (const auto& entry : side->Entries()) {
            EXPECT_FALSE(side->LastDetails(entry.id).has_value());
        }
    });
    EXPECT_FALSE(exit_.Ended());
}

// A token is used once: a lost connection sends the supporter to the sign-in
// dialog, without a message, instead of trying it again.
TEST_F(ReconnectTest, TokenSignInGoesBackToTheSignInDialog) {
    app_.HandOverToken("TOKEN-A");
    ASSERT_TRUE(app_.RunSignInLoop());
    RunConsole([&](CConsoleDlg& console) {
        ASSERT_TRUE(ListedAsTheRelayStarts(console));
        ScopedMessageBoxAnswers answers;
        QString stateAtSignIn;
        bool signInShown = false;
        SignInWith(QStringLiteral("alice"), QStringLiteral("pw1"), [&] {
            signInShown = true;
            stateAtSignIn = console.StatusBar().StateText();
        });
        EXPECT_EQ(Operator("drop all"), "ok: 1 console(s) dropped\n");
        ASSERT_TRUE(QTest::qWaitFor([&] { return signInShown; }, kWaitMs));
        ASSERT_TRUE(Connected(console));
        EXPECT_EQ(stateAtSignIn, QStringLiteral("Signed out"));
        EXPECT_TRUE(answers.Shown().empty()) << answers.Shown().front().text.toStdString() << "\n"
                                             << answers.Shown().front().details.toStdString();
        ExpectListAsTheRelayHoldsIt(console);
    });
    EXPECT_FALSE(exit_.Ended());
}

// Cancelling the sign-in dialog that a lost token sign-in brought up keeps
// the console, signed out, with the change the supporter typed; closing it
// then asks before that change goes, and the bar's button signs in again and
// sends it.
TEST_F(ReconnectTest, CancelledSignInKeepsTheConsoleAndItsChangesUntilSignedInFromTheBar) {
    app_.HandOverToken("TOKEN-A");
    ASSERT_TRUE(app_.RunSignInLoop());
    RunConsole([&](CConsoleDlg& console) {
        ASSERT_TRUE(ListedAsTheRelayStarts(console));
        const auto onlineId =
            static_cast<std::int32_t>(console.List().ItemData(console.CurrentRow()).value_or(0));
        auto* info1 = FindControl<QLineEdit>(&console, CConsoleDlg::kInfo1);
        ASSERT_TRUE(info1->isEnabled());
        info1->selectAll();
        QTest::keyClicks(info1, QStringLiteral("Typed before the drop"));

        bool signInShown = false;
        EscapeNextSignIn(&signInShown);
        EXPECT_EQ(Operator("drop all"), "ok: 1 console(s) dropped\n");
        // The dialog runs inside this wait, so it has gone when the wait ends.
        ASSERT_TRUE(QTest::qWaitFor([&] { return signInShown; }, kWaitMs));
        ASSERT_FALSE(exit_.Ended()) << "cancelling the sign-in ended the program";
        EXPECT_TRUE(console.isVisible());
        EXPECT_EQ(console.StatusBar().StateText(), QStringLiteral("Signed out"));
        EXPECT_EQ(info1->text(), QStringLiteral("Typed before the drop"));
        QPushButton& signIn = console.LostBar().ReconnectNowButton();
        EXPECT_TRUE(signIn.isEnabled());
        EXPECT_EQ(signIn.text(), QStringLiteral("&Sign in..."));

        // Closing would drop the change: a real box asks, and the supporter
        // keeps the console.
        QString question;
        OnNextModal<QMessageBox>([&](QMessageBox& box) {
            question = box.text();
            QTest::mouseClick(box.button(QMessageBox::No), Qt::LeftButton);
        });
        EXPECT_FALSE(console.close()) << "closed without asking";
        EXPECT_EQ(question.toStdString(), Resources().LoadString(IDS_CLOSE_LOSES_DETAILS, 255));
        EXPECT_TRUE(console.isVisible());

        SignInWith(QStringLiteral("alice"), QStringLiteral("pw1"));
        QTest::mouseClick(&signIn, Qt::LeftButton);
        ASSERT_TRUE(Connected(console));
        const auto sent = DetailsOnTheRelay(onlineId);
        ASSERT_TRUE(sent.has_value());
        EXPECT_EQ(sent->details.info1, "Typed before the drop");
    });
    EXPECT_FALSE(exit_.Ended());
}

}  // namespace
