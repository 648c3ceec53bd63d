// KDE's kioslaverc as the console reads it (GLib's key-file parser, then the
// "[Proxy Settings]" keys), from any bytes. Besides memory errors, it checks
// that whatever settings come out hold only proxies the console can use.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "transport/KdeProxySettings.h"
#include "transport/ProxyConfig.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Environment mode reads variables: give a few names values.
const char* Lookup(const char* name) {
    if (std::strcmp(name, "HTTP_PROXY") == 0) {
        return "http://u:p@env.example:8080";
    }
    if (std::strcmp(name, "NO_PROXY") == 0) {
        return "localhost,.corp.example";
    }
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto settings = KdeProxySettings::FromText(text, &Lookup);
    if (!settings) {
        return 0;
    }
    Check(!settings->proxyServer.empty() || !settings->autoConfigUrl.empty() ||
          settings->autoDetect);
    std::vector<ProxyEntry> entries;
    ProxyConfig::ParseServerListText(settings->proxyServer, entries);
    for (const ProxyEntry& entry : entries) {
        Check(InternetSettings::IsPlainHost(entry.Host()));
        Check(entry.Port() != 0);
        Check(entry.UseCredentials() == 0);
    }
    for (const ProxyLogin& login : settings->logins) {
        Check(login.port != 0);
    }
    return 0;
}
