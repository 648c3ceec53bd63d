#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct sqlite3;

// A small registry of hives, keys and typed values, kept in one SQLite file.
// Key paths are backslash-separated and compared without regard to ASCII
// letter case; an empty path is the hive itself. Value names are compared the
// same way. Every write is committed before the call returns.
//
// Results are registry error codes: REGISTRY_OK (0) or one of the others.

enum RegistryHive : int {
    HKEY_LOCAL_MACHINE = 1,  // kept per user, as for programs without admin rights
    HKEY_CURRENT_USER = 2,
};

enum RegistryValueType : std::uint32_t {
    REG_SZ = 1,
    REG_BINARY = 3,
    REG_DWORD = 4,
};

enum RegistryAccess : int {
    REGISTRY_READ = 1,
    REGISTRY_FULL_ACCESS = 2,
};

enum RegistryResult : long {
    REGISTRY_OK = 0,
    REGISTRY_NOT_FOUND = 2,
    REGISTRY_ACCESS_DENIED = 5,
    REGISTRY_INVALID_ARGUMENT = 87,
    REGISTRY_MORE_DATA = 234,
    REGISTRY_STORE_FAILED = 1009,  // the store could not be read or written
};

class RegistryKey;

// One registry file. Thread-safe: calls are serialised on one connection.
class Registry {
public:
    // Opens the file, creating it (readable by its owner only) and its folder
    // when missing. A file that is not a readable store is reported once on
    // stderr, moved aside under a ".corrupt-<time>" name and replaced by an
    // empty store.
    explicit Registry(std::filesystem::path file);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The user's registry: $TANDEMIO_REGISTRY when set, else
    // $XDG_CONFIG_HOME/tandemio/registry.sqlite (~/.config when unset).
    static Registry& ForUser();
    static std::filesystem::path UserRegistryPath();

    const std::filesystem::path& File() const { return file_; }

    // Creates the key (and nothing above it needs to exist) or opens it.
    long CreateKey(RegistryHive hive, std::string_view path, RegistryKey& key);
    // Opens an existing key; REGISTRY_NOT_FOUND when it does not exist.
    long OpenKey(RegistryHive hive, std::string_view path, RegistryAccess access, RegistryKey& key);

private:
    friend class RegistryKey;

    bool OpenStore();
    void MoveAsideAndRecreate(const char* reason);
    long FindKey(RegistryHive hive, const std::string& path, bool create, std::int64_t& keyId);
    long QueryValue(std::int64_t keyId, std::string_view name, std::uint32_t* type, void* data,
                    std::uint32_t* size);
    long SetValue(std::int64_t keyId, std::string_view name, std::uint32_t type, const void* data,
                  std::uint32_t size);
    long DeleteValue(std::int64_t keyId, std::string_view name);
    long CountValues(std::int64_t keyId, std::uint32_t& count);

    std::filesystem::path file_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

// An open key. Closes itself on destruction; a closed key fails every call
// with REGISTRY_INVALID_ARGUMENT.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;

    bool IsOpen() const { return registry_ != nullptr; }
    void Close();

    // Reads a value. With data null only the type and size are reported. When
    // the value is longer than *size, nothing is copied, *size becomes the
    // value's size and the result is REGISTRY_MORE_DATA. The bytes are copied
    // exactly as written: no terminator is added.
    long QueryValue(std::string_view name, std::uint32_t* type, void* data,
                    std::uint32_t* size) const;
    // Writes (replaces) a value; needs full access.
    long SetValue(std::string_view name, RegistryValueType type, const void* data,
                  std::uint32_t size);
    // Deletes a value; REGISTRY_NOT_FOUND when there was none.
    long DeleteValue(std::string_view name);
    // How many values the key holds.
    long CountValues(std::uint32_t& count) const;

    // Convenience forms.
    long SetString(std::string_view name, std::string_view text);  // without terminator
    long SetDword(std::string_view name, std::uint32_t value);

private:
    friend class Registry;
    Registry* registry_ = nullptr;
    std::int64_t keyId_ = 0;
    RegistryAccess access_ = REGISTRY_READ;
};
