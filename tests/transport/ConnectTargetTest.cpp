// ConnectTarget's walk over the proxy candidates, with candidates from a
// ProxyConfig loaded from a temporary registry, fake proxies that record the
// order they were reached in, and an echo server as the target.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/SocketError.h"
#include "support/Command.h"
#include "support/FakeProxy.h"
#include "support/LoopbackServer.h"
#include "support/ProxyServers.h"
#include "transport/ConnectionRecord.h"
#include "transport/ProxyConfig.h"
#include "transport/SecureChannel.h"

namespace {

using testsupport::ConnectionLog;
using testsupport::EchoServer;
using testsupport::FakeProxy;
using testsupport::TcpListener;
using Bytes = std::vector<std::uint8_t>;

// Registry key under HKEY_CURRENT_USER that holds the ProxyServer value the channel's settings are
// loaded from.
constexpr char kSavedKey[] = "Software\\Tandemio Tests\\Proxy";

// Waits for the end of the request headers, then refuses with 403; if the client hangs up first,
// nothing is sent.
FakeProxy::Script HttpRefuses() {
    return [](FakeProxy::Peer& peer) {
        if (peer.ReadUntil("\r\n\r\n")) {
            peer.Send("HTTP/1.0 403 Forbidden\r\n\r\n");
        }
    };
}

// Reads the 9 bytes of a SOCKS4 request with an empty user id and answers with 0x5B, the SOCKS4
// code for a refused request.
FakeProxy::Script Socks4Refuses() {
    return [](FakeProxy::Peer& peer) {
        if (peer.Read(9)) {
            peer.Send(Bytes{0, 0x5B, 0, 0, 0, 0, 0, 0});
        }
    };
}

// Reads a three-byte SOCKS5 greeting and answers 0xFF, no acceptable method, so the client cannot
// go on.
FakeProxy::Script Socks5WantsAuthentication() {
    return [](FakeProxy::Peer& peer) {
        if (peer.Read(3)) {
            peer.Send(Bytes{5, 0xFF});
        }
    };
}

// Reads the request and never answers (until the client hangs up).
FakeProxy::Script Silent() {
    // A 1 MiB read is more than any handshake sends, so it blocks until the client closes.
    return [](FakeProxy::Peer& peer) { peer.Read(1 << 20); };
}

// Members are built in declaration order: the temporary folder comes before the registry file in
// it, and the registry before the ProxyConfig that reads it. channel_ is given a pointer to
// config_ and is destroyed before it, since members are destroyed in reverse order.
class ConnectTargetTest : public ::testing::Test {
protected:
    // Saves `serverList` as the "ProxyServer" of a copy of the settings and
    // points the channel's configuration at it.
    void UseServerList(const std::string& serverList, int proxyMode = ProxyTunnel) {
        // ASSERTs here only leave this helper, so the calling test goes on after a failure.
        RegistryKey key;
        ASSERT_EQ(registry_.CreateKey(HKEY_CURRENT_USER, kSavedKey, key), REGISTRY_OK);
        ASSERT_EQ(key.SetString("ProxyServer", serverList), REGISTRY_OK);
        // Closed before SetupProxy reads the same key.
        key.Close();
        ASSERT_TRUE(channel_.SetupProxy(proxyMode, &config_, false, false, false, HKEY_CURRENT_USER,
                                        kSavedKey));
        ASSERT_TRUE(channel_.CreateSocket(SOCK_STREAM));
    }
    static std::string At(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
    // Only the echo server sends the four bytes back, so true means the stream through the chosen
    // entry reached the target.
    bool EchoWorks() {
        char back[4] = {};
        return channel_.SendAll("ping", 4) && channel_.ReceiveAll(back, 4) &&
               std::string(back, 4) == "ping";
    }
    // The types of the candidate list the last ConnectTarget built, in list order.
    std::vector<int> CandidateTypes() const {
        std::vector<int> types;
        for (const ProxyEntry& entry : channel_.Candidates()) {
            types.push_back(entry.Type());
        }
        return types;
    }

    testsupport::TemporaryFolder folder_;
    Registry registry_{folder_ / "registry.sqlite"};
    ProxyConfig config_{registry_};
    SecureChannel channel_;
    ConnectionLog log_;
    EchoServer target_;
};

TEST_F(ConnectTargetTest, CandidatesAreTriedInOrderWithSocks4RetriedAsSocks5) {
    // The SOCKS proxy answers its first connection as a refusing SOCKS4 server and its second as a
    // SOCKS5 server that wants authentication, so both tries of that one candidate fail.
    FakeProxy http({HttpRefuses()}, "http", &log_);
    FakeProxy socks({Socks4Refuses(), Socks5WantsAuthentication()}, "socks", &log_);
    UseServerList("http=" + At(http.Port()) + ";socks=" + At(socks.Port()));
    ASSERT_TRUE(channel_.ConnectTarget("127.0.0.1", target_.Port()));
    EXPECT_TRUE(EchoWorks()) << "the direct entry, last in the list, reached the target";
    EXPECT_EQ(channel_.CurrentEntry().Type(), PROXY_DIRECT);
    // The SOCKS candidate is listed once, as SOCKS4, although it was connected twice; the direct
    // entry is appended last.
    EXPECT_EQ(CandidateTypes(), (std::vector<int>{PROXY_HTTP, PROXY_SOCKS4, PROXY_DIRECT}));
    channel_.CloseSocket();
    http.Wait();
    socks.Wait();
    // The log order follows the walk: http once, then socks twice.
    EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"http", "socks", "socks"}));
    // The first byte of the first connection is the SOCKS4 version, 4.
    EXPECT_EQ(socks.Received(0).at(0), 4);
    EXPECT_EQ(socks.Received(1), (Bytes{5, 1, 0})) << "the retry speaks SOCKS5";
}

