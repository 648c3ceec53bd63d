#include "transport/KdeProxySettings.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string>

namespace {

constexpr const char* kGroup = "Proxy Settings";
constexpr std::size_t kMaxFileSize = std::size_t{1024} * 1024;

enum KdeProxyType : int {
    KdeNoProxy = 0,
    KdeManual = 1,
    KdeScript = 2,
    KdeDiscovery = 3,
    KdeEnvironment = 4,
};

struct KeyFileRelease {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
struct GFreeRelease {
    void operator()(gchar* text) const { g_free(text); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileRelease>;

std::string ReadString(GKeyFile* file, const char* key) {
    std::unique_ptr<gchar, GFreeRelease> value(g_key_file_get_string(file, kGroup, key, nullptr));
    return value != nullptr ? std::string(value.get()) : std::string();
}

std::string Trimmed(std::string text) {
    const auto notSpace = [](unsigned char c) { return std::isspace(c) == 0; };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

// KDE writes a manual proxy as "scheme://host port"; newer versions and
// hand-edited files also as "scheme://host:port".
std::optional<ProxyAddress> ParseKdeAddress(std::string text) {
    text = Trimmed(std::move(text));
    std::string port;
    if (const auto space = text.find_last_of(" \t"); space != std::string::npos) {
        port = Trimmed(text.substr(space + 1));
        text = Trimmed(text.substr(0, space));
    }
    auto address = ProxyAddress::Parse(text);
    if (address && !port.empty()) {
        const bool digits =
            port.size() <= 5 && std::all_of(port.begin(), port.end(),
                                            [](unsigned char c) { return std::isdigit(c) != 0; });
        const long number = digits ? std::stol(port) : 0;
        if (number < 1 || number > 65535) {
            return std::nullopt;
        }
        address->port = static_cast<std::uint16_t>(number);
        address->hasPort = true;
    }
    return address;
}

}  // namespace

bool KdeProxySettings::IsKdeDesktop(const EnvironmentLookup& lookup) {
    const char* desktops = lookup("XDG_CURRENT_DESKTOP");
    if (desktops == nullptr) {
        return false;
    }
    std::string_view rest(desktops);
    while (!rest.empty()) {
        const auto end = rest.find(':');
        std::string name(rest.substr(0, end));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (name == "KDE") {
            return true;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return false;
}

std::filesystem::path KdeProxySettings::UserFile(const EnvironmentLookup& lookup) {
    const char* configHome = lookup("XDG_CONFIG_HOME");
    if (configHome != nullptr && *configHome == '/') {
        return std::filesystem::path(configHome) / "kioslaverc";
    }
    const char* home = lookup("HOME");
    if (home != nullptr && *home == '/') {
        return std::filesystem::path(home) / ".config" / "kioslaverc";
    }
    return {};
}

std::optional<InternetSettings> KdeProxySettings::FromFile(const std::filesystem::path& file,
                                                           const EnvironmentLookup& lookup) {
    if (file.empty()) {
        return std::nullopt;
    }
    std::unique_ptr<gchar, GFreeRelease> contents;
    gsize length = 0;
    {
        gchar* data = nullptr;
        if (g_file_get_contents(file.c_str(), &data, &length, nullptr) == FALSE) {
            return std::nullopt;
        }
        contents.reset(data);
    }
    if (length > kMaxFileSize) {
        return std::nullopt;
    }
    return FromText(std::string_view(contents.get(), length), lookup);
}

std::optional<InternetSettings> KdeProxySettings::FromText(std::string_view text,
                                                           const EnvironmentLookup& lookup) {
    const KeyFilePtr file(g_key_file_new());
    if (g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr) ==
            FALSE ||
        g_key_file_has_group(file.get(), kGroup) == FALSE) {
        return std::nullopt;
    }
    GError* error = nullptr;
    const gint type = g_key_file_get_integer(file.get(), kGroup, "ProxyType", &error);
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }

    InternetSettings settings;
    switch (type) {
        case KdeScript:
            settings.autoConfigUrl = Trimmed(ReadString(file.get(), "Proxy Config Script"));
            if (settings.autoConfigUrl.empty()) {
                return std::nullopt;
            }
            return settings;
        case KdeDiscovery:
            settings.autoDetect = true;
            return settings;
        case KdeManual:
        case KdeEnvironment:
            break;
        default:
            return std::nullopt;
    }

    // In environment mode each key names the variable that holds the value.
    const auto value = [&](const char* key) -> std::string {
        std::string entry = Trimmed(ReadString(file.get(), key));
        if (type == KdeEnvironment) {
            const char* variable = entry.empty() ? nullptr : lookup(entry.c_str());
            return variable != nullptr ? Trimmed(variable) : std::string();
        }
        return entry;
    };
    constexpr std::array<std::array<const char*, 2>, 3> kProxies{{
        {"httpsProxy", "http"},
        {"httpProxy", "http"},
        {"socksProxy", "socks"},
    }};
    for (const auto& [key, kind] : kProxies) {
        const std::string address = value(key);
        if (address.empty()) {
            continue;
        }
        const auto parsed = ParseKdeAddress(address);
        if (!parsed) {
            continue;
        }
        // The key decides the kind; an address naming TLS to the proxy is
        // not spoken.
        if (parsed->scheme == "https") {
            continue;
        }
        settings.AddProxy(kind, *parsed);
    }
    if (settings.proxyServer.empty()) {
        return std::nullopt;
    }
    settings.proxyEnable = 1;
    // With ReversedException the list names the hosts that do use the proxy;
    // the console does not read it that way round, so it then reads none.
    if (g_key_file_get_boolean(file.get(), kGroup, "ReversedException", nullptr) == FALSE) {
        settings.proxyBypass = value("NoProxyFor");
    }
    return settings;
}
