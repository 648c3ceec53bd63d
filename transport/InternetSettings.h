#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transport/ProxyAddress.h"
#include "transport/ProxyCredentials.h"

// The user's Internet settings as the console reads them: the three values
// "ProxyEnable", "ProxyServer" and "AutoConfigURL", and what the Linux
// sources add beside them. An empty text means the value is absent.
struct InternetSettings {
    std::uint32_t proxyEnable = 0;
    std::string proxyServer;
    std::string autoConfigUrl;
    // Look for a script on the network (WPAD) when autoConfigUrl is empty.
    bool autoDetect = false;
    // Hosts reached directly only, in no_proxy syntax (see NoProxyList).
    std::string proxyBypass;
    // Credentials the settings name for their proxies; the first login for a
    // host and port counts. Never part of proxyServer, so they are never
    // saved with it.
    std::vector<ProxyLogin> logins;

    // Adds `address` to proxyServer as a piece of `kind` ("http" or "socks"):
    // "http=host:port", an IPv6 host in brackets; a proxy already listed is
    // not listed again. Its credentials become a login. False (nothing added)
    // when the host is not a plain name or address.
    bool AddProxy(std::string_view kind, const ProxyAddress& address);
    // Adds a proxy address by its scheme: none or http is an HTTP proxy;
    // socks, socks4, socks4a, socks5 and socks5h a SOCKS proxy; anything else
    // (https: TLS to the proxy) is not spoken and is refused.
    bool AddProxyUrl(std::string_view url);
    void AddLogin(std::string_view host, std::uint16_t port, const ProxyCredentials& credentials);

    // Whether the host is a name or address that may go into proxyServer as
    // it is: letters, digits, ".", "-", "_", or an IPv6 address.
    static bool IsPlainHost(std::string_view host);
};
