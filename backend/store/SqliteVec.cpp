#include "store/SqliteVec.h"

#include "store/Connection.h"
#include "store/Database.h"

#include <array>
#include <cstdlib>
#include <sqlite3.h>
#include <unistd.h>

namespace kelvor {

namespace fs = std::filesystem;

namespace {

fs::path executableDirectory() {
    std::array<char, 4096> buffer{};
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        return {};
    }
    return fs::path(std::string(buffer.data(), static_cast<std::size_t>(n))).parent_path();
}

} // namespace

fs::path sqliteVecLibraryPath() {
    if (const char* value = std::getenv("KELVOR_SQLITE_VEC_PATH"); value != nullptr && *value != '\0') {
        return value;
    }
    std::error_code ec;
    const fs::path here = executableDirectory();
    if (!here.empty()) {
        for (const fs::path& candidate : {here / "vec0.so", here / ".." / "lib" / "vec0.so"}) {
            if (fs::exists(candidate, ec)) {
                return candidate;
            }
        }
    }
    return KELVOR_SQLITE_VEC_BUILD_PATH;
}

void registerSqliteVec(Database& database) {
    sqlite3* db = database.handle();
    const std::string library = sqliteVecLibraryPath().string();
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    char* error = nullptr;
    const int rc = sqlite3_load_extension(db, library.c_str(), "sqlite3_vec_init", &error);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = error != nullptr ? std::string(error) : "rc=" + std::to_string(rc);
        sqlite3_free(error);
        throw ConnectionError::sqliteVecLoadFailed(std::move(text));
    }
    sqlite3_free(error);
}

} // namespace kelvor
