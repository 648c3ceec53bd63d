// Proxy addresses and no_proxy lists from the user's settings. The input is
// an address (up to the first line break) and a no_proxy list (the rest).
// Besides memory errors, it checks that a parsed address is whole and goes
// into the "ProxyServer" syntax and back unchanged, and that the no_proxy
// match keeps its plain promises.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transport/InternetSettings.h"
#include "transport/NoProxyList.h"
#include "transport/ProxyAddress.h"
#include "transport/ProxyConfig.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void CheckAddress(std::string_view text) {
    const auto address = ProxyAddress::Parse(text);
    if (address) {
        Check(!address->host.empty());
        Check(address->host.front() != '[');
        Check(address->port >= 1);
        Check(!address->scheme.empty());
    }
    InternetSettings settings;
    if (!settings.AddProxyUrl(text)) {
        Check(settings.proxyServer.empty() && settings.logins.empty());
        return;
    }
    Check(address.has_value());
    // The piece reads back as the same proxy, credentials left out of it.
    std::vector<ProxyEntry> entries;
    ProxyConfig::ParseServerListText(settings.proxyServer, entries);
    Check(entries.size() == 1);
    Check(entries[0].Host() == address->host);
    Check(entries[0].Port() == address->port);
    Check(entries[0].UseCredentials() == 0);
    Check(settings.logins.size() == (address->hasCredentials ? 1U : 0U));
}

void CheckNoProxy(std::string_view host, std::string_view list) {
    const bool covered = NoProxyList(list).Covers(host);
    Check(!host.empty() || !covered);
    Check(NoProxyList("*").Covers(host) == !host.empty());
    // A plain name or address is covered by a list that names exactly it.
    const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == ':';
    });
    if (plain) {
        Check(NoProxyList(host).Covers(host));
        Check(NoProxyList(std::string(list) + "," + std::string(host)).Covers(host));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto lineBreak = input.find('\n');
    const std::string_view first = input.substr(0, lineBreak);
    const std::string_view rest =
        lineBreak == std::string_view::npos ? std::string_view() : input.substr(lineBreak + 1);
    CheckAddress(first);
    CheckNoProxy(first, rest);
    return 0;
}
