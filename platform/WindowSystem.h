#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The three things the program does with other programs' windows: list the
// top-level windows with their titles, retitle one, and ask one to close.

using WindowHandle = std::uint32_t;  // 0 is no window
// X11 window ids use the low 29 bits only: a larger value never names a
// window.
inline constexpr WindowHandle kMaxWindowHandle = 0x1FFFFFFF;

struct TopLevelWindow {
    WindowHandle handle = 0;
    std::string title;  // UTF-8
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Every top-level window, bottom of the stacking order first.
    virtual std::vector<TopLevelWindow> TopLevelWindows() = 0;
    virtual bool SetWindowTitle(WindowHandle window, std::string_view title) = 0;
    // Asks the window to close the way a window manager's close button does;
    // the owner may refuse. Returns once the request has been delivered.
    virtual bool RequestClose(WindowHandle window) = 0;
    // Delivers a message of the named type carrying one 32-bit value to the
    // program that owns `window`, without waiting. False where the window
    // system carries no such messages.
    virtual bool SendClientMessage(WindowHandle /*window*/, std::string_view /*type*/,
                                   std::uint32_t /*value*/) {
        return false;
    }
};

// Messages between the console and other programs, by type name. A program
// asks the console's window (found by its title) for a new access code,
// passing its own window; the reply carries the code's numeric value.
inline constexpr const char* kRequestAccessCodeMessage = "TANDEMIO_REQUEST_ACCESS_CODE";
inline constexpr const char* kAccessCodeReplyMessage = "TANDEMIO_ACCESS_CODE_REPLY";

// The desktop's window system: X11 when $DISPLAY names a reachable server,
// otherwise one that has no windows.
std::unique_ptr<WindowSystem> ConnectWindowSystem();
