// The console's session-bus service against a real bus (the test runs under
// dbus-run-session), called by a client on a connection of its own, as
// another program would; the console is attached to a scripted relay.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

#include "app/CConsoleApp.h"
#include "app/CSignInDlg.h"
#include "app/ConsoleBusService.h"
#include "app/RunningConsole.h"
#include "platform/qt/MessageBoxes.h"
#include "platform/qt/ModalRun.h"
#include "support/ModalDriver.h"
#include "support/ScratchFolder.h"
#include "tests/console_gui/ConsoleFixture.h"
#include "widgets/CHtmlCtrl.h"

// Process-preparation hook with C linkage. It only forwards to CHtmlCtrl::PrepareProcess.
extern "C" void PrepareQtTestProcess() {
    CHtmlCtrl::PrepareProcess();
}

namespace {

// Reports no top-level windows and refuses both title changes and close requests, so the app acts
// on no real desktop windows.
class NoWindows final : public WindowSystem {
public:
    std::vector<TopLevelWindow> TopLevelWindows() override { return {}; }
    bool SetWindowTitle(WindowHandle, std::string_view) override { return false; }
    bool RequestClose(WindowHandle) override { return false; }
};

// Another program on the bus: its own connection, calls that do not block
// the UI thread (which serves them), and the service's signals as they come.
class BusClient : public QObject {
    Q_OBJECT

public:
    // Opens a separate, named connection to the session bus, so calls reach the service as if from
    // another program. The destructor disconnects by that name.
    explicit BusClient(const QString& name)
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {}
    ~BusClient() override { QDBusConnection::disconnectFromBus(bus_.name()); }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    QDBusConnection& Bus() { return bus_; }

    // The call is sent asynchronously with a 60-second bus timeout. The UI thread, which serves
    // the service, keeps running, and Reply bounds the wait instead.
    QDBusPendingCall Call(const char* method, const QVariantList& arguments = {}) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(ConsoleBusService::kServiceName),
            QLatin1String(ConsoleBusService::kObjectPath),
            QLatin1String(ConsoleBusService::kInterface), QLatin1String(method));
        call.setArguments(arguments);
        return bus_.asyncCall(call, 60000);
    }
    // The reply, once it has come (bounded wait); an invalid message if none.
    static QDBusMessage Reply(QDBusPendingCall& call, int timeoutMs = 5000) {
        // qWaitFor spins the event loop, and that is what lets the service handle the call on this
        // same thread.
        if (!QTest::qWaitFor([&] { return call.isFinished(); }, timeoutMs)) {
            return {};
        }
        return call.reply();
    }

    // Subscribes OnStateChanged to the service's SessionStateChanged signal. It returns false when
    // the match cannot be added.
    bool Listen() {
        return bus_.connect(QLatin1String(ConsoleBusService::kServiceName),
                            QLatin1String(ConsoleBusService::kObjectPath),
                            QLatin1String(ConsoleBusService::kInterface),
                            QStringLiteral("SessionStateChanged"), this,
                            SLOT(OnStateChanged(QString, QString)));
    }
    // The signals heard so far: (access code, state).
    std::vector<std::pair<QString, QString>> heard_;

public Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers): Qt marks the slots
    // Signals are kept in arrival order, so a test can compare the whole sequence.
    void OnStateChanged(const QString& accessCode, const QString& state) {
        heard_.emplace_back(accessCode, state);
    }

private:
    QDBusConnection bus_;
};

