#pragma once

#include <optional>

#include "transport/ProxyCredentials.h"
#include "transport/ProxyEntry.h"

// Where a connection gets credentials for a proxy that asks for them when
// the user's settings named none, or named ones the proxy refused: those kept
// from an earlier prompt, and the user. SecureChannel calls it on the
// connecting thread, between attempts (no socket is open then); an
// implementation may block there, for instance while the user answers.
class ProxyAuthenticator {
public:
    virtual ~ProxyAuthenticator() = default;

    // Credentials kept for `proxy` (its host and port), asked when the proxy
    // wants credentials and the candidate has none.
    virtual std::optional<ProxyCredentials> SavedCredentials(const ProxyEntry& proxy) = 0;

    // Asks the user for credentials for `proxy`. `rejected`: the proxy
    // refused the ones offered last. nullopt when the user declines.
    virtual std::optional<ProxyCredentials> AskCredentials(const ProxyEntry& proxy,
                                                           bool rejected) = 0;

    // The credentials the last AskCredentials gave for `proxy` opened the
    // tunnel.
    virtual void CredentialsAccepted(const ProxyEntry& proxy,
                                     const ProxyCredentials& credentials) = 0;
};
