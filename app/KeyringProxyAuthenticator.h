#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/ProxyLoginPrompt.h"
#include "platform/SecretStore.h"
#include "transport/ProxyAuthenticator.h"

// Credentials for a proxy that asks for them: those the user asked to
// remember, kept in a SecretStore (the desktop's keyring; the registry never
// holds them), else the user's answer to the prompt. Credentials the user
// typed are kept only once the proxy has accepted them, and only when the
// user ticked "Remember"; kept ones the proxy refused are removed when the
// user's new ones, not to be remembered, are accepted instead.
//
// In the SecretStore each proxy has the key "Proxy server host:port" (longer
// than any supporter ID, so never the key of a saved sign-in password); the
// secret is the user name, one zero byte, then the password.
//
// One per connection attempt, called on its worker thread (see
// ProxyAuthenticator); the keyring and the prompt may block it.
class KeyringProxyAuthenticator final : public ProxyAuthenticator {
public:
    // `secrets` (not owned; null: nothing is kept or found) must outlive the
    // authenticator. `prompt` null: the user is never asked.
    KeyringProxyAuthenticator(SecretStore* secrets, std::shared_ptr<ProxyLoginPrompt> prompt);

    std::optional<ProxyCredentials> SavedCredentials(const ProxyEntry& proxy) override;
    std::optional<ProxyCredentials> AskCredentials(const ProxyEntry& proxy, bool rejected) override;
    void CredentialsAccepted(const ProxyEntry& proxy, const ProxyCredentials& credentials) override;

    // The SecretStore key of the proxy at host:port.
    static std::string KeyOf(std::string_view host, std::uint16_t port);
    // The secret's layout, both ways; Unpack gives nullopt for a secret
    // without the zero byte. A user name with a zero byte cannot be packed.
    static std::optional<std::string> Pack(const ProxyCredentials& credentials);
    static std::optional<ProxyCredentials> Unpack(std::string_view secret);

private:
    SecretStore* secrets_;
    std::shared_ptr<ProxyLoginPrompt> prompt_;
    // Keys whose kept credentials were offered to their proxy.
    std::set<std::string> offeredFromStore_;
    // Whether the user's last answer for a key asked to remember it.
    std::map<std::string, bool> remember_;
};