class ConsoleBusServiceTest : public ConsoleFixture {
protected:
    // Without a reachable session bus, the whole test is skipped.
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected()) {
            GTEST_SKIP() << "no session bus (the test runs under dbus-run-session)";
        }
    }
    void TearDown() override {
        // The service is destroyed before the quit flag is cleared and before the fixture's own
        // teardown runs.
        service_.reset();
        ModalRun::ClearQuit();
        ConsoleFixture::TearDown();
    }

    // The service with the console signed in, as the application sets it up.
    void StartSignedIn(std::chrono::milliseconds timeout = ConsoleBusService::kCodeTimeout) {
        // Order: the console is started, the service is registered, the app takes the service as
        // its peer, the console's replies go to the app, and finally the service is told which
        // console is live.
        Start();
        StartService(timeout);
        app_.SetPeer(service_.get());
        console_->SetReplySink(&app_);
        service_->ConsoleChanged(console_.get());
    }
    void StartService(std::chrono::milliseconds timeout = ConsoleBusService::kCodeTimeout) {
        service_ =
            std::make_unique<ConsoleBusService>(app_, QDBusConnection::sessionBus(), timeout);
        ASSERT_EQ(service_->Register(), ConsoleBusService::Claim::Owned);
    }
    // Counts every request sent to the relay so far that carries MSG_NEW_CODE.
    std::size_t NewCodeRequests() {
        std::size_t count = 0;
        for (const auto& request : RequestsSoFar()) {
            count += request.code == MSG_NEW_CODE ? 1 : 0;
        }
        return count;
    }

    ScratchFolder folder_;
    Registry registry_{folder_.Path() / "registry.sqlite"};
    RecordingExit appExit_;
    // Declared after appExit_ and registry_, so both exist when the app is built from them.
    CConsoleApp app_{appExit_, registry_, std::make_unique<NoWindows>()};
    std::unique_ptr<ConsoleBusService> service_;
    // Connects when the fixture is built, before SetUp has checked for a bus.
    BusClient client_{QStringLiteral("client")};
};

TEST_F(ConsoleBusServiceTest, RequestAccessCodeAnswersWithTheNextNewEntrysNumber) {
    StartSignedIn();
    QDBusPendingCall call = client_.Call("RequestAccessCode");
    ASSERT_TRUE(QTest::qWaitFor([&] { return RequestCount() > 0; }, 5000));
    ASSERT_EQ(Codes(WaitForRequests(1)), std::vector<std::int16_t>{MSG_NEW_CODE});
    // The call stays pending after the relay was asked; only a new entry answers it.
    EXPECT_FALSE(call.isFinished());

    int delivered = 1;
    // The entry's access code, read as a number, becomes the reply: "0042917" gives 42917.
    AddEntry(7, "0042917", 0, MSG_SESSION_ADDED, &delivered);
    const QDBusMessage reply = BusClient::Reply(call);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments(), QVariantList{42917});
    EXPECT_EQ(delivered, 0);  // the code went to the caller, not to a dialog

    // The request is answered once: the next entry is the console's own again.
    delivered = 0;
    AddEntry(8, "0042918", 0, MSG_SESSION_ADDED, &delivered);
    EXPECT_EQ(delivered, 1);
}

