#pragma once

#include <cstdint>
#include <string>

// A user name and password for a proxy.
struct ProxyCredentials {
    std::string userName;
    std::string password;
};

// Credentials the user's settings name for one proxy (in its address, or in
// the desktop's authentication settings). Held in memory only: nothing that
// carries them is ever written to the registry.
struct ProxyLogin {
    std::string host;  // as the proxy candidate names it; IPv6 without brackets
    std::uint16_t port = 0;
    ProxyCredentials credentials;
};
