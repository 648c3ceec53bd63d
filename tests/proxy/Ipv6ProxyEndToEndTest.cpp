// A proxy reached over IPv6 only, end to end: in the test's network
// namespaces the proxy listens on the far side's IPv6 address alone, the
// user's settings (environment, GNOME's or KDE's) name it in brackets, and
// ConnectTarget reaches the relay, at its IPv4 address or at an IPv6 literal,
// through HTTP CONNECT (squid, tinyproxy) or SOCKS (dante, microsocks).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/SocketError.h"
#include "proxy/CandidateText.h"
#include "proxy/DesktopProxySettings.h"
#include "proxy/Environment.h"
#include "proxy/FarSideProxy.h"
#include "proxy/FarSideResolver.h"
#include "proxy/NetworkNamespaces.h"
#include "proxy/RelayBehindProxy.h"
#include "support/LoopbackServer.h"
#include "transport/SecureChannel.h"

namespace {

using proxytest::FarSideProxy;
using proxytest::kRelayPort;
using proxytest::NetworkNamespaces;
using proxytest::RelayBehindProxyTest;

// Where the proxy's address comes from: an environment variable, one of
// GNOME's manual proxies (its host field, with the proxy's port), or a key of
// KDE's kioslaverc.
struct Ipv6Source {
    enum { Environment, Gnome, Kde } kind;
    const char* key;  // the variable, GNOME's protocol, or KDE's key
    const char* value;
};

struct Ipv6Case {
    const char* name;
    FarSideProxy::Kind proxy;
    int usedType;  // the type of the candidate that reached the relay
    Ipv6Source source;
    const char* relay;       // the relay address as the console is given it
    const char* candidates;  // the list ConnectTarget walks
};

void PrintTo(const Ipv6Case& row, std::ostream* out) {
    *out << row.name;
}

// Whether a TCP connection to address:port opens from the calling thread.
bool Accepts(const std::string& address, std::uint16_t port) {
    sockaddr_storage target{};
    const socklen_t length = testsupport::SocketAddress(address, port, target);
    const int probe = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool accepted =
        probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&target), length) == 0;
    if (probe >= 0) {
        ::close(probe);
    }
    return accepted;
}

class Ipv6ProxyEndToEndTest : public RelayBehindProxyTest,
                              public ::testing::WithParamInterface<Ipv6Case> {};

