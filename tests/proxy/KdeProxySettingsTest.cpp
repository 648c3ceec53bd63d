// KDE Plasma's proxy settings from kioslaverc: each proxy type, both ways KDE
// writes an address, environment mode, and that the file counts only on a
// KDE desktop.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "proxy/Environment.h"
#include "proxy/ProxySettingsFixture.h"
#include "transport/KdeProxySettings.h"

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
    // Only the user name and host of each login are shown; the password never enters the text.
    for (const auto& login : settings->logins) {
        text += " login=" + login.credentials.userName + "@" + login.host;
    }
    return text;
}

TEST(KdeProxySettingsTest, ProxyTypes) {
    // In environment mode, variable names are resolved through this table rather than the process
    // environment, so the cases do not depend on the machine.
    const std::map<std::string, std::string> environment = {
        {"MY_HTTP", "http://env.example:8080"},
        {"MY_SOCKS", "socks5://s.example:1081"},
        {"MY_NO_PROXY", "localhost,.corp.example"},
    };
    // Returns nullptr for an unknown name. This is why UNSET_VARIABLE in the environment-mode case
    // adds no https entry.
    const auto lookup = [&environment](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found != environment.end() ? found->second.c_str() : nullptr;
    };
    // Each row holds a kioslaverc text, the expected Describe line, and the reason printed on
    // failure. The rows cover ProxyType 0 to 4, unknown and non-numeric types, bad ports, other
    // groups, and unparsable or empty files.
    const struct {
        const char* file;
        const char* expected;
        const char* why;
    } cases[] = {
        {"[Proxy Settings]\nProxyType=1\nhttpsProxy=http://p.example 3129\n"
         "httpProxy=http://p.example 3128\nsocksProxy=socks://s.example 1080\n"
         "NoProxyFor=localhost,127.0.0.1\n",
         "enable=1 server=http=p.example:3129;http=p.example:3128;socks=s.example:1080 url= "
         "bypass=localhost,127.0.0.1",
         "manual, as KDE writes the port after a space"},
        {"[Proxy Settings]\nProxyType=1\nhttpProxy=http://alice:pw@p.example:3128\n",
         "enable=1 server=http=p.example:3128 url= login=alice@p.example",
         "the port after a colon, credentials in the address"},
        {"[Proxy Settings]\nProxyType=1\nhttpProxy=http://[2001:db8::1] 3128\n",
         "enable=1 server=http=[2001:db8::1]:3128 url=", "IPv6"},
        {"[Proxy Settings]\nProxyType=1\nhttpsProxy=https://tls.example 443\n"
         "httpProxy=p.example 3128\n",
         "enable=1 server=http=p.example:3128 url=", "TLS to the proxy is not spoken; no scheme"},
        {"[Proxy Settings]\nProxyType=1\nhttpProxy=http://p.example 0\n", "none", "port 0"},
        {"[Proxy Settings]\nProxyType=1\nhttpProxy=http://p.example 31x8\n", "none",
         "a port that is not a number"},
        {"[Proxy Settings]\nProxyType=1\nhttpProxy=http://p.example 3128\n"
         "NoProxyFor=localhost\nReversedException=true\n",
         "enable=1 server=http=p.example:3128 url=", "reversed exceptions are not read"},
        {"[Proxy Settings]\nProxyType=1\n", "none", "manual without a proxy"},
        {"[Proxy Settings]\nProxyType=2\nProxy Config Script=http://pac.example/p.pac\n",
         "enable=0 server= url=http://pac.example/p.pac", "a script"},
        {"[Proxy Settings]\nProxyType=2\nProxy Config Script=\n", "none", "no script address"},
        {"[Proxy Settings]\nProxyType=3\n", "enable=0 server= url= detect", "discovery"},
        {"[Proxy Settings]\nProxyType=4\nhttpProxy=MY_HTTP\nsocksProxy=MY_SOCKS\n"
         "httpsProxy=UNSET_VARIABLE\nNoProxyFor=MY_NO_PROXY\n",
         "enable=1 server=http=env.example:8080;socks=s.example:1081 url= "
         "bypass=localhost,.corp.example",
         "environment mode"},
        {"[Proxy Settings]\nProxyType=0\nhttpProxy=http://p.example 3128\n", "none", "no proxy"},
        {"[Proxy Settings]\nProxyType=x\n", "none", "a type that is not a number"},
        {"[Proxy Settings]\nProxyType=7\n", "none", "an unknown type"},
        {"[Other]\nProxyType=1\nhttpProxy=http://p.example 3128\n", "none", "another group"},
        {"[$Version]\nupdate_info=kioslave.upd:esc\n\n[Proxy Settings]\nProxyType=3\n",
         "enable=0 server= url= detect", "other groups around it"},
        {"not a key file", "none", "does not parse"},
        {"", "none", "empty"},
    };
    // The text and the lookup go straight to FromText, with no file on disk involved.
    for (const auto& row : cases) {
        EXPECT_EQ(Describe(KdeProxySettings::FromText(row.file, lookup)), row.expected) << row.why;
    }
}

