/*
 * Keeps proxy logins in the secret store under one key per host and port, packed as user name,
 * NUL, password. SavedCredentials reads them and records which keys it offered from the store, and
 * AskCredentials prompts the user and records the answer's remember choice per key.
 * CredentialsAccepted then writes, removes or leaves the stored entry according to those two
 * records.
 */
#include "app/KeyringProxyAuthenticator.h"

#include "app/SavedCredentials.h"
#include "transport/ProxyAddress.h"

KeyringProxyAuthenticator::KeyringProxyAuthenticator(SecretStore* secrets,
                                                     std::shared_ptr<ProxyLoginPrompt> prompt)
    : secrets_(secrets), prompt_(std::move(prompt)) {}

std::string KeyringProxyAuthenticator::KeyOf(std::string_view host, std::uint16_t port) {
    return "Proxy server " + JoinHostAndPort(host, port);
}

std::optional<std::string> KeyringProxyAuthenticator::Pack(const ProxyCredentials& credentials) {
    // A user name containing NUL could not be split back apart, so such credentials are not packed
    // and not stored.
    if (credentials.userName.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::string secret = credentials.userName;
    secret.push_back('\0');
    secret += credentials.password;
    return secret;
}

std::optional<ProxyCredentials> KeyringProxyAuthenticator::Unpack(std::string_view secret) {
    // The split is at the first NUL, so the password may itself contain NULs; for example
    // "bob\0pw" gives bob and pw.
    const std::size_t separator = secret.find('\0');
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    return ProxyCredentials{std::string(secret.substr(0, separator)),
                            std::string(secret.substr(separator + 1))};
}

std::optional<ProxyCredentials> KeyringProxyAuthenticator::SavedCredentials(
    const ProxyEntry& proxy) {
    if (secrets_ == nullptr) {
        return std::nullopt;
    }
    const std::string key = KeyOf(proxy.Host(), proxy.Port());
    std::string secret;
    if (secrets_->Read(key, secret) != SecretStore::Result::Ok) {
        return std::nullopt;
    }
    auto credentials = Unpack(secret);
    // The raw secret is wiped once it has been unpacked.
    WipeString(secret);
    if (credentials) {
        // The key is recorded only when the stored secret parsed, so a malformed entry never
        // counts as offered.
        offeredFromStore_.insert(key);
    }
    return credentials;
}

std::optional<ProxyCredentials> KeyringProxyAuthenticator::AskCredentials(const ProxyEntry& proxy,
                                                                          bool rejected) {
    if (!prompt_) {
        return std::nullopt;
    }
    auto answer = prompt_->AskProxyLogin({proxy.Host(), proxy.Port(), proxy.UserName(), rejected});
    if (!answer) {
        return std::nullopt;
    }
    // The remember choice is stored per key, and a later answer for the same proxy overwrites it.
    remember_[KeyOf(proxy.Host(), proxy.Port())] = answer->remember;
    return std::move(answer->credentials);
}

void KeyringProxyAuthenticator::CredentialsAccepted(const ProxyEntry& proxy,
                                                    const ProxyCredentials& credentials) {
    if (secrets_ == nullptr) {
        return;
    }
    const std::string key = KeyOf(proxy.Host(), proxy.Port());
    const auto choice = remember_.find(key);
    if (choice == remember_.end()) {
        // Accepting stored credentials changes nothing; only a prompt answer decides what is
        // stored.
        return;  // not the user's answer
    }
    if (choice->second) {
        if (auto secret = Pack(credentials)) {
            secrets_->Write(key, *secret);
            WipeString(*secret);
        }
    } else if (offeredFromStore_.contains(key)) {
        // The kept ones were refused and the user chose not to keep the new ones.
        secrets_->Remove(key);
    }
}