// A proxy that takes the request and never answers fails its try when the
// handshake's reply deadline passes, and the walk goes on to the next way;
// once a way stands, the peer's replies get their own deadline.
TEST_F(ConnectTargetTest, SilentProxyFailsAtItsReplyDeadlineAndTheNextWayIsTried) {
    FakeProxy http({Silent()}, "http", &log_);
    FakeProxy socks({Silent()}, "socks", &log_);
    UseServerList("http=" + At(http.Port()) + ";socks=" + At(socks.Port()));
    ConnectionRecord record;
    record.Begin("target");
    channel_.SetConnectionRecord(&record);
    // Short deadlines keep both handshake timeouts well under the 10-second wait below.
    const ConnectionDeadlines deadlines{std::chrono::seconds(5), std::chrono::milliseconds(200),
                                        std::chrono::milliseconds(700)};
    channel_.SetDeadlines(deadlines);
    auto walk = std::async(std::launch::async,
                           [&] { return channel_.ConnectTarget("127.0.0.1", target_.Port()); });
    // Closing the socket frees the walk's thread; without it, the future's destructor would block
    // until ConnectTarget returned.
    if (walk.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        channel_.CloseSocket();
        FAIL() << "a silent proxy held the walk up";
    }
    ASSERT_TRUE(walk.get());
    EXPECT_TRUE(EchoWorks());
    // Once a way stands, the channel's reply deadline is peerReply, not the handshake's.
    EXPECT_EQ(channel_.ReplyDeadline(), deadlines.peerReply);
    const RecordedAttempt attempt = record.Snapshot();
    // At least three tries: the two proxies and the direct entry, with the SOCKS candidate
    // possibly adding its SOCKS5 retry.
    ASSERT_GE(attempt.tries.size(), 3U);
    // Every try but the last stopped at the handshake on a timeout.
    for (std::size_t i = 0; i + 1 < attempt.tries.size(); ++i) {
        SCOPED_TRACE(attempt.tries[i].route.Describe());
        EXPECT_EQ(attempt.tries[i].reached, TunnelStage::Handshake);
        EXPECT_EQ(attempt.tries[i].cause, ETIMEDOUT);
    }
    EXPECT_EQ(attempt.tries.back().route.type, PROXY_DIRECT);
    channel_.CloseSocket();
}

TEST_F(ConnectTargetTest, AllCandidatesFailingLeavesTheLastError) {
    FakeProxy http({HttpRefuses()}, "http", &log_);
    // A bare address, which the fake proxy refuses; the target port below has no listener, so the
    // direct entry fails too.
    UseServerList(At(http.Port()));
    const std::uint16_t closed = testsupport::UnusedLoopbackPort();
    EXPECT_FALSE(channel_.ConnectTarget("127.0.0.1", closed));
    // The last try, the direct one, sets the error, and the socket is left closed.
    EXPECT_EQ(GetSocketError(), SOCKERR_CONNECT) << "the direct entry was tried last";
    EXPECT_FALSE(channel_.IsOpen());
}

