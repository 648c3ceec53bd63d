// The keyring store against GNOME Keyring's Secret Service on a bus of the
// test's own (tests/support/with-keyring.sh), with secret-tool and gdbus as
// independent clients.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <thread>

#include "platform/qt/KeyringSecretStore.h"
#include "support/Command.h"

namespace {

using Result = SecretStore::Result;

class KeyringSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            GTEST_SKIP() << "no session bus (the test runs under with-keyring.sh)";
        }
    }

    // What secret-tool, another client of the keyring, finds for a key.
    static std::string Search(const std::string& key) {
        std::string output;
        testsupport::RunCommand({"secret-tool", "search", "--all", "user", key}, &output);
        return output;
    }

    KeyringSecretStore store_{"Tandemio Console", std::chrono::seconds(20)};
};

TEST_F(KeyringSecretStoreTest, KeepsBytesUnderALabelWithTheProductAndTheKey) {
    const std::string secret("p\xE9w\0rd", 6);  // code-page bytes, not UTF-8, with a NUL
    ASSERT_EQ(store_.Write("sup-1", secret), Result::Ok);
    ASSERT_EQ(store_.Write("sup-2", "other"), Result::Ok);

    std::string read;
    EXPECT_EQ(store_.Read("sup-1", read), Result::Ok);
    EXPECT_EQ(read, secret);
    const std::string found = Search("sup-1");
    EXPECT_NE(found.find("label = Tandemio Console (sup-1)"), std::string::npos) << found;
    EXPECT_EQ(found.find("sup-2"), std::string::npos) << found;

    ASSERT_EQ(store_.Write("sup-1", "new"), Result::Ok);  // replaces
    EXPECT_EQ(store_.Read("sup-1", read), Result::Ok);
    EXPECT_EQ(read, "new");
    EXPECT_EQ(store_.Read("sup-2", read), Result::Ok);
    EXPECT_EQ(read, "other");
}

TEST_F(KeyringSecretStoreTest, RemovedOrNeverStoredIsNotFound) {
    std::string read = "untouched";
    EXPECT_EQ(store_.Read("nobody", read), Result::NotFound);
    EXPECT_EQ(read, "untouched");
    EXPECT_EQ(store_.Remove("nobody"), Result::Ok);

    ASSERT_EQ(store_.Write("sup-1", "pw"), Result::Ok);
    EXPECT_EQ(store_.Remove("sup-1"), Result::Ok);
    EXPECT_EQ(store_.Read("sup-1", read), Result::NotFound);
    EXPECT_EQ(Search("sup-1").find("label"), std::string::npos);
}

TEST_F(KeyringSecretStoreTest, WorksFromAThreadOtherThanTheApplications) {
    ASSERT_EQ(store_.Write("sup-1", "pw"), Result::Ok);
    Result result = Result::Unavailable;
    std::string read;
    std::thread worker([&] { result = store_.Read("sup-1", read); });
    worker.join();
    EXPECT_EQ(result, Result::Ok);
    EXPECT_EQ(read, "pw");
}

TEST_F(KeyringSecretStoreTest, ALockedKeyringIsUnavailable) {
    ASSERT_EQ(store_.Write("sup-1", "pw"), Result::Ok);
    std::string output;
    ASSERT_EQ(
        testsupport::RunCommand(
            {"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
             "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
             "['/org/freedesktop/secrets/collection/login']"},
            &output),
        0)
        << output;
    // Unlocking would need the user's answer to a prompt; there is no
    // prompter on this bus, so the keyring refuses. A refused read looks like
    // an empty keyring to QtKeychain.
    std::string read = "untouched";
    EXPECT_NE(store_.Read("sup-1", read), Result::Ok);
    EXPECT_EQ(read, "untouched");
    EXPECT_EQ(store_.Write("sup-1", "pw2"), Result::Unavailable);
}

}  // namespace
