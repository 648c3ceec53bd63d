// Automatic proxy discovery end to end: the desktop asks for automatic
// configuration without a script address (GNOME's mode "auto" with no URL,
// KDE's ProxyType 3); the console's resolver (a name server on the far side
// of the test's network namespaces, with a search domain of the test's own)
// names the wpad hosts; a web server there serves their wpad.dat; and
// ConnectTarget reaches the relay through the proxy the first script found
// names.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "platform/SocketError.h"
#include "proxy/CandidateText.h"
#include "proxy/DesktopProxySettings.h"
#include "proxy/Environment.h"
#include "proxy/FarSideProxy.h"
#include "proxy/FarSideResolver.h"
#include "proxy/LoopbackHttpServer.h"
#include "proxy/NetworkNamespaces.h"
#include "proxy/RelayBehindProxy.h"
#include "transport/ScriptDownload.h"
#include "transport/SecureChannel.h"

namespace {

using proxytest::FarSideProxy;
using proxytest::kRelayPort;
using proxytest::NetworkNamespaces;
using proxytest::RelayBehindProxyTest;

enum class Desktop { Gnome, Kde };

struct WpadCase {
    const char* name;
    const char* searchDomain;
    std::map<std::string, std::string> served;  // wpad.dat by host name; 404 elsewhere
    const char* asked;                          // the names the web server was asked for
    const char* candidates;                     // the list ConnectTarget walks
    Desktop desktop;
    bool reachesRelay;
};

void PrintTo(const WpadCase& row, std::ostream* out) {
    *out << row.name;
}

// The names the far side's name server knows; "test" is a public suffix, so
// wpad.test must never be asked although it has a script.
const std::map<std::string, std::string> kWpadHosts = {
    {"wpad.dept.corp.test", NetworkNamespaces::kFarAddress},
    {"wpad.corp.test", NetworkNamespaces::kFarAddress},
    {"wpad.test", NetworkNamespaces::kFarAddress}};

std::string Script(const std::string& answer, const std::string& padding = {}) {
    return LoopbackHttpServer::Response(
        200, "function FindProxyForURL(url, host) { return '" + answer + "'; }\n" + padding);
}

class WpadEndToEndTest : public RelayBehindProxyTest,
                         public ::testing::WithParamInterface<WpadCase> {};

TEST_P(WpadEndToEndTest, ReachesTheRelayThroughTheProxyOfTheFirstScriptFound) {
    const WpadCase& row = GetParam();
    std::string whyNot;
    const auto proxy = FarSideProxy::Start(FarSideProxy::Tinyproxy, *namespaces_, &whyNot);
    if (proxy == nullptr) {
        GTEST_SKIP() << whyNot;
    }
    const auto resolver =
        proxytest::FarSideResolver::Start(*namespaces_, "test", kWpadHosts, &whyNot);
    if (resolver == nullptr) {
        GTEST_SKIP() << whyNot;
    }
    std::unique_ptr<LoopbackHttpServer> web;
    ASSERT_TRUE(namespaces_->RunOnFarSide([&] {
        web = std::make_unique<LoopbackHttpServer>(row.served, NetworkNamespaces::kFarAddress, 80);
    }));
    ASSERT_TRUE(web->IsListening());

    switch (row.desktop) {
        case Desktop::Gnome: {
            if (!DesktopProxySettings::Installed()) {
                GTEST_SKIP() << "the desktop schema org.gnome.system.proxy is not installed";
            }
            DesktopProxySettings desktop;
            desktop.SetMode("auto");
            desktop.SetUrl("");
            break;
        }
        case Desktop::Kde: {
            const auto config = folder_.Path() / "config";
            std::filesystem::create_directory(config);
            std::ofstream(config / "kioslaverc") << "[Proxy Settings]\nProxyType=3\n";
            SetVariable("XDG_CONFIG_HOME", config.string());
            SetVariable("XDG_CURRENT_DESKTOP", "KDE");
            break;
        }
    }
    const std::string resolverFile = WriteResolverFile(row.searchDomain);

    bool connected = false;
    std::string candidates;
    std::string echoed;
    const bool ran = namespaces_->RunOnConsoleSideWithResolver(
        resolverFile,
        [&] {
            ProxyConfig config(registry_);
            SecureChannel channel;
            channel.SetupProxy(ProxyTunnel, &config, true, false, true, HKEY_CURRENT_USER, "");
            channel.CreateSocket(SOCK_STREAM);
            connected = channel.ConnectTarget(NetworkNamespaces::kRelayAddress, kRelayPort);
            candidates = CandidateText(channel.Candidates());
            char buffer[6] = {};
            if (connected && channel.SendAll("hello!", 6) && channel.ReceiveAll(buffer, 6)) {
                echoed.assign(buffer, 6);
            }
            channel.CloseSocket();
        },
        &whyNot);
    UnsetVariable("XDG_CONFIG_HOME");
    if (!ran) {
        GTEST_SKIP() << whyNot;
    }
    EXPECT_EQ(web->AskedNames(), row.asked) << "name server log:\n" << resolver->Log();
    EXPECT_EQ(candidates, row.candidates);
    ASSERT_EQ(connected, row.reachesRelay)
        << "socket error " << GetSocketError() << "\nproxy log:\n"
        << proxy->Log();
    EXPECT_EQ(echoed, row.reachesRelay ? "hello!" : "");
    EXPECT_EQ(relay_->Connections(), row.reachesRelay ? 1 : 0);
}

// The most specific domain's script names tinyproxy alone; its parent's names
// a dead port first, so the candidates tell which script was used.
const std::string kToProxy = "PROXY 10.231.0.2:3128";
const std::string kDeadThenProxy = "PROXY 10.231.0.2:9; PROXY 10.231.0.2:3128";
const char* const kFromDomain = "HTTP 10.231.0.2:3128, DIRECT";
const char* const kFromParent = "HTTP 10.231.0.2:9, HTTP 10.231.0.2:3128, DIRECT";
// A script one byte over the size limit any script download has.
const std::string kOversized =
    Script(kToProxy, "//" + std::string(ScriptDownload::kMaxScriptSize, 'x') + "\n");

const WpadCase kCases[] = {
    {"MostSpecificDomainFirst",
     "dept.corp.test",
     {{"wpad.dept.corp.test", Script(kToProxy)}, {"wpad.corp.test", Script(kDeadThenProxy)}},
     "wpad.dept.corp.test",
     kFromDomain,
     Desktop::Gnome,
     true},
    {"ParentWhenTheDomainHasNoWpadHost",
     "lab.corp.test",
     {{"wpad.dept.corp.test", Script(kToProxy)}, {"wpad.corp.test", Script(kDeadThenProxy)}},
     "wpad.corp.test",
     kFromParent,
     Desktop::Gnome,
     true},
    {"ParentWhenTheDomainHasNoScript",
     "dept.corp.test",
     {{"wpad.corp.test", Script(kDeadThenProxy)}},
     "wpad.dept.corp.test, wpad.corp.test",
     kFromParent,
     Desktop::Gnome,
     true},
    {"ScriptOverTheSizeLimitIsPassedOver",
     "dept.corp.test",
     {{"wpad.dept.corp.test", kOversized}, {"wpad.corp.test", Script(kDeadThenProxy)}},
     "wpad.dept.corp.test, wpad.corp.test",
     kFromParent,
     Desktop::Gnome,
     true},
    {"KdeDiscovery",
     "dept.corp.test",
     {{"wpad.dept.corp.test", Script(kToProxy)}},
     "wpad.dept.corp.test",
     kFromDomain,
     Desktop::Kde,
     true},
    {"NeverAPublicSuffix",
     "dept.corp.test",
     {{"wpad.test", Script(kToProxy)}},
     "wpad.dept.corp.test, wpad.corp.test",
     "DIRECT",
     Desktop::Gnome,
     false},
};

INSTANTIATE_TEST_SUITE_P(Discovery, WpadEndToEndTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
