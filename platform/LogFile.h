#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

// An append-only text log of the program, readable by its owner only, kept
// below a size limit: when an entry would take the file past the limit, the
// file becomes "<name>.1" (replacing an older one) and a new file starts. So
// at most two files exist, each at most the limit (an entry larger than the
// limit alone is written whole into a fresh file).
//
// Failures (no folder, a full disk) lose the entry and are reported by the
// result; nothing throws. Threads: Append may be called from any thread.
class LogFile {
public:
    static constexpr std::uintmax_t kDefaultLimit = std::uintmax_t{1} << 20;  // 1 MiB

    // $XDG_STATE_HOME/tandemio/console.log, ~/.local/state/... when that is
    // unset or not absolute.
    static std::filesystem::path DefaultPath();

    explicit LogFile(std::filesystem::path path, std::uintmax_t limit = kDefaultLimit);

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path OldPath() const;

    // Appends `text` as it is (the caller ends its lines). Makes the folder
    // (owner only) when it is missing.
    bool Append(std::string_view text);

private:
    const std::filesystem::path path_;
    const std::uintmax_t limit_;
    std::mutex mutex_;
};
