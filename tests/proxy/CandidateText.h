#pragma once

#include <string>
#include <vector>

#include "transport/ProxyAddress.h"
#include "transport/ProxyEntry.h"

// A candidate list as one line, "HTTP a:80, SOCKS4 b:1080, DIRECT", so that
// tables of cases can state their expectations plainly. Credentials show as
// "HTTP user:password@a:80", an IPv6 host in brackets.
inline std::string CandidateText(const std::vector<ProxyEntry>& candidates) {
    static const char* const kNames[] = {"DIRECT", "SOCKS4", "SOCKS4A",
                                         "SOCKS5", "HTTP",   "HTTP_RELAY"};
    std::string text;
    for (const auto& entry : candidates) {
        if (!text.empty()) {
            text += ", ";
        }
        const int type = entry.Type();
        text += type >= PROXY_DIRECT && type <= PROXY_HTTP_RELAY ? kNames[type] : "?";
        if (type != PROXY_DIRECT || !entry.Host().empty()) {
            text += ' ';
            if (entry.UseCredentials() != 0) {
                text += entry.UserName() + ':' + entry.Password() + '@';
            }
            text += JoinHostAndPort(entry.Host(), entry.Port());
        }
    }
    return text;
}
