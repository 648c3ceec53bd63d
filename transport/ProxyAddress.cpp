#include "transport/ProxyAddress.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <string>

namespace {

struct CurlUrlRelease {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFreeRelease {
    void operator()(char* text) const { curl_free(text); }
};

// One part of a parsed URL; false when it is missing or does not read.
bool UrlPart(CURLU* url, CURLUPart which, unsigned flags, std::string& out) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) {
        return false;
    }
    const std::unique_ptr<char, CurlFreeRelease> owned(value);
    out = value;
    return true;
}

}  // namespace

std::optional<ProxyAddress> ProxyAddress::Parse(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // Without a scheme a proxy address is an HTTP proxy. libcurl's own guess
    // would read "ftp.example:3128" as an FTP address.
    std::string url(text);
    if (url.find("://") == std::string::npos) {
        url.insert(0, "http://");
    }
    const std::unique_ptr<CURLU, CurlUrlRelease> parsed(curl_url());
    if (parsed == nullptr || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                                          CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    ProxyAddress address;
    if (!UrlPart(parsed.get(), CURLUPART_SCHEME, 0, address.scheme) ||
        !UrlPart(parsed.get(), CURLUPART_HOST, 0, address.host)) {
        return std::nullopt;
    }
    std::transform(address.scheme.begin(), address.scheme.end(), address.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    address.host = std::string(WithoutBrackets(address.host));
    // A host name goes on into the proxy list's syntax and onto the wire:
    // plain ASCII names only (libcurl would also hand back decoded or
    // international names).
    const bool ipv6 = IsIpv6Literal(address.host);
    if (address.host.empty() ||
        !std::all_of(address.host.begin(), address.host.end(), [ipv6](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' ||
                   c == '_' || (ipv6 && c == ':');
        })) {
        return std::nullopt;
    }
    if (std::string zone; UrlPart(parsed.get(), CURLUPART_ZONEID, 0, zone)) {
        address.host += '%';
        address.host += zone;
    }
    if (std::string port; UrlPart(parsed.get(), CURLUPART_PORT, 0, port)) {
        unsigned number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (error != std::errc() || end != port.data() + port.size() || number < 1 ||
            number > 65535) {
            return std::nullopt;
        }
        address.port = static_cast<std::uint16_t>(number);
        address.hasPort = true;
    }
    // A user info that does not decode (a zero byte in it) makes the whole
    // address unusable: sending half of a password is worse than none.
    char* user = nullptr;
    const CURLUcode userResult = curl_url_get(parsed.get(), CURLUPART_USER, &user, CURLU_URLDECODE);
    const std::unique_ptr<char, CurlFreeRelease> ownedUser(user);
    if (userResult == CURLUE_OK && user != nullptr) {
        address.userName = user;
        address.hasCredentials = true;
        char* password = nullptr;
        const CURLUcode passwordResult =
            curl_url_get(parsed.get(), CURLUPART_PASSWORD, &password, CURLU_URLDECODE);
        const std::unique_ptr<char, CurlFreeRelease> ownedPassword(password);
        if (passwordResult == CURLUE_OK && password != nullptr) {
            address.password = password;
        } else if (passwordResult != CURLUE_NO_PASSWORD) {
            return std::nullopt;
        }
    } else if (userResult != CURLUE_NO_USER) {
        return std::nullopt;
    }
    return address;
}

std::string_view WithoutBrackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

bool IsIpv6Literal(std::string_view host) {
    std::string address(WithoutBrackets(host));
    if (const auto zone = address.find('%'); zone != std::string::npos) {
        address.erase(zone);
    }
    in6_addr parsed{};
    return !address.empty() && inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

std::string JoinHostAndPort(std::string_view host, std::uint16_t port) {
    std::string text;
    if (IsIpv6Literal(host) && host.front() != '[') {
        text += '[';
        text += host;
        text += ']';
    } else {
        text += host;
    }
    text += ':';
    text += std::to_string(port);
    return text;
}
