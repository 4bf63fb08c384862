#pragma once

#include "platform/paths/AppDataEntries.h"
#include "store/Database.h"
#include "store/KeychainKey.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kelvor {

class ConnectionError : public Error {
public:
    enum class Case {
        invalidHexKey,
        sqliteVecLoadFailed,
        noDBKeyAvailable,
        existingDatabaseWithoutKey,
        databaseFileUnavailable
    };

    static ConnectionError invalidHexKey(std::int64_t length);
    static ConnectionError sqliteVecLoadFailed(std::string text);
    static ConnectionError noDBKeyAvailable();
    static ConnectionError existingDatabaseWithoutKey(const std::string& path);
    // The database file could not be looked at (or its start-up lock taken): `reason` is the system's.
    static ConnectionError databaseFileUnavailable(const std::string& path, const std::string& reason);

    [[nodiscard]] Case which() const noexcept { return case_; }
    [[nodiscard]] std::int64_t length() const noexcept { return length_; }
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }

    friend bool operator==(const ConnectionError& a, const ConnectionError& b) noexcept {
        return a.case_ == b.case_ && a.length_ == b.length_ && a.detail_ == b.detail_;
    }

private:
    ConnectionError(Case which, std::string message, std::int64_t length, std::string detail);
    Case case_;
    std::int64_t length_;
    std::string detail_;
};

// Turns the memory store into an open, keyed, configured Database.
namespace Connection {

inline constexpr const char* databasePathVariable = "KELVOR_DB_PATH";
inline constexpr const char* databaseFileName = AppDataEntries::database;
inline constexpr const char* inMemoryPath = ":memory:";
// Size of the writer's page cache in MiB; the default suits the tables that
// statements read (event vectors are searched from an in-memory copy instead).
inline constexpr const char* pageCacheVariable = "KELVOR_DB_CACHE_MIB";
inline constexpr std::int64_t defaultPageCacheMiB = 64;

// KELVOR_DB_CACHE_MIB when it holds a whole number from 1 to 65536, else the default.
std::int64_t pageCacheMiB();

// "memory_store.db" in the application data folder, which is created (0700) on the way.
std::filesystem::path defaultDatabaseURL();
// An explicit path unchanged; else a non-empty KELVOR_DB_PATH verbatim; else the default.
std::string resolvePath(const std::optional<std::string>& explicitPath = std::nullopt);

std::shared_ptr<Database> openWriter(const std::optional<std::string>& explicitPath = std::nullopt,
                                     const std::optional<std::string>& keyText = std::nullopt,
                                     const KeychainKey& keychainKey = KeychainKey::defaultKey());
std::shared_ptr<Database> openReader(const std::optional<std::string>& explicitPath = std::nullopt,
                                     const std::optional<std::string>& keyText = std::nullopt,
                                     const KeychainKey& keychainKey = KeychainKey::defaultKey());

void validateHexKey(const std::string& keyText);
std::string loadKey(const KeychainKey& keychainKey);

// The key at start-up: the stored key; on first launch (no item and no database
// file yet, or the in-memory path) a freshly provisioned one. A database file
// without its key is never re-keyed: that start is refused.
// A file that cannot be looked at (other than "no such file") fails with
// databaseFileUnavailable rather than counting as a first launch.
std::string startupKey(const std::string& path, const KeychainKey& keychainKey = KeychainKey::defaultKey());

// Where start-up gets its key: given the resolved path, the key text.
using StartupKeySource = std::function<std::string(const std::string& path, const KeychainKey& keychainKey)>;

// Start-up: the key (from `keySource`, absent: startupKey) and the writer
// opened with it, both under an exclusive lock on the file "<path>-lock"
// beside the database (none for the in-memory path), so that two first
// launches agree on one key. Blocks while another process holds the lock.
// The key source's errors pass through unchanged.
std::shared_ptr<Database> openAtStartup(const std::string& path,
                                        const KeychainKey& keychainKey = KeychainKey::defaultKey(),
                                        const StartupKeySource& keySource = {});

// The database file and its "-" siblings (WAL, shared memory, journal) lose every
// right of group and others (0600 at most, a read-only file stays read-only);
// the containing folder gets 0700 only when it is the application's own data folder.
void hardenFilePermissions(const std::filesystem::path& databaseFile) noexcept;

// Schema creation and migrations.
void migrate(Database& database);

} // namespace Connection

} // namespace kelvor
