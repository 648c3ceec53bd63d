/*
 * Keeps registry-style keys and values in an SQLite file: one table of keys named by hive and
 * path, and one table of typed blob values per key. Registry opens or makes the store and checks
 * it; a store that fails is moved aside and replaced by a fresh one. Its public calls lock mutex_
 * and run one prepared statement each. CreateKey and OpenKey resolve a path to a row id and hand
 * it to a RegistryKey. The key forwards value calls with that id after checking that it is open
 * and that its access allows writes.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace {

// COLLATE NOCASE makes paths and value names match regardless of ASCII case. UNIQUE (hive, path)
// gives one row per key, and the primary key of registry_values gives one value per name in a key.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS registry_keys ("
    "  id INTEGER PRIMARY KEY,"
    "  hive INTEGER NOT NULL,"
    "  path TEXT NOT NULL COLLATE NOCASE,"
    "  UNIQUE (hive, path));"
    "CREATE TABLE IF NOT EXISTS registry_values ("
    "  key_id INTEGER NOT NULL REFERENCES registry_keys(id),"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY (key_id, name));";

// "\\Software\\\\Vendor\\" and "software\\vendor" name the same key.
std::string NormalisePath(std::string_view path) {
    // Skips a backslash at the start or after another backslash, and drops one at the end, so
    // doubled, leading and trailing separators vanish.
    std::string result;
    result.reserve(path.size());
    for (char c : path) {
        if (c == '\\' && (result.empty() || result.back() == '\\')) {
            continue;
        }
        result.push_back(c);
    }
    if (!result.empty() && result.back() == '\\') {
        result.pop_back();
    }
    return result;
}

bool IsValidHive(RegistryHive hive) {
    return hive == HKEY_LOCAL_MACHINE || hive == HKEY_CURRENT_USER;
}

// Owns one prepared statement.
class Statement {
public:
    // A statement that fails to prepare is kept as null; callers test IsValid before use, and
    // sqlite3_finalize accepts null.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            statement_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool IsValid() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }
    void BindInt(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    void BindText(int index, std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call; the
        // explicit length means no terminating zero is needed.
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    void BindBlob(int index, const void* data, std::uint32_t size) {
        // A zero-length blob must still be a blob, not NULL.
        sqlite3_bind_blob(statement_, index, size == 0 ? "" : data, static_cast<int>(size),
                          SQLITE_TRANSIENT);
    }
    int Step() { return sqlite3_step(statement_); }

private:
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

Registry::Registry(std::filesystem::path file) : file_(std::move(file)) {
    if (!OpenStore()) {
        // sqlite3_open_v2 returns a handle even on most failures, so its message explains why;
        // without a handle, a fixed reason is used.
        MoveAsideAndRecreate(db_ != nullptr ? sqlite3_errmsg(db_) : "cannot be opened");
    }
}

Registry::~Registry() {
    sqlite3_close(db_);
}

std::filesystem::path Registry::UserRegistryPath() {
    // The environment is read before any thread starts.
    if (const char* explicitPath =
            std::getenv("TANDEMIO_REGISTRY");  // NOLINT(concurrency-mt-unsafe)
        explicitPath != nullptr && *explicitPath != '\0') {
        return explicitPath;
    }
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME");  // NOLINT(concurrency-mt-unsafe)
        xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
               home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return base / "tandemio" / "registry.sqlite";
}

Registry& Registry::ForUser() {
    // A function-local static is made once, on first use, even when several threads call.
    static Registry registry(UserRegistryPath());
    return registry;
}

bool Registry::OpenStore() {
    std::error_code error;
    const auto folder = file_.parent_path();
    // The folder is made owner-only when this call creates it; an existing folder keeps its
    // permissions.
    if (!folder.empty() && !std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    }
    // Create the file ourselves so that it is never readable by others, not
    // even for a moment.
    const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }

    // SQLITE_OPEN_FULLMUTEX lets the connection be used from several threads; the file already
    // exists, so no create flag is needed.
    if (sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        return false;
    }
    // While another connection holds a lock, calls retry for up to five seconds before they fail
    // as busy.
    sqlite3_busy_timeout(db_, 5000);
    // Each write is its own transaction, durable before the call returns.
    if (sqlite3_exec(db_, "PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return false;
    }
    // The schema creates only missing tables, so an existing store keeps its data.
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return false;
    }
    // quick_check reads every page, so a damaged file is found now and not in
    // the middle of a later read.
    Statement check(db_, "PRAGMA quick_check;");
    if (!check.IsValid() || check.Step() != SQLITE_ROW) {
        return false;
    }
    const auto* verdict = sqlite3_column_text(check.get(), 0);
    // quick_check answers with the single row "ok" when it finds nothing wrong; any other answer
    // counts as damage.
    return verdict != nullptr && std::strcmp(reinterpret_cast<const char*>(verdict), "ok") == 0;
}

void Registry::MoveAsideAndRecreate(const char* reason) {
    // Whatever happens, the report is written to stderr at the end.
    std::string report = "Settings store " + file_.string() + " is not usable (" + reason + "); ";
    // The connection is closed before the rename, so that no connection to the old file remains.
    sqlite3_close(db_);
    db_ = nullptr;

    // Seconds since the epoch give the moved file a distinct suffix.
    const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    auto aside = file_;
    aside += ".corrupt-" + std::to_string(stamp);
    std::error_code error;
    std::filesystem::rename(file_, aside, error);
    // When the file cannot be moved, db_ stays null, and every later call reports
    // REGISTRY_STORE_FAILED.
    if (error) {
        report += "it could not be moved aside (" + error.message() + "); settings are not kept.\n";
    } else {
        // The journal and WAL files belong to the moved file and would otherwise sit beside the
        // new store; failures to remove them are ignored.
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            auto side = file_;
            side += suffix;
            std::filesystem::remove(side, error);
        }
        report += "it was moved to " + aside.string() + " and an empty store was made.\n";
        if (!OpenStore()) {
            report += "The new settings store cannot be used either.\n";
            // A second failure also leaves db_ null, with the same result.
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    static_cast<void>(std::fputs(report.c_str(), stderr));
}

// Its callers hold mutex_; keyId is set only on REGISTRY_OK.
long Registry::FindKey(RegistryHive hive, const std::string& path, bool create,
                       std::int64_t& keyId) {
    if (db_ == nullptr) {
        return REGISTRY_STORE_FAILED;
    }
    if (create) {
        // INSERT OR IGNORE makes an existing key a no-op, so the select below finds the old row or
        // the new one alike.
        Statement insert(db_, "INSERT OR IGNORE INTO registry_keys (hive, path) VALUES (?, ?);");
        if (!insert.IsValid()) {
            return REGISTRY_STORE_FAILED;
        }
        insert.BindInt(1, hive);
        insert.BindText(2, path);
        if (insert.Step() != SQLITE_DONE) {
            return REGISTRY_STORE_FAILED;
        }
    }
    Statement select(db_, "SELECT id FROM registry_keys WHERE hive = ? AND path = ?;");
    if (!select.IsValid()) {
        return REGISTRY_STORE_FAILED;
    }
    select.BindInt(1, hive);
    select.BindText(2, path);
    const int step = select.Step();
    if (step == SQLITE_ROW) {
        keyId = sqlite3_column_int64(select.get(), 0);
        return REGISTRY_OK;
    }
    if (step == SQLITE_DONE) {
        // The hive itself always exists.
        if (path.empty()) {
            // The empty path, the hive root, gets its row on demand, so OpenKey on a bare hive
            // does not report it missing.
            return FindKey(hive, path, true, keyId);
        }
        return REGISTRY_NOT_FOUND;
    }
    return REGISTRY_STORE_FAILED;
}

long Registry::CreateKey(RegistryHive hive, std::string_view path, RegistryKey& key) {
    // The key is closed first, so on any failure it is left closed rather than pointing at an
    // older key.
    key.Close();
    if (!IsValidHive(hive)) {
        return REGISTRY_INVALID_ARGUMENT;
    }
    std::lock_guard lock(mutex_);
    std::int64_t id = 0;
    // CreateKey always gives full access; only OpenKey can give read-only access.
    const long result = FindKey(hive, NormalisePath(path), true, id);
    if (result == REGISTRY_OK) {
        key.registry_ = this;
        key.keyId_ = id;
        key.access_ = REGISTRY_FULL_ACCESS;
    }
    return result;
}

long Registry::OpenKey(RegistryHive hive, std::string_view path, RegistryAccess access,
                       RegistryKey& key) {
    key.Close();
    if (!IsValidHive(hive) || (access != REGISTRY_READ && access != REGISTRY_FULL_ACCESS)) {
        return REGISTRY_INVALID_ARGUMENT;
    }
    std::lock_guard lock(mutex_);
    std::int64_t id = 0;
    const long result = FindKey(hive, NormalisePath(path), false, id);
    if (result == REGISTRY_OK) {
        key.registry_ = this;
        key.keyId_ = id;
        key.access_ = access;
    }
    return result;
}

// With data null, only the type and size are reported; with a buffer, *size is its capacity on
// input and the stored length on output.
long Registry::QueryValue(std::int64_t keyId, std::string_view name, std::uint32_t* type,
                          void* data, std::uint32_t* size) {
    std::lock_guard lock(mutex_);
    if (db_ == nullptr) {
        return REGISTRY_STORE_FAILED;
    }
    Statement select(db_, "SELECT type, data FROM registry_values WHERE key_id = ? AND name = ?;");
    if (!select.IsValid()) {
        return REGISTRY_STORE_FAILED;
    }
    select.BindInt(1, keyId);
    select.BindText(2, name);
    const int step = select.Step();
    if (step == SQLITE_DONE) {
        return REGISTRY_NOT_FOUND;
    }
    if (step != SQLITE_ROW) {
        return REGISTRY_STORE_FAILED;
    }
    const auto storedType = static_cast<std::uint32_t>(sqlite3_column_int64(select.get(), 0));
    const void* blob = sqlite3_column_blob(select.get(), 1);
    const auto blobSize = static_cast<std::uint32_t>(sqlite3_column_bytes(select.get(), 1));
    if (type != nullptr) {
        *type = storedType;
    }
    if (data == nullptr) {
        if (size != nullptr) {
            *size = blobSize;
        }
        return REGISTRY_OK;
    }
    if (size == nullptr) {
        return REGISTRY_INVALID_ARGUMENT;
    }
    // Example: a 10-byte value with *size 8 gives REGISTRY_MORE_DATA, with *size set to 10 and
    // nothing copied; *type is already set.
    if (blobSize > *size) {
        *size = blobSize;
        return REGISTRY_MORE_DATA;
    }
    // A zero-length value may come with a null blob pointer, so nothing is copied from it.
    if (blobSize > 0) {
        std::memcpy(data, blob, blobSize);
    }
    *size = blobSize;
    return REGISTRY_OK;
}

long Registry::SetValue(std::int64_t keyId, std::string_view name, std::uint32_t type,
                        const void* data, std::uint32_t size) {
    std::lock_guard lock(mutex_);
    if (db_ == nullptr) {
        return REGISTRY_STORE_FAILED;
    }
    // One statement inserts a new value, or replaces the type and data of an existing value with
    // the same name.
    Statement upsert(db_,
                     "INSERT INTO registry_values (key_id, name, type, data) VALUES (?, ?, ?, ?) "
                     "ON CONFLICT (key_id, name) DO UPDATE SET type = excluded.type, "
                     "data = excluded.data;");
    if (!upsert.IsValid()) {
        return REGISTRY_STORE_FAILED;
    }
    upsert.BindInt(1, keyId);
    upsert.BindText(2, name);
    upsert.BindInt(3, type);
    upsert.BindBlob(4, data, size);
    return upsert.Step() == SQLITE_DONE ? REGISTRY_OK : REGISTRY_STORE_FAILED;
}

long Registry::DeleteValue(std::int64_t keyId, std::string_view name) {
    std::lock_guard lock(mutex_);
    if (db_ == nullptr) {
        return REGISTRY_STORE_FAILED;
    }
    Statement remove(db_, "DELETE FROM registry_values WHERE key_id = ? AND name = ?;");
    if (!remove.IsValid()) {
        return REGISTRY_STORE_FAILED;
    }
    remove.BindInt(1, keyId);
    remove.BindText(2, name);
    if (remove.Step() != SQLITE_DONE) {
        return REGISTRY_STORE_FAILED;
    }
    // sqlite3_changes counts the rows the delete removed, so zero rows means the name was not
    // there.
    return sqlite3_changes(db_) > 0 ? REGISTRY_OK : REGISTRY_NOT_FOUND;
}

long Registry::CountValues(std::int64_t keyId, std::uint32_t& count) {
    std::lock_guard lock(mutex_);
    if (db_ == nullptr) {
        return REGISTRY_STORE_FAILED;
    }
    Statement select(db_, "SELECT COUNT(*) FROM registry_values WHERE key_id = ?;");
    if (!select.IsValid()) {
        return REGISTRY_STORE_FAILED;
    }
    select.BindInt(1, keyId);
    if (select.Step() != SQLITE_ROW) {
        return REGISTRY_STORE_FAILED;
    }
    count = static_cast<std::uint32_t>(sqlite3_column_int64(select.get(), 0));
    return REGISTRY_OK;
}

// The moved-from key loses its registry pointer, so its calls return REGISTRY_INVALID_ARGUMENT.
RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      keyId_(other.keyId_),
      access_(other.access_) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    registry_ = std::exchange(other.registry_, nullptr);
    keyId_ = other.keyId_;
    access_ = other.access_;
    return *this;
}

// access_ is left as it was; it matters again only once a later open sets registry_ and access_.
void RegistryKey::Close() {
    registry_ = nullptr;
    keyId_ = 0;
}

long RegistryKey::QueryValue(std::string_view name, std::uint32_t* type, void* data,
                             std::uint32_t* size) const {
    if (registry_ == nullptr) {
        return REGISTRY_INVALID_ARGUMENT;
    }
    return registry_->QueryValue(keyId_, name, type, data, size);
}

long RegistryKey::SetValue(std::string_view name, RegistryValueType type, const void* data,
                           std::uint32_t size) {
    // A null buffer is allowed only for an empty value.
    if (registry_ == nullptr || (data == nullptr && size != 0)) {
        return REGISTRY_INVALID_ARGUMENT;
    }
    // A key opened with REGISTRY_READ gets REGISTRY_ACCESS_DENIED for every write.
    if (access_ != REGISTRY_FULL_ACCESS) {
        return REGISTRY_ACCESS_DENIED;
    }
    return registry_->SetValue(keyId_, name, type, data, size);
}

long RegistryKey::DeleteValue(std::string_view name) {
    if (registry_ == nullptr) {
        return REGISTRY_INVALID_ARGUMENT;
    }
    if (access_ != REGISTRY_FULL_ACCESS) {
        return REGISTRY_ACCESS_DENIED;
    }
    return registry_->DeleteValue(keyId_, name);
}

long RegistryKey::CountValues(std::uint32_t& count) const {
    if (registry_ == nullptr) {
        return REGISTRY_INVALID_ARGUMENT;
    }
    return registry_->CountValues(keyId_, count);
}

long RegistryKey::SetString(std::string_view name, std::string_view text) {
    // Only the text's bytes are stored, without a terminating zero.
    return SetValue(name, REG_SZ, text.data(), static_cast<std::uint32_t>(text.size()));
}

long RegistryKey::SetDword(std::string_view name, std::uint32_t value) {
    // The four bytes are stored in the machine's own byte order.
    return SetValue(name, REG_DWORD, &value, sizeof value);
}
