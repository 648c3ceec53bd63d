#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "transport/ProxyCredentials.h"

// One question to the user about a proxy that wants credentials.
struct ProxyLoginRequest {
    std::string host;  // as the candidate names it; IPv6 without brackets
    std::uint16_t port = 0;
    std::string userName;   // offered in the box: the one tried last, if any
    bool rejected = false;  // the proxy refused the credentials tried last
};

// The user's answer.
struct ProxyLoginAnswer {
    ProxyCredentials credentials;
    bool remember = false;  // keep them in the keyring once the proxy accepts them
};

// Asks the user for a proxy's user name and password. Called on the
// connection worker, which waits while the user answers. nullopt when the
// user gives up, or when nobody can be asked any more (the attempt has ended).
class ProxyLoginPrompt {
public:
    virtual ~ProxyLoginPrompt() = default;
    virtual std::optional<ProxyLoginAnswer> AskProxyLogin(const ProxyLoginRequest& request) = 0;
};
