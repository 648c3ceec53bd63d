/*
 * Accumulates proxy settings: proxyServer is a ';'-separated list of pieces, each a kind, '=' and
 * the JoinHostAndPort text, and logins keeps credentials per proxy host and port. AddProxyUrl
 * parses a URL and maps its scheme to the http or socks kind; AddProxy then checks host and port,
 * appends the piece unless already listed, and passes any credentials to AddLogin.
 */
#include "transport/InternetSettings.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::size_t kMaxHostLength = 255;

bool EqualNoCase(std::string_view a, std::string_view b) {
    // Lengths are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Whole pieces are compared exactly, so "http=a:80" does not match inside "http=a:8080"; case
// matters here, unlike in AddLogin.
bool IsListed(std::string_view serverList, std::string_view piece) {
    while (!serverList.empty()) {
        const auto end = serverList.find(';');
        if (serverList.substr(0, end) == piece) {
            return true;
        }
        serverList =
            end == std::string_view::npos ? std::string_view() : serverList.substr(end + 1);
    }
    return false;
}

}  // namespace

bool InternetSettings::IsPlainHost(std::string_view host) {
    // Only the characters are checked, not whether the host forms a valid name.
    if (host.empty() || host.size() > kMaxHostLength) {
        return false;
    }
    if (IsIpv6Literal(host)) {
        // The zone of a link-local address is an interface name.
        return std::all_of(host.begin(), host.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.' ||
                   c == '%' || c == '-' || c == '_';
        });
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
    });
}

bool InternetSettings::AddProxy(std::string_view kind, const ProxyAddress& address) {
    if (!IsPlainHost(address.host) || address.port == 0) {
        return false;
    }
    std::string piece(kind);
    piece += '=';
    piece += JoinHostAndPort(address.host, address.port);
    // A piece already listed is not added again, but its credentials still go to AddLogin.
    if (!IsListed(proxyServer, piece)) {
        if (!proxyServer.empty()) {
            proxyServer.push_back(';');
        }
        proxyServer += piece;
    }
    if (address.hasCredentials) {
        AddLogin(address.host, address.port, {address.userName, address.password});
    }
    return true;
}

bool InternetSettings::AddProxyUrl(std::string_view url) {
    const auto address = ProxyAddress::Parse(url);
    if (!address) {
        return false;
    }
    const std::string& scheme = address->scheme;
    if (scheme == "http") {
        return AddProxy("http", *address);
    }
    // Every SOCKS variant shares the one socks kind; other schemes are refused.
    if (scheme == "socks" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" ||
        scheme == "socks5h") {
        return AddProxy("socks", *address);
    }
    return false;
}

void InternetSettings::AddLogin(std::string_view host, std::uint16_t port,
                                const ProxyCredentials& credentials) {
    // The first login stored for a host and port is kept; later credentials for the same proxy are
    // dropped.
    const bool known = std::any_of(logins.begin(), logins.end(), [&](const ProxyLogin& login) {
        return login.port == port && EqualNoCase(login.host, host);
    });
    if (!known) {
        logins.push_back({std::string(host), port, credentials});
    }
}
