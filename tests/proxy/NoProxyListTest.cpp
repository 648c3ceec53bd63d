// The no_proxy match. The first table is libcurl's own unit test of its
// matcher (tests/unit/unit1614.c), with the answers of the libcurl the
// console links (7.88): there, blanks separate patterns as commas do. The
// second holds what that table leaves out.

#include <gtest/gtest.h>

#include <string>

#include "transport/NoProxyList.h"

namespace {

struct MatchCase {
    const char* host;
    const char* list;
    bool covered;
};

void Check(const MatchCase& row) {
    EXPECT_EQ(NoProxyList(row.list).Covers(row.host), row.covered)
        << "host \"" << row.host << "\" in \"" << row.list << "\"";
}

TEST(NoProxyListTest, CurlsOwnCases) {
    const MatchCase cases[] = {
        {"www.example.com", "localhost .example.com .example.de", true},
        {"www.example.com", "localhost,.example.com,.example.de", true},
        {"www.example.com.", "localhost,.example.com,.example.de", true},
        {"example.com", "localhost,.example.com,.example.de", true},
        {"example.com.", "localhost,.example.com,.example.de", true},
        {"www.example.com", "localhost,.example.com.,.example.de", true},
        {"www.example.com", "localhost,www.example.com.,.example.de", true},
        {"example.com", "localhost,example.com,.example.de", true},
        {"example.com.", "localhost,example.com,.example.de", true},
        {"nexample.com", "localhost,example.com,.example.de", false},
        {"www.example.com", "localhost,example.com,.example.de", true},
        {"127.0.0.1", "127.0.0.1,localhost", true},
        {"127.0.0.1", "127.0.0.1,localhost,", true},
        {"127.0.0.1", "127.0.0.1/8,localhost,", true},
        {"127.0.0.1", "127.0.0.1/28,localhost,", true},
        {"127.0.0.1", "127.0.0.1/31,localhost,", true},
        {"127.0.0.1", "localhost,127.0.0.1", true},
        {"127.0.0.1",
         "localhost,127.0.0.1.127.0.0.1.127.0.0.1.127.0.0.1.127.0.0.1.127.0.0.1.127.0.0.1."
         "127.0.0.1.127.0.0.1.127.0.0.1.127.0.0.1.127.0.0.1.127.0.0.",
         false},
        {"127.0.0.1",
         "localhost,127.0.0.1.127.0.0.1.127.0.0.1.127.0.0.1.127.0.0.1.127.0.0.1.127.0.0.1."
         "127.0.0.1.127.0.0.1.127.0.0.1.127.0.0.1.127.0.0.1.127.0.0",
         false},
        {"localhost", "localhost,127.0.0.1", true},
        {"localhost", "127.0.0.1,localhost", true},
        {"foobar", "barfoo", false},
        {"foobar", "foobar", true},
        {"192.168.0.1", "foobar", false},
        {"192.168.0.1", "192.168.0.0/16", true},
        {"192.168.0.1", "192.168.0.0/24", true},
        {"192.168.0.1", "192.168.0.0/32", false},
        {"192.168.0.1", "192.168.0.0", false},
        {"192.168.1.1", "192.168.0.0/24", false},
        {"192.168.1.1", "192.168.0.0/33", false},
        {"192.168.1.1", "foo, bar, 192.168.0.0/24", false},
        {"192.168.1.1", "foo, bar, 192.168.0.0/16", true},
        {"[::1]", "foo, bar, 192.168.0.0/16", false},
        {"[::1]", "foo, bar, ::1/64", true},
        {"[::1]", "::1/64", true},
        {"[::1]", "::1/96", true},
        {"[::1]", "::1/129", false},
        {"bar", "foo, bar, ::1/64", true},
        {"BAr", "foo, bar, ::1/64", true},
        {"BAr", "foo,,,,,              bar, ::1/64", true},
        {"www.example.com", "foo, .example.com", true},
        {"www.example.com", "www2.example.com, .example.net", false},
        {"example.com", ".example.com, .example.net", true},
        {"nonexample.com", ".example.com, .example.net", false},
    };
    for (const auto& row : cases) {
        Check(row);
    }
}

TEST(NoProxyListTest, FurtherCases) {
    const MatchCase cases[] = {
        // "*" counts only as the whole setting.
        {"relay.example", "*", true},
        {"10.0.0.1", "*", true},
        {"relay.example", " *", false},
        {"relay.example", "*,foo", false},
        {"relay.example", "", false},
        {"", "relay.example", false},
        // Names: case, dots, and a pattern longer than the host.
        {"RELAY.Example", "relay.EXAMPLE", true},
        {"relay.example", "www.relay.example", false},
        {"relay.example", "foo\trelay.example", true},
        {"relay.example", ".", false},
        // Addresses never match names, nor names addresses.
        {"10.0.0.1", "10.0.0.1.example", false},
        {"relay.example", "10.0.0.0/8", false},
        {"10.1.2.3", "10.0.0.0/8", true},
        {"10.1.2.3", "10.0.0.0/8x", true},
        {"10.1.2.3", "10.0.0.0/-1", false},
        {"11.1.2.3", "10.0.0.0/7", true},
        {"12.1.2.3", "10.0.0.0/7", false},
        // IPv6: with or without brackets, partial bytes of a prefix.
        {"2001:db8::5", "2001:db8::/32", true},
        {"[2001:db8::5]", "2001:db8::/32", true},
        {"2001:db9::5", "2001:db8::/32", false},
        {"2001:db8:8000::1", "2001:db8::/33", false},
        {"2001:db8:7fff::1", "2001:db8::/33", true},
        {"2001:db8::5", "2001:db8::5", true},
        {"2001:db8::5", "2001:db8::6", false},
        {"[2001:db8::5", "2001:db8::5", false},
        {"2001:db8::5", "10.0.0.0/8", false},
    };
    for (const auto& row : cases) {
        Check(row);
    }
}

}  // namespace
