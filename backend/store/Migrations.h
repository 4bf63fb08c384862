#pragma once

#include "store/Database.h"

#include <set>
#include <string>
#include <string_view>

// The steps of Connection::migrate (declared in store/Connection.h), exposed for tests
// and for callers that need one step alone.
namespace kelvor::Connection {

// The column names of a table; the empty set when the table does not exist.
// The table name is always one of the schema's own names, never outside input.
std::set<std::string> columnNames(Database& database, const std::string& table);
void setForeignKeys(Database& database, bool enabled);

// Rebuilds event tables of the oldest layout in one transaction; first finishes a
// rebuild that an earlier program left half done (a "raw_events_legacy" table).
void migrateLegacyEventTables(Database& database);
void finishInterruptedLegacyRebuild(Database& database);
void addCategoryColumns(Database& database);
void addPromotedAtColumn(Database& database);
void addCreatedAtColumns(Database& database);
void addAttachmentPDFColumns(Database& database);
void addAttachmentModifiedAtColumn(Database& database);
void addPinnedAtColumn(Database& database);
void addSpeakerColumns(Database& database);
void dropLegacyStagingTables(Database& database);
void rebuildInboxIndexes(Database& database);
// The event pipeline's durable attempt counts, a table of our own beside the
// memory schema: one row per inbox row and kind of attempt, gone with the row.
void addEventPipelineAttemptsTable(Database& database);
// Runs the statements of a script one by one; a failure carries its own statement.
void executeEach(Database& database, const std::string& script);
// Refuses a store that does not read back whole (DatabaseError, SQLITE_CORRUPT):
// the schema and the inbox always, every page when `thorough`.
void probeIntegrity(Database& database, bool thorough);
// Gives every event and entity without a full-text row one, committing every
// backfillRowsPerTransaction rows.
inline constexpr int backfillRowsPerTransaction = 500;
void backfillFTS(Database& database);

// Test seam: called at the named points of the legacy rebuild ("renamed", "created",
// "copied", "dropped", "committed"); null (the default) calls nothing.
using LegacyRebuildProbe = void (*)(std::string_view point);
void setLegacyRebuildProbe(LegacyRebuildProbe probe) noexcept;

} // namespace kelvor::Connection
