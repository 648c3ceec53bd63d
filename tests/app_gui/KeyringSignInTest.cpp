// The saved password in GNOME Keyring (on a bus of the test's own, see
// tests/support/with-keyring.sh), through the real sign-in dialog and the
// development relay, over several starts of the console.

#include "support/Command.h"
#include "tests/app_gui/SavedPasswordFixture.h"

namespace {

class KeyringSignInTest : public SavedPasswordFixture {
protected:
    // What secret-tool, another client of the keyring, lists for the ID.
    static std::string Listed(const std::string& id) {
        std::string output;
        testsupport::RunCommand({"secret-tool", "search", "--all", "user", id}, &output);
        return output;
    }
};

TEST_F(KeyringSignInTest, SavedInTheKeyringRestoredAtTheNextStartAndRemovedWhenUnticked) {
    Start({Type(QString::fromUtf8(kPassword), true)});
    EXPECT_EQ(InKeyring("sup"), std::optional<std::string>(kPasswordBytes));
    EXPECT_EQ(RegistryValue(SavedCredentials::kPasswordValue), std::nullopt);
    EXPECT_EQ(RegistryValue(SavedCredentials::kKeyringValue), std::optional<std::string>("sup"));
    EXPECT_NE(Listed("sup").find("label = Tandemio Console (sup)"), std::string::npos)
        << Listed("sup");

    // The next start offers it; unticking "Remember my password" removes it.
    const auto second = Start({Type(std::nullopt, false)});
    ASSERT_EQ(second.size(), 1U);
    EXPECT_EQ(second[0].password, QString::fromUtf8(kPassword));
    EXPECT_TRUE(second[0].savePassword);
    EXPECT_EQ(InKeyring("sup"), std::nullopt);
    EXPECT_EQ(Listed("sup").find("label"), std::string::npos) << Listed("sup");
    EXPECT_EQ(RegistryValue(SavedCredentials::kKeyringValue), std::nullopt);
    EXPECT_EQ(RegistryValue(SavedCredentials::kPasswordValue), std::nullopt);

    const auto third = Start({Type(QString::fromUtf8(kPassword), false)});
    ASSERT_EQ(third.size(), 1U);
    EXPECT_EQ(third[0].password, QString());
    EXPECT_FALSE(third[0].savePassword);
}

TEST_F(KeyringSignInTest, AnotherSupporterIdTakesThePlaceOfTheOldOne) {
    Start({Type(QString::fromUtf8(kPassword), true)});
    ASSERT_TRUE(InKeyring("sup").has_value());
    Start({Type(QString::fromUtf8(kPassword), true, QStringLiteral("sup2"))});
    EXPECT_EQ(InKeyring("sup2"), std::optional<std::string>(kPasswordBytes));
    EXPECT_EQ(InKeyring("sup"), std::nullopt);  // no secret left behind for the old ID
    EXPECT_EQ(RegistryValue(SavedCredentials::kKeyringValue), std::optional<std::string>("sup2"));
}

TEST_F(KeyringSignInTest, ARegistryPasswordMovesToTheKeyringOnlyWithASuccessfulSignIn) {
    // As an earlier version left it: enciphered in the registry.
    SavedCredentials(registry_, TestCodePage()).Save("sup", true, kPassword, true);
    ASSERT_TRUE(RegistryValue(SavedCredentials::kPasswordValue).has_value());

    std::optional<std::string> keyringAfterRefusal = "not read";
    std::optional<std::string> registryAfterRefusal;
    const auto offered = Start({Type(QStringLiteral("wrong"), true), [&](CSignInDlg& dialog) {
                                    keyringAfterRefusal = InKeyring("sup");
                                    registryAfterRefusal =
                                        RegistryValue(SavedCredentials::kPasswordValue);
                                    Type(QString::fromUtf8(kPassword), true)(dialog);
                                }});
    ASSERT_EQ(offered.size(), 2U);
    EXPECT_EQ(offered[0].password, QString::fromUtf8(kPassword));  // from the registry
    EXPECT_EQ(keyringAfterRefusal, std::nullopt);
    EXPECT_TRUE(registryAfterRefusal.has_value());
    EXPECT_EQ(InKeyring("sup"), std::optional<std::string>(kPasswordBytes));
    EXPECT_EQ(RegistryValue(SavedCredentials::kPasswordValue), std::nullopt);
}

TEST_F(KeyringSignInTest, ALockedKeyringFallsBackToTheRegistry) {
    Start({Type(QString::fromUtf8(kPassword), true)});
    ASSERT_TRUE(InKeyring("sup").has_value());
    std::string output;
    ASSERT_EQ(
        testsupport::RunCommand(
            {"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
             "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
             "['/org/freedesktop/secrets/collection/login']"},
            &output),
        0)
        << output;

    // Locked, and no prompter to unlock it: nothing is offered, and what the
    // supporter types to keep goes to the registry.
    const auto locked = Start({Type(QString::fromUtf8(kPassword), true)});
    ASSERT_EQ(locked.size(), 1U);
    EXPECT_EQ(locked[0].password, QString());
    EXPECT_TRUE(RegistryValue(SavedCredentials::kPasswordValue).has_value());

    const auto next = Start({Type(std::nullopt, true)});
    ASSERT_EQ(next.size(), 1U);
    EXPECT_EQ(next[0].password, QString::fromUtf8(kPassword));
}

}  // namespace
