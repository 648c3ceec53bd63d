#pragma once

#include <string>
#include <vector>

#include "transport/ProxyEntry.h"

// A candidate list as one line, "HTTP a:80, SOCKS4 b:1080, DIRECT", so that
// tables of cases can state their expectations plainly.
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
            text += ' ' + entry.Host() + ':' + std::to_string(entry.Port());
        }
    }
    return text;
}
