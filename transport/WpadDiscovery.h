#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class ScriptDownload;

// Automatic proxy discovery through DNS (WPAD): the script is looked for at
// http://wpad.<domain>/wpad.dat for the machine's DNS search domains, each
// domain before its parents, and the first script found is used. A parent
// domain that is a public suffix ("co.uk", "com") is never asked: anyone
// could serve a script there.
//
// Any thread may call; nothing throws.
class WpadDiscovery {
public:
    // The DNS search domains of the resolver's configuration (the "search"
    // or "domain" line of resolv.conf, or LOCALDOMAIN), in its order.
    static std::vector<std::string> SearchDomains();

    // The addresses to try for `domains`, most specific first, each once.
    static std::vector<std::string> ScriptUrls(const std::vector<std::string>& domains);

    // Downloads the first script found for the machine's search domains into
    // a new temporary file (see ScriptDownload::DownloadToTemporaryFile) and
    // returns its path; empty when none was found.
    static std::filesystem::path FindScript(const ScriptDownload& download,
                                            std::string_view prefix);
};
