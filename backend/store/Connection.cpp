#include "store/Connection.h"

#include "platform/paths/AppDirectories.h"
#include "store/SqliteVec.h"
#include "util/SecureWipe.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kelvor {

namespace fs = std::filesystem;

ConnectionError::ConnectionError(Case which, std::string message, std::int64_t length, std::string detail)
    : Error(message), case_(which), length_(length), detail_(std::move(detail)) {}

ConnectionError ConnectionError::invalidHexKey(std::int64_t length) {
    return {Case::invalidHexKey,
            "DB key must be 64 lowercase hex chars (32 bytes / 256 bits); got " + std::to_string(length) +
                " chars",
            length, ""};
}

ConnectionError ConnectionError::sqliteVecLoadFailed(std::string text) {
    return {Case::sqliteVecLoadFailed, "sqlite3_vec_init failed: " + text, 0, text};
}

ConnectionError ConnectionError::noDBKeyAvailable() {
    return {Case::noDBKeyAvailable,
            "No DB key available in the Keychain. Call KeychainKey.default.initialize() to provision one "
            "(Bootstrap handles this automatically on first launch).",
            0, ""};
}

ConnectionError ConnectionError::existingDatabaseWithoutKey(const std::string& path) {
    return {Case::existingDatabaseWithoutKey,
            "The memory database at " + path +
                " exists but its key is missing from the secret store; it is never re-keyed.",
            0, path};
}

ConnectionError ConnectionError::databaseFileUnavailable(const std::string& path, const std::string& reason) {
    return {Case::databaseFileUnavailable, "The memory database at " + path + " cannot be used: " + reason, 0,
            path};
}

namespace Connection {

namespace {

// An exclusive flock on a file, released when the object goes.
class ExclusiveFileLock {
public:
    explicit ExclusiveFileLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ < 0) {
            throw ConnectionError::databaseFileUnavailable(path, std::strerror(errno));
        }
        int rc = 0;
        while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            const int error = errno;
            ::close(fd_);
            throw ConnectionError::databaseFileUnavailable(path, std::strerror(error));
        }
    }
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
    ~ExclusiveFileLock() { ::close(fd_); } // closing releases the lock

private:
    int fd_;
};

// A new database file starts owner-only, whatever the process's umask: SQLite
// would create it 0644 less the umask, and gives its -wal and -shm files the
// database file's own mode. An existing file (or link) is left to SQLite, and
// so is a failure here: the open reports it.
void createOwnerOnlyDatabaseFile(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return;
    }
    // A default ACL on the folder may have widened the mode given above.
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    struct stat info {};
    const bool ownerOnly = ::fstat(fd, &info) == 0 && (info.st_mode & 0077) == 0;
    ::close(fd);
    if (!ownerOnly) {
        ::unlink(path.c_str());
        throw ConnectionError::databaseFileUnavailable(path, "it could not be made private to its owner");
    }
}

// At most 0600 on a regular file, never through a symbolic link: the file is
// opened without following one and changed through its descriptor.
void restrictRegularFile(const fs::path& path) noexcept {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // Group and others lose every right; the owner never gains one (a file kept
        // read-only stays so).
        ::fchmod(fd, info.st_mode & 0600);
    }
    ::close(fd);
}

std::string keyStatement(const std::string& keyText) {
    std::string statement;
    statement.reserve(keyText.size() + 20);
    statement += "PRAGMA key = \"x'";
    statement += keyText;
    statement += "'\"";
    return statement;
}

struct OpenMode {
    bool readOnly;
};

std::shared_ptr<Database> openConfigured(const std::optional<std::string>& explicitPath,
                                         const std::optional<std::string>& givenKey,
                                         const KeychainKey& keychainKey, OpenMode mode) {
    const std::string path = resolvePath(explicitPath);
    const bool inMemory = path == inMemoryPath;
    if (!inMemory && !mode.readOnly) {
        const fs::path directory = fs::path(path).parent_path();
        if (!directory.empty()) {
            AppDirectories::createOwnerOnlyDirectories(directory);
        }
    }
    // Checked before opening: the open itself may create the file.
    std::error_code sizeError;
    const std::uintmax_t size = inMemory ? 0 : fs::file_size(path, sizeError);
    const bool fresh =
        inMemory || sizeError == std::errc::no_such_file_or_directory || (!sizeError && size == 0);
    if (!inMemory && !mode.readOnly && sizeError == std::errc::no_such_file_or_directory) {
        createOwnerOnlyDatabaseFile(path);
    }
    std::shared_ptr<Database> database = Database::open(path, mode.readOnly);
    if (!mode.readOnly && sqlite3_db_readonly(database->handle(), "main") == 1) {
        // SQLite fell back to reading only (no write access to the file or its folder).
        throw DatabaseError(SQLITE_READONLY, "the memory database at " + path + " can only be read");
    }
    WipedString key(givenKey ? *givenKey : loadKey(keychainKey));
    validateHexKey(key.str());
    {
        WipedString statement(keyStatement(key.str()));
        database->executeSensitive(statement.str());
    }
    database->execute("PRAGMA temp_store = MEMORY");
    if (mode.readOnly) {
        database->execute("PRAGMA query_only = ON");
    } else {
        // Only a store without pages yet can take it, so before WAL writes the first:
        // its pointer map lets a read deep inside a long blob skip straight to the page
        // it wants instead of decrypting every page before it. A store made without it
        // keeps working as it is (asking would open a write transaction on it).
        if (fresh) {
            database->execute("PRAGMA auto_vacuum = INCREMENTAL");
        }
        database->execute("PRAGMA journal_mode = WAL");
        database->execute("PRAGMA foreign_keys = ON");
        // Reads the schema, so it comes after the statement that reports a wrong key.
        database->execute("PRAGMA cache_size = -" + std::to_string(pageCacheMiB() * 1024));
    }
    registerSqliteVec(*database);
    if (!inMemory && !mode.readOnly) {
        hardenFilePermissions(path);
    }
    return database;
}

} // namespace

