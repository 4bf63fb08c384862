#pragma once

#include <filesystem>

namespace kelvor {

class Database;

// The sqlite-vec extension library: KELVOR_SQLITE_VEC_PATH when set, else
// vec0.so beside the executable (or in ../lib), else the copy in the build tree.
std::filesystem::path sqliteVecLibraryPath();

// Registers sqlite-vec on the connection; ConnectionError.sqliteVecLoadFailed on failure.
// Extension loading is enabled for the C call only and switched off again, so SQL
// can never load a library.
void registerSqliteVec(Database& database);

} // namespace kelvor
