#include "transport/NoProxyList.h"

#include <arpa/inet.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

enum class NameType { Host, Ipv4, Ipv6 };

// Addresses and patterns longer than this cannot be addresses (libcurl's
// bound as well).
constexpr std::size_t kMaxAddressText = 128;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool HostMatches(std::string_view name, std::string_view pattern) {
    if (!pattern.empty() && pattern.back() == '.') {
        pattern.remove_suffix(1);
    }
    if (!pattern.empty() && pattern.front() == '.') {
        pattern.remove_prefix(1);
    }
    if (pattern.size() == name.size()) {
        return EqualNoCase(pattern, name);
    }
    if (pattern.size() < name.size()) {
        return name[name.size() - pattern.size() - 1] == '.' &&
               EqualNoCase(pattern, name.substr(name.size() - pattern.size()));
    }
    return false;
}

// Whether the first `bits` bits of two addresses agree.
template <std::size_t N>
bool PrefixEqual(const std::array<std::uint8_t, N>& a, const std::array<std::uint8_t, N>& b,
                 unsigned bits) {
    const unsigned whole = bits / 8;
    const unsigned rest = bits % 8;
    if (std::memcmp(a.data(), b.data(), whole) != 0) {
        return false;
    }
    if (rest == 0) {
        return true;
    }
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return ((a[whole] ^ b[whole]) & mask) == 0;
}

// libcurl's rules: IPv4 "bits" 0 or 32 mean the whole address, above 32 never
// match; IPv6 0 means 128, above 128 never match.
bool AddressMatches(NameType type, const std::string& name, std::string_view pattern) {
    if (pattern.size() >= kMaxAddressText) {
        return false;
    }
    std::string network(pattern);
    unsigned bits = 0;
    if (const auto slash = network.find('/'); slash != std::string::npos) {
        // As atoi reads it: leading digits, anything else is 0; a negative
        // value wraps to a huge one and is refused below.
        bits = static_cast<unsigned>(std::atoi(network.c_str() + slash + 1));
        network.erase(slash);
    }
    if (type == NameType::Ipv4) {
        if (bits > 32) {
            return false;
        }
        std::array<std::uint8_t, 4> address{};
        std::array<std::uint8_t, 4> check{};
        if (inet_pton(AF_INET, name.c_str(), address.data()) != 1 ||
            inet_pton(AF_INET, network.c_str(), check.data()) != 1) {
            return false;
        }
        return PrefixEqual(address, check, bits == 0 ? 32 : bits);
    }
    if (bits > 128) {
        return false;
    }
    std::array<std::uint8_t, 16> address{};
    std::array<std::uint8_t, 16> check{};
    if (inet_pton(AF_INET6, name.c_str(), address.data()) != 1 ||
        inet_pton(AF_INET6, network.c_str(), check.data()) != 1) {
        return false;
    }
    return PrefixEqual(address, check, bits == 0 ? 128 : bits);
}

}  // namespace

bool NoProxyList::Covers(std::string_view host) const {
    if (host.empty() || list_.empty()) {
        return false;
    }
    if (list_ == "*") {
        return true;
    }
    std::string name;
    NameType type = NameType::Host;
    std::array<std::uint8_t, 16> scratch{};
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos || close - 1 >= kMaxAddressText) {
            return false;
        }
        name.assign(host.substr(1, close - 1));
        type = NameType::Ipv6;
    } else {
        name.assign(host);
        if (inet_pton(AF_INET, name.c_str(), scratch.data()) == 1) {
            type = NameType::Ipv4;
        } else if (inet_pton(AF_INET6, name.c_str(), scratch.data()) == 1) {
            // The relay's address may be written without brackets.
            type = NameType::Ipv6;
        } else if (name.back() == '.') {
            name.pop_back();
        }
    }

    std::string_view rest = list_;
    while (!rest.empty()) {
        while (!rest.empty() && IsBlank(rest.front())) {
            rest.remove_prefix(1);
        }
        std::size_t length = 0;
        while (length < rest.size() && !IsBlank(rest[length]) && rest[length] != ',') {
            ++length;
        }
        const std::string_view pattern = rest.substr(0, length);
        rest.remove_prefix(length);
        if (!pattern.empty()) {
            const bool match = type == NameType::Host ? HostMatches(name, pattern)
                                                      : AddressMatches(type, name, pattern);
            if (match) {
                return true;
            }
        }
        while (!rest.empty() && rest.front() == ',') {
            rest.remove_prefix(1);
        }
    }
    return false;
}
