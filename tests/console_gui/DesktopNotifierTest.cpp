// The console's desktop notices on a real notification server: dunst on the
// test's own session bus and Xvfb display, its notices read from its own log
// and its actions chosen through its own context menu and click command.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

#include "console/DesktopNotifier.h"
#include "platform/ResourceLibrary.h"
#include "support/NotificationServer.h"

namespace {

using testsupport::NotificationServer;

// A notification server that tells of clicks on a notice before it answers
// the call that made it: another program's notice, then this one's "Launch
// viewer". A busy bus can bring the two to the console in that order.
class HastyNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    static constexpr uint kNoticeId = 7;
    static constexpr uint kOtherProgramsNoticeId = 99;

    HastyNotificationServer()
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("hasty"))) {}
    ~HastyNotificationServer() override { QDBusConnection::disconnectFromBus(bus_.name()); }
    HastyNotificationServer(const HastyNotificationServer&) = delete;
    HastyNotificationServer& operator=(const HastyNotificationServer&) = delete;

    bool Register() {
        return bus_.registerObject(QLatin1String(DesktopNotifier::kPath), this,
                                   QDBusConnection::ExportAllSlots) &&
               bus_.registerService(QLatin1String(DesktopNotifier::kService));
    }

    int calls_ = 0;

public Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers): Qt marks the slots
    uint Notify(const QString& /*application*/, uint /*replaces*/, const QString& /*icon*/,
                const QString& /*summary*/, const QString& /*body*/, const QStringList& /*actions*/,
                const QVariantMap& /*hints*/, int /*timeout*/, const QDBusMessage& call) {
        ++calls_;
        call.setDelayedReply(true);
        Click(call.service(), kOtherProgramsNoticeId, QStringLiteral("default"));
        Click(call.service(), kNoticeId, QLatin1String(DesktopNotifier::kLaunchAction));
        bus_.send(call.createReply(kNoticeId));
        return 0;
    }

private:
    void Click(const QString& caller, uint noticeId, const QString& actionKey) {
        QDBusMessage signal = QDBusMessage::createTargetedSignal(
            caller, QLatin1String(DesktopNotifier::kPath),
            QLatin1String(DesktopNotifier::kInterface), QStringLiteral("ActionInvoked"));
        signal << noticeId << actionKey;
        bus_.send(signal);
    }

    QDBusConnection bus_;
};

class DesktopNotifierTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* folder = std::getenv("CONSOLE_BIN_DIR");  // NOLINT(concurrency-mt-unsafe)
        ASSERT_TRUE(Resources().Load(std::filesystem::path(folder != nullptr ? folder : ".") /
                                     "ConsoleRes.dll"));
    }
    void SetUp() override {
        std::string whyNot;
        ASSERT_TRUE(server_.Start(whyNot)) << whyNot;
    }

    // Waits (bounded) until the server has shown `count` notices in all.
    std::vector<NotificationServer::Shown> WaitForShown(std::size_t count) {
        static_cast<void>(
            QTest::qWaitFor([&] { return server_.ShownSoFar().size() >= count; }, 5000));
        return server_.ShownSoFar();
    }

    NotificationServer server_;
    DesktopNotifier notifier_{QDBusConnection::sessionBus()};
};

TEST_F(DesktopNotifierTest, ANoticeNamesTheCustomerAndItsActionsReachItsEntry) {
    QSignalSpy launch(&notifier_, &DesktopNotifier::LaunchRequested);
    QSignalSpy show(&notifier_, &DesktopNotifier::ShowRequested);
    // Customer texts reach the server as plain text, markup characters too.
    const QString summary = QStringLiteral("Jürgen & <Söhne> is waiting (access code 4711)");
    notifier_.CustomerWaiting(-7, summary);

    const auto shown = WaitForShown(1);
    ASSERT_EQ(shown.size(), 1U) << server_.Log();
    EXPECT_EQ(shown[0].application, "Tandemio Console");
    EXPECT_EQ(shown[0].summary, summary.toStdString());
    EXPECT_EQ(shown[0].category, "presence.online");
    EXPECT_EQ(shown[0].desktopEntry, "tandemio-console");

    ASSERT_TRUE(server_.Choose("Launch viewer"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return launch.count() == 1; }, 5000))
        << "menu: " << server_.LastMenu();
    EXPECT_EQ(launch.at(0).at(0).toInt(), -7);
    EXPECT_NE(server_.LastMenu().find("Show the console"), std::string::npos);
    EXPECT_EQ(show.count(), 0);

    ASSERT_TRUE(server_.ClickTop());
    ASSERT_TRUE(QTest::qWaitFor([&] { return show.count() == 1; }, 5000));
    EXPECT_EQ(show.at(0).at(0).toInt(), -7);
    EXPECT_EQ(launch.count(), 1);
}

