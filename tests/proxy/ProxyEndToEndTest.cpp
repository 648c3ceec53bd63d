// The console's way out through a real proxy, end to end: in network
// namespaces made by the test, the relay listens where only a proxy on the
// far side reaches it; the direct attempt fails, and ConnectTarget reaches the
// relay through the candidate the user's settings (or their script, served
// over HTTP from the far side) name, with dante, tinyproxy and microsocks.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/SocketError.h"
#include "proxy/CandidateText.h"
#include "proxy/DesktopProxySettings.h"
#include "proxy/Environment.h"
#include "proxy/FarSideProxy.h"
#include "proxy/NetworkNamespaces.h"
#include "proxy/RelayBehindProxy.h"
#include "proxy/SystemUser.h"
#include "transport/ProxyAuthenticator.h"
#include "transport/SecureChannel.h"

namespace {

using proxytest::FarSideProxy;
using proxytest::kRelayPort;
using proxytest::NetworkNamespaces;
using proxytest::RelayBehindProxyTest;

struct EndToEndCase {
    const char* name;
    FarSideProxy::Kind proxy;
    int usedType;              // the type of the candidate that reached the relay
    const char* serverList;    // the fixed list in force, or null
    const char* scriptAnswer;  // what the script answers, or null
    const char* candidates;    // the list ConnectTarget walks
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const EndToEndCase& row, std::ostream* out) {
    *out << row.name;
}

class ProxyEndToEndTest : public RelayBehindProxyTest,
                          public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(ProxyEndToEndTest, ConnectTargetReachesTheRelayThroughTheNamedProxy) {
    const EndToEndCase& row = GetParam();
    std::string whyNot;
    const auto proxy = FarSideProxy::Start(row.proxy, *namespaces_, &whyNot);
    if (proxy == nullptr) {
        GTEST_SKIP() << whyNot;
    }

    // Without a proxy the relay cannot be reached from the console's side.
    {
        SecureChannel direct;
        ASSERT_TRUE(direct.SetupProxy(ProxyNone, nullptr, false, false, false, HKEY_CURRENT_USER,
                                      "Software\\Unused"));
        ASSERT_TRUE(direct.CreateSocket(SOCK_STREAM));
        EXPECT_FALSE(direct.ConnectTarget(NetworkNamespaces::kRelayAddress, kRelayPort));
    }

    std::optional<std::string> scriptUrl;
    if (row.scriptAnswer != nullptr) {
        ServeScript(row.scriptAnswer);
        scriptUrl = scriptServer_->Url("/proxy.pac");
    }
    SetInternetSettings(
        row.serverList != nullptr ? 1 : 0,
        row.serverList != nullptr ? std::optional<std::string>(row.serverList) : std::nullopt,
        scriptUrl);

    // As the console does it: reload the system settings, then connect to 443.
    ProxyConfig config(registry_);
    SecureChannel channel;
    ASSERT_TRUE(channel.SetupProxy(ProxyTunnel, &config, true, false, true, HKEY_CURRENT_USER, ""));
    ASSERT_TRUE(channel.CreateSocket(SOCK_STREAM));
    ASSERT_TRUE(channel.ConnectTarget(NetworkNamespaces::kRelayAddress, kRelayPort))
        << "socket error " << GetSocketError() << "\nproxy log:\n"
        << proxy->Log();
    EXPECT_EQ(CandidateText(channel.Candidates()), row.candidates);
    EXPECT_EQ(channel.CurrentEntry().Type(), row.usedType);
    EXPECT_EQ(channel.CurrentEntry().Host(), NetworkNamespaces::kFarAddress);
    EXPECT_EQ(channel.CurrentEntry().Port(), proxy->Port());

    char echoed[6] = {};
    ASSERT_TRUE(channel.SendAll("hello!", 6));
    ASSERT_TRUE(channel.ReceiveAll(echoed, 6));
    EXPECT_EQ(std::string(echoed, 6), "hello!");
    EXPECT_EQ(relay_->Connections(), 1);
    EXPECT_NE(relay_->LastPeer(), NetworkNamespaces::kConsoleAddress);
    channel.CloseSocket();
}

// Port 9 on the far side has no listener: a candidate there fails and the
// walk goes on.
const EndToEndCase kCases[] = {
    {"DanteFromTheFixedList", FarSideProxy::Dante, PROXY_SOCKS4,
     "https=10.231.0.2:9;socks=10.231.0.2:1080", nullptr, "SOCKS4 10.231.0.2:1080, DIRECT"},
    {"TinyproxyFromTheFixedList", FarSideProxy::Tinyproxy, PROXY_HTTP, "10.231.0.2:3128", nullptr,
     "HTTP 10.231.0.2:3128, DIRECT"},
    {"DanteFromTheScript", FarSideProxy::Dante, PROXY_SOCKS4, nullptr,
     "PROXY 10.231.0.2:9; SOCKS 10.231.0.2:1080; DIRECT",
     "HTTP 10.231.0.2:9, SOCKS4 10.231.0.2:1080, DIRECT"},
    {"TinyproxyFromTheScriptBeforeTheList", FarSideProxy::Tinyproxy, PROXY_HTTP,
     "http=10.231.0.2:9", "SOCKS 10.231.0.2:9; PROXY 10.231.0.2:3128",
     "SOCKS4 10.231.0.2:9, HTTP 10.231.0.2:3128, HTTP 10.231.0.2:9, DIRECT"},
    // A SOCKS5-only server refuses the SOCKS4 request; the same proxy is
    // then tried as SOCKS5.
    {"MicrosocksRefusesSocks4AndIsRetriedAsSocks5", FarSideProxy::Microsocks, PROXY_SOCKS5,
     "socks=10.231.0.2:1081", nullptr, "SOCKS4 10.231.0.2:1081, DIRECT"},
};

INSTANTIATE_TEST_SUITE_P(RealProxies, ProxyEndToEndTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Credentials for an authenticating proxy from each source: the address in
// the settings, the desktop's authentication settings, KDE's file, and the
// user (an authenticator that answers as the user would and records what it
// was asked).
class AnsweringAuthenticator : public ProxyAuthenticator {
public:
    explicit AnsweringAuthenticator(std::vector<ProxyCredentials> answers)
        : answers_(std::move(answers)) {}
    std::optional<ProxyCredentials> SavedCredentials(const ProxyEntry& proxy) override {
        Record("saved", proxy);
        return std::nullopt;
    }
    std::optional<ProxyCredentials> AskCredentials(const ProxyEntry& proxy,
                                                   bool rejected) override {
        Record(rejected ? "ask again" : "ask", proxy);
        if (next_ >= answers_.size()) {
            return std::nullopt;
        }
        return answers_[next_++];
    }
    void CredentialsAccepted(const ProxyEntry& proxy, const ProxyCredentials&) override {
        Record("accepted", proxy);
    }
    const std::string& Calls() const { return calls_; }

private:
    void Record(const std::string& what, const ProxyEntry& proxy) {
        calls_ += (calls_.empty() ? "" : ", ") + what + " " + proxy.Host() + ":" +
                  std::to_string(proxy.Port());
    }
    std::vector<ProxyCredentials> answers_;
    std::size_t next_ = 0;
    std::string calls_;
};

enum class Source { Address, Gnome, Kde, Prompt };

struct CredentialsCase {
    const char* name;
    FarSideProxy::Kind proxy;
    const char* password;  // the one the proxy wants
    Source source;
    const char* userInfo;  // in the address (Address, Kde), or null
    std::vector<ProxyCredentials> answers;
    const char* calls;    // what the user was asked
    const char* noProxy;  // no_proxy, or null
    bool reachesRelay;
};

void PrintTo(const CredentialsCase& row, std::ostream* out) {
    *out << row.name;
}

class ProxyCredentialsEndToEndTest : public RelayBehindProxyTest,
                                     public ::testing::WithParamInterface<CredentialsCase> {};

constexpr const char* kUser = "alice";
// A password with characters that must be percent-encoded in an address;
// tinyproxy's configuration cannot hold them.
constexpr const char* kPassword = "s3cret;@";
constexpr const char* kPlainPassword = "s3cret";

TEST_P(ProxyCredentialsEndToEndTest, ReachesTheRelayWithCredentialsFromTheSource) {
    const CredentialsCase& row = GetParam();
    if (DesktopProxySettings::Installed()) {
        DesktopProxySettings reset;  // no desktop settings left from another case
    }
    std::string whyNot;
    std::unique_ptr<proxytest::SystemUser> systemUser;
    FarSideProxy::Login login{kUser, row.password};
    if (row.proxy == FarSideProxy::Dante) {
        systemUser = proxytest::SystemUser::Create(row.password, &whyNot);
        if (systemUser == nullptr) {
            GTEST_SKIP() << whyNot;
        }
        login.user = systemUser->Name();
    }
    const auto proxy = FarSideProxy::Start(row.proxy, *namespaces_, &whyNot, login);
    if (proxy == nullptr) {
        GTEST_SKIP() << whyNot;
    }
    const std::string hostAndPort =
        std::string(NetworkNamespaces::kFarAddress) + ":" + std::to_string(proxy->Port());
    std::string userInfo = row.userInfo != nullptr ? row.userInfo : "";
    if (row.proxy == FarSideProxy::Dante && !userInfo.empty()) {
        userInfo.replace(0, userInfo.find(':'), login.user);
    }
    const std::string scheme = row.proxy == FarSideProxy::Dante ? "socks5://" : "http://";
    switch (row.source) {
        case Source::Address:
        case Source::Prompt:
            SetVariable(row.proxy == FarSideProxy::Dante ? "all_proxy" : "https_proxy",
                        scheme + userInfo + hostAndPort);
            break;
        case Source::Gnome: {
            if (!DesktopProxySettings::Installed()) {
                GTEST_SKIP() << "the desktop schema org.gnome.system.proxy is not installed";
            }
            DesktopProxySettings desktop;
            desktop.SetMode("manual");
            desktop.SetProxy("http", NetworkNamespaces::kFarAddress, proxy->Port());
            desktop.SetAuthentication(true, kUser, row.password);
            break;
        }
        case Source::Kde: {
            const auto config = folder_.Path() / "config";
            std::filesystem::create_directory(config);
            std::ofstream(config / "kioslaverc")
                << "[Proxy Settings]\nProxyType=1\nhttpsProxy=http://" << userInfo
                << NetworkNamespaces::kFarAddress << " " << proxy->Port() << "\n";
            SetVariable("XDG_CONFIG_HOME", config.string());
            SetVariable("XDG_CURRENT_DESKTOP", "KDE");
            break;
        }
    }
    if (row.noProxy != nullptr) {
        SetVariable("no_proxy", row.noProxy);
    }

    ProxyConfig config(registry_);
    AnsweringAuthenticator authenticator(row.answers);
    SecureChannel channel;
    channel.SetProxyAuthenticator(&authenticator);
    ASSERT_TRUE(channel.SetupProxy(ProxyTunnel, &config, true, false, true, HKEY_CURRENT_USER, ""));
    ASSERT_TRUE(channel.CreateSocket(SOCK_STREAM));
    const bool connected = channel.ConnectTarget(NetworkNamespaces::kRelayAddress, kRelayPort);
    UnsetVariable("XDG_CONFIG_HOME");
    ASSERT_EQ(connected, row.reachesRelay)
        << "socket error " << GetSocketError() << "\nproxy log:\n"
        << proxy->Log();
    EXPECT_EQ(authenticator.Calls(), row.calls);
    if (!row.reachesRelay) {
        EXPECT_EQ(CandidateText(channel.Candidates()), "DIRECT");
        EXPECT_EQ(relay_->Connections(), 0);
        return;
    }
    EXPECT_EQ(channel.CurrentEntry().Host(), NetworkNamespaces::kFarAddress);
    char echoed[6] = {};
    ASSERT_TRUE(channel.SendAll("hello!", 6));
    ASSERT_TRUE(channel.ReceiveAll(echoed, 6));
    EXPECT_EQ(std::string(echoed, 6), "hello!");
    EXPECT_EQ(relay_->Connections(), 1);
    channel.CloseSocket();
}

// The password holds characters that must be percent-encoded in an address.
const char* const kEncoded = "alice:s3cret%3B%40@";
const ProxyCredentials kRight{kUser, kPassword};
const ProxyCredentials kWrongAnswer{kUser, "wrong"};

const CredentialsCase kCredentialCases[] = {
    {"SquidWithTheAddressCredentials",
     FarSideProxy::Squid,
     kPassword,
     Source::Address,
     kEncoded,
     {},
     "",
     nullptr,
     true},
    {"SquidWithTheDesktopCredentials",
     FarSideProxy::Squid,
     kPassword,
     Source::Gnome,
     nullptr,
     {},
     "",
     nullptr,
     true},
    {"SquidAsksTheUserOnce",
     FarSideProxy::Squid,
     kPassword,
     Source::Prompt,
     nullptr,
     {kRight},
     "saved 10.231.0.2:3130, ask 10.231.0.2:3130, accepted 10.231.0.2:3130",
     nullptr,
     true},
    {"SquidWithAWrongPasswordAsksAgain",
     FarSideProxy::Squid,
     kPassword,
     Source::Address,
     "alice:wrong@",
     {kWrongAnswer, kRight},
     "ask again 10.231.0.2:3130, ask again 10.231.0.2:3130, accepted 10.231.0.2:3130",
     nullptr,
     true},
    {"SquidFromKdeSettings",
     FarSideProxy::Squid,
     kPassword,
     Source::Kde,
     kEncoded,
     {},
     "",
     nullptr,
     true},
    {"TinyproxyWithTheAddressCredentials",
     FarSideProxy::Tinyproxy,
     kPlainPassword,
     Source::Address,
     "alice:s3cret@",
     {},
     "",
     nullptr,
     true},
    {"TinyproxyAsksTheUserOnce",
     FarSideProxy::Tinyproxy,
     kPlainPassword,
     Source::Prompt,
     nullptr,
     {{kUser, kPlainPassword}},
     "saved 10.231.0.2:3128, ask 10.231.0.2:3128, accepted 10.231.0.2:3128",
     nullptr,
     true},
    {"DanteWithASystemUser",
     FarSideProxy::Dante,
     kPassword,
     Source::Address,
     kEncoded,
     {},
     "",
     nullptr,
     true},
    {"NoProxySendsTheRelayDirectOnly",
     FarSideProxy::Squid,
     kPassword,
     Source::Address,
     kEncoded,
     {},
     "",
     "localhost,10.231.0.0/16",
     false},
};

INSTANTIATE_TEST_SUITE_P(RealProxies, ProxyCredentialsEndToEndTest,
                         ::testing::ValuesIn(kCredentialCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
