#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

class CancelSignal;

// Downloads an automatic-configuration script with libcurl: http, https and
// file addresses only (redirects only to http and https), directly (no proxy
// from the environment), within a time limit and a size limit. A raised
// cancel signal ends a running download at once.
//
// Any thread may call; one object may be used by several threads at once.
// Nothing throws; failure is the return value.
class ScriptDownload {
public:
    static constexpr std::chrono::milliseconds kTimeLimit{10000};
    static constexpr std::size_t kMaxScriptSize = std::size_t{1024} * 1024;

    // `cancel` (not owned; null: none) must outlive the downloads.
    explicit ScriptDownload(std::chrono::milliseconds timeLimit = kTimeLimit,
                            const CancelSignal* cancel = nullptr);

    // Makes a new file with a unique name in the temporary folder (its name
    // begins with at most three characters of `prefix`) and downloads `url`
    // into it. Returns its path, or an empty path when the download failed;
    // then no file is left behind.
    std::filesystem::path DownloadToTemporaryFile(std::string_view url,
                                                  std::string_view prefix) const;

    // Downloads `url` into the existing or new file `file`, replacing its
    // contents. Fails on a refused address or scheme, a transfer error, an
    // HTTP error status, the time limit, an empty body, or a body larger than
    // kMaxScriptSize, or a cancel; the file is then left empty.
    bool DownloadToFile(std::string_view url, const std::filesystem::path& file) const;

private:
    std::chrono::milliseconds timeLimit_;
    const CancelSignal* cancel_;
};
