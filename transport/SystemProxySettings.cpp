#include "transport/SystemProxySettings.h"

#include <gio/gio.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "transport/KdeProxySettings.h"
#include "transport/RegistryText.h"

namespace {

constexpr std::string_view kProxyEnable = "ProxyEnable";
constexpr std::string_view kProxyServer = "ProxyServer";
constexpr std::string_view kAutoConfigUrl = "AutoConfigURL";

constexpr const char* kDesktopSchema = "org.gnome.system.proxy";

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct SchemaRelease {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct GFreeRelease {
    void operator()(gchar* text) const { g_free(text); }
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

// One of the desktop's manual proxies (http, https, socks): its host field
// (which the desktop's dialog accepts as "proxy", "http://proxy/",
// "http://user:pass@proxy" or an IPv6 address) with its port field.
std::optional<ProxyAddress> DesktopProxy(const char* protocol) {
    const SchemaPtr schema =
        LookupSchema(std::string(kDesktopSchema) + "." + protocol, {"host", "port"});
    if (schema == nullptr) {
        return std::nullopt;
    }
    const SettingsPtr settings = OpenSettings(schema);
    std::string host = ReadDesktopString(settings.get(), "host");
    const int port = g_settings_get_int(settings.get(), "port");
    if (host.empty() || port < 1 || port > 65535) {
        return std::nullopt;
    }
    if (IsIpv6Literal(host) && host.front() != '[') {
        host = "[" + host + "]";
    }
    auto address = ProxyAddress::Parse(host);
    if (address) {
        address->port = static_cast<std::uint16_t>(port);
        address->hasPort = true;
    }
    return address;
}

// The http proxy's credentials, when the desktop says to use them.
std::optional<ProxyCredentials> DesktopAuthentication() {
    const SchemaPtr schema =
        LookupSchema(std::string(kDesktopSchema) + ".http",
                     {"use-authentication", "authentication-user", "authentication-password"});
    if (schema == nullptr) {
        return std::nullopt;
    }
    const SettingsPtr settings = OpenSettings(schema);
    if (g_settings_get_boolean(settings.get(), "use-authentication") == FALSE) {
        return std::nullopt;
    }
    ProxyCredentials credentials{ReadDesktopString(settings.get(), "authentication-user"),
                                 ReadDesktopString(settings.get(), "authentication-password")};
    if (credentials.userName.empty()) {
        return std::nullopt;
    }
    return credentials;
}

}  // namespace

SystemProxySettings::SystemProxySettings(Registry& registry) : registry_(registry) {}

std::optional<InternetSettings> SystemProxySettings::Read(std::uint32_t valueAreaSize) const {
    const EnvironmentLookup environment = [](const char* name) {
        return std::getenv(name);  // NOLINT(concurrency-mt-unsafe): the program never sets any
    };
    if (auto settings = FromRegistry(valueAreaSize)) {
        return settings;
    }
    if (auto settings = FromDesktop(environment)) {
        return settings;
    }
    return FromEnvironment(environment);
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

std::optional<InternetSettings> SystemProxySettings::FromDesktop(const EnvironmentLookup& lookup) {
    if (KdeProxySettings::IsKdeDesktop(lookup)) {
        return KdeProxySettings::FromFile(KdeProxySettings::UserFile(lookup), lookup);
    }
    return FromGnome();
}

std::optional<InternetSettings> SystemProxySettings::FromGnome() {
    const SchemaPtr schema = LookupSchema(kDesktopSchema, {"mode", "autoconfig-url"});
    if (schema == nullptr) {
        return std::nullopt;
    }
    const SettingsPtr settings = OpenSettings(schema);
    const std::string mode = ReadDesktopString(settings.get(), "mode");
    InternetSettings derived;
    if (mode == "manual") {
        // The console tunnels to port 443: the desktop's https proxy is the
        // one meant for that, the http proxy stands in for it when unset, and
        // a SOCKS proxy serves every protocol.
        const auto http = DesktopProxy("http");
        for (const auto& [proxy, kind] :
             {std::pair{DesktopProxy("https"), "http"}, std::pair{http, "http"},
              std::pair{DesktopProxy("socks"), "socks"}}) {
            if (proxy) {
                derived.AddProxy(kind, *proxy);
            }
        }
        if (derived.proxyServer.empty()) {
            return std::nullopt;
        }
        derived.proxyEnable = 1;
        // The desktop's authentication belongs to its http proxy (and so to
        // the https proxy too when that is the same host and port). A user
        // named in the address itself comes first.
        if (const auto credentials = DesktopAuthentication(); credentials && http) {
            derived.AddLogin(http->host, http->port, *credentials);
        }
        return derived;
    }
    if (mode == "auto") {
        derived.autoConfigUrl = ReadDesktopString(settings.get(), "autoconfig-url");
        derived.autoDetect = derived.autoConfigUrl.empty();
        return derived;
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
    const auto firstSet = [&lookup](const std::array<const char*, 2>& names) -> const char* {
        for (const char* name : names) {
            const char* value = name != nullptr ? lookup(name) : nullptr;
            if (value != nullptr && *value != '\0') {
                return value;
            }
        }
        return nullptr;
    };
    InternetSettings settings;
    for (const auto& names : kVariables) {
        if (const char* value = firstSet(names)) {
            settings.AddProxyUrl(value);
        }
    }
    if (settings.proxyServer.empty()) {
        return std::nullopt;
    }
    settings.proxyEnable = 1;
    if (const char* bypass = firstSet({"no_proxy", "NO_PROXY"})) {
        settings.proxyBypass = bypass;
    }
    return settings;
}
