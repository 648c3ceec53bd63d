// The tunnels against real proxy servers from the distribution (dante,
// microsocks, tinyproxy), started on loopback by the fixtures, with an echo
// server on loopback as the target.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/SocketError.h"
#include "support/LoopbackServer.h"
#include "support/ProxyServers.h"
#include "transport/ProxyStream.h"

namespace {

using testsupport::EchoServer;
using testsupport::ProxyServer;

// Outcome of one tunnel attempt against a real proxy.
struct Attempt {
    bool connected = false;
    // Read right after ConnectViaEntry, following a reset to 0, so it reflects only this attempt.
    int error = 0;
    bool echoed = false;  // a round trip through the tunnel worked
};

// Configures a fresh stream for the given proxy and type and connects to target:targetPort through
// it. Where the tunnel should reach the echo server, it sends hello and expects it back. If the
// socket cannot be created, the default Attempt is returned: not connected, error 0. Credentials
// are set only when user is non-null, and password is then used as given.
Attempt Tunnel(const ProxyServer& proxy, int type, const std::string& target,
               std::uint16_t targetPort, const char* user = nullptr,
               const char* password = nullptr) {
    ProxyStream stream;
    Attempt attempt;
    if (!stream.CreateSocket(SOCK_STREAM)) {
        return attempt;
    }
    ProxyEntry& entry = stream.CurrentEntry();
    entry.SetType(type);
    entry.SetHost(proxy.Host());
    entry.SetPort(proxy.Port());
    if (user != nullptr) {
        entry.SetUserName(user);
        entry.SetPassword(password);
        entry.SetUseCredentials(1);
    }
    SetSocketError(0);
    attempt.connected = stream.ConnectViaEntry(target, targetPort);
    attempt.error = GetSocketError();
    // A relay entry's connection leads to the proxy itself, not the target.
    if (attempt.connected && type != PROXY_HTTP_RELAY) {
        char back[5] = {};
        // Five bytes out and the same five back; a failed send, a short read or a mismatch leaves
        // echoed false.
        attempt.echoed = stream.SendAll("hello", 5) && stream.ReceiveAll(back, 5) &&
                         std::string(back, 5) == "hello";
    }
    return attempt;
}

// target_ is a per-test member, so each test gets its own echo server and connection count.
class RealProxyTest : public ::testing::Test {
protected:
    EchoServer target_;
};

// Starts one dante instance for the whole suite. If it cannot start, whyNot_ holds the reason and
// SetUp skips each test instead of failing it.
class DanteTest : public RealProxyTest {
protected:
    static void SetUpTestSuite() { dante_ = ProxyServer::StartDante(&whyNot_); }
    static void TearDownTestSuite() { dante_.reset(); }
    void SetUp() override {
        if (!dante_) {
            GTEST_SKIP() << whyNot_;
        }
    }
    // Static so the server outlives single tests; the reset in TearDownTestSuite stops it.
    static std::unique_ptr<ProxyServer> dante_;
    static std::string whyNot_;
};
std::unique_ptr<ProxyServer> DanteTest::dante_;
std::string DanteTest::whyNot_;

TEST_F(DanteTest, Socks4AndSocks5TunnelsCarryData) {
    // Here SOCKS4A gets a numeric target, so its request carries the address as plain SOCKS4
    // would.
    for (const int type : {PROXY_SOCKS4, PROXY_SOCKS4A, PROXY_SOCKS5}) {
        const Attempt attempt = Tunnel(*dante_, type, "127.0.0.1", target_.Port());
        EXPECT_TRUE(attempt.connected) << type << " error " << attempt.error << "\n"
                                       << dante_->Log();
        EXPECT_TRUE(attempt.echoed) << type;
    }
    // Credentials offered to a proxy that needs none: it chooses no
    // authentication.
    const Attempt offered =
        Tunnel(*dante_, PROXY_SOCKS5, "127.0.0.1", target_.Port(), "alice", "secret");
    EXPECT_TRUE(offered.connected) << offered.error;
    EXPECT_TRUE(offered.echoed);
}

TEST_F(DanteTest, RefusedTargetGivesProxyError) {
    // The proxy is reachable but the target port is closed, so the refusal comes from the proxy
    // and maps to SOCKERR_PROXY, not SOCKERR_CONNECT.
    const std::uint16_t closed = testsupport::UnusedLoopbackPort();
    for (const int type : {PROXY_SOCKS4, PROXY_SOCKS5}) {
        const Attempt attempt = Tunnel(*dante_, type, "127.0.0.1", closed);
        EXPECT_FALSE(attempt.connected) << type;
        EXPECT_EQ(attempt.error, SOCKERR_PROXY) << type;
    }
}

// Same pattern with microsocks, started with the alice/secret login that these tests use.
class MicrosocksTest : public RealProxyTest {
protected:
    static void SetUpTestSuite() {
        microsocks_ = ProxyServer::StartMicrosocks("alice", "secret", &whyNot_);
    }
    static void TearDownTestSuite() { microsocks_.reset(); }
    void SetUp() override {
        if (!microsocks_) {
            GTEST_SKIP() << whyNot_;
        }
    }
    static std::unique_ptr<ProxyServer> microsocks_;
    static std::string whyNot_;
};
std::unique_ptr<ProxyServer> MicrosocksTest::microsocks_;
std::string MicrosocksTest::whyNot_;

TEST_F(MicrosocksTest, RightCredentialsOpenTheTunnel) {
    const Attempt attempt =
        Tunnel(*microsocks_, PROXY_SOCKS5, "127.0.0.1", target_.Port(), "alice", "secret");
    EXPECT_TRUE(attempt.connected) << attempt.error << "\n" << microsocks_->Log();
    EXPECT_TRUE(attempt.echoed);
}

TEST_F(MicrosocksTest, WrongOrMissingCredentialsGiveTheirCodes) {
    const Attempt wrong =
        Tunnel(*microsocks_, PROXY_SOCKS5, "127.0.0.1", target_.Port(), "alice", "wrong");
    EXPECT_FALSE(wrong.connected);
    EXPECT_EQ(wrong.error, SOCKERR_AUTH_FAILED);
    // Without credentials the attempt must fail with SOCKERR_AUTH_REQUIRED, matching the fake's
    // 0xFF case with no credentials.
    const Attempt none = Tunnel(*microsocks_, PROXY_SOCKS5, "127.0.0.1", target_.Port());
    EXPECT_FALSE(none.connected);
    EXPECT_EQ(none.error, SOCKERR_AUTH_REQUIRED);
}

// Same pattern with tinyproxy, started with the alice/secret login.
class TinyproxyTest : public RealProxyTest {
protected:
    static void SetUpTestSuite() {
        tinyproxy_ = ProxyServer::StartTinyproxy("alice", "secret", &whyNot_);
    }
    static void TearDownTestSuite() { tinyproxy_.reset(); }
    void SetUp() override {
        if (!tinyproxy_) {
            GTEST_SKIP() << whyNot_;
        }
    }
    static std::unique_ptr<ProxyServer> tinyproxy_;
    static std::string whyNot_;
};
std::unique_ptr<ProxyServer> TinyproxyTest::tinyproxy_;
std::string TinyproxyTest::whyNot_;

TEST_F(TinyproxyTest, RightCredentialsOpenTheTunnel) {
    const Attempt attempt =
        Tunnel(*tinyproxy_, PROXY_HTTP, "127.0.0.1", target_.Port(), "alice", "secret");
    EXPECT_TRUE(attempt.connected) << attempt.error << "\n" << tinyproxy_->Log();
    EXPECT_TRUE(attempt.echoed);
}

// tinyproxy answers 401 to wrong credentials and 407 when none are sent.
TEST_F(TinyproxyTest, WrongOrMissingCredentialsGiveTheirCodes) {
    const Attempt wrong =
        Tunnel(*tinyproxy_, PROXY_HTTP, "127.0.0.1", target_.Port(), "alice", "wrong");
    EXPECT_FALSE(wrong.connected);
    EXPECT_EQ(wrong.error, SOCKERR_AUTH_FAILED);
    // The 407 sent without credentials maps to SOCKERR_PROXY, as in the fake's 407 cases.
    const Attempt none = Tunnel(*tinyproxy_, PROXY_HTTP, "127.0.0.1", target_.Port());
    EXPECT_FALSE(none.connected);
    EXPECT_EQ(none.error, SOCKERR_PROXY);
}

TEST_F(TinyproxyTest, RelayEntryOnlyConnectsToTheProxy) {
    // A relay entry only opens a connection to the proxy, so no echo is tried and the target must
    // see no connection at all.
    const Attempt attempt = Tunnel(*tinyproxy_, PROXY_HTTP_RELAY, "127.0.0.1", target_.Port());
    EXPECT_TRUE(attempt.connected);
    EXPECT_EQ(target_.Connections(), 0);
}

}  // namespace
