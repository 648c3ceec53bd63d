#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Registry.h"
#include "transport/InternetSettings.h"

// Finds the user's Internet settings on Linux. In this order:
//  1. the key "Software\Microsoft\Windows\CurrentVersion\Internet Settings" of
//     HKEY_CURRENT_USER in the registry, when it holds any value;
//  2. the desktop's proxy settings when they name a proxy, a script or
//     automatic discovery: KDE Plasma's kioslaverc when XDG_CURRENT_DESKTOP
//     names KDE (see KdeProxySettings), otherwise GNOME's
//     org.gnome.system.proxy, read through GSettings;
//  3. the proxy environment variables https_proxy/HTTPS_PROXY, http_proxy
//     and all_proxy/ALL_PROXY, each in lower case first, as curl reads them,
//     with no_proxy/NO_PROXY as the hosts reached directly.
// Derived proxies are written in the "ProxyServer" syntax: an HTTP proxy as
// "http=host:port", a SOCKS proxy as "socks=host:port" ("[address]:port" for
// IPv6), pieces joined by ";", and then "ProxyEnable" is 1. Credentials the
// desktop or an address names go into the settings' logins, never into the
// "ProxyServer" text.
//
// Nothing here throws or reports: a source that cannot be read (no key, no
// desktop schema, no variables) is left out. Any thread may call; the
// environment is only read.
class SystemProxySettings {
public:
    using EnvironmentLookup = std::function<const char*(const char*)>;

    // The key of the user's Internet settings (HKEY_CURRENT_USER).
    static constexpr std::string_view kInternetSettingsKey =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

    explicit SystemProxySettings(Registry& registry);

    // The settings from the first source that has any; nullopt when none has.
    // Registry values longer than `valueAreaSize` bytes do not read.
    std::optional<InternetSettings> Read(std::uint32_t valueAreaSize) const;

    // The single sources. FromRegistry: nullopt when the key is missing or
    // empty; values that do not read (wrong type, longer than
    // `valueAreaSize`) are left empty.
    std::optional<InternetSettings> FromRegistry(std::uint32_t valueAreaSize) const;
    // The desktop's settings: KDE's on KDE, else GNOME's.
    static std::optional<InternetSettings> FromDesktop(const EnvironmentLookup& lookup);
    // GNOME's settings: mode "manual" gives the https, http and socks hosts
    // whose host is set and port is not 0, and the http proxy's
    // authentication as its login; mode "auto" gives the configuration
    // address, or automatic discovery when that is empty. nullopt when the
    // schema is not installed, the mode is "none", or nothing usable is set.
    static std::optional<InternetSettings> FromGnome();
    static std::optional<InternetSettings> FromEnvironment(const EnvironmentLookup& lookup);

private:
    Registry& registry_;
};