// A candidate whose port is 0 or no number is skipped: it never goes to the
// port of the candidate before it, a place the user never named.
TEST_F(ConnectTargetTest, CandidateWithoutAValidPortIsNeverConnected) {
    FakeProxy first({HttpRefuses()}, "first", &log_);
    const FakeProxy::Script hangUp = [](FakeProxy::Peer& peer) { peer.Close(); };
    FakeProxy stale({hangUp, hangUp, hangUp}, "stale", &log_, "127.0.0.2", first.Port());
    UseServerList("http=" + At(first.Port()) + ";http=127.0.0.2:abc;socks=127.0.0.2:0");
    ASSERT_TRUE(channel_.ConnectTarget("127.0.0.1", target_.Port()));
    EXPECT_EQ(channel_.CurrentEntry().Type(), PROXY_DIRECT);
    // Both invalid candidates stay in the list but are never connected.
    EXPECT_EQ(CandidateTypes(),
              (std::vector<int>{PROXY_HTTP, PROXY_HTTP, PROXY_SOCKS4, PROXY_DIRECT}));
    channel_.CloseSocket();
    first.Wait();
    // Stop() giving 0 means the stale proxy was never reached.
    EXPECT_EQ(stale.Stop(), 0);
    EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"first"}));
}

// Port 443: the direct connection comes first; when it fails, the list is
// walked and its direct entry is not tried a second time. No listener is on
// 127.84.43.9:443, so a second direct try would leave SOCKERR_CONNECT.
TEST_F(ConnectTargetTest, Port443DirectIsTriedFirstAndOnlyOnce) {
    FakeProxy http({HttpRefuses()}, "http", &log_);
    UseServerList(At(http.Port()));
    // No listener is on this host: the first direct try fails, and then the HTTP proxy refuses.
    EXPECT_FALSE(channel_.ConnectTarget("127.84.43.9", 443));
    // SOCKERR_PROXY rather than SOCKERR_CONNECT shows the direct entry at the end of the list was
    // skipped.
    EXPECT_EQ(GetSocketError(), SOCKERR_PROXY);
    EXPECT_EQ(CandidateTypes(), (std::vector<int>{PROXY_HTTP, PROXY_DIRECT}));
    http.Wait();
    EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"http"}));
}

TEST_F(ConnectTargetTest, Port443DirectSuccessBuildsNoCandidates) {
    std::unique_ptr<TcpListener> server;
    for (int last = 1; last < 20 && !server; ++last) {
        auto candidate = std::make_unique<TcpListener>("127.84.43." + std::to_string(last), 443);
        if (candidate->Ok()) {
            server = std::move(candidate);
        } else if (candidate->Error() == EACCES) {
            GTEST_SKIP() << "binding port 443 needs privileges this run does not have";
        }
    }
    ASSERT_TRUE(server);
    FakeProxy http({HttpRefuses()}, "http", &log_);
    UseServerList(At(http.Port()));
    ASSERT_TRUE(channel_.ConnectTarget(server->Host(), 443));
    // The direct try succeeded first, so no list was built and the proxy got no connection.
    EXPECT_TRUE(channel_.Candidates().empty());
    EXPECT_EQ(http.Stop(), 0) << "no proxy was contacted";
}

TEST_F(ConnectTargetTest, RelayModeOnlyConnectsToHttpProxies) {
    // The proxy greets at once with seven bytes and reads nothing.
    FakeProxy http({[](FakeProxy::Peer& peer) { peer.Send("welcome"); }}, "http", &log_);
    UseServerList(At(http.Port()), ProxyRelay);
    // In relay mode the target is kept on the HTTP relay entry instead of being sent as a request.
    ASSERT_TRUE(channel_.ConnectTarget("relay.example", 8443));
    EXPECT_EQ(channel_.CurrentEntry().Type(), PROXY_HTTP_RELAY);
    EXPECT_EQ(channel_.CurrentEntry().TargetHost(), "relay.example");
    EXPECT_EQ(channel_.CurrentEntry().TargetPort(), 8443);
    // Exactly the seven bytes of the greeting.
    char greeting[7];
    EXPECT_TRUE(channel_.ReceiveAll(greeting, sizeof greeting));
    channel_.CloseSocket();
    http.Wait();
    EXPECT_TRUE(http.Received(0).empty()) << "no CONNECT request in relay mode";
}