TEST_F(DesktopNotifierTest, AnEntryHasOneNoticeThatGoesWhenItStopsWaiting) {
    notifier_.CustomerWaiting(5, QStringLiteral("Ada is waiting (access code 5)"));
    const auto first = WaitForShown(1);
    ASSERT_EQ(first.size(), 1U) << server_.Log();

    // Online again after the quiet period: the same notice, replaced.
    QTest::qWait(DesktopNotifier::kQuietPeriodMs + 100);
    notifier_.CustomerWaiting(5, QStringLiteral("Ada Lovelace is waiting (access code 5)"));
    const auto again = WaitForShown(2);
    ASSERT_EQ(again.size(), 2U);
    EXPECT_EQ(again[1].id, first[0].id);
    EXPECT_EQ(again[1].summary, "Ada Lovelace is waiting (access code 5)");
    EXPECT_EQ(server_.Displayed(), 1);

    notifier_.CustomerDone(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server_.Displayed() == 0; }, 5000));
    EXPECT_EQ(notifier_.NoticeCount(), 0U);
}

TEST_F(DesktopNotifierTest, AFloodOfCustomersIsGatheredIntoOneNotice) {
    QSignalSpy launch(&notifier_, &DesktopNotifier::LaunchRequested);
    QSignalSpy showAll(&notifier_, &DesktopNotifier::ShowAllRequested);
    for (std::int32_t id = 1; id <= 200; ++id) {
        notifier_.CustomerWaiting(id, QStringLiteral("Customer %1 is waiting").arg(id));
    }
    notifier_.CustomerDone(2);  // gone before it was told: not counted

    const auto shown = WaitForShown(2);
    ASSERT_EQ(shown.size(), 2U) << server_.Log();
    EXPECT_EQ(shown[0].summary, "Customer 1 is waiting");
    EXPECT_EQ(shown[1].summary, "198 customers are waiting");
    QTest::qWait(200);
    EXPECT_EQ(server_.ShownSoFar().size(), 2U);

    // The gathered notice has no entry to launch; a click shows the console.
    ASSERT_TRUE(server_.Choose("Show the console (198 customers are waiting)"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return showAll.count() == 1; }, 5000));
    ASSERT_TRUE(server_.Choose("Launch viewer"));
    EXPECT_EQ(server_.LastMenu().find("Launch viewer (198"), std::string::npos)
        << server_.LastMenu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return launch.count() == 1; }, 5000));
    EXPECT_EQ(launch.at(0).at(0).toInt(), 1);  // the one notice that has the action
}

TEST(DesktopNotifierOrderTest, AClickThatComesBeforeTheNoticesIdStillReachesItsEntry) {
    HastyNotificationServer server;
    ASSERT_TRUE(server.Register());
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    QSignalSpy launch(&notifier, &DesktopNotifier::LaunchRequested);
    QSignalSpy show(&notifier, &DesktopNotifier::ShowRequested);

    notifier.CustomerWaiting(3, QStringLiteral("Ada is waiting (access code 3)"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return launch.count() == 1; }, 5000));
    EXPECT_EQ(launch.at(0).at(0).toInt(), 3);
    // The other program's notice was never taken for this one.
    QTest::qWait(100);
    EXPECT_EQ(launch.count(), 1);
    EXPECT_EQ(show.count(), 0);
    EXPECT_EQ(server.calls_, 1);
}

}  // namespace

#include "DesktopNotifierTest.moc"