TEST_P(Ipv6ProxyEndToEndTest, ReachesTheRelayThroughAProxyOnIpv6Only) {
    const Ipv6Case& row = GetParam();
    if (DesktopProxySettings::Installed()) {
        DesktopProxySettings reset;  // no desktop settings left from another case
    }
    std::string whyNot;
    if (!StartIpv6Relay(&whyNot)) {
        GTEST_SKIP() << whyNot;
    }
    const auto proxy = FarSideProxy::Start(row.proxy, *namespaces_, &whyNot, std::nullopt,
                                           NetworkNamespaces::kFarIpv6Address);
    if (proxy == nullptr) {
        GTEST_SKIP() << whyNot;
    }
    ASSERT_TRUE(Accepts(NetworkNamespaces::kFarIpv6Address, proxy->Port()));
    ASSERT_FALSE(Accepts(NetworkNamespaces::kFarAddress, proxy->Port()))
        << "the proxy must not be reachable over IPv4";

    {
        SecureChannel direct;
        ASSERT_TRUE(direct.SetupProxy(ProxyNone, nullptr, false, false, false, HKEY_CURRENT_USER,
                                      "Software\\Unused"));
        ASSERT_TRUE(direct.CreateSocket(SOCK_STREAM));
        EXPECT_FALSE(direct.ConnectTarget(row.relay, kRelayPort));
    }

    switch (row.source.kind) {
        case Ipv6Source::Environment:
            SetVariable(row.source.key, row.source.value);
            break;
        case Ipv6Source::Gnome: {
            if (!DesktopProxySettings::Installed()) {
                GTEST_SKIP() << "the desktop schema org.gnome.system.proxy is not installed";
            }
            DesktopProxySettings desktop;
            desktop.SetMode("manual");
            desktop.SetProxy(row.source.key, row.source.value, proxy->Port());
            break;
        }
        case Ipv6Source::Kde: {
            const auto config = folder_.Path() / "config";
            std::filesystem::create_directory(config);
            std::ofstream(config / "kioslaverc")
                << "[Proxy Settings]\nProxyType=1\n"
                << row.source.key << "=" << row.source.value << "\n";
            SetVariable("XDG_CONFIG_HOME", config.string());
            SetVariable("XDG_CURRENT_DESKTOP", "KDE");
            break;
        }
    }

    ProxyConfig config(registry_);
    SecureChannel channel;
    ASSERT_TRUE(channel.SetupProxy(ProxyTunnel, &config, true, false, true, HKEY_CURRENT_USER, ""));
    UnsetVariable("XDG_CONFIG_HOME");
    ASSERT_TRUE(channel.CreateSocket(SOCK_STREAM));
    ASSERT_TRUE(channel.ConnectTarget(row.relay, kRelayPort))
        << "socket error " << GetSocketError() << "\nproxy log:\n"
        << proxy->Log();
    EXPECT_EQ(CandidateText(channel.Candidates()), row.candidates);
    EXPECT_EQ(channel.CurrentEntry().Type(), row.usedType);
    EXPECT_EQ(channel.CurrentEntry().Host(), NetworkNamespaces::kFarIpv6Address);

    char echoed[6] = {};
    ASSERT_TRUE(channel.SendAll("hello!", 6));
    ASSERT_TRUE(channel.ReceiveAll(echoed, 6));
    EXPECT_EQ(std::string(echoed, 6), "hello!");
    const bool toIpv6Relay = std::string(row.relay).find(':') != std::string::npos;
    const proxytest::EchoRelay& reached = toIpv6Relay ? *ipv6Relay_ : *relay_;
    const proxytest::EchoRelay& other = toIpv6Relay ? *relay_ : *ipv6Relay_;
    EXPECT_EQ(reached.Connections(), 1);
    EXPECT_EQ(other.Connections(), 0);
    EXPECT_NE(reached.LastPeer(), NetworkNamespaces::kConsoleAddress);
    EXPECT_NE(reached.LastPeer(), NetworkNamespaces::kConsoleIpv6Address);
    channel.CloseSocket();
}

// A SOCKS proxy is tried as SOCKS4 first: dante speaks it to an IPv4 target;
// an IPv6 target needs SOCKS5, and microsocks speaks nothing else.
const Ipv6Case kCases[] = {
    {"SquidFromTheEnvironment",
     FarSideProxy::Squid,
     PROXY_HTTP,
     {Ipv6Source::Environment, "https_proxy", "http://[fd10:231::2]:3130"},
     "10.231.1.1",
     "HTTP [fd10:231::2]:3130, DIRECT"},
    {"SquidFromGnomeToAnIpv6Relay",
     FarSideProxy::Squid,
     PROXY_HTTP,
     {Ipv6Source::Gnome, "https", "[fd10:231::2]"},
     "fd10:231:1::1",
     "HTTP [fd10:231::2]:3130, DIRECT"},
    {"TinyproxyToABracketedIpv6Relay",
     FarSideProxy::Tinyproxy,
     PROXY_HTTP,
     {Ipv6Source::Environment, "http_proxy", "http://[fd10:231::2]:3128"},
     "[fd10:231:1::1]",
     "HTTP [fd10:231::2]:3128, DIRECT"},
    {"DanteAsSocks4",
     FarSideProxy::Dante,
     PROXY_SOCKS4,
     {Ipv6Source::Environment, "all_proxy", "socks5://[fd10:231::2]:1080"},
     "10.231.1.1",
     "SOCKS4 [fd10:231::2]:1080, DIRECT"},
    {"DanteAsSocks5ToAnIpv6Relay",
     FarSideProxy::Dante,
     PROXY_SOCKS5,
     {Ipv6Source::Gnome, "socks", "[fd10:231::2]"},
     "fd10:231:1::1",
     "SOCKS4 [fd10:231::2]:1080, DIRECT"},
    {"MicrosocksFromKdeToABracketedIpv6Relay",
     FarSideProxy::Microsocks,
     PROXY_SOCKS5,
     {Ipv6Source::Kde, "socksProxy", "socks://[fd10:231::2] 1081"},
     "[fd10:231:1::1]",
     "SOCKS4 [fd10:231::2]:1081, DIRECT"},
};

