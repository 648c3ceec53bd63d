// Fuzzes the two proxy list parsers of proxy discovery with the same text: the
// "ProxyServer" list and a script's answer (fed directly, without running a
// script), plain "host:port" values and proxy addresses with user info and
// IPv6 alike. Besides memory errors, it checks what every list must hold.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "transport/InternetSettings.h"
#include "transport/ProxyAddress.h"
#include "transport/ProxyConfig.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void CheckCandidates(std::string_view input, std::vector<ProxyEntry>& candidates) {
    ProxyConfig::AppendDirect(candidates);
    std::size_t direct = 0;
    for (const auto& entry : candidates) {
        Check(entry.Type() >= PROXY_DIRECT && entry.Type() <= PROXY_HTTP_RELAY);
        if (entry.Type() == PROXY_DIRECT && entry.Host().empty()) {
            ++direct;
            continue;
        }
        // A host is a piece of the input, never spanning a separator; libcurl
        // writes an IP address in its own canonical form ("127.1" as
        // "127.0.0.1"), and then it is a plain address.
        Check(!entry.Host().empty());
        Check(entry.Host().find(';') == std::string::npos);
        Check(input.find(entry.Host()) != std::string_view::npos ||
              InternetSettings::IsPlainHost(entry.Host()));
        // Credentials travel behind SOCKS length bytes or in a Base64 token:
        // whatever they hold, the entry keeps it whole.
        if (entry.UseCredentials() != 0) {
            Check(entry.UserName().find('\0') == std::string::npos);
        }
    }
    Check(direct >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::vector<ProxyEntry> fromList;
    ProxyConfig::ParseServerListText(input, fromList);
    CheckCandidates(input, fromList);

    std::vector<ProxyEntry> fromScript;
    ProxyConfig::ParseScriptAnswer(input, fromScript);
    CheckCandidates(input, fromScript);
    return 0;
}
