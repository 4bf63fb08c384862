#pragma once

#include <string>
#include <vector>

namespace kelvor::Schema {

// Floats per embedding in every vector table.
inline constexpr int embeddingDimension = 2560;

// The three scripts of the memory database. Every statement is idempotent
// ("IF NOT EXISTS"), so each script runs on every start; each runs in one
// Database::execute call.
const std::string& sql();       // ordinary tables and their indexes
const std::string& ftsSQL();    // FTS5 trigram tables
const std::string& vectorSQL(); // sqlite-vec vec0 tables

// The CREATE TABLE statements of the main script, in script order, without
// its indexes: for creating tables while older tables still lack indexed columns.
const std::vector<std::string>& tableStatements();

} // namespace kelvor::Schema
