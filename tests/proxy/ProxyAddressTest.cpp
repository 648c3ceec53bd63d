// Proxy addresses as users write them, read through libcurl's URL API: user
// info with percent-decoding, IPv6 in brackets, default scheme and port, and
// what is refused.

#include <gtest/gtest.h>

#include <string>

#include "transport/ProxyAddress.h"

namespace {

std::string Describe(std::string_view text) {
    const auto address = ProxyAddress::Parse(text);
    if (!address) {
        return "refused";
    }
    std::string description = address->scheme + " " + address->host + " " +
                              std::to_string(address->port) + (address->hasPort ? "" : "*");
    if (address->hasCredentials) {
        description += " user=" + address->userName + " password=" + address->password;
    }
    return description;
}

TEST(ProxyAddressTest, Parse) {
    const struct {
        const char* text;
        const char* expected;  // "*" after the port: the default, not named
        const char* why;
    } cases[] = {
        {"proxy.example:3128", "http proxy.example 3128", "no scheme is http"},
        {"proxy.example", "http proxy.example 1080*", "curl's default proxy port"},
        {"http://proxy.example:3128/", "http proxy.example 3128", "trailing slash"},
        {"http://proxy.example:3128/some/path?q=1#f", "http proxy.example 3128", "path ignored"},
        {"ftp.example:3128", "http ftp.example 3128", "no guessing of the scheme from the host"},
        {"SOCKS5H://s.example", "socks5h s.example 1080*", "scheme in lower case"},
        {"http://alice:secret@proxy:3128", "http proxy 3128 user=alice password=secret",
         "user info"},
        {"alice:secret@proxy:3128", "http proxy 3128 user=alice password=secret",
         "user info without a scheme"},
        {"http://al%69ce:p%40ss%3Aw%3Bord@proxy:3128",
         "http proxy 3128 user=alice password=p@ss:w;ord", "percent-decoded"},
        {"http://alice@proxy:3128", "http proxy 3128 user=alice password=", "no password"},
        {"http://alice:@proxy:3128", "http proxy 3128 user=alice password=", "empty password"},
        {"http://[2001:db8::1]:3128", "http 2001:db8::1 3128", "IPv6 without its brackets"},
        {"[2001:db8::1]:3128", "http 2001:db8::1 3128", "IPv6 without a scheme"},
        {"socks5://u:p@[::1]", "socks5 ::1 1080* user=u password=p", "IPv6 with user info"},
        {"http://[fe80::1%25eth0]:3128", "http fe80::1%eth0 3128", "IPv6 with a zone"},
        {"http://10.0.0.5:65535", "http 10.0.0.5 65535", "largest port"},
        {"http://proxy:0", "refused", "port 0"},
        {"http://proxy:65536", "refused", "port beyond 16 bits"},
        {"http://proxy:abc", "refused", "port not a number"},
        {"http://2001:db8::1:3128", "refused", "IPv6 without brackets is ambiguous"},
        {"http://[2001:db8::1", "refused", "unclosed bracket"},
        {"http://u:p%00x@proxy:3128", "refused", "a zero byte in a password"},
        {"http://", "refused", "no host"},
        {"", "refused", "empty"},
        {"two words:3128", "refused", "space in the host"},
        {"http://pr%6Fxy:3128", "http proxy 3128", "a host name decoded, as curl does"},
        {"http://pr%3Bxy:3128", "refused", "a host that decodes to more than a name"},
        {"http://b\xC3\xBCro.example:3128", "refused", "an international host name"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(Describe(row.text), row.expected) << row.text << " (" << row.why << ")";
    }
}

TEST(ProxyAddressTest, HostAndPortText) {
    EXPECT_EQ(JoinHostAndPort("proxy", 3128), "proxy:3128");
    EXPECT_EQ(JoinHostAndPort("10.0.0.5", 80), "10.0.0.5:80");
    EXPECT_EQ(JoinHostAndPort("2001:db8::1", 3128), "[2001:db8::1]:3128");
    EXPECT_EQ(JoinHostAndPort("[2001:db8::1]", 3128), "[2001:db8::1]:3128");
    EXPECT_TRUE(IsIpv6Literal("::1"));
    EXPECT_TRUE(IsIpv6Literal("[::1]"));
    EXPECT_TRUE(IsIpv6Literal("fe80::1%eth0"));
    EXPECT_FALSE(IsIpv6Literal("10.0.0.1"));
    EXPECT_FALSE(IsIpv6Literal("proxy"));
    EXPECT_FALSE(IsIpv6Literal("[]"));
}

}  // namespace
