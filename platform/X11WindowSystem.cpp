/*
 * Talks to an X server over XCB to list top-level windows with their titles, retitle a window and
 * send it client messages. When no server is reachable, a do-nothing fallback takes its place. The
 * constructor keeps the connection and the chosen screen's root only when both are usable, and
 * each method checks the connection first. Listing maps each window-manager frame under the root
 * to the client inside it and reads that client's title. Atoms are interned anew on each call, and
 * each one costs a round trip.
 */
#include "platform/X11WindowSystem.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// XCB allocates replies and errors with malloc, so Reply frees them with std::free on every return
// path.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Windows with no title at all are skipped by the matchers anyway; this
// bounds what one property read may bring in.
constexpr std::uint32_t kMaxTitleWords = 1024;

class NoWindowSystem final : public WindowSystem {
public:
    std::vector<TopLevelWindow> TopLevelWindows() override { return {}; }
    bool SetWindowTitle(WindowHandle, std::string_view) override { return false; }
    bool RequestClose(WindowHandle) override { return false; }
};

}  // namespace

X11WindowSystem::X11WindowSystem(const char* display) {
    int screenNumber = 0;
    // xcb_connect hands back a connection object even when it fails, so an errored one is still
    // disconnected; screenNumber comes from the display string, 1 for ":0.1".
    xcb_connection_t* connection = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // If the requested screen does not exist, such as screen 2 on a one-screen server, rem reaches
    // 0 and the connection is dropped.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return;
    }
    connection_ = connection;
    root_ = screens.data->root;
}

X11WindowSystem::~X11WindowSystem() {
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}

xcb_atom_t X11WindowSystem::Atom(const char* name) {
    const auto cookie =
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool X11WindowSystem::HasProperty(xcb_window_t window, xcb_atom_t property) {
    const auto cookie =
        xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr));
    return reply && reply->type != XCB_ATOM_NONE;
}

std::string X11WindowSystem::WindowTitle(xcb_window_t window) {
    // The EWMH title is UTF-8; WM_NAME is the older fallback.
    for (const xcb_atom_t property : {Atom("_NET_WM_NAME"), xcb_atom_t{XCB_ATOM_WM_NAME}}) {
        if (property == XCB_ATOM_NONE) {
            continue;
        }
        // kMaxTitleWords counts 32-bit units, so at most 4096 bytes are read and a longer title
        // comes back cut to those.
        const auto cookie = xcb_get_property(connection_, 0, window, property,
                                             XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxTitleWords);
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr));
        // An absent, empty or non-8-bit _NET_WM_NAME falls through to WM_NAME; a window with
        // neither gets an empty title.
        if (reply && reply->format == 8) {
            const int length = xcb_get_property_value_length(reply.get());
            if (length > 0) {
                return {static_cast<const char*>(xcb_get_property_value(reply.get())),
                        static_cast<std::size_t>(length)};
            }
        }
    }
    return {};
}

xcb_window_t X11WindowSystem::ClientOf(xcb_window_t frame) {
    const xcb_atom_t wmState = Atom("WM_STATE");
    // A reparenting window manager wraps each client in a frame and marks the client with
    // WM_STATE; a root child carrying WM_STATE itself is already the client.
    if (wmState == XCB_ATOM_NONE || HasProperty(frame, wmState)) {
        return frame;
    }
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, frame), nullptr));
    if (!tree) {
        return frame;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // Only direct children are searched; when none has WM_STATE, the frame itself is returned.
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        if (HasProperty(children[i], wmState)) {
            return children[i];
        }
    }
    return frame;
}

std::vector<TopLevelWindow> X11WindowSystem::TopLevelWindows() {
    std::vector<TopLevelWindow> windows;
    if (connection_ == nullptr) {
        return windows;
    }
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree) {
        return windows;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    windows.reserve(static_cast<std::size_t>(count));
    // Each child costs several round trips for atoms, properties and tree reads.
    for (int i = 0; i < count; ++i) {
        const xcb_window_t client = ClientOf(children[i]);
        windows.push_back({client, WindowTitle(client)});
    }
    return windows;
}

bool X11WindowSystem::SetWindowTitle(WindowHandle window, std::string_view title) {
    if (connection_ == nullptr || window == 0) {
        return false;
    }
    const auto length = static_cast<std::uint32_t>(title.size());
    const xcb_atom_t utf8 = Atom("UTF8_STRING");
    const xcb_atom_t netName = Atom("_NET_WM_NAME");
    if (utf8 != XCB_ATOM_NONE && netName != XCB_ATOM_NONE) {
        // This request is unchecked, so its failure goes unreported; the WM_NAME write below gets
        // the same bytes typed STRING.
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, netName, utf8, 8, length,
                            title.data());
    }
    const auto cookie =
        xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                                    XCB_ATOM_STRING, 8, length, title.data());
    // xcb_request_check flushes and waits for the server, so false means the WM_NAME write failed,
    // for example with BadWindow for a window that has gone.
    Reply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
    return !error;
}

bool X11WindowSystem::RequestClose(WindowHandle window) {
    if (connection_ == nullptr || window == 0) {
        return false;
    }
    const xcb_atom_t protocols = Atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = Atom("WM_DELETE_WINDOW");
    if (protocols == XCB_ATOM_NONE || deleteWindow == XCB_ATOM_NONE) {
        return false;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocols;
    // WM_DELETE_WINDOW goes in the first data word and CurrentTime in the second; the other words
    // stay zero. Success only means the event was delivered.
    event.data.data32[0] = deleteWindow;
    event.data.data32[1] = XCB_CURRENT_TIME;
    const auto cookie = xcb_send_event_checked(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                               reinterpret_cast<const char*>(&event));
    Reply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
    return !error;
}

bool X11WindowSystem::SendClientMessage(WindowHandle window, std::string_view type,
                                        std::uint32_t value) {
    if (connection_ == nullptr || window == 0) {
        return false;
    }
    // The name is copied because Atom needs a NUL-terminated string for strlen, and a string_view
    // need not have one.
    const std::string name(type);
    const xcb_atom_t atom = Atom(name.c_str());
    if (atom == XCB_ATOM_NONE) {
        return false;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom;
    event.data.data32[0] = value;
    // With no event mask the message goes to the client that made the window.
    const auto cookie = xcb_send_event_checked(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                               reinterpret_cast<const char*>(&event));
    Reply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
    return !error;
}

std::unique_ptr<WindowSystem> ConnectWindowSystem() {
    const char* display = std::getenv("DISPLAY");  // NOLINT(concurrency-mt-unsafe): start-up
    // An unset or empty DISPLAY skips X11, and a failed connection also falls through, so the
    // caller always gets a non-null object.
    if (display != nullptr && *display != '\0') {
        auto x11 = std::make_unique<X11WindowSystem>(display);
        if (x11->IsConnected()) {
            return x11;
        }
    }
    return std::make_unique<NoWindowSystem>();
}
