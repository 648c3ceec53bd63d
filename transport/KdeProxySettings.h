#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "transport/InternetSettings.h"

// KDE Plasma's proxy settings: the group "[Proxy Settings]" of the user's
// kioslaverc, read with GLib's key-file parser.
//
//   ProxyType 0  no proxy: nothing (the source is left out)
//             1  manual: httpsProxy, httpProxy and socksProxy, in that order
//                ("http://host 3128" as KDE writes them, or "http://host:3128"),
//                and NoProxyFor as the hosts reached directly
//             2  a script: "Proxy Config Script" is AutoConfigURL
//             3  automatic discovery (WPAD)
//             4  the same keys name environment variables that hold the
//                addresses and the exceptions
//
// Nothing throws; a file that is missing or does not parse gives nothing.
// Any thread may call.
class KdeProxySettings {
public:
    using EnvironmentLookup = std::function<const char*(const char*)>;

    // Whether XDG_CURRENT_DESKTOP (a ":"-separated list) names KDE.
    static bool IsKdeDesktop(const EnvironmentLookup& lookup);
    // $XDG_CONFIG_HOME/kioslaverc, else ~/.config/kioslaverc; empty when
    // neither variable is set.
    static std::filesystem::path UserFile(const EnvironmentLookup& lookup);

    static std::optional<InternetSettings> FromFile(const std::filesystem::path& file,
                                                    const EnvironmentLookup& lookup);
    // The same, from the file's bytes.
    static std::optional<InternetSettings> FromText(std::string_view text,
                                                    const EnvironmentLookup& lookup);
};
