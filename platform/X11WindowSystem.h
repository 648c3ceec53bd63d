#pragma once

#include <xcb/xcb.h>

#include "platform/WindowSystem.h"

// WindowSystem on an X11 server, through xcb. Top-level windows are the
// root's children; where a window manager has framed a client, the framed
// client (the child that carries WM_STATE) stands for it.
class X11WindowSystem final : public WindowSystem {
public:
    // Connects to `display` (null: $DISPLAY). Check IsConnected afterwards.
    explicit X11WindowSystem(const char* display = nullptr);
    ~X11WindowSystem() override;
    X11WindowSystem(const X11WindowSystem&) = delete;
    X11WindowSystem& operator=(const X11WindowSystem&) = delete;

    bool IsConnected() const { return connection_ != nullptr; }

    std::vector<TopLevelWindow> TopLevelWindows() override;
    bool SetWindowTitle(WindowHandle window, std::string_view title) override;
    bool RequestClose(WindowHandle window) override;
    bool SendClientMessage(WindowHandle window, std::string_view type,
                           std::uint32_t value) override;

private:
    xcb_atom_t Atom(const char* name);
    std::string WindowTitle(xcb_window_t window);
    bool HasProperty(xcb_window_t window, xcb_atom_t property);
    xcb_window_t ClientOf(xcb_window_t frame);

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};
