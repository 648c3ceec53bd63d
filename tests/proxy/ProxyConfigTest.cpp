// ProxyConfig on a real registry file: the user's Internet settings, saved
// copies, the downloaded script's life, and candidates from a script served
// over loopback HTTP and evaluated by the helper.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "proxy/CandidateText.h"
#include "proxy/LoopbackHttpServer.h"
#include "proxy/ProxySettingsFixture.h"
#include "proxy/ScriptFile.h"
#include "transport/ProxyConfig.h"
#include "transport/ScriptEvaluator.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSavedKey = "Software\\Tandemio\\Console\\Proxy";

class ProxyConfigTest : public ProxySettingsFixture {
protected:
    std::string Candidates(ProxyConfig& config, std::string_view host = "relay.example") {
        std::vector<ProxyEntry> candidates(3);  // whatever the caller had is replaced
        config.BuildCandidates(host, host, candidates);
        return CandidateText(candidates);
    }

    std::string FileUrl(const std::string& name, const std::string& script) {
        return "file://" + WriteTextFile(folder_.Path(), name, script).string();
    }
};

TEST_F(ProxyConfigTest, NothingConfiguredGivesTheDirectEntryOnly) {
    ProxyConfig config(registry_);
    EXPECT_EQ(Candidates(config), "DIRECT");
    config.LoadSystemSettings(true);
    EXPECT_FALSE(config.HasServerList());
    EXPECT_FALSE(config.HasScriptFile());
    EXPECT_EQ(Candidates(config), "DIRECT");
}

TEST_F(ProxyConfigTest, FixedListInForceWhenProxyEnableIsOne) {
    SetInternetSettings(1, "http=10.0.0.5:8080;https=10.0.0.5:8443;socks=10.0.0.6:1080",
                        std::nullopt);
    ProxyConfig config(registry_);
    config.LoadSystemSettings(true);
    EXPECT_EQ(Candidates(config), "HTTP 10.0.0.5:8080, SOCKS4 10.0.0.6:1080, DIRECT");
}

TEST_F(ProxyConfigTest, ProxyEnableZeroIgnoresTheListButStillUsesTheScript) {
    SetInternetSettings(0, "http=10.0.0.5:8080",
                        FileUrl("proxy.pac", ScriptAnswering("PROXY a:80; SOCKS b:1080; DIRECT")));
    ProxyConfig config(registry_);
    config.LoadSystemSettings(true);
    EXPECT_FALSE(config.HasServerList());
    ASSERT_TRUE(config.HasScriptFile());
    EXPECT_EQ(config.ScriptFile().parent_path(), temporary_);
    EXPECT_EQ(config.ScriptFile().filename().string().substr(0, 3), "Pli");
    EXPECT_EQ(Candidates(config), "HTTP a:80, SOCKS4 b:1080, DIRECT");
}

TEST_F(ProxyConfigTest, ScriptCandidatesComeBeforeTheFixedList) {
    SetInternetSettings(1, "http=list:1;socks=list:2",
                        FileUrl("proxy.pac", ScriptAnswering("PROXY script:3")));
    ProxyConfig config(registry_);
    config.LoadSystemSettings(true);
    EXPECT_EQ(Candidates(config), "HTTP script:3, HTTP list:1, SOCKS4 list:2, DIRECT");
}

TEST_F(ProxyConfigTest, ScriptServedOverLoopbackHttpBecomesCandidates) {
    // The script decides by the target host, as company scripts do.
    LoopbackHttpServer server(LoopbackHttpServer::Response(
        200,
        "function FindProxyForURL(url, host) {\n"
        "  if (dnsDomainIs(host, '.example')) return 'PROXY gate.example:3128; SOCKS "
        "10.1.1.1:1080; DIRECT';\n"
        "  return 'DIRECT';\n"
        "}\n"));
    ASSERT_TRUE(server.IsListening());
    SetInternetSettings(std::nullopt, std::nullopt, server.Url("/wpad.dat"));
    ProxyConfig config(registry_);
    config.LoadSystemSettings(true);
    EXPECT_EQ(server.RequestCount(), 1);
    EXPECT_EQ(Candidates(config, "relay.example"),
              "HTTP gate.example:3128, SOCKS4 10.1.1.1:1080, DIRECT");
    EXPECT_EQ(Candidates(config, "elsewhere.test"), "DIRECT");
}

