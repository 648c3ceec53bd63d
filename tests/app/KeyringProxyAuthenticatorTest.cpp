// How proxy credentials are laid out in the keyring: the key names the proxy
// (IPv6 in brackets), the secret is the user name, a zero byte, the password.
// Keeping and finding them in a real keyring is tested end to end in
// tests/app_gui/ProxyLoginTest.cpp.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/KeyringProxyAuthenticator.h"

namespace {

using namespace std::string_literals;

TEST(KeyringProxyAuthenticatorTest, KeysNameTheProxyAndNeverASupporterId) {
    EXPECT_EQ(KeyringProxyAuthenticator::KeyOf("10.0.0.5", 3128), "Proxy server 10.0.0.5:3128");
    EXPECT_EQ(KeyringProxyAuthenticator::KeyOf("2001:db8::1", 1080),
              "Proxy server [2001:db8::1]:1080");
    // Supporter IDs, the keys of saved sign-in passwords, take at most 13 bytes.
    EXPECT_GT(KeyringProxyAuthenticator::KeyOf("a", 1).size(), 13U);
}

TEST(KeyringProxyAuthenticatorTest, SecretsPackAndUnpack) {
    struct Case {
        std::string userName;
        std::string password;
        std::optional<std::string> secret;  // nullopt: cannot be kept
    };
    const Case cases[] = {
        {"alice", "s3cret", "alice\0s3cret"s},
        {"alice", "", "alice\0"s},               // an empty password is a password
        {"", "pw", "\0pw"s},                     // and an empty user name a name
        {"alice", "p\0w:@"s, "alice\0p\0w:@"s},  // the password may hold anything
        {"al\0ice"s, "pw", std::nullopt},        // the user name may not
    };
    for (const Case& row : cases) {
        const auto packed = KeyringProxyAuthenticator::Pack({row.userName, row.password});
        EXPECT_EQ(packed, row.secret) << row.userName;
        if (packed) {
            const auto unpacked = KeyringProxyAuthenticator::Unpack(*packed);
            ASSERT_TRUE(unpacked.has_value());
            EXPECT_EQ(unpacked->userName, row.userName);
            EXPECT_EQ(unpacked->password, row.password);
        }
    }
    // A secret some other program left there, without the separator, gives
    // no credentials (the user is asked instead).
    EXPECT_EQ(KeyringProxyAuthenticator::Unpack("just-a-password"), std::nullopt);
}

}  // namespace
