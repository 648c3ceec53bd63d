#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One proxy address as users write it in their settings: "host:port",
// "http://user:p%40ss@proxy.example:3128/", "socks5h://[2001:db8::1]".
// Parsed with libcurl's URL API, so user info, IPv6 brackets and
// percent-encoding follow the same rules as for curl itself.
struct ProxyAddress {
    // The port a proxy address without one uses (curl's default for proxies).
    static constexpr std::uint16_t kDefaultPort = 1080;

    std::string scheme;  // lower case; "http" when the text names none
    std::string host;    // an IPv6 address without brackets ("fe80::1%eth0" with a zone)
    std::uint16_t port = kDefaultPort;
    bool hasPort = false;  // the text named the port
    // Percent-decoded. hasCredentials is set when the text names a user
    // (the password may be empty).
    std::string userName;
    std::string password;
    bool hasCredentials = false;

    // Nullopt when libcurl refuses the text, when it names no host or one
    // that is not a plain ASCII name or address, a port
    // outside 1..65535, or user info that decodes to a zero byte. A path,
    // query or fragment is ignored, as curl ignores them in proxy addresses.
    static std::optional<ProxyAddress> Parse(std::string_view text);
};

// Whether `host` is an IPv6 address (with or without brackets, with or
// without a zone).
bool IsIpv6Literal(std::string_view host);

// `host` without the brackets around an IPv6 address.
std::string_view WithoutBrackets(std::string_view host);

// "host:port", the host in brackets when it is an IPv6 address.
std::string JoinHostAndPort(std::string_view host, std::uint16_t port);
