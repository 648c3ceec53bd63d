/*
 * Checks that ProxyEntry's setters refuse out-of-range types, out-of-range ports and empty texts,
 * keeping the previous value each time. Also checks that CopyFrom replaces a text or port only
 * when the source has one, while the type and the credentials flag are copied as they are.
 */
#include <gtest/gtest.h>

#include "transport/ProxyEntry.h"

namespace {

TEST(ProxyEntryTest, TypeAcceptsTheSixTypesOnly) {
    ProxyEntry entry;
    // The types form a run from PROXY_DIRECT to PROXY_HTTP_RELAY; the last one accepted,
    // PROXY_HTTP_RELAY, must survive the two refusals after the loop.
    for (int type = PROXY_DIRECT; type <= PROXY_HTTP_RELAY; ++type) {
        EXPECT_TRUE(entry.SetType(type)) << type;
        EXPECT_EQ(entry.Type(), type);
    }
    EXPECT_FALSE(entry.SetType(-1));
    EXPECT_FALSE(entry.SetType(6));
    EXPECT_EQ(entry.Type(), PROXY_HTTP_RELAY);
}

TEST(ProxyEntryTest, PortsOutsideOneTo65535AreRefused) {
    struct Case {
        long port;
        bool accepted;
    };
    // Port and TargetPort share the range 1 to 65535, and a refused value keeps the preset: 65536,
    // for example, leaves 8080.
    const Case cases[] = {{0, false},    {-1, false},   {65536, false}, {1, true},
                          {32768, true}, {65535, true}, {443, true},    {100000, false}};
    for (const Case& c : cases) {
        ProxyEntry entry;
        entry.SetPort(8080);
        entry.SetTargetPort(8080);
        EXPECT_EQ(entry.SetPort(c.port), c.accepted) << c.port;
        EXPECT_EQ(entry.SetTargetPort(c.port), c.accepted) << c.port;
        const long expected = c.accepted ? c.port : 8080;
        EXPECT_EQ(entry.Port(), expected) << c.port;
        EXPECT_EQ(entry.TargetPort(), expected) << c.port;
    }
}

TEST(ProxyEntryTest, EmptyTextsAreRefusedAndKeepTheOldValue) {
    ProxyEntry entry;
    ASSERT_TRUE(entry.SetHost("proxy.example"));
    ASSERT_TRUE(entry.SetUserName("alice"));
    ASSERT_TRUE(entry.SetPassword("secret"));
    ASSERT_TRUE(entry.SetTargetHost("relay.example"));
    EXPECT_FALSE(entry.SetHost(""));
    EXPECT_FALSE(entry.SetUserName(""));
    EXPECT_FALSE(entry.SetPassword(""));
    EXPECT_FALSE(entry.SetTargetHost(""));
    EXPECT_EQ(entry.Host(), "proxy.example");
    EXPECT_EQ(entry.UserName(), "alice");
    EXPECT_EQ(entry.Password(), "secret");
    EXPECT_EQ(entry.TargetHost(), "relay.example");
    // UseCredentials accepts 0, unlike the texts, which refuse empty.
    EXPECT_TRUE(entry.SetUseCredentials(0));
    EXPECT_EQ(entry.UseCredentials(), 0);
}

// The channel copies each candidate onto its current entry: fields the
// candidate does not have keep what the previous candidate left.
TEST(ProxyEntryTest, CopyFromKeepsOldValuesForMissingTextsAndPortZero) {
    ProxyEntry current;
    current.SetType(PROXY_SOCKS5);
    current.SetHost("10.0.0.6");
    current.SetPort(1080);
    current.SetUserName("alice");
    current.SetPassword("secret");
    current.SetUseCredentials(1);
    current.SetTargetHost("relay");
    current.SetTargetPort(443);

    // Copying this default entry shows which fields CopyFrom replaces even when the source has
    // nothing to give.
    ProxyEntry direct;  // type 0, no texts, port 0
    current.CopyFrom(direct);
    EXPECT_EQ(current.Type(), PROXY_DIRECT);
    EXPECT_EQ(current.Host(), "10.0.0.6");
    EXPECT_EQ(current.Port(), 1080);
    EXPECT_EQ(current.UserName(), "alice");
    EXPECT_EQ(current.Password(), "secret");
    EXPECT_EQ(current.UseCredentials(), 0);  // the flag is always copied
    EXPECT_EQ(current.TargetHost(), "relay");
    EXPECT_EQ(current.TargetPort(), 443);

    // An entry with a host and port set replaces both.
    ProxyEntry http;
    http.SetType(PROXY_HTTP);
    http.SetHost("10.0.0.5");
    http.SetPort(8080);
    current.CopyFrom(http);
    EXPECT_EQ(current.Type(), PROXY_HTTP);
    EXPECT_EQ(current.Host(), "10.0.0.5");
    EXPECT_EQ(current.Port(), 8080);
}

}  // namespace
