/*
 * Tests X11WindowSystem and HandoverSearch against a live X server. WindowMaker stands in for a
 * browser: it is a second xcb connection that creates mapped top-level windows with a title and a
 * WM_DELETE_WINDOW protocol, reads titles back and waits for close requests. The fixture skips
 * every test when no display can be reached. The last test uses a display name with no server and
 * needs none.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/HandoverSearch.h"
#include "platform/X11WindowSystem.h"

namespace {

// A client of its own that makes real top-level windows, as a browser would.
class WindowMaker {
public:
    // xcb_connect returns a connection object even on failure, so the error is checked, and
    // screen_ stays null when connecting failed.
    WindowMaker() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_) == 0) {
            screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        }
    }
    ~WindowMaker() { xcb_disconnect(connection_); }
    WindowMaker(const WindowMaker&) = delete;
    WindowMaker& operator=(const WindowMaker&) = delete;

    bool IsConnected() const { return screen_ != nullptr; }

    xcb_window_t Make(const std::string& title) {
        const xcb_window_t window = xcb_generate_id(connection_);
        // Creates a 200x100 input-output window at 0,0 under the root of the first screen, with
        // the root visual.
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, 0, 0, 200, 100,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(title.size()),
                            title.data());
        const xcb_atom_t protocols = Atom("WM_PROTOCOLS");
        const xcb_atom_t deleteWindow = Atom("WM_DELETE_WINDOW");
        // Listing WM_DELETE_WINDOW in WM_PROTOCOLS lets another client ask the window to close
        // with a client message.
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM,
                            32, 1, &deleteWindow);
        xcb_map_window(connection_, window);
        // The round trip makes the server process the requests above before the other connection
        // looks for the window.
        xcb_aux_sync();
        return window;
    }

    std::string Title(xcb_window_t window) {
        // The length is counted in 32-bit units, so up to 1024 bytes of title are read.
        const auto cookie = xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME,
                                             XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
        if (!reply) {
            // A failed request gives an empty title.
            return {};
        }
        return {static_cast<const char*>(xcb_get_property_value(reply.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
    }

    // Waits (bounded) for a WM_DELETE_WINDOW request addressed to `window`.
    bool ReceivedCloseRequest(xcb_window_t window) {
        const xcb_atom_t deleteWindow = Atom("WM_DELETE_WINDOW");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(
                xcb_poll_for_event(connection_), &std::free);
            if (!event) {
                // With nothing queued, this waits up to 100 ms on the connection's socket and then
                // checks the deadline again.
                pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
                ::poll(&fd, 1, 100);
                continue;
            }
            // The mask clears the bit that marks an event sent by another client, which is how a
            // close request arrives.
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
                // The first 32-bit word of the message data carries the protocol atom.
                if (message->window == window && message->data.data32[0] == deleteWindow) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    // Creates the atom if it does not yet exist; returns XCB_ATOM_NONE on failure.
    xcb_atom_t Atom(const char* name) {
        const auto cookie =
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection_, cookie, nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    // Sends GetInputFocus and waits for the reply, which is discarded.
    void xcb_aux_sync() {
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_;
    xcb_screen_t* screen_ = nullptr;
};

class X11WindowSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!maker_.IsConnected()) {
            // Skipping in SetUp skips the test body too.
            GTEST_SKIP() << "no X11 display";
        }
        // Once the helper client can connect, the system under test must connect as well.
        ASSERT_TRUE(windows_.IsConnected());
    }
    WindowMaker maker_;
    X11WindowSystem windows_;
};

TEST_F(X11WindowSystemTest, ListsTopLevelWindowsWithTheirTitles) {
    const xcb_window_t window = maker_.Make("Some page - Browser");
    bool found = false;
    for (const auto& topLevel : windows_.TopLevelWindows()) {
        if (topLevel.handle == window) {
            found = true;
            EXPECT_EQ(topLevel.title, "Some page - Browser");
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(X11WindowSystemTest, ActiveXHandoverTakesTheTokenRetitlesAndAsksToClose) {
    maker_.Make("Unrelated window");
    const xcb_window_t page = maker_.Make("Tandemio Console ActiveX:tok-123456 - Browser");
    // The token is everything after "ActiveX:", browser suffix included. The matched window is
    // retitled "Now Loading..." and asked to close, while the unrelated window is passed over.
    const auto result = HandoverSearch::Find(windows_, "Tandemio Console");
    EXPECT_EQ(result.handoverWindow, page);
    EXPECT_EQ(result.accessToken, "tok-123456 - Browser");
    EXPECT_EQ(maker_.Title(page), "Now Loading...");
    EXPECT_TRUE(maker_.ReceivedCloseRequest(page));
}

TEST_F(X11WindowSystemTest, UrlHandoverIsUsedWhenNoActiveXWindowExists) {
    const xcb_window_t page = maker_.Make("https://example.test/start?x=1&access=ABCDEF");
    // With no ActiveX title present, a title holding a URL gives the value of its access parameter
    // as the token.
    const auto result = HandoverSearch::Find(windows_, "Tandemio Console");
    EXPECT_EQ(result.handoverWindow, page);
    EXPECT_EQ(result.accessToken, "ABCDEF");
    EXPECT_TRUE(maker_.ReceivedCloseRequest(page));
}

TEST_F(X11WindowSystemTest, NoMatchingWindowFindsNothing) {
    maker_.Make("An editor");
    const auto result = HandoverSearch::Find(windows_, "Tandemio Console");
    // Handle 0 stands for no window.
    EXPECT_EQ(result.handoverWindow, 0U);
    EXPECT_TRUE(result.accessToken.empty());
}

TEST(NoDisplayTest, SearchWithoutADisplayFindsNothing) {
    // Display :987 is taken to have no server, so connecting fails and every call answers empty or
    // false.
    X11WindowSystem windows(":987");  // no server there
    EXPECT_FALSE(windows.IsConnected());
    EXPECT_TRUE(windows.TopLevelWindows().empty());
    EXPECT_FALSE(windows.RequestClose(1));
}

}  // namespace
