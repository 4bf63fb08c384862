#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

namespace kelvor {

// Everything Kelvor writes into its data folder, by name: the one list of
// it. Each writer takes its name from here, and the local wipe removes
// exactly these from a data folder that also holds other files.
namespace AppDataEntries {

// The memory database ("memory_store.db" unless KELVOR_DB_PATH names another).
inline constexpr const char* database = "memory_store.db";
// Beside the database: SQLite's write-ahead log, its shared memory and its
// rollback journal, and the lock the first start takes.
inline constexpr std::array<std::string_view, 4> databaseSidecars = {"-wal", "-shm", "-journal", "-lock"};
// The private copies of attached files, one folder per chat.
inline constexpr const char* attachments = "chat_attachments";
// Screen capture's settings and exclusions, inside `captureFolder`.
inline constexpr const char* captureFolder = "accessibility";
inline constexpr const char* captureConfig = "config.json";
inline constexpr const char* captureExclusions = "exclusions.json";
// The last run of each background activity.
inline constexpr const char* backgroundActivities = "background-activities.json";
// A local wipe moves what it removes into a folder of this prefix and a
// random id before deleting it, so that what it deletes later is never
// what a later run wrote.
inline constexpr std::string_view wipeFolderPrefix = ".kelvor-wipe-";

// Whether `name` is a wipe folder's: the prefix and a lower-case UUID.
[[nodiscard]] bool isWipeFolderName(std::string_view name);
// The wipe folders in `folder`, by name.
[[nodiscard]] std::vector<std::filesystem::path> wipeFoldersIn(const std::filesystem::path& folder);

// The database file at `database` and those beside it (the sidecars).
[[nodiscard]] std::vector<std::filesystem::path> databaseFiles(const std::filesystem::path& database);

// Kelvor's entries present in `folder`, relative to it: the database and
// its sidecars, the attachments, the capture folder (or only Kelvor's
// files in it when it holds others), the background activities, files
// that an atomic write of these left behind, and earlier wipe folders.
// A link of an entry's name is the entry (never followed). Never fails: what cannot be
// listed is left out.
[[nodiscard]] std::vector<std::filesystem::path> present(const std::filesystem::path& folder);

} // namespace AppDataEntries

} // namespace kelvor