TEST_F(ConnectTargetTest, NoProxyModeConnectsDirectlyAndBadModesFail) {
    FakeProxy http({HttpRefuses()}, "http", &log_);
    // ProxyNone ignores the saved list: the connection is direct and there are no candidates.
    UseServerList(At(http.Port()), ProxyNone);
    ASSERT_TRUE(channel_.ConnectTarget("127.0.0.1", target_.Port()));
    EXPECT_TRUE(EchoWorks());
    EXPECT_TRUE(channel_.Candidates().empty());
    // Modes 3 and -1 make ConnectTarget fail with SOCKERR_BAD_MODE; SetupProxy's result is not
    // checked for them.
    for (const int mode : {3, -1}) {
        SecureChannel channel;
        channel.SetupProxy(mode, &config_, false, false, false, HKEY_CURRENT_USER, kSavedKey);
        ASSERT_TRUE(channel.CreateSocket(SOCK_STREAM));
        EXPECT_FALSE(channel.ConnectTarget("127.0.0.1", target_.Port()));
        EXPECT_EQ(GetSocketError(), SOCKERR_BAD_MODE);
    }
    // Stop() giving 0 means none of the channels reached the proxy.
    EXPECT_EQ(http.Stop(), 0);
}

TEST_F(ConnectTargetTest, ThroughARealSocksProxy) {
    std::string whyNot;
    // When dante cannot be started, the test is skipped with the reason.
    auto dante = testsupport::ProxyServer::StartDante(&whyNot);
    if (!dante) {
        GTEST_SKIP() << whyNot;
    }
    UseServerList("socks=" + At(dante->Port()));
    ASSERT_TRUE(channel_.ConnectTarget("127.0.0.1", target_.Port()));
    // Dante accepts the first try, SOCKS4, so no SOCKS5 retry is made.
    EXPECT_EQ(channel_.CurrentEntry().Type(), PROXY_SOCKS4);
    EXPECT_TRUE(EchoWorks());
}

// The sign-in dialog's cancel: closing the socket while a proxy keeps the
// walk waiting ends the walk; later candidates are not tried.
TEST_F(ConnectTargetTest, CloseFromAnotherThreadStopsTheWalk) {
    FakeProxy silent({Silent()}, "silent", &log_);
    FakeProxy next({HttpRefuses()}, "next", &log_);
    UseServerList(At(silent.Port()) + ";" + At(next.Port()));
    auto walk = std::async(std::launch::async,
                           [this] { return channel_.ConnectTarget("127.0.0.1", target_.Port()); });
    // The timeout shows the walk is held on the silent proxy before the close.
    ASSERT_EQ(walk.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Closing from this thread must end the blocked walk.
    channel_.CloseSocket();
    ASSERT_EQ(walk.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(walk.get());
    EXPECT_FALSE(channel_.IsOpen());
    // Neither the next candidate nor the target, through the direct entry, got a connection.
    EXPECT_EQ(next.Stop(), 0);
    EXPECT_EQ(target_.Connections(), 0);
}

// Passing nullptr as the configuration makes SetupProxy build its own from the per-user registry,
// which the setenv below points into the temporary folder.
TEST_F(ConnectTargetTest, SetupProxyMakesItsOwnConfigurationWhenNoneIsGiven) {
    // The channel's own configuration uses the user's registry: a temporary
    // one. No thread of this test reads the environment meanwhile.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    ASSERT_EQ(::setenv("TANDEMIO_REGISTRY", (folder_ / "user.sqlite").c_str(), 1), 0);
    {
        RegistryKey key;
        ASSERT_EQ(Registry::ForUser().CreateKey(HKEY_CURRENT_USER, kSavedKey, key), REGISTRY_OK);
        FakeProxy http({HttpRefuses()}, "http", &log_);
        ASSERT_EQ(key.SetString("ProxyServer", At(http.Port())), REGISTRY_OK);
        SecureChannel channel;
        ASSERT_TRUE(channel.SetupProxy(ProxyTunnel, nullptr, false, false, false, HKEY_CURRENT_USER,
                                       kSavedKey));
        ASSERT_TRUE(channel.CreateSocket(SOCK_STREAM));
        ASSERT_TRUE(channel.ConnectTarget("127.0.0.1", target_.Port()));
        // Two candidates: the saved proxy and the direct entry.
        EXPECT_EQ(channel.Candidates().size(), 2U);
        http.Stop();
    }
}

}  // namespace
