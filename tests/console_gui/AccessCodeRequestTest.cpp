#include <xcb/xcb.h>

#include <cstring>
#include <optional>

#include "console/AccessCodeRequestListener.h"
#include "platform/X11WindowSystem.h"
#include "tests/console_gui/ConsoleFixture.h"
#include "widgets/CHtmlCtrl.h"

extern "C" void PrepareQtTestProcess() {
    CHtmlCtrl::PrepareProcess();
}

namespace {

// Another program: its own X connection and window, which asks the console
// for a code and waits for the reply.
class Requester {
public:
    Requester() : connection_(xcb_connect(nullptr, nullptr)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_flush(connection_);
    }
    ~Requester() { xcb_disconnect(connection_); }
    Requester(const Requester&) = delete;
    Requester& operator=(const Requester&) = delete;

    xcb_window_t Window() const { return window_; }

    // Asks with this program's window as the requester, or with `requester`.
    void Ask(xcb_window_t console, std::optional<std::uint32_t> requester = std::nullopt) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = console;
        event.type = Atom(kRequestAccessCodeMessage);
        event.data.data32[0] = requester.value_or(window_);
        xcb_send_event(connection_, 0, console, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

    // The value of the first reply that arrives (bounded wait), if any.
    std::optional<std::uint32_t> Reply() {
        const xcb_atom_t reply = Atom(kAccessCodeReplyMessage);
        std::optional<std::uint32_t> value;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                    const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                    if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
                        message->type == reply) {
                        value = message->data.data32[0];
                    }
                    std::free(event);
                }
                return value.has_value();
            },
            5000));
        return value;
    }

private:
    xcb_atom_t Atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : 0;
        std::free(reply);
        return atom;
    }

    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
};

class WindowSystemReplies final : public AccessCodeReplySink {
public:
    void SendAccessCodeReply(WindowHandle requester, std::int32_t code) override {
        windows_.SendClientMessage(requester, kAccessCodeReplyMessage,
                                   static_cast<std::uint32_t>(code));
    }

private:
    X11WindowSystem windows_;
};

class AccessCodeRequestTest : public ConsoleFixture {};

TEST_F(AccessCodeRequestTest, AnotherProgramGetsTheNextCodeByClientMessages) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs the X11 platform";
    }
    Start();
    WindowSystemReplies replies;
    console_->SetReplySink(&replies);
    const AccessCodeRequestListener listener(*console_);
    ASSERT_TRUE(listener.IsActive());
    console_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(console_.get()));

    Requester requester;
    // Requests naming no window are not taken: there would be nobody to
    // answer, and values above the window ids stand for the session bus.
    requester.Ask(static_cast<xcb_window_t>(console_->winId()), 0);
    requester.Ask(static_cast<xcb_window_t>(console_->winId()), 0xFFFFFFFF);
    requester.Ask(static_cast<xcb_window_t>(console_->winId()));
    // The requests arrive as X events, in order: let the UI thread run meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return RequestCount() > 0; }, 5000));
    ASSERT_EQ(Codes(RequestsSoFar()), std::vector<std::int16_t>{MSG_NEW_CODE});

    int delivered = 1;
    AddEntry(7, "0042917", 0, MSG_SESSION_ADDED, &delivered);
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(requester.Reply(), std::optional<std::uint32_t>(42917));
}

}  // namespace
