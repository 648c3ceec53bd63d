#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/Registry.h"
#include "proxy/Environment.h"
#include "support/ScratchFolder.h"
#include "transport/ProxyConfig.h"

// A registry of the test's own, a temporary folder of its own (so stray
// script files show), no proxy variables and no desktop name from the
// caller's environment, and an in-memory desktop settings store (so the
// desktop of whoever runs the tests does not count).
class ProxySettingsFixture : public ::testing::Test {
protected:
    static constexpr const char* kProxyVariables[] = {
        "https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",         "all_proxy",
        "ALL_PROXY",   "no_proxy",    "NO_PROXY",   "XDG_CURRENT_DESKTOP"};

    void SetUp() override {
        for (const char* name : kProxyVariables) {
            UnsetVariable(name);
        }
        SetVariable("GSETTINGS_BACKEND", "memory");
        temporary_ = folder_.Path() / "tmp";
        std::filesystem::create_directory(temporary_);
        SetVariable("TMPDIR", temporary_);
    }
    void TearDown() override {
        for (const char* name : kProxyVariables) {
            UnsetVariable(name);
        }
        UnsetVariable("TMPDIR");
    }

    // Writes the user's Internet settings key; nullopt leaves a value out.
    void SetInternetSettings(std::optional<std::uint32_t> proxyEnable,
                             std::optional<std::string> proxyServer,
                             std::optional<std::string> autoConfigUrl) {
        RegistryKey key;
        ASSERT_EQ(registry_.CreateKey(HKEY_CURRENT_USER, ProxyConfig::kInternetSettingsKey, key),
                  REGISTRY_OK);
        if (proxyEnable) {
            ASSERT_EQ(key.SetDword("ProxyEnable", *proxyEnable), REGISTRY_OK);
        }
        if (proxyServer) {
            ASSERT_EQ(key.SetString("ProxyServer", *proxyServer), REGISTRY_OK);
        }
        if (autoConfigUrl) {
            ASSERT_EQ(key.SetString("AutoConfigURL", *autoConfigUrl), REGISTRY_OK);
        }
    }

    std::size_t TemporaryFileCount() const {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temporary_)) {
            ++count;
        }
        return count;
    }

    ScratchFolder folder_;
    Registry registry_{folder_.Path() / "registry.sqlite"};
    std::filesystem::path temporary_;
};
