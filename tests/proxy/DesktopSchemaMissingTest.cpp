// Without the desktop's proxy schema (a machine without the desktop's
// settings schemas) the desktop source is simply absent: no abort, and the
// environment still counts. This runs in a process whose schema folders are
// empty, set before GSettings first looks.

#include <gtest/gtest.h>

#include "proxy/Environment.h"
#include "proxy/ProxySettingsFixture.h"
#include "transport/SystemProxySettings.h"

namespace {

class DesktopSchemaMissingTest : public ProxySettingsFixture {};

TEST_F(DesktopSchemaMissingTest, NoDesktopSettingsAndTheEnvironmentStillCounts) {
    EXPECT_FALSE(SystemProxySettings::FromGnome().has_value());
    SetVariable("http_proxy", "http://env:1");
    const auto settings = SystemProxySettings(registry_).Read(ProxyConfig::kValueAreaSize);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->proxyServer, "http=env:1");
}

}  // namespace
