#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"
#include "transport/NoProxyList.h"
#include "transport/ProxyCredentials.h"
#include "transport/ProxyEntry.h"
#include "transport/SystemProxySettings.h"

class CancelSignal;

// How the console may reach a host from inside a company network: the user's
// Internet settings (a fixed proxy server list and an automatic-configuration
// script), or a saved copy of them under a registry key, turned into an
// ordered list of proxy candidates for one target.
//
// Threads: the two loads take the object's lock and may run on any thread,
// one at a time. BuildCandidates and SaveToKey take no lock and must not run
// during a load. Nothing here throws; every failure to read a source simply
// leaves that source out, and a candidate list always ends up holding at
// least the direct entry.
class ProxyConfig {
public:
    // The key of the user's Internet settings (HKEY_CURRENT_USER).
    static constexpr std::string_view kInternetSettingsKey =
        SystemProxySettings::kInternetSettingsKey;
    // Registry values are read into areas of this many bytes; a longer value
    // does not read and its source is left out.
    static constexpr std::uint32_t kValueAreaSize = 1024;
    // Prefix of the temporary file a downloaded script is kept in.
    static constexpr std::string_view kScriptFilePrefix = "Plimex";

    // Uses the user's registry (Registry::ForUser()).
    ProxyConfig();
    // Uses the given registry, which must outlive the object.
    explicit ProxyConfig(Registry& registry);
    // Drops the script file (deleting it when the delete-script-file flag is set).
    virtual ~ProxyConfig();
    ProxyConfig(const ProxyConfig&) = delete;
    ProxyConfig& operator=(const ProxyConfig&) = delete;

    // A signal that ends a running script download or evaluation at once
    // (not owned; null: none). The loads and BuildCandidates then go on as
    // if that source had failed.
    void SetCancelSignal(const CancelSignal* cancel) { cancel_ = cancel; }

    // Loads the user's Internet settings: the values of kInternetSettingsKey
    // when that key holds any, otherwise values derived from the user's Linux
    // proxy settings (see SystemProxySettings). "ProxyServer" counts only when
    // "ProxyEnable" is 1; the script named by "AutoConfigURL" is downloaded
    // into a new temporary file whatever "ProxyEnable" says; without one,
    // settings that ask for automatic discovery look for a script by WPAD
    // (WpadDiscovery). The settings' logins and no_proxy exceptions are kept
    // for BuildCandidates.
    void LoadSystemSettings(bool deleteScriptFile);
    // Loads a saved copy: "ProxyServer" and "CFileName" (the path of a script
    // file, used where it lies, and only when that file exists). A saved copy
    // has no logins and no exceptions.
    void LoadFromKey(RegistryHive root, std::string_view subKey, bool deleteScriptFile);
    // Saves the current contents under root\subKey, replacing the saved copy
    // there and deleting the script file the old copy named (unless it is the
    // one this object holds). Returns a registry error code, 0 on success.
    long SaveToKey(RegistryHive root, std::string_view subKey);

    // The ordered candidates for one target: the script's candidates in the
    // script's order, then the fixed list's in the list's order, then a
    // direct entry unless the script named one. `candidates` is replaced.
    // A host the no_proxy exceptions cover gets the direct entry only. A
    // candidate without credentials gets those of the login for its host and
    // port, when the settings name one.
    void BuildCandidates(std::string_view address, std::string_view host,
                         std::vector<ProxyEntry>& candidates);

    // Runs the held script's FindProxyForURL(address, host) in a separate
    // helper process with a time limit. False (and `result` empty) when there
    // is no script, or the script fails, times out or cannot be run.
    bool EvaluateScript(std::string& result, std::string_view address, std::string_view host);

    // The three steps of BuildCandidates. ParseScriptResult evaluates the
    // script and, when that succeeds, replaces `candidates` with the answer's
    // candidates; ParseServerList appends the fixed list's candidates;
    // AppendDirect appends a direct entry unless the list holds one.
    void ParseScriptResult(std::string_view address, std::string_view host,
                           std::vector<ProxyEntry>& candidates);
    void ParseServerList(std::vector<ProxyEntry>& candidates) const;
    static void AppendDirect(std::vector<ProxyEntry>& candidates);

    // The parsing rules of ParseScriptResult and ParseServerList on a given
    // text, without evaluating anything: both append to `candidates`, and
    // both read the whole text (no piece is cut short).
    //  - An answer is ";"-separated pieces: "PROXY h:p" (HTTP), "SOCKS h:p"
    //    (SOCKS4), "DIRECT", also "HTTP h:p", "SOCKS4 h:p", "SOCKS5 h:p"; a
    //    bare "h:p" takes the type of the piece before it (HTTP first).
    //  - A server list is the "ProxyServer" syntax: "http=h:p" (HTTP),
    //    "socks=h:p" (SOCKS4), a bare "h:p" (HTTP, the proxy for every
    //    protocol); pieces for other protocols ("https=", "ftp=") are skipped.
    // A value needs a ":" with text on both sides; a port that is not a
    // number from 1 to 65535 leaves the entry with port 0. A value with user
    // info or an IPv6 address in brackets ("user:p%40ss@host:3128",
    // "[2001:db8::1]:3128", also with "http://" before it) is read as a proxy
    // address (ProxyAddress): it needs a port, its credentials are
    // percent-decoded and set on the entry, and it gives no entry when it
    // does not parse.
    static void ParseScriptAnswer(std::string_view answer, std::vector<ProxyEntry>& candidates);
    static void ParseServerListText(std::string_view serverList,
                                    std::vector<ProxyEntry>& candidates);

    // What the object holds (for callers that report it, and for tests).
    bool HasServerList() const { return hasServerList_; }
    bool HasScriptFile() const { return hasScriptFile_; }
    const std::string& ServerList() const { return serverList_; }
    const std::filesystem::path& ScriptFile() const { return scriptFile_; }
    const NoProxyList& Bypass() const { return bypass_; }
    const std::vector<ProxyLogin>& Logins() const { return logins_; }

    // Gives entries without credentials those of the login for their host
    // and port.
    static void ApplyLogins(const std::vector<ProxyLogin>& logins,
                            std::vector<ProxyEntry>& candidates);

private:
    void Reset(bool deleteScriptFile);
    void DropScriptFile();

    Registry& registry_;
    bool hasServerList_ = false;
    bool hasScriptFile_ = false;
    std::filesystem::path scriptFile_;
    bool deleteScriptFile_ = false;
    std::string serverList_;
    NoProxyList bypass_;
    std::vector<ProxyLogin> logins_;
    const CancelSignal* cancel_ = nullptr;
    std::mutex lock_;
};