TEST_F(ProxyConfigTest, FailingScriptsAddNoCandidates) {
    const struct {
        const char* script;
        const char* why;
    } cases[] = {
        {"function FindProxyForURL(url, host) { return ", "does not load"},
        {"function FindProxyForURL(url, host) { throw 1; }", "fails"},
        {"function FindProxyForURL(url, host) { return ''; }", "answers nothing"},
    };
    for (const auto& row : cases) {
        SetInternetSettings(1, "http=list:1", FileUrl("proxy.pac", row.script));
        ProxyConfig config(registry_);
        config.LoadSystemSettings(true);
        EXPECT_TRUE(config.HasScriptFile()) << row.why;
        EXPECT_EQ(Candidates(config), "HTTP list:1, DIRECT") << row.why;
    }
}

TEST_F(ProxyConfigTest, EndlessScriptIsAbandonedWithinTheLimit) {
    SetInternetSettings(std::nullopt, std::nullopt,
                        FileUrl("loop.pac", "function FindProxyForURL(u, h) { for (;;) {} }"));
    ProxyConfig config(registry_);
    config.LoadSystemSettings(true);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Candidates(config), "DIRECT");
    EXPECT_LT(std::chrono::steady_clock::now() - started, ScriptEvaluator::kTimeLimit + 2s);
}

TEST_F(ProxyConfigTest, FailedDownloadLeavesNoScriptAndNoFile) {
    LoopbackHttpServer missing(LoopbackHttpServer::Response(404, "no"));
    SetInternetSettings(1, "http=list:1", missing.Url("/proxy.pac"));
    ProxyConfig config(registry_);
    config.LoadSystemSettings(true);
    EXPECT_FALSE(config.HasScriptFile());
    EXPECT_TRUE(config.ScriptFile().empty());
    EXPECT_EQ(TemporaryFileCount(), 0U);
    EXPECT_EQ(Candidates(config), "HTTP list:1, DIRECT");
}

TEST_F(ProxyConfigTest, DownloadedScriptIsDeletedAtTheNextLoadAndAtDestruction) {
    SetInternetSettings(std::nullopt, std::nullopt, FileUrl("p.pac", ScriptAnswering("DIRECT")));
    std::filesystem::path first;
    {
        ProxyConfig config(registry_);
        config.LoadSystemSettings(true);
        first = config.ScriptFile();
        ASSERT_TRUE(std::filesystem::exists(first));
        config.LoadSystemSettings(true);
        EXPECT_FALSE(std::filesystem::exists(first));
        first = config.ScriptFile();
        ASSERT_TRUE(std::filesystem::exists(first));
    }
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_EQ(TemporaryFileCount(), 0U);
}

TEST_F(ProxyConfigTest, ScriptIsKeptWithoutTheDeleteFlag) {
    SetInternetSettings(std::nullopt, std::nullopt, FileUrl("p.pac", ScriptAnswering("DIRECT")));
    std::filesystem::path kept;
    {
        ProxyConfig config(registry_);
        config.LoadSystemSettings(false);
        kept = config.ScriptFile();
        // The flag of the load that brought the script decides, not the next one's.
        config.LoadSystemSettings(true);
        EXPECT_TRUE(std::filesystem::exists(kept));
    }
    EXPECT_TRUE(std::filesystem::exists(kept));
}

TEST_F(ProxyConfigTest, SavedCopyLoadsBackTheSameCandidates) {
    SetInternetSettings(1, "http=list:1", FileUrl("p.pac", ScriptAnswering("SOCKS s:9; DIRECT")));
    ProxyConfig original(registry_);
    original.LoadSystemSettings(false);
    ASSERT_EQ(original.SaveToKey(HKEY_CURRENT_USER, kSavedKey), REGISTRY_OK);

    // Stored as REG_SZ with the terminating zero.
    RegistryKey key;
    ASSERT_EQ(registry_.OpenKey(HKEY_CURRENT_USER, kSavedKey, REGISTRY_READ, key), REGISTRY_OK);
    char area[64] = {};
    std::uint32_t type = 0;
    std::uint32_t size = sizeof area;
    ASSERT_EQ(key.QueryValue("ProxyServer", &type, area, &size), REGISTRY_OK);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::string(area, size), std::string("http=list:1\0", 12));

    ProxyConfig copy(registry_);
    copy.LoadFromKey(HKEY_CURRENT_USER, kSavedKey, false);
    EXPECT_EQ(copy.ServerList(), "http=list:1");
    EXPECT_EQ(copy.ScriptFile(), original.ScriptFile());
    // The script named direct before the list: no second direct entry at the end.
    EXPECT_EQ(Candidates(copy), "SOCKS4 s:9, DIRECT, HTTP list:1");
    std::filesystem::remove(original.ScriptFile());
}

