/*
 * Opens the log for each Append and closes it again under a mutex, so threads write whole entries
 * one at a time. Before writing, Append makes a missing folder. It then moves a file that the
 * entry would take past the limit to OldPath. Finally it opens or creates the file owner-only and
 * appends the whole text.
 */
#include "platform/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr mode_t kOwnerOnlyFile = 0600;

bool WriteWhole(int descriptor, std::string_view text) {
    while (!text.empty()) {
        // write may take only part of the text, so the loop goes on with the rest; an interrupted
        // call is retried.
        const ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::filesystem::path LogFile::DefaultPath() {
    std::filesystem::path base;
    if (const char* state = std::getenv("XDG_STATE_HOME");  // NOLINT(concurrency-mt-unsafe)
        state != nullptr && *state == '/') {
        base = state;
    } else if (const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
               home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".local" / "state";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return base / "tandemio" / "console.log";
}

LogFile::LogFile(std::filesystem::path path, std::uintmax_t limit)
    : path_(std::move(path)), limit_(limit) {}

std::filesystem::path LogFile::OldPath() const {
    std::filesystem::path old = path_;
    old += ".1";
    return old;
}

bool LogFile::Append(std::string_view text) {
    const std::lock_guard lock(mutex_);
    std::error_code error;
    const std::filesystem::path folder = path_.parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    }
    const std::uintmax_t size = std::filesystem::file_size(path_, error);
    // An empty file is never rotated, so an entry larger than the limit still goes into one file;
    // if the rename fails, the entry is appended to the old file.
    if (!error && size > 0 && size + text.size() > limit_) {
        std::filesystem::rename(path_, OldPath(), error);
    }
    // Made by open with the owner-only mode, so it is never readable by
    // others, not even for a moment; an older file made otherwise is mended.
    const int descriptor = ::open(
        path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, kOwnerOnlyFile);
    // Because of O_NOFOLLOW, open fails when the log path is a symbolic link, and the entry is
    // lost.
    if (descriptor < 0) {
        return false;
    }
    ::fchmod(descriptor, kOwnerOnlyFile);
    const bool written = WriteWhole(descriptor, text);
    return ::close(descriptor) == 0 && written;
}
