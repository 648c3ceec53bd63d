#include "transport/WpadDiscovery.h"

#include <libpsl.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "transport/ScriptDownload.h"

namespace {

struct ResolverState {
    ResolverState() : ok(res_ninit(&state) == 0) {}
    ~ResolverState() {
        if (ok) {
            res_nclose(&state);
        }
    }
    ResolverState(const ResolverState&) = delete;
    ResolverState& operator=(const ResolverState&) = delete;

    struct __res_state state {};
    bool ok;
};

struct PslRelease {
    void operator()(psl_ctx_t* context) const { psl_free(context); }
};

std::string Normalised(std::string domain) {
    while (!domain.empty() && domain.back() == '.') {
        domain.pop_back();
    }
    std::transform(domain.begin(), domain.end(), domain.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return domain;
}

// Host names only: a domain from the configuration goes into a URL.
bool IsDomainName(const std::string& domain) {
    return !domain.empty() && domain.size() <= 253 && domain.front() != '.' &&
           std::all_of(domain.begin(), domain.end(), [](unsigned char c) {
               return std::isalnum(c) != 0 || c == '.' || c == '-';
           });
}

}  // namespace

std::vector<std::string> WpadDiscovery::SearchDomains() {
    std::vector<std::string> domains;
    const auto resolver = std::make_unique<ResolverState>();
    if (!resolver->ok) {
        return domains;
    }
    for (const char* const* domain = resolver->state.dnsrch;
         domain < std::end(resolver->state.dnsrch) && *domain != nullptr; ++domain) {
        domains.emplace_back(*domain);
    }
    return domains;
}

std::vector<std::string> WpadDiscovery::ScriptUrls(const std::vector<std::string>& domains) {
    // The public suffix list as the system keeps it (or libpsl's own copy);
    // without one, only the search domains themselves are asked.
    const std::unique_ptr<psl_ctx_t, PslRelease> suffixes(psl_latest(nullptr));
    std::vector<std::string> urls;
    const auto add = [&urls](const std::string& domain) {
        std::string url = "http://wpad." + domain + "/wpad.dat";
        if (std::find(urls.begin(), urls.end(), url) == urls.end()) {
            urls.push_back(std::move(url));
        }
    };
    for (const std::string& configured : domains) {
        std::string domain = Normalised(configured);
        if (!IsDomainName(domain)) {
            continue;
        }
        // The configured domain is the administrator's own choice; its
        // parents are asked only while they are not public suffixes.
        add(domain);
        for (auto dot = domain.find('.'); dot != std::string::npos && suffixes != nullptr;
             dot = domain.find('.')) {
            domain.erase(0, dot + 1);
            if (psl_is_public_suffix2(suffixes.get(), domain.c_str(), PSL_TYPE_ANY) != 0) {
                break;
            }
            add(domain);
        }
    }
    return urls;
}

std::filesystem::path WpadDiscovery::FindScript(const ScriptDownload& download,
                                                std::string_view prefix) {
    for (const std::string& url : ScriptUrls(SearchDomains())) {
        std::filesystem::path script = download.DownloadToTemporaryFile(url, prefix);
        if (!script.empty()) {
            return script;
        }
    }
    return {};
}