INSTANTIATE_TEST_SUITE_P(RealProxies, Ipv6ProxyEndToEndTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A proxy named by a host name that the console's resolver (the far side's
// name server) gives an IPv6 address, alone or with an IPv4 one: each address
// is tried in turn (IPv6 first in glibc's default order), on a socket of
// its family.
struct NamedProxyCase {
    const char* name;
    const char* addresses;  // of proxy.corp.test, comma-separated
    const char* listening;  // the one the proxy listens on
};

void PrintTo(const NamedProxyCase& row, std::ostream* out) {
    *out << row.name;
}

class Ipv6NamedProxyEndToEndTest : public RelayBehindProxyTest,
                                   public ::testing::WithParamInterface<NamedProxyCase> {};

TEST_P(Ipv6NamedProxyEndToEndTest, ReachesTheRelayThroughAProxyNamedByHostName) {
    std::string whyNot;
    if (!StartIpv6Relay(&whyNot)) {
        GTEST_SKIP() << whyNot;
    }
    const auto proxy = FarSideProxy::Start(FarSideProxy::Tinyproxy, *namespaces_, &whyNot,
                                           std::nullopt, GetParam().listening);
    if (proxy == nullptr) {
        GTEST_SKIP() << whyNot;
    }
    const auto resolver = proxytest::FarSideResolver::Start(
        *namespaces_, "corp.test", {{"proxy.corp.test", GetParam().addresses}}, &whyNot);
    if (resolver == nullptr) {
        GTEST_SKIP() << whyNot;
    }
    SetVariable("https_proxy", "http://proxy.corp.test:3128");

    bool connected = false;
    std::string candidates;
    std::string echoed;
    const bool ran = namespaces_->RunOnConsoleSideWithResolver(
        WriteResolverFile("corp.test"),
        [&] {
            ProxyConfig config(registry_);
            SecureChannel channel;
            channel.SetupProxy(ProxyTunnel, &config, true, false, true, HKEY_CURRENT_USER, "");
            channel.CreateSocket(SOCK_STREAM);
            connected = channel.ConnectTarget(NetworkNamespaces::kRelayIpv6Address, kRelayPort);
            candidates = CandidateText(channel.Candidates());
            char buffer[6] = {};
            if (connected && channel.SendAll("hello!", 6) && channel.ReceiveAll(buffer, 6)) {
                echoed.assign(buffer, 6);
            }
            channel.CloseSocket();
        },
        &whyNot);
    if (!ran) {
        GTEST_SKIP() << whyNot;
    }
    ASSERT_TRUE(connected) << "name server log:\n"
                           << resolver->Log() << "\nproxy log:\n"
                           << proxy->Log();
    EXPECT_EQ(candidates, "HTTP proxy.corp.test:3128, DIRECT");
    EXPECT_EQ(echoed, "hello!");
    EXPECT_EQ(ipv6Relay_->Connections(), 1);
}

const NamedProxyCase kNamedCases[] = {
    {"OnlyAnIpv6Address", "fd10:231::2", NetworkNamespaces::kFarIpv6Address},
    {"Ipv4AfterARefusingIpv6Address", "10.231.0.2,fd10:231::2", NetworkNamespaces::kFarAddress},
};

INSTANTIATE_TEST_SUITE_P(RealProxies, Ipv6NamedProxyEndToEndTest, ::testing::ValuesIn(kNamedCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
