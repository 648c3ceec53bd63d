// What the supporter is told when a customer comes online, on the real
// console signed in to a scripted relay: the notice on a real notification
// server (dunst), its actions reaching that customer's entry, the window's
// urgency as the X server sees it asked for, and the setting that turns the
// notices off.

#include <xcb/xcb.h>

#include <QAction>
#include <QDBusConnection>
#include <QMenu>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "console/ConsoleSettings.h"
#include "console/CustomerAlerts.h"
#include "console/DesktopNotifier.h"
#include "platform/Registry.h"
#include "resources/ResourceIds.h"
#include "support/NotificationServer.h"
#include "support/ScratchFolder.h"
#include "tests/console_gui/ConsoleFixture.h"

namespace {

using testsupport::NotificationServer;

// Watches the root window for what a window asks the window manager (there
// is none here): the window's urgency is asked for by adding
// _NET_WM_STATE_DEMANDS_ATTENTION to its state.
class AttentionWatch {
public:
    AttentionWatch() : connection_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
        state_ = Atom("_NET_WM_STATE");
        attention_ = Atom("_NET_WM_STATE_DEMANDS_ATTENTION");
        xcb_flush(connection_);
    }
    ~AttentionWatch() { xcb_disconnect(connection_); }
    AttentionWatch(const AttentionWatch&) = delete;
    AttentionWatch& operator=(const AttentionWatch&) = delete;

    // How many times `window` has asked for attention so far.
    int Requests(xcb_window_t window) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->type == state_ && message->data.data32[0] == 1 &&
                    message->data.data32[1] == attention_) {
                    requests_.push_back(message->window);
                }
            }
            std::free(event);
        }
        return static_cast<int>(std::count(requests_.begin(), requests_.end(), window));
    }

private:
    xcb_atom_t Atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    xcb_connection_t* connection_;
    xcb_atom_t state_ = XCB_ATOM_NONE;
    xcb_atom_t attention_ = XCB_ATOM_NONE;
    std::vector<xcb_window_t> requests_;
};

class CustomerAlertsTest : public ConsoleFixture {
protected:
    void SetUp() override {
        std::string whyNot;
        ASSERT_TRUE(server_.Start(whyNot)) << whyNot;
    }

    void StartWithAlerts() {
        Start();
        console_->SetProgramFolder(BinFolder());
        alerts_ = std::make_unique<CustomerAlerts>(*console_, list_, notifier_, settings_);
        console_->OptionsMenu().addAction(&alerts_->NotificationsAction());
        // Shown but not active (no window manager gives it the focus): an
        // active window is not asked to draw attention.
        console_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(console_.get()));
    }

    std::vector<NotificationServer::Shown> WaitForShown(std::size_t count) {
        static_cast<void>(
            QTest::qWaitFor([&] { return server_.ShownSoFar().size() >= count; }, 5000));
        return server_.ShownSoFar();
    }

    xcb_window_t ConsoleWindow() const { return static_cast<xcb_window_t>(console_->winId()); }

    NotificationServer server_;
    const ScratchFolder folder_;
    Registry registry_{folder_.Path() / "registry.sqlite"};
    ConsoleSettings settings_{registry_, "Software\\Test"};
    DesktopNotifier notifier_{QDBusConnection::sessionBus()};
    std::unique_ptr<CustomerAlerts> alerts_;
};

TEST_F(CustomerAlertsTest, ANoticeNamesTheCustomerAndLaunchesItsViewerWhateverRowIsCurrent) {
    const auto recorded = folder_.Path() / "viewer.txt";
    ::setenv("TANDEMIO_VIEWER_RECORD", recorded.c_str(), 1);
    StartWithAlerts();
    AttentionWatch attention;
    AddEntry(1, "4711");
    AddEntry(2, "815");
    SetStatus(1, 1, "-v 4711");  // Ada, row 1, becomes current

    const auto shown = WaitForShown(1);
    ASSERT_EQ(shown.size(), 1U) << server_.Log();
    EXPECT_EQ(shown[0].summary, "Ada is waiting (access code 4711)");
    EXPECT_TRUE(QTest::qWaitFor([&] { return attention.Requests(ConsoleWindow()) == 1; }, 5000));

    // The supporter has moved on to another row; the notice still launches
    // its own customer.
    console_->ShowEntry(2);
    ASSERT_EQ(console_->CurrentRow(), 0);
    RequestsSoFar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.Displayed() == 1; }, 5000));
    ASSERT_TRUE(server_.Choose("Launch viewer"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return List().ItemText(1, 1) == "Connected"; }, 5000))
        << server_.LastMenu();
    EXPECT_EQ(console_->CurrentRow(), 1);
    EXPECT_EQ(list_.FindById(1)->State(), CSessionRecord::Connected);
    EXPECT_EQ(List().ItemText(0, 1), QStringLiteral("Offline"));
    const auto sent = RequestsSoFar();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().code, MSG_VIEWER_STARTED);
    EXPECT_EQ(sent.back().id, 1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            std::ifstream in(recorded);
            return std::string(std::istreambuf_iterator<char>(in), {}) == "-v\n4711\n--\n";
        },
        5000));
    ::unsetenv("TANDEMIO_VIEWER_RECORD");
    // Connected: no longer waiting, so its notice goes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server_.Displayed() == 0; }, 5000));
}

TEST_F(CustomerAlertsTest, AClickShowsTheEntryAndNoticesCanBeTurnedOffForGood) {
    StartWithAlerts();
    AddEntry(1, "4711");
    AddEntry(2, "815");
    SetStatus(2, 1);  // row 0
    ASSERT_EQ(WaitForShown(1).size(), 1U) << server_.Log();
    console_->OnRowClick(1);
    // Logged as it comes in; on screen (where a click reaches it) a moment later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.Displayed() == 1; }, 5000));
    ASSERT_TRUE(server_.ClickTop());
    EXPECT_TRUE(QTest::qWaitFor([&] { return console_->CurrentRow() == 0; }, 5000));
    EXPECT_EQ(console_->SelectionMark(), 0);

    // Turned off from the console's Options menu: the next customer gets no
    // notice.
    QAction& notices = alerts_->NotificationsAction();
    ASSERT_TRUE(notices.isChecked());
    ASSERT_TRUE(console_->OptionsMenu().actions().contains(&notices));
    notices.trigger();
    EXPECT_FALSE(ConsoleSettings(registry_, "Software\\Test").NotificationsOn());
    SetStatus(1, 1);
    EXPECT_EQ(List().ItemText(1, 1), QStringLiteral("Online"));
    QTest::qWait(DesktopNotifier::kQuietPeriodMs + 200);
    EXPECT_EQ(server_.ShownSoFar().size(), 1U);

    // The choice is kept: a console started afresh reads it.
    CustomerAlerts again(*console_, list_, notifier_, settings_);
    EXPECT_FALSE(again.NotificationsAction().isChecked());
}

}  // namespace
