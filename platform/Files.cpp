/*
 * Thin wrappers over std::filesystem and POSIX calls that turn errors into an empty path or false.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

std::filesystem::path ExecutablePath() {
    std::error_code error;
    // On Linux, /proc/self/exe is a link to the running executable.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

bool SetCurrentFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::current_path(folder, error);
    return !error;
}

std::filesystem::path CurrentFolder() {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    return error ? std::filesystem::path() : path;
}

bool FileExists(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(file, error);
}

bool DeleteFile(const std::filesystem::path& file) {
    return ::unlink(file.c_str()) == 0;
}

bool RenameFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // renameat2 with RENAME_NOREPLACE would be atomic, but not every file
    // system supports it; linking first gives the same refusal to overwrite.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

std::filesystem::path TemporaryFolder() {
    if (const char* folder = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
        folder != nullptr && *folder == '/') {
        return folder;
    }
    return "/tmp";
}

std::filesystem::path CreateUniqueTemporaryFile(const std::filesystem::path& folder,
                                                std::string_view prefix) {
    // Example: prefix "session" in /tmp gives /tmp/sesXXXXXX.tmp; mkostemps replaces the six X
    // characters and keeps the 4-character ".tmp" suffix.
    std::string pattern = (folder / std::string(prefix.substr(0, 3))).string();
    pattern += "XXXXXX.tmp";
    const int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    return pattern;
}
