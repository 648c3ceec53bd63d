// The keyring store where the session bus has no Secret Service at all
// (tests/support/with-keyring.sh --no-keyring).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>

#include "platform/qt/KeyringSecretStore.h"

namespace {

TEST(NoKeyringTest, EveryCallIsUnavailableAtOnce) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "no session bus (the test runs under with-keyring.sh --no-keyring)";
    }
    KeyringSecretStore store("Tandemio Console", std::chrono::seconds(20));
    const auto started = std::chrono::steady_clock::now();
    std::string read = "untouched";
    EXPECT_EQ(store.Read("sup-1", read), SecretStore::Result::Unavailable);
    EXPECT_EQ(read, "untouched");
    EXPECT_EQ(store.Write("sup-1", "pw"), SecretStore::Result::Unavailable);
    EXPECT_EQ(store.Remove("sup-1"), SecretStore::Result::Unavailable);
    // Not a timed assertion on speed: a missing keyring must not be taken for
    // one that does not answer (which would wait out the whole timeout).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
