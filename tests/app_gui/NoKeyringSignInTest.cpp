// The saved password where the session bus has no Secret Service at all
// (tests/support/with-keyring.sh --no-keyring): the registry keeps it, as
// before the keyring.

#include "tests/app_gui/SavedPasswordFixture.h"

namespace {

class NoKeyringSignInTest : public SavedPasswordFixture {};

TEST_F(NoKeyringSignInTest, TheRegistryKeepsThePasswordAndItsCipher) {
    Start({Type(QString::fromUtf8(kPassword), true)});
    EXPECT_TRUE(RegistryValue(SavedCredentials::kPasswordValue).has_value());
    EXPECT_EQ(RegistryValue(SavedCredentials::kKeyringValue), std::nullopt);
    // The same bytes as without any keyring store.
    EXPECT_EQ(SavedCredentials(registry_, TestCodePage()).LoadPassword(SavedCredentials::kWriteKey),
              kPassword);

    const auto second = Start({Type(std::nullopt, false)});
    ASSERT_EQ(second.size(), 1U);
    EXPECT_EQ(second[0].password, QString::fromUtf8(kPassword));
    EXPECT_TRUE(second[0].savePassword);
    EXPECT_EQ(RegistryValue(SavedCredentials::kPasswordValue), std::nullopt);
}

}  // namespace