TEST_F(ProxyConfigTest, SavedCopyNamingAMissingFileHasNoScript) {
    RegistryKey key;
    ASSERT_EQ(registry_.CreateKey(HKEY_CURRENT_USER, kSavedKey, key), REGISTRY_OK);
    ASSERT_EQ(key.SetString("CFileName", (folder_.Path() / "gone.pac").string()), REGISTRY_OK);
    ProxyConfig config(registry_);
    config.LoadFromKey(HKEY_CURRENT_USER, kSavedKey, true);
    EXPECT_FALSE(config.HasScriptFile());
    EXPECT_FALSE(config.HasServerList());
    EXPECT_EQ(Candidates(config), "DIRECT");

    config.LoadFromKey(HKEY_CURRENT_USER, "Software\\No\\Such\\Key", true);
    EXPECT_EQ(Candidates(config), "DIRECT");
}

TEST_F(ProxyConfigTest, SaveDeletesTheOldCopysScriptButNotTheOneItHolds) {
    const auto oldScript = WriteTextFile(folder_.Path(), "old.pac", ScriptAnswering("DIRECT"));
    {
        RegistryKey key;
        ASSERT_EQ(registry_.CreateKey(HKEY_CURRENT_USER, kSavedKey, key), REGISTRY_OK);
        ASSERT_EQ(key.SetString("CFileName", oldScript.string()), REGISTRY_OK);
        ASSERT_EQ(key.SetString("ProxyServer", "http=old:1"), REGISTRY_OK);
    }
    // Saving what was loaded from the key keeps its script usable.
    ProxyConfig config(registry_);
    config.LoadFromKey(HKEY_CURRENT_USER, kSavedKey, false);
    ASSERT_TRUE(config.HasScriptFile());
    EXPECT_EQ(config.SaveToKey(HKEY_CURRENT_USER, kSavedKey), REGISTRY_OK);
    EXPECT_TRUE(std::filesystem::exists(oldScript));
    config.LoadFromKey(HKEY_CURRENT_USER, kSavedKey, false);
    EXPECT_EQ(config.ScriptFile(), oldScript);

    // Saving other settings over it deletes the script the old copy named,
    // and leaves out the values the new settings do not have.
    SetInternetSettings(1, "http=new:2", std::nullopt);
    config.LoadSystemSettings(false);
    EXPECT_EQ(config.SaveToKey(HKEY_CURRENT_USER, kSavedKey), REGISTRY_OK);
    EXPECT_FALSE(std::filesystem::exists(oldScript));
    ProxyConfig copy(registry_);
    copy.LoadFromKey(HKEY_CURRENT_USER, kSavedKey, false);
    EXPECT_FALSE(copy.HasScriptFile());
    EXPECT_EQ(copy.ServerList(), "http=new:2");
}

TEST_F(ProxyConfigTest, SavingNothingSucceeds) {
    ProxyConfig config(registry_);
    EXPECT_EQ(config.SaveToKey(HKEY_CURRENT_USER, kSavedKey), REGISTRY_OK);
    RegistryKey key;
    ASSERT_EQ(registry_.OpenKey(HKEY_CURRENT_USER, kSavedKey, REGISTRY_READ, key), REGISTRY_OK);
    std::uint32_t count = 1;
    ASSERT_EQ(key.CountValues(count), REGISTRY_OK);
    EXPECT_EQ(count, 0U);
}

TEST_F(ProxyConfigTest, ValuesLongerThanTheReadAreaAreLeftOut) {
    std::string longList = "http=list:1";
    while (longList.size() < ProxyConfig::kValueAreaSize) {
        longList += ";http=more:2";
    }
    SetInternetSettings(1, longList, std::nullopt);
    ProxyConfig config(registry_);
    config.LoadSystemSettings(true);
    EXPECT_FALSE(config.HasServerList());
    EXPECT_EQ(Candidates(config), "DIRECT");
}

}  // namespace
