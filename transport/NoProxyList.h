#pragma once

#include <string>
#include <string_view>

// The hosts a no_proxy setting exempts from proxies, matched as the libcurl
// the console links matches no_proxy (libcurl does not expose its matcher):
//  - "*" on its own covers every host;
//  - patterns are separated by commas and/or blanks;
//  - a host name matches a pattern that equals it or that it ends in after a
//    dot ("example.com" and ".example.com" both cover "www.example.com", not
//    "nonexample.com"), without regard to case or one trailing dot;
//  - an IPv4 or IPv6 address (IPv6 with or without brackets) matches an equal
//    address or a CIDR range "address/bits"; an address never matches a name.
// A plain value: cheap to copy, any thread.
class NoProxyList {
public:
    NoProxyList() = default;
    explicit NoProxyList(std::string_view list) : list_(list) {}

    bool Covers(std::string_view host) const;
    bool Empty() const { return list_.empty(); }
    const std::string& Text() const { return list_; }

private:
    std::string list_;
};
