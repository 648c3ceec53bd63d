#include "transport/ProxyConfig.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

#include "platform/Files.h"
#include "transport/RegistryText.h"
#include "transport/ScriptDownload.h"
#include "transport/ScriptEvaluator.h"
#include "transport/SystemProxySettings.h"
#include "transport/WpadDiscovery.h"

namespace {

constexpr std::string_view kProxyServer = "ProxyServer";
constexpr std::string_view kScriptFileName = "CFileName";

// Keywords of a script's answer and of the "ProxyServer" syntax.
constexpr std::string_view kScriptProxy = "PROXY ";
constexpr std::string_view kScriptSocks = "SOCKS ";
constexpr std::string_view kScriptDirect = "DIRECT";
constexpr std::string_view kScriptHttp = "HTTP ";
constexpr std::string_view kScriptSocks4 = "SOCKS4 ";
constexpr std::string_view kScriptSocks5 = "SOCKS5 ";
constexpr std::string_view kListHttp = "http=";
constexpr std::string_view kListSocks = "socks";
constexpr std::size_t kListSocksValueOffset = 6;  // after "socks="

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view SkipSpaces(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

std::string_view TrimTrailingSpaces(std::string_view text) {
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A keyword followed by at least one character of value.
bool HasKeyword(std::string_view piece, std::string_view keyword) {
    return piece.size() > keyword.size() && piece.substr(0, keyword.size()) == keyword;
}

// Calls `visit` for each non-empty piece of `text` between separators.
template <typename Visit>
void ForEachPiece(std::string_view text, char separator, Visit visit) {
    while (!text.empty()) {
        const auto end = text.find(separator);
        const auto piece = text.substr(0, end);
        if (!piece.empty()) {
            visit(piece);
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

// A port as written after the colon: decimal digits, spaces around them
// allowed. Anything else (no digits, other characters, overflow) gives 0,
// which the entry refuses, so the entry keeps port 0.
long ParsePort(std::string_view text) {
    text = TrimTrailingSpaces(SkipSpaces(text));
    unsigned long port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port > 65535) {
        return 0;
    }
    return static_cast<long>(port);
}

// A value that is a proxy address rather than the plain "host:port" the
// list's own syntax knows: user info, an IPv6 address, or a scheme.
bool IsProxyAddress(std::string_view value) {
    return value.find('@') != std::string_view::npos || value.front() == '[' ||
           value.find("://") != std::string_view::npos;
}

// Host and port: the first ":" with at least one character on either side
// splits the value; without one, no entry is made.
void AppendHostAndPort(int type, std::string_view value, std::vector<ProxyEntry>& candidates) {
    value = TrimTrailingSpaces(SkipSpaces(value));
    if (value.size() < 3) {
        return;
    }
    if (IsProxyAddress(value)) {
        const auto address = ProxyAddress::Parse(value);
        if (!address || !address->hasPort) {
            return;
        }
        ProxyEntry entry;
        entry.SetType(type);
        entry.SetHost(address->host);
        entry.SetPort(address->port);
        if (address->hasCredentials) {
            entry.SetUserName(address->userName);
            entry.SetPassword(address->password);
            entry.SetUseCredentials(1);
        }
        candidates.push_back(std::move(entry));
        return;
    }
    const auto colon = value.find(':', 1);
    if (colon == std::string_view::npos || colon > value.size() - 2) {
        return;
    }
    const auto host = TrimTrailingSpaces(value.substr(0, colon));
    ProxyEntry entry;
    entry.SetType(type);
    if (!entry.SetHost(host)) {
        return;
    }
    entry.SetPort(ParsePort(value.substr(colon + 1)));
    candidates.push_back(std::move(entry));
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

ProxyConfig::ProxyConfig() : ProxyConfig(Registry::ForUser()) {}

ProxyConfig::ProxyConfig(Registry& registry) : registry_(registry) {}

ProxyConfig::~ProxyConfig() {
    DropScriptFile();
}

void ProxyConfig::DropScriptFile() {
    if (deleteScriptFile_ && !scriptFile_.empty()) {
        DeleteFile(scriptFile_);
    }
    scriptFile_.clear();
}

void ProxyConfig::Reset(bool deleteScriptFile) {
    hasServerList_ = false;
    hasScriptFile_ = false;
    serverList_.clear();
    bypass_ = NoProxyList();
    logins_.clear();
    DropScriptFile();
    deleteScriptFile_ = deleteScriptFile;
}

void ProxyConfig::LoadSystemSettings(bool deleteScriptFile) {
    const std::lock_guard guard(lock_);
    Reset(deleteScriptFile);
    const auto settings = SystemProxySettings(registry_).Read(kValueAreaSize);
    if (!settings) {
        return;
    }
    if (settings->proxyEnable == 1 && !settings->proxyServer.empty()) {
        serverList_ = settings->proxyServer;
        hasServerList_ = true;
    }
    bypass_ = NoProxyList(settings->proxyBypass);
    logins_ = settings->logins;
    const ScriptDownload download(ScriptDownload::kTimeLimit, cancel_);
    if (!settings->autoConfigUrl.empty()) {
        scriptFile_ = download.DownloadToTemporaryFile(settings->autoConfigUrl, kScriptFilePrefix);
    } else if (settings->autoDetect) {
        scriptFile_ = WpadDiscovery::FindScript(download, kScriptFilePrefix);
    }
    hasScriptFile_ = !scriptFile_.empty();
}

void ProxyConfig::LoadFromKey(RegistryHive root, std::string_view subKey, bool deleteScriptFile) {
    const std::lock_guard guard(lock_);
    Reset(deleteScriptFile);
    RegistryKey key;
    if (registry_.OpenKey(root, subKey, REGISTRY_READ, key) != REGISTRY_OK) {
        return;
    }
    if (ReadRegistryText(key, kProxyServer, kValueAreaSize, serverList_)) {
        hasServerList_ = true;
    }
    std::string scriptFile;
    if (ReadRegistryText(key, kScriptFileName, kValueAreaSize, scriptFile) &&
        FileExists(scriptFile)) {
        scriptFile_ = scriptFile;
        hasScriptFile_ = true;
    }
}

long ProxyConfig::SaveToKey(RegistryHive root, std::string_view subKey) {
    RegistryKey key;
    long result = registry_.CreateKey(root, subKey, key);
    if (result != REGISTRY_OK) {
        return result;
    }
    std::string oldScriptFile;
    if (ReadRegistryText(key, kScriptFileName, kValueAreaSize, oldScriptFile) &&
        FileExists(oldScriptFile)) {
        // The old copy's script goes, unless it is the one held here: saving
        // what was loaded from this key must not delete the script it names.
        std::error_code error;
        const bool held =
            hasScriptFile_ && std::filesystem::equivalent(oldScriptFile, scriptFile_, error);
        if (!held) {
            DeleteFile(oldScriptFile);
        }
    }
    // Deleting a value that is not there is no failure of the save.
    for (const auto name : {kProxyServer, kScriptFileName}) {
        result = key.DeleteValue(name);
        if (result != REGISTRY_OK && result != REGISTRY_NOT_FOUND) {
            return result;
        }
    }
    result = REGISTRY_OK;
    if (hasServerList_) {
        result = WriteRegistryText(key, kProxyServer, serverList_);
    }
    if (result == REGISTRY_OK && hasScriptFile_) {
        result = WriteRegistryText(key, kScriptFileName, scriptFile_.string());
    }
    return result;
}

void ProxyConfig::BuildCandidates(std::string_view address, std::string_view host,
                                  std::vector<ProxyEntry>& candidates) {
    candidates.clear();
    if (bypass_.Covers(host)) {
        AppendDirect(candidates);
        return;
    }
    if (hasScriptFile_) {
        ParseScriptResult(address, host, candidates);
    }
    if (hasServerList_) {
        ParseServerList(candidates);
    }
    ApplyLogins(logins_, candidates);
    AppendDirect(candidates);
}

void ProxyConfig::ApplyLogins(const std::vector<ProxyLogin>& logins,
                              std::vector<ProxyEntry>& candidates) {
    for (ProxyEntry& entry : candidates) {
        if (entry.Type() == PROXY_DIRECT || entry.UseCredentials() != 0) {
            continue;
        }
        const auto login = std::find_if(logins.begin(), logins.end(), [&](const ProxyLogin& l) {
            return l.port == entry.Port() && EqualNoCase(l.host, entry.Host());
        });
        if (login != logins.end()) {
            entry.SetUserName(login->credentials.userName);
            entry.SetPassword(login->credentials.password);
            entry.SetUseCredentials(1);
        }
    }
}

bool ProxyConfig::EvaluateScript(std::string& result, std::string_view address,
                                 std::string_view host) {
    result.clear();
    if (!hasScriptFile_) {
        return false;
    }
    return ScriptEvaluator(ScriptEvaluator::kTimeLimit, cancel_)
        .Evaluate(scriptFile_, address, host, result);
}

void ProxyConfig::ParseScriptResult(std::string_view address, std::string_view host,
                                    std::vector<ProxyEntry>& candidates) {
    std::string answer;
    if (!EvaluateScript(answer, address, host)) {
        return;
    }
    candidates.clear();
    ParseScriptAnswer(answer, candidates);
}

void ProxyConfig::ParseScriptAnswer(std::string_view answer, std::vector<ProxyEntry>& candidates) {
    int type = PROXY_HTTP;  // for a piece without a keyword and nothing before it
    ForEachPiece(answer, ';', [&](std::string_view piece) {
        piece = SkipSpaces(piece);
        std::string_view value;
        if (HasKeyword(piece, kScriptProxy)) {
            type = PROXY_HTTP;
            value = piece.substr(kScriptProxy.size());
        } else if (HasKeyword(piece, kScriptSocks)) {
            type = PROXY_SOCKS4;
            value = piece.substr(kScriptSocks.size());
        } else if (piece.substr(0, kScriptDirect.size()) == kScriptDirect) {
            type = PROXY_DIRECT;
            candidates.emplace_back();
            return;
        } else if (HasKeyword(piece, kScriptHttp)) {
            // The newer keywords some scripts answer with; a host name never
            // holds a space, so these cannot be read as one.
            type = PROXY_HTTP;
            value = piece.substr(kScriptHttp.size());
        } else if (HasKeyword(piece, kScriptSocks4)) {
            type = PROXY_SOCKS4;
            value = piece.substr(kScriptSocks4.size());
        } else if (HasKeyword(piece, kScriptSocks5)) {
            type = PROXY_SOCKS5;
            value = piece.substr(kScriptSocks5.size());
        } else {
            value = piece;
        }
        AppendHostAndPort(type, SkipSpaces(value), candidates);
    });
}

void ProxyConfig::ParseServerList(std::vector<ProxyEntry>& candidates) const {
    ParseServerListText(serverList_, candidates);
}

void ProxyConfig::ParseServerListText(std::string_view serverList,
                                      std::vector<ProxyEntry>& candidates) {
    ForEachPiece(serverList, ';', [&](std::string_view piece) {
        piece = SkipSpaces(piece);
        if (HasKeyword(piece, kListHttp)) {
            AppendHostAndPort(PROXY_HTTP, piece.substr(kListHttp.size()), candidates);
        } else if (piece.size() > kListSocksValueOffset &&
                   piece.substr(0, kListSocks.size()) == kListSocks) {
            AppendHostAndPort(PROXY_SOCKS4, piece.substr(kListSocksValueOffset), candidates);
        } else if (piece.size() >= 2 && piece.find('=') == std::string_view::npos) {
            // A piece without a protocol is the proxy for every protocol,
            // whether it is named by address or by host name.
            AppendHostAndPort(PROXY_HTTP, piece, candidates);
        }
        // Other protocols' pieces (https=, ftp=, ...) do not apply.
    });
}

void ProxyConfig::AppendDirect(std::vector<ProxyEntry>& candidates) {
    const bool hasDirect = std::any_of(candidates.begin(), candidates.end(), [](const auto& entry) {
        return entry.Type() == PROXY_DIRECT;
    });
    if (!hasDirect) {
        candidates.emplace_back();
    }
}