std::int64_t pageCacheMiB() {
    const char* value = std::getenv(pageCacheVariable);
    if (value == nullptr || *value == '\0') {
        return defaultPageCacheMiB;
    }
    char* end = nullptr;
    const long long parsed = std::strtoll(value, &end, 10);
    if (*end != '\0' || parsed < 1 || parsed > 65536) {
        return defaultPageCacheMiB;
    }
    return parsed;
}

fs::path defaultDatabaseURL() {
    const fs::path directory = AppDirectories::appDataDirectory();
    AppDirectories::createOwnerOnlyDirectories(directory);
    AppDirectories::restrictAppDataDirectory();
    return directory / databaseFileName;
}

std::string resolvePath(const std::optional<std::string>& explicitPath) {
    if (explicitPath) {
        return *explicitPath;
    }
    if (const char* value = std::getenv(databasePathVariable); value != nullptr && *value != '\0') {
        return value;
    }
    return defaultDatabaseURL().string();
}

std::shared_ptr<Database> openWriter(const std::optional<std::string>& explicitPath,
                                     const std::optional<std::string>& keyText,
                                     const KeychainKey& keychainKey) {
    return openConfigured(explicitPath, keyText, keychainKey, OpenMode{false});
}

std::shared_ptr<Database> openReader(const std::optional<std::string>& explicitPath,
                                     const std::optional<std::string>& keyText,
                                     const KeychainKey& keychainKey) {
    return openConfigured(explicitPath, keyText, keychainKey, OpenMode{true});
}

void validateHexKey(const std::string& keyText) {
    std::size_t length = 0;
    bool valid = true;
    for (const char c : keyText) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++length; // count characters, not bytes
        }
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (!((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))) {
            valid = false;
        }
    }
    if (!valid || length != 64) {
        throw ConnectionError::invalidHexKey(static_cast<std::int64_t>(length));
    }
}

std::string loadKey(const KeychainKey& keychainKey) {
    WipedString key;
    try {
        key = WipedString(keychainKey.read());
    } catch (const KeychainKeyError& error) {
        if (error.which() == KeychainKeyError::Case::notFound) {
            throw ConnectionError::noDBKeyAvailable();
        }
        throw;
    }
    validateHexKey(key.str());
    return key.str();
}

std::string startupKey(const std::string& path, const KeychainKey& keychainKey) {
    try {
        return keychainKey.read();
    } catch (const KeychainKeyError& error) {
        if (error.which() != KeychainKeyError::Case::notFound) {
            throw;
        }
    }
    if (path != inMemoryPath) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            throw ConnectionError::existingDatabaseWithoutKey(path);
        }
        if (errno != ENOENT) {
            throw ConnectionError::databaseFileUnavailable(path, std::strerror(errno));
        }
    }
    return keychainKey.initialize(false);
}

std::shared_ptr<Database> openAtStartup(const std::string& path, const KeychainKey& keychainKey,
                                        const StartupKeySource& keySource) {
    const auto key = [&] { return keySource ? keySource(path, keychainKey) : startupKey(path, keychainKey); };
    if (path == inMemoryPath) {
        return openWriter(path, WipedString(key()).str(), keychainKey);
    }
    const fs::path directory = fs::path(path).parent_path();
    if (!directory.empty()) {
        AppDirectories::createOwnerOnlyDirectories(directory);
    }
    const ExclusiveFileLock lock(path + "-lock");
    const WipedString keyText(key());
    return openWriter(path, keyText.str(), keychainKey);
}

void hardenFilePermissions(const fs::path& databaseFile) noexcept {
    try {
        const fs::path directory =
            databaseFile.parent_path().empty() ? fs::path(".") : databaseFile.parent_path();
        std::error_code ec;
        if (fs::equivalent(directory, AppDirectories::appDataDirectory(), ec)) {
            AppDirectories::restrictAppDataDirectory();
        }
        const std::string name = databaseFile.filename().string();
        fs::directory_iterator it(directory, ec);
        if (ec) {
            return;
        }
        for (const auto& entry : it) {
            const std::string entryName = entry.path().filename().string();
            if (entryName == name || entryName.starts_with(name + "-")) {
                restrictRegularFile(entry.path());
            }
        }
    } catch (...) {
        // Hardening is best effort; the open has already succeeded.
    }
}

} // namespace Connection

} // namespace kelvor
