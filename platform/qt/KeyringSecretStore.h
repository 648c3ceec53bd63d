#pragma once

#include <chrono>
#include <string>

#include "platform/SecretStore.h"

// SecretStore in the desktop's keyring (the Secret Service of GNOME Keyring
// and others, or KWallet) through QtKeychain. The secret under `key` is the
// keychain entry with the service "<product> (<key>)" and the key `key`; the
// Secret Service shows the service as the item's label, so the keyring
// manager names the product and the key. Secrets are kept as bytes.
//
// Every call waits, at most `timeout`, for the keyring; a keyring that is
// locked may ask the user to unlock it meanwhile. The jobs run on a thread of
// their own with its own event loop, so the caller's thread runs no events
// while it waits. Any thread; needs the application object.
class KeyringSecretStore final : public SecretStore {
public:
    static constexpr std::chrono::milliseconds kTimeout{60000};

    explicit KeyringSecretStore(std::string product, std::chrono::milliseconds timeout = kTimeout);

    Result Read(std::string_view key, std::string& secret) override;
    Result Write(std::string_view key, std::string_view secret) override;
    Result Remove(std::string_view key) override;

    // The keychain service of the secret under `key`.
    std::string ServiceOf(std::string_view key) const;

private:
    std::string product_;
    std::chrono::milliseconds timeout_;
};
