#include "transport/SystemProxySettings.h"

#include <curl/curl.h>
#include <gio/gio.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "transport/RegistryText.h"

namespace {

constexpr std::string_view kProxyEnable = "ProxyEnable";
constexpr std::string_view kProxyServer = "ProxyServer";
constexpr std::string_view kAutoConfigUrl = "AutoConfigURL";

constexpr const char* kDesktopSchema = "org.gnome.system.proxy";
constexpr std::size_t kMaxHostLength = 255;

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct SchemaRelease {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct GFreeRelease {
    void operator()(gchar* text) const { g_free(text); }
};
struct CurlUrlRelease {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFreeRelease {
    void operator()(char* text) const { curl_free(text); }
};

using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaRelease>;
using SettingsPtr = std::unique_ptr<GSettings, GObjectRelease>;

// A desktop schema, or null when it (or one of the keys we read) is missing:
// GSettings aborts the process on an unknown schema or key.
SchemaPtr LookupSchema(const std::string& id, std::initializer_list<const char*> keys) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) {
        return nullptr;
    }
    SchemaPtr schema(g_settings_schema_source_lookup(source, id.c_str(), TRUE));
    if (schema == nullptr) {
        return nullptr;
    }
    for (const char* key : keys) {
        if (g_settings_schema_has_key(schema.get(), key) == FALSE) {
            return nullptr;
        }
    }
    return schema;
}

SettingsPtr OpenSettings(const SchemaPtr& schema) {
    return SettingsPtr(g_settings_new_full(schema.get(), nullptr, nullptr));
}

std::string ReadDesktopString(GSettings* settings, const char* key) {
    std::unique_ptr<gchar, GFreeRelease> value(g_settings_get_string(settings, key));
    return value != nullptr ? std::string(value.get()) : std::string();
}

// The piece for one of the desktop's manual proxies (http, https, socks).
std::string DesktopProxyPiece(const char* protocol, std::string_view kind) {
    const SchemaPtr schema =
        LookupSchema(std::string(kDesktopSchema) + "." + protocol, {"host", "port"});
    if (schema == nullptr) {
        return {};
    }
    const SettingsPtr settings = OpenSettings(schema);
    std::string host = ReadDesktopString(settings.get(), "host");
    const long port = g_settings_get_int(settings.get(), "port");
    // The desktop's dialog accepts "http://proxy/" as well as "proxy".
    if (const auto scheme = host.find("://"); scheme != std::string::npos) {
        host.erase(0, scheme + 3);
    }
    while (!host.empty() && host.back() == '/') {
        host.pop_back();
    }
    return SystemProxySettings::ServerPiece(kind, host, port);
}

void AppendPiece(std::string& serverList, const std::string& piece) {
    if (piece.empty()) {
        return;
    }
    // The same proxy named twice (http_proxy and https_proxy alike) is one candidate.
    std::string_view rest = serverList;
    while (!rest.empty()) {
        const auto end = rest.find(';');
        if (rest.substr(0, end) == piece) {
            return;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (!serverList.empty()) {
        serverList.push_back(';');
    }
    serverList += piece;
}

bool IsPlainHost(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostLength) {
        return false;
    }
    for (const char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

std::optional<InternetSettings> WithServerList(std::string serverList) {
    if (serverList.empty()) {
        return std::nullopt;
    }
    InternetSettings settings;
    settings.proxyEnable = 1;
    settings.proxyServer = std::move(serverList);
    return settings;
}

}  // namespace

SystemProxySettings::SystemProxySettings(Registry& registry) : registry_(registry) {}

std::optional<InternetSettings> SystemProxySettings::Read(std::uint32_t valueAreaSize) const {
    if (auto settings = FromRegistry(valueAreaSize)) {
        return settings;
    }
    if (auto settings = FromDesktop()) {
        return settings;
    }
    return FromEnvironment([](const char* name) {
        return std::getenv(name);  // NOLINT(concurrency-mt-unsafe): the program never sets any
    });
}

std::optional<InternetSettings> SystemProxySettings::FromRegistry(
    std::uint32_t valueAreaSize) const {
    RegistryKey key;
    if (registry_.OpenKey(HKEY_CURRENT_USER, kInternetSettingsKey, REGISTRY_READ, key) !=
        REGISTRY_OK) {
        return std::nullopt;
    }
    std::uint32_t count = 0;
    if (key.CountValues(count) != REGISTRY_OK || count == 0) {
        return std::nullopt;
    }
    InternetSettings settings;
    ReadRegistryDword(key, kProxyEnable, settings.proxyEnable);
    ReadRegistryText(key, kProxyServer, valueAreaSize, settings.proxyServer);
    ReadRegistryText(key, kAutoConfigUrl, valueAreaSize, settings.autoConfigUrl);
    return settings;
}

std::optional<InternetSettings> SystemProxySettings::FromDesktop() {
    const SchemaPtr schema = LookupSchema(kDesktopSchema, {"mode", "autoconfig-url"});
    if (schema == nullptr) {
        return std::nullopt;
    }
    const SettingsPtr settings = OpenSettings(schema);
    const std::string mode = ReadDesktopString(settings.get(), "mode");
    if (mode == "manual") {
        // The console tunnels to port 443: the desktop's https proxy is the
        // one meant for that, the http proxy stands in for it when unset, and
        // a SOCKS proxy serves every protocol.
        std::string serverList;
        AppendPiece(serverList, DesktopProxyPiece("https", "http"));
        AppendPiece(serverList, DesktopProxyPiece("http", "http"));
        AppendPiece(serverList, DesktopProxyPiece("socks", "socks"));
        return WithServerList(std::move(serverList));
    }
    if (mode == "auto") {
        InternetSettings derived;
        derived.autoConfigUrl = ReadDesktopString(settings.get(), "autoconfig-url");
        if (!derived.autoConfigUrl.empty()) {
            return derived;
        }
    }
    return std::nullopt;
}

std::optional<InternetSettings> SystemProxySettings::FromEnvironment(
    const EnvironmentLookup& lookup) {
    // curl reads only the lower-case http_proxy (the upper-case name can be
    // set by a web server for its CGI programs); the others in both cases.
    constexpr std::array<std::array<const char*, 2>, 3> kVariables{{
        {"https_proxy", "HTTPS_PROXY"},
        {"http_proxy", nullptr},
        {"all_proxy", "ALL_PROXY"},
    }};
    std::string serverList;
    for (const auto& names : kVariables) {
        for (const char* name : names) {
            const char* value = name != nullptr ? lookup(name) : nullptr;
            if (value != nullptr && *value != '\0') {
                AppendPiece(serverList, ServerPieceFromUrl(value));
                break;
            }
        }
    }
    return WithServerList(std::move(serverList));
}

std::string SystemProxySettings::ServerPieceFromUrl(std::string_view proxyUrl) {
    const std::unique_ptr<CURLU, CurlUrlRelease> url(curl_url());
    if (url == nullptr) {
        return {};
    }
    const std::string text(proxyUrl);
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                     CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return {};
    }
    auto part = [&url](CURLUPart which, std::string& out) {
        char* value = nullptr;
        if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK) {
            return false;
        }
        const std::unique_ptr<char, CurlFreeRelease> owned(value);
        out = value;
        return true;
    };
    std::string scheme;
    std::string host;
    std::string port;
    if (!part(CURLUPART_SCHEME, scheme) || !part(CURLUPART_HOST, host)) {
        return {};
    }
    long portNumber = kDefaultProxyPort;
    if (part(CURLUPART_PORT, port)) {
        portNumber = std::strtol(port.c_str(), nullptr, 10);
    }
    std::string_view kind;
    if (scheme == "http") {
        kind = "http";
    } else if (scheme == "socks" || scheme == "socks4" || scheme == "socks4a" ||
               scheme == "socks5" || scheme == "socks5h") {
        kind = "socks";
    } else {
        return {};  // https (TLS to the proxy) and anything else: no tunnel of ours speaks it
    }
    return ServerPiece(kind, host, portNumber);
}

std::string SystemProxySettings::ServerPiece(std::string_view kind, std::string_view host,
                                             long port) {
    if (!IsPlainHost(host) || port < 1 || port > 65535) {
        return {};
    }
    std::string piece(kind);
    piece += '=';
    piece += host;
    piece += ':';
    piece += std::to_string(port);
    return piece;
}
