#pragma once

#include <filesystem>
#include <string_view>

// File operations of the program, reporting failure by return value. None of
// them throws.

// The full path of the running executable, or an empty path when unknown.
std::filesystem::path ExecutablePath();

bool SetCurrentFolder(const std::filesystem::path& folder);
std::filesystem::path CurrentFolder();

bool FileExists(const std::filesystem::path& file);
bool DeleteFile(const std::filesystem::path& file);
// Renames within one file system; fails when the target exists.
bool RenameFile(const std::filesystem::path& from, const std::filesystem::path& to);

// The folder for temporary files ($TMPDIR, else /tmp).
std::filesystem::path TemporaryFolder();

// Makes a new, empty file with a unique name in `folder` and returns its path;
// the name starts with at most the first three characters of `prefix` and ends
// in ".tmp". The file is readable by its owner only. Empty path on failure.
std::filesystem::path CreateUniqueTemporaryFile(const std::filesystem::path& folder,
                                                std::string_view prefix);