// Names the setup to use and gives the D-Bus error name the reply must carry.
struct FailureCase {
    const char* name;
    const char* error;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class RequestFailureTest : public ConsoleBusServiceTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RequestFailureTest, RequestAccessCodeFailsWhenNoCodeCanCome) {
    const std::string kind = GetParam().name;
    // NotSignedIn registers the service with no console. NoEntryInTime uses a 200 ms code timeout
    // so the wait runs out; the closing case uses 60 s, which the console change comes well
    // before.
    if (kind == "NotSignedIn") {
        StartService();
    } else {
        StartSignedIn(std::chrono::milliseconds(kind == "NoEntryInTime" ? 200 : 60000));
    }
    QDBusPendingCall call = client_.Call("RequestAccessCode");
    if (kind == "ConsoleClosedWhileWaiting") {
        ASSERT_TRUE(QTest::qWaitFor([&] { return RequestCount() > 0; }, 5000));
        // Clearing the console while a request waits must fail that request with the not-signed-in
        // error.
        service_->ConsoleChanged(nullptr);
    }
    const QDBusMessage reply = BusClient::Reply(call);
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName().toStdString(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestFailureTest,
    ::testing::Values(FailureCase{"NotSignedIn", ConsoleBusService::kNotSignedInError},
                      FailureCase{"NoEntryInTime", ConsoleBusService::kTimedOutError},
                      FailureCase{"ConsoleClosedWhileWaiting",
                                  ConsoleBusService::kNotSignedInError}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(ConsoleBusServiceTest, ANewerRequestReplacesTheWaitingOne) {
    StartSignedIn();
    BusClient other(QStringLiteral("other"));
    QDBusPendingCall first = client_.Call("RequestAccessCode");
    ASSERT_TRUE(QTest::qWaitFor([&] { return RequestCount() > 0; }, 5000));
    QDBusPendingCall second = other.Call("RequestAccessCode");

    // The first caller gets the replaced error once the second request reaches the service.
    const QDBusMessage replaced = BusClient::Reply(first);
    EXPECT_EQ(replaced.errorName().toStdString(), ConsoleBusService::kReplacedError);
    EXPECT_EQ(NewCodeRequests(), 2U);  // each request asks the relay
    // The next entry answers only the second, still-waiting call.
    AddEntry(9, "555", 0, MSG_SESSION_ADDED);
    EXPECT_EQ(BusClient::Reply(second).arguments(), QVariantList{555});
}

TEST_F(ConsoleBusServiceTest, EveryStateChangeIsSignalledWithItsCodeAndText) {
    StartSignedIn();
    ASSERT_TRUE(client_.Listen());
    // The program folder is set to an empty scratch folder, and one OK is queued for a message
    // box.
    const ScratchFolder noViewer;
    console_->SetProgramFolder(noViewer.Path());
    const ScopedMessageBoxAnswers viewerMissing({QMessageBox::Ok});
    AddEntry(1, "100001");
    AddEntry(2, "200002");
    SetStatus(1, 1);
    SetStatus(2, 3, "", "gone");
    SetStatus(1, 0);
    SetStatus(1, 9);   // a state without a name
    SetStatus(77, 1);  // no such entry: nothing changes
    SetStatus(1, 1);
    console_->LaunchViewer();  // the current row: 100001 turns Connected

    // Adding entries signals nothing. Statuses 1, 3 and 0 give Online, Expired and Offline, status
    // 9 gives an empty text, and the unknown entry 77 gives no signal.
    const std::vector<std::pair<QString, QString>> expected = {
        {QStringLiteral("100001"), QStringLiteral("Online")},
        {QStringLiteral("200002"), QStringLiteral("Expired")},
        {QStringLiteral("100001"), QStringLiteral("Offline")},
        {QStringLiteral("100001"), QString()},
        {QStringLiteral("100001"), QStringLiteral("Online")},
        {QStringLiteral("100001"), QStringLiteral("Connected")},
    };
    // Waits until at least this many signals have arrived, then compares them exactly, so any
    // extra signal fails the test.
    EXPECT_TRUE(QTest::qWaitFor([&] { return client_.heard_.size() >= expected.size(); }, 5000));
    EXPECT_EQ(client_.heard_, expected);
}

TEST_F(ConsoleBusServiceTest, HandOverAtTheSignInDialogSignsInWithTheToken) {
    Record<kSignInRecordSize> request{};
    // The relay accepts one sign-in, keeps its request record, and then expects the peer to close.
    ScriptedRelay relay([&](ScriptedRelay::Connection& c) {
        ASSERT_TRUE(relay_scripts::AcceptSignIn(c, {"", 0}, "acct", {}, &request));
        c.PeerClosed();
    });
    app_.Client().SetServerOverride("127.0.0.1", relay.Port());
    StartService();
    app_.SetPeer(service_.get());
    std::optional<QDBusPendingCall> handOver;
    // The hand-over is made from inside the sign-in dialog's modal run. Its percent-encoded access
    // value must reach the relay decoded.
    OnNextModal<CSignInDlg>([&](CSignInDlg&) {
        handOver =
            client_.Call("HandOver", {QStringLiteral("tandemio://signin?access=BUS%2DTOKEN")});
    });
    // True here means the token signed in without the dialog being confirmed.
    EXPECT_TRUE(app_.RunSignInLoop());
    ASSERT_TRUE(handOver.has_value());  // made while the sign-in dialog was shown
    EXPECT_EQ(BusClient::Reply(*handOver).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(RecordCode(request), MSG_SIGN_IN_TOKEN);
    EXPECT_EQ(ParseSignInToken(request, TestCodePage()).accessToken, "BUS-TOKEN");
    EXPECT_FALSE(appExit_.Ended());

    // Signed in, a hand-over changes nothing.
    QDBusPendingCall later =
        client_.Call("HandOver", {QStringLiteral("tandemio:signin?access=LATE")});
    EXPECT_EQ(BusClient::Reply(later).type(), QDBusMessage::ReplyMessage);
    // FindHandover picks up any pending hand-over. An empty token shows the late one was answered
    // on the bus but not used.
    app_.FindHandover();
    EXPECT_EQ(app_.accessToken, "");
    // Closing the client ends the relay's connection, so Join can return.
    app_.Client().Close();
    relay.Join();
}

TEST_F(ConsoleBusServiceTest, HandOverRefusesWhatIsNotASignInUri) {
    StartService();
    // A tandemio URI whose path is not signin is refused with InvalidArgs and leaves no token
    // behind.
    QDBusPendingCall call = client_.Call("HandOver", {QStringLiteral("tandemio://other?access=X")});
    const QDBusMessage reply = BusClient::Reply(call);
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    app_.FindHandover();
    EXPECT_EQ(app_.accessToken, "");
}

TEST_F(ConsoleBusServiceTest, ActivateShowsAMinimisedConsoleAgain) {
    StartSignedIn();
    console_->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return console_->isMinimized(); }, 5000));
    QDBusPendingCall call = client_.Call("Activate");
    EXPECT_EQ(BusClient::Reply(call).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(console_->isMinimized());
    EXPECT_TRUE(console_->isVisible());
}

TEST_F(ConsoleBusServiceTest, ASecondStartFindsTheNameTakenAndHandsOverToTheFirst) {
    StartService();
    BusClient second(QStringLiteral("second-start"));
    // A second service on its own connection finds the name already owned, and the first
    // connection stays the owner.
    ConsoleBusService secondService(app_, second.Bus());
    EXPECT_EQ(secondService.Register(), ConsoleBusService::Claim::Taken);
    EXPECT_EQ(QDBusConnection::sessionBus().interface()->serviceOwner(
                  QLatin1String(ConsoleBusService::kServiceName)),
              QDBusConnection::sessionBus().baseService());

    // The second start blocks on its calls, as its own process would; the
    // first one serves them meanwhile on this (the UI) thread.
    std::atomic<int> handedOver{-1};
    // HandOver blocks, so it runs on a thread of its own while qWaitFor keeps the UI thread
    // serving the call, for up to 15 s.
    std::thread secondStart([&] {
        handedOver = RunningConsole::HandOver(
                         second.Bus(), QStringLiteral("tandemio:signin?access=SECOND"), nullptr)
                         ? 1
                         : 0;
    });
    const bool answered = QTest::qWaitFor([&] { return handedOver != -1; }, 15000);
    secondStart.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(handedOver, 1);
    app_.FindHandover();
    EXPECT_EQ(app_.accessToken, "SECOND");

    // A connection looked up by a name that was never connected is not connected, so Register
    // reports NoBus.
    const QDBusConnection none(QStringLiteral("never-connected"));
    ConsoleBusService noBus(app_, none);
    EXPECT_EQ(noBus.Register(), ConsoleBusService::Claim::NoBus);
}

TEST_F(ConsoleBusServiceTest, ASecondStartReportsARefusedHandOver) {
    StartService();
    BusClient second(QStringLiteral("second-start"));
    // A temporary file collects the notes HandOver writes. Its first line must mention
    // InvalidArgs.
    std::FILE* notes = std::tmpfile();
    std::atomic<int> handedOver{-1};
    std::thread secondStart([&] {
        handedOver =
            RunningConsole::HandOver(second.Bus(), QStringLiteral("tandemio:nothing"), notes) ? 1
                                                                                              : 0;
    });
    const bool answered = QTest::qWaitFor([&] { return handedOver != -1; }, 15000);
    secondStart.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(handedOver, 0);
    std::rewind(notes);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, notes), nullptr);
    static_cast<void>(std::fclose(notes));
    EXPECT_NE(std::string(line).find("InvalidArgs"), std::string::npos) << line;
}

}  // namespace

#include "ConsoleBusServiceTest.moc"
#include "support/TestCodePage.h"