TEST(KdeProxySettingsTest, DesktopNames) {
    const struct {
        const char* desktops;
        bool kde;
    } cases[] = {{"KDE", true},    {"ubuntu:KDE", true}, {"kde", true},
                 {"GNOME", false}, {"KDEX", false},      {"", false}};
    for (const auto& row : cases) {
        // XDG_CURRENT_DESKTOP is a colon-separated list. The cases expect a whole element to match
        // regardless of case, so "ubuntu:KDE" and "kde" count while "KDEX" does not.
        EXPECT_EQ(KdeProxySettings::IsKdeDesktop([&](const char* name) -> const char* {
                      return std::string(name) == "XDG_CURRENT_DESKTOP" ? row.desktops : nullptr;
                  }),
                  row.kde)
            << row.desktops;
    }
}

// Writes a kioslaverc with a manual HTTPS proxy into a private config folder and points
// XDG_CONFIG_HOME at it, so the full system read can be tried on and off a KDE desktop.
class KdeDesktopTest : public ProxySettingsFixture {
protected:
    void SetUp() override {
        ProxySettingsFixture::SetUp();
        config_ = folder_.Path() / "config";
        std::filesystem::create_directory(config_);
        SetVariable("XDG_CONFIG_HOME", config_.string());
        std::ofstream(config_ / "kioslaverc")
            << "[Proxy Settings]\nProxyType=1\nhttpsProxy=http://kde.example 3128\n";
    }
    // The variable is unset before the base teardown so it does not outlive this fixture's folder.
    void TearDown() override {
        UnsetVariable("XDG_CONFIG_HOME");
        ProxySettingsFixture::TearDown();
    }
    // Goes through SystemProxySettings, which weighs KDE's file against the environment variables,
    // then flattens the result with Describe.
    std::string Read() {
        return Describe(SystemProxySettings(registry_).Read(ProxyConfig::kValueAreaSize));
    }

    std::filesystem::path config_;
};

TEST_F(KdeDesktopTest, ReadOnAKdeDesktopOnly) {
    // http_proxy stays set throughout, so each step shows which source won: KDE's file on a KDE
    // desktop, the variable otherwise.
    SetVariable("http_proxy", "http://env.example:1");
    SetVariable("XDG_CURRENT_DESKTOP", "KDE");
    EXPECT_EQ(Read(), "enable=1 server=http=kde.example:3128 url=");

    SetVariable("XDG_CURRENT_DESKTOP", "GNOME");
    EXPECT_EQ(Read(), "enable=1 server=http=env.example:1 url=")
        << "another desktop's file does not count";

    SetVariable("XDG_CURRENT_DESKTOP", "KDE");
    // Overwriting the file with ProxyType=0 shows that KDE's "no proxy" does not hide the
    // variables. Removing the file below shows the same for a missing file.
    std::ofstream(config_ / "kioslaverc") << "[Proxy Settings]\nProxyType=0\n";
    EXPECT_EQ(Read(), "enable=1 server=http=env.example:1 url=")
        << "no proxy on KDE leaves it to the variables";
    std::filesystem::remove(config_ / "kioslaverc");
    EXPECT_EQ(Read(), "enable=1 server=http=env.example:1 url=") << "no file at all";
}

}  // namespace
