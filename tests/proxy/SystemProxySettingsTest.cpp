// Where the user's Internet settings come from on Linux: the registry key when
// it holds values, else the desktop's proxy settings, else the proxy
// environment variables; and how each maps to the three values.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "proxy/CandidateText.h"
#include "proxy/DesktopProxySettings.h"
#include "proxy/Environment.h"
#include "proxy/ProxySettingsFixture.h"
#include "transport/SystemProxySettings.h"

namespace {

std::string Describe(const std::optional<InternetSettings>& settings) {
    if (!settings) {
        return "none";
    }
    std::string text = "enable=" + std::to_string(settings->proxyEnable) +
                       " server=" + settings->proxyServer + " url=" + settings->autoConfigUrl;
    if (settings->autoDetect) {
        text += " detect";
    }
    if (!settings->proxyBypass.empty()) {
        text += " bypass=" + settings->proxyBypass;
    }
    for (const auto& login : settings->logins) {
        text += " login=" + login.credentials.userName + ":" + login.credentials.password + "@" +
                JoinHostAndPort(login.host, login.port);
    }
    return text;
}

TEST(SystemProxyEnvironmentTest, VariablesMapToTheServerList) {
    const struct {
        std::map<std::string, std::string> variables;
        const char* expected;
        const char* why;
    } cases[] = {
        {{}, "none", "no variables"},
        {{{"https_proxy", "http://h1:3128"}}, "enable=1 server=http=h1:3128 url=", "https_proxy"},
        {{{"http_proxy", "h2:8080"}}, "enable=1 server=http=h2:8080 url=", "no scheme is http"},
        {{{"all_proxy", "socks5://s:1081"}}, "enable=1 server=socks=s:1081 url=", "socks5"},
        {{{"ALL_PROXY", "socks5h://s"}}, "enable=1 server=socks=s:1080 url=", "default port"},
        {{{"all_proxy", "socks4a://10.0.0.7:9050"}},
         "enable=1 server=socks=10.0.0.7:9050 url=",
         "socks4a"},
        {{{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}},
         "enable=1 server=http=a:1 url=",
         "lower case first"},
        {{{"HTTPS_PROXY", "b:2"}}, "enable=1 server=http=b:2 url=", "upper case when alone"},
        {{{"HTTP_PROXY", "b:2"}}, "none", "upper-case HTTP_PROXY is not read"},
        {{{"https_proxy", ""}, {"HTTPS_PROXY", "b:2"}},
         "enable=1 server=http=b:2 url=",
         "an empty variable counts as unset"},
        {{{"https_proxy", "http://user:s%40cret@h:3128/"}},
         "enable=1 server=http=h:3128 url= login=user:s@cret@h:3128",
         "credentials become a login, never part of the list; path dropped"},
        {{{"https_proxy", "http://a:1@h:3128"}, {"http_proxy", "http://b:2@h:3128"}},
         "enable=1 server=http=h:3128 url= login=a:1@h:3128",
         "the first login for a proxy counts"},
        {{{"all_proxy", "socks5h://u:p@[2001:db8::6]"}},
         "enable=1 server=socks=[2001:db8::6]:1080 url= login=u:p@[2001:db8::6]:1080",
         "IPv6 SOCKS proxy with credentials"},
        {{{"https_proxy", "x:1"}, {"http_proxy", "http://x:1"}, {"all_proxy", "socks4://s:9"}},
         "enable=1 server=http=x:1;socks=s:9 url=",
         "order https, http, all; no duplicates"},
        {{{"https_proxy", "https://tls:443"}}, "none", "TLS to the proxy is not spoken"},
        {{{"http_proxy", "http://[::1]:3128"}}, "enable=1 server=http=[::1]:3128 url=", "IPv6"},
        {{{"http_proxy", "h:1"}, {"no_proxy", ".corp.example,10.0.0.0/8"}},
         "enable=1 server=http=h:1 url= bypass=.corp.example,10.0.0.0/8",
         "no_proxy"},
        {{{"http_proxy", "h:1"}, {"no_proxy", ""}, {"NO_PROXY", "*"}},
         "enable=1 server=http=h:1 url= bypass=*",
         "NO_PROXY when no_proxy is empty"},
        {{{"no_proxy", "*"}}, "none", "exceptions alone are no settings"},
        {{{"http_proxy", "http://ftp.example:21"}},
         "enable=1 server=http=ftp.example:21 url=",
         "a host name is not a scheme"},
        {{{"http_proxy", "http://h:0"}}, "none", "port 0"},
        {{{"http_proxy", "two words"}}, "none", "not an address"},
        {{{"http_proxy", "http://h;socks=evil:1"}}, "none", "no pieces smuggled in"},
    };
    for (const auto& row : cases) {
        const auto settings = SystemProxySettings::FromEnvironment([&](const char* name) {
            const auto found = row.variables.find(name);
            return found != row.variables.end() ? found->second.c_str() : nullptr;
        });
        EXPECT_EQ(Describe(settings), row.expected) << row.why;
    }
}

class SystemProxySettingsTest : public ProxySettingsFixture {
protected:
    std::string Read() {
        return Describe(SystemProxySettings(registry_).Read(ProxyConfig::kValueAreaSize));
    }
};

TEST_F(SystemProxySettingsTest, EnvironmentGivesTheConsoleItsCandidates) {
    SetVariable("https_proxy", "http://10.0.0.5:3128");
    SetVariable("all_proxy", "socks5://10.0.0.6:1080");
    ProxyConfig config(registry_);
    config.LoadSystemSettings(true);
    std::vector<ProxyEntry> candidates;
    config.BuildCandidates("relay.example", "relay.example", candidates);
    EXPECT_EQ(CandidateText(candidates), "HTTP 10.0.0.5:3128, SOCKS4 10.0.0.6:1080, DIRECT");
}

TEST_F(SystemProxySettingsTest, RegistryKeyWinsWhenItHoldsValues) {
    SetVariable("https_proxy", "http://env:1");
    // The key exists but holds nothing: the environment counts.
    RegistryKey key;
    ASSERT_EQ(registry_.CreateKey(HKEY_CURRENT_USER, ProxyConfig::kInternetSettingsKey, key),
              REGISTRY_OK);
    EXPECT_EQ(Read(), "enable=1 server=http=env:1 url=");
    // Any value makes the key the settings, even one that turns proxies off.
    SetInternetSettings(0, std::nullopt, std::nullopt);
    EXPECT_EQ(Read(), "enable=0 server= url=");
    SetInternetSettings(1, "http=reg:2", "http://127.0.0.1/p.pac");
    EXPECT_EQ(Read(), "enable=1 server=http=reg:2 url=http://127.0.0.1/p.pac");
}

TEST_F(SystemProxySettingsTest, DesktopSettingsComeBeforeTheEnvironment) {
    if (!DesktopProxySettings::Installed()) {
        GTEST_SKIP() << "the desktop schema org.gnome.system.proxy is not installed";
    }
    SetVariable("https_proxy", "http://env:1");
    DesktopProxySettings desktop;
    desktop.SetProxy("https", "secure.example", 3129);
    desktop.SetProxy("http", "http://plain.example/", 3128);
    desktop.SetProxy("socks", "10.0.0.6", 1080);

    desktop.SetMode("none");
    EXPECT_EQ(Read(), "enable=1 server=http=env:1 url=") << "mode none leaves it to the variables";

    desktop.SetMode("manual");
    EXPECT_EQ(Read(),
              "enable=1 server=http=secure.example:3129;http=plain.example:3128;"
              "socks=10.0.0.6:1080 url=");

    desktop.SetMode("auto");
    desktop.SetUrl("http://wpad.example/wpad.dat");
    EXPECT_EQ(Read(), "enable=0 server= url=http://wpad.example/wpad.dat");

    desktop.SetUrl("");
    EXPECT_EQ(Read(), "enable=0 server= url= detect") << "auto without an address: discovery";

    desktop.SetMode("manual");
    for (const char* protocol : {"http", "https", "socks"}) {
        desktop.SetProxy(protocol, "", 0);
    }
    desktop.SetProxy("http", "host.example", 0);
    EXPECT_EQ(Read(), "enable=1 server=http=env:1 url=") << "manual without a usable proxy";

    desktop.SetProxy("http", "host.example", 8080);
    SetInternetSettings(1, "http=reg:2", std::nullopt);
    EXPECT_EQ(Read(), "enable=1 server=http=reg:2 url=") << "the registry key comes first";
}

TEST_F(SystemProxySettingsTest, DesktopCredentialsAndIpv6) {
    if (!DesktopProxySettings::Installed()) {
        GTEST_SKIP() << "the desktop schema org.gnome.system.proxy is not installed";
    }
    DesktopProxySettings desktop;
    desktop.SetMode("manual");
    desktop.SetProxy("https", "2001:db8::5", 3129);
    desktop.SetProxy("http", "proxy.example", 3128);
    desktop.SetAuthentication(true, "alice", "s;cret");
    EXPECT_EQ(Read(),
              "enable=1 server=http=[2001:db8::5]:3129;http=proxy.example:3128 url= "
              "login=alice:s;cret@proxy.example:3128")
        << "the desktop's authentication belongs to its http proxy";

    desktop.SetProxy("https", "http://bob:b%40b@proxy.example/", 3128);
    EXPECT_EQ(Read(),
              "enable=1 server=http=proxy.example:3128 url= login=bob:b@b@proxy.example:3128")
        << "credentials in the address come before the desktop's authentication";

    desktop.SetAuthentication(false, "alice", "secret");
    desktop.SetProxy("https", "", 0);
    EXPECT_EQ(Read(), "enable=1 server=http=proxy.example:3128 url=")
        << "authentication switched off";

    desktop.SetAuthentication(true, "", "secret");
    EXPECT_EQ(Read(), "enable=1 server=http=proxy.example:3128 url=") << "no user, no login";
}

TEST_F(SystemProxySettingsTest, LoginsAndExceptionsReachTheCandidates) {
    SetVariable("https_proxy", "http://alice:secret@10.0.0.5:3128");
    SetVariable("all_proxy", "socks5://10.0.0.6:1080");
    SetVariable("no_proxy", "localhost,.corp.example,192.168.0.0/16");
    ProxyConfig config(registry_);
    config.LoadSystemSettings(true);
    const struct {
        const char* host;
        const char* expected;
    } cases[] = {
        {"relay.example", "HTTP alice:secret@10.0.0.5:3128, SOCKS4 10.0.0.6:1080, DIRECT"},
        {"relay.corp.example", "DIRECT"},
        {"192.168.7.7", "DIRECT"},
        {"192.169.7.7", "HTTP alice:secret@10.0.0.5:3128, SOCKS4 10.0.0.6:1080, DIRECT"},
    };
    for (const auto& row : cases) {
        std::vector<ProxyEntry> candidates;
        config.BuildCandidates(row.host, row.host, candidates);
        EXPECT_EQ(CandidateText(candidates), row.expected) << row.host;
    }
    // The password lives in memory only: the list the console keeps (and a
    // saved copy of it) holds none.
    EXPECT_EQ(config.ServerList().find("secret"), std::string::npos);
    ASSERT_EQ(config.SaveToKey(HKEY_CURRENT_USER, "Software\\Saved"), REGISTRY_OK);
    ProxyConfig saved(registry_);
    saved.LoadFromKey(HKEY_CURRENT_USER, "Software\\Saved", true);
    EXPECT_EQ(saved.ServerList(), "http=10.0.0.5:3128;socks=10.0.0.6:1080");
}

}  // namespace
