// Where the user's Internet settings come from on Linux: the registry key when
// it holds values, else the desktop's proxy settings, else the proxy
// environment variables; and how each maps to the three values.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "proxy/CandidateText.h"
#include "proxy/Environment.h"
#include "proxy/ProxySettingsFixture.h"
#include "transport/SystemProxySettings.h"

namespace {

std::string Describe(const std::optional<InternetSettings>& settings) {
    if (!settings) {
        return "none";
    }
    return "enable=" + std::to_string(settings->proxyEnable) + " server=" + settings->proxyServer +
           " url=" + settings->autoConfigUrl;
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
        {{{"https_proxy", "http://user:secret@h:3128/"}},
         "enable=1 server=http=h:3128 url=",
         "credentials and path dropped"},
        {{{"https_proxy", "x:1"}, {"http_proxy", "http://x:1"}, {"all_proxy", "socks4://s:9"}},
         "enable=1 server=http=x:1;socks=s:9 url=",
         "order https, http, all; no duplicates"},
        {{{"https_proxy", "https://tls:443"}}, "none", "TLS to the proxy is not spoken"},
        {{{"http_proxy", "http://[::1]:3128"}}, "none", "IPv6 proxy addresses do not fit"},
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

// Writes the desktop's proxy settings into the in-memory GSettings store.
class DesktopProxy {
public:
    static bool Installed() {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        if (source == nullptr) {
            return false;
        }
        GSettingsSchema* schema =
            g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
        if (schema == nullptr) {
            return false;
        }
        g_settings_schema_unref(schema);
        return true;
    }

    DesktopProxy() : settings_(g_settings_new("org.gnome.system.proxy"), &g_object_unref) {
        for (const char* key : {"mode", "autoconfig-url"}) {
            g_settings_reset(settings_.get(), key);
        }
        for (const char* protocol : {"http", "https", "socks"}) {
            SetProxy(protocol, "", 0);
        }
    }

    void SetMode(const char* mode) { g_settings_set_string(settings_.get(), "mode", mode); }
    void SetUrl(const char* url) { g_settings_set_string(settings_.get(), "autoconfig-url", url); }
    void SetProxy(const char* protocol, const char* host, int port) {
        const std::unique_ptr<GSettings, decltype(&g_object_unref)> child(
            g_settings_get_child(settings_.get(), protocol), &g_object_unref);
        g_settings_set_string(child.get(), "host", host);
        g_settings_set_int(child.get(), "port", port);
    }

private:
    std::unique_ptr<GSettings, decltype(&g_object_unref)> settings_;
};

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
    if (!DesktopProxy::Installed()) {
        GTEST_SKIP() << "the desktop schema org.gnome.system.proxy is not installed";
    }
    SetVariable("https_proxy", "http://env:1");
    DesktopProxy desktop;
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
    EXPECT_EQ(Read(), "enable=1 server=http=env:1 url=") << "auto without an address";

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

}  // namespace
