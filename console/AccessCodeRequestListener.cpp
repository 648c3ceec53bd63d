/*
 * Listens for other programs' X11 requests for a new access code and hands them to the console.
 * The constructor interns the request atom on Qt's own X connection and installs the object as a
 * native event filter. The filter takes only matching client messages, passes the requester window
 * to CConsoleDlg::RequestAccessCode and consumes the event. Without X11 or the atom the filter
 * lets every event through to Qt.
 */
#include "console/AccessCodeRequestListener.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

#include "console/CConsoleDlg.h"
#include "platform/WindowSystem.h"

AccessCodeRequestListener::AccessCodeRequestListener(CConsoleDlg& console) : console_(console) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Not on X11: requestAtom_ stays 0 and the filter is never installed.
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    const auto cookie = xcb_intern_atom(
        connection, 0, static_cast<std::uint16_t>(std::strlen(kRequestAccessCodeMessage)),
        kRequestAccessCodeMessage);
    // A failed intern leaves requestAtom_ at 0. The filter is installed anyway and then passes
    // every event on.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply != nullptr) {
        requestAtom_ = reply->atom;
        std::free(reply);
    }
    qGuiApp->installNativeEventFilter(this);
}

AccessCodeRequestListener::~AccessCodeRequestListener() {
    if (qGuiApp != nullptr) {
        qGuiApp->removeNativeEventFilter(this);
    }
}

bool AccessCodeRequestListener::nativeEventFilter(const QByteArray& eventType, void* message,
                                                  qintptr* result) {
    if (requestAtom_ == 0 || eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event another client sent, so it is masked off before the type is
    // compared.
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) {
        return false;
    }
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->type != requestAtom_ || client->format != 32 ||
        client->window != static_cast<xcb_window_t>(console_.winId())) {
        return false;
    }
    const WindowHandle requester = client->data.data32[0];
    if (requester == 0 || requester > kMaxWindowHandle) {
        return false;  // no window to answer; values above are the session bus's own
    }
    console_.RequestAccessCode(requester);
    if (result != nullptr) {
        *result = 0;
    }
    // Returning true consumes the event, so Qt does not handle it too.
    return true;
}
