#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Registry.h"

// The user's Internet settings as the console reads them: the three values
// "ProxyEnable", "ProxyServer" and "AutoConfigURL". An empty text means the
// value is absent.
struct InternetSettings {
    std::uint32_t proxyEnable = 0;
    std::string proxyServer;
    std::string autoConfigUrl;
};

// Finds the user's Internet settings on Linux. In this order:
//  1. the key "Software\Microsoft\Windows\CurrentVersion\Internet Settings" of
//     HKEY_CURRENT_USER in the registry, when it holds any value;
//  2. the desktop's proxy settings (GNOME's org.gnome.system.proxy, read
//     through GSettings) when they name a proxy or a script;
//  3. the proxy environment variables https_proxy/HTTPS_PROXY, http_proxy
//     and all_proxy/ALL_PROXY, each in lower case first, as curl reads them.
// Derived proxies are written in the "ProxyServer" syntax: an HTTP proxy as
// "http=host:port", a SOCKS proxy as "socks=host:port", pieces joined by ";",
// and then "ProxyEnable" is 1.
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
    // The port a proxy address without one uses (curl's default).
    static constexpr long kDefaultProxyPort = 1080;

    explicit SystemProxySettings(Registry& registry);

    // The settings from the first source that has any; nullopt when none has.
    // Registry values longer than `valueAreaSize` bytes do not read.
    std::optional<InternetSettings> Read(std::uint32_t valueAreaSize) const;

    // The single sources. FromRegistry: nullopt when the key is missing or
    // empty; values that do not read (wrong type, longer than
    // `valueAreaSize`) are left empty.
    std::optional<InternetSettings> FromRegistry(std::uint32_t valueAreaSize) const;
    // GNOME's settings: mode "manual" gives the https, http and socks hosts
    // whose host is set and port is not 0; mode "auto" gives the
    // configuration address. nullopt when the schema is not installed, the
    // mode is "none", or nothing usable is set.
    static std::optional<InternetSettings> FromDesktop();
    static std::optional<InternetSettings> FromEnvironment(const EnvironmentLookup& lookup);

    // One proxy address ("host:port", "http://host:port/", "socks5h://host")
    // as a "ProxyServer" piece ("http=host:port" or "socks=host:port"); empty
    // when the scheme is not http or socks*, or the address does not parse.
    static std::string ServerPieceFromUrl(std::string_view proxyUrl);
    // A host and port as a piece of the given kind ("http" or "socks"); empty
    // when the host is not a plain name or IPv4 address, or the port is not
    // 1..65535.
    static std::string ServerPiece(std::string_view kind, std::string_view host, long port);

private:
    Registry& registry_;
};
