#include "store/Migrations.h"

#include "store/Connection.h"
#include "store/JsonColumns.h"
#include "store/Schema.h"
#include "store/Searchable.h"
#include "util/Text.h"

#include <array>
#include <atomic>
#include <exception>
#include <limits>
#include <sqlite3.h>

namespace kelvor::Connection {

namespace {

bool pragmaIsOn(Database& database, const std::string& pragma) {
    const auto value = database.scalar("PRAGMA " + pragma);
    if (!value) {
        return false;
    }
    const auto integer = value->asInteger();
    return integer && *integer != 0;
}

// Runs body with foreign keys off and restores the previous setting afterwards,
// even when body fails; a failing restore never hides body's own failure.
template <typename Body> void withForeignKeysOff(Database& database, Body&& body) {
    const bool enabled = pragmaIsOn(database, "foreign_keys");
    database.execute("PRAGMA foreign_keys = OFF");
    try {
        body();
    } catch (...) {
        try {
            setForeignKeys(database, enabled);
        } catch (const std::exception&) {
        }
        throw;
    }
    try {
        setForeignKeys(database, enabled);
    } catch (const std::exception&) {
    }
}

// Renames a table without rewriting the references other tables hold to it.
// Since SQLite 3.26 a rename redirects every foreign key of other tables to the
// new name; the moved-aside table is dropped afterwards, which would leave those
// tables pointing at nothing. The legacy rename, with foreign keys off (callers
// run inside withForeignKeysOff), keeps them on the original name, where the
// current table is about to be created.
void renameKeepingReferences(Database& database, const std::string& from, const std::string& to) {
    const bool legacyAlter = pragmaIsOn(database, "legacy_alter_table");
    database.execute("PRAGMA legacy_alter_table = ON");
    try {
        database.execute("ALTER TABLE " + from + " RENAME TO " + to);
    } catch (...) {
        try {
            database.execute(legacyAlter ? "PRAGMA legacy_alter_table = ON"
                                         : "PRAGMA legacy_alter_table = OFF");
        } catch (const std::exception&) {
        }
        throw;
    }
    database.execute(legacyAlter ? "PRAGMA legacy_alter_table = ON" : "PRAGMA legacy_alter_table = OFF");
}

bool isText(const Row& row, const std::string& column) {
    const auto value = row.value(column);
    return value && value->kind() == SQLValue::Case::text;
}

bool isLegacyEventLayout(const std::set<std::string>& columns) {
    return columns.contains("source") && !columns.contains("app_name");
}

// The application name comes from the "app" member of the critical data, else from
// the old "source" column; text that is not JSON counts as an empty object.
constexpr const char* copyLegacyEventsSQL =
    "INSERT INTO raw_events\n"
    "    (id, app_name, occurred_at, title, critical_data_json, large_data_json)\n"
    "SELECT\n"
    "    id,\n"
    "    COALESCE(CASE WHEN json_valid(critical_data_json) THEN json_extract(critical_data_json, '$.app') "
    "END, source),\n"
    "    occurred_at,\n"
    "    title,\n"
    "    critical_data_json,\n"
    "    large_data_json\n"
    "FROM raw_events_legacy";

std::atomic<LegacyRebuildProbe> legacyRebuildProbe{nullptr};

void reachedPoint(std::string_view point) {
    if (const LegacyRebuildProbe probe = legacyRebuildProbe.load()) {
        probe(point);
    }
}

// Tables only: the indexes of the script may name columns that older tables gain
// in the steps after the rebuild; the full script follows later.
void createCurrentTables(Database& database) {
    for (const std::string& statement : Schema::tableStatements()) {
        database.execute(statement);
    }
}

// Runs `select` (ending in "LIMIT ") page by page from `cursor` on, each page of
// backfillRowsPerTransaction rows handled in one transaction; the page's last row
// gives the next cursor, and none ends the reading.
template <typename Cursor, typename Handle, typename NextCursor>
void backfillInPages(Database& database, const std::string& select, Cursor cursor, Handle&& handle,
                     NextCursor&& nextCursor) {
    const std::string sql = select + std::to_string(backfillRowsPerTransaction);
    for (;;) {
        const auto rows = database.query(sql, {SQLValue(cursor)});
        if (rows.empty()) {
            return;
        }
        database.transaction([&] {
            for (const Row& row : rows) {
                handle(row);
            }
        });
        const std::optional<Cursor> next = nextCursor(rows.back());
        if (!next) {
            return;
        }
        cursor = *next;
    }
}

} // namespace

std::set<std::string> columnNames(Database& database, const std::string& table) {
    std::set<std::string> names;
    for (const Row& row : database.query("PRAGMA table_info(" + table + ")")) {
        if (auto name = row.string("name")) {
            names.insert(std::move(*name));
        }
    }
    return names;
}

void setForeignKeys(Database& database, bool enabled) {
    database.execute(enabled ? "PRAGMA foreign_keys = 1" : "PRAGMA foreign_keys = 0");
}

void migrateLegacyEventTables(Database& database) {
    finishInterruptedLegacyRebuild(database);
    const bool eventsLegacy = isLegacyEventLayout(columnNames(database, "raw_events"));
    const bool inboxLegacy = isLegacyEventLayout(columnNames(database, "raw_event_inbox"));
    if (!eventsLegacy && !inboxLegacy) {
        return;
    }
    // One transaction: a failing copy or a killed process leaves the old tables
    // as they were. Foreign keys can only be switched outside a transaction.
    withForeignKeysOff(database, [&] {
        database.transaction([&] {
            if (eventsLegacy) {
                renameKeepingReferences(database, "raw_events", "raw_events_legacy");
            }
            if (inboxLegacy) {
                renameKeepingReferences(database, "raw_event_inbox", "raw_event_inbox_legacy");
            } else {
                const auto inbox = columnNames(database, "raw_event_inbox");
                if (!inbox.empty() && !inbox.contains("done_summary")) {
                    database.execute(
                        "ALTER TABLE raw_event_inbox ADD COLUMN done_summary INTEGER NOT NULL DEFAULT 0");
                }
            }
            reachedPoint("renamed");
            createCurrentTables(database);
            reachedPoint("created");
            if (eventsLegacy) {
                database.execute(copyLegacyEventsSQL);
                reachedPoint("copied");
                database.execute("DROP TABLE raw_events_legacy");
            }
            if (inboxLegacy) {
                database.execute("DROP TABLE raw_event_inbox_legacy");
            }
            reachedPoint("dropped");
        });
        reachedPoint("committed");
    });
}

void finishInterruptedLegacyRebuild(Database& database) {
    const bool eventsLeft = isLegacyEventLayout(columnNames(database, "raw_events_legacy"));
    const bool inboxLeft = !columnNames(database, "raw_event_inbox_legacy").empty();
    if (!eventsLeft && !inboxLeft) {
        return;
    }
    if (eventsLeft && isLegacyEventLayout(columnNames(database, "raw_events"))) {
        // Two legacy tables: not a state this program leaves behind; touch neither.
        return;
    }
    withForeignKeysOff(database, [&] {
        database.transaction([&] {
            createCurrentTables(database);
            if (eventsLeft) {
                // Rows the earlier run already copied keep their current form.
                database.execute(std::string(copyLegacyEventsSQL) +
                                 "\nWHERE id NOT IN (SELECT id FROM raw_events)");
                database.execute("DROP TABLE raw_events_legacy");
            }
            if (inboxLeft) {
                database.execute("DROP TABLE raw_event_inbox_legacy");
            }
        });
    });
}

void setLegacyRebuildProbe(LegacyRebuildProbe probe) noexcept {
    legacyRebuildProbe.store(probe);
}

void addCategoryColumns(Database& database) {
    for (const std::string table : {"raw_events", "raw_event_inbox"}) {
        const auto columns = columnNames(database, table);
        if (!columns.empty() && !columns.contains("category")) {
            database.execute("ALTER TABLE " + table + " " +
                             "ADD COLUMN category TEXT NOT NULL DEFAULT 'browse'");
        }
    }
}

void addPromotedAtColumn(Database& database) {
    const auto columns = columnNames(database, "entities");
    if (columns.empty() || columns.contains("promoted_at")) {
        return;
    }
    database.execute("ALTER TABLE entities ADD COLUMN promoted_at TEXT");
    database.execute(
        "UPDATE entities SET promoted_at = COALESCE(last_seen_date, first_seen_date, datetime('now')) "
        "WHERE promoted_at IS NULL");
}

void addCreatedAtColumns(Database& database) {
    const auto events = columnNames(database, "raw_events");
    if (!events.empty() && !events.contains("created_at")) {
        database.execute("ALTER TABLE raw_events ADD COLUMN created_at TEXT");
        database.execute("UPDATE raw_events SET created_at = COALESCE(occurred_at, datetime('now')) "
                         "WHERE created_at IS NULL");
    }
    const auto entities = columnNames(database, "entities");
    if (!entities.empty() && !entities.contains("created_at")) {
        database.execute("ALTER TABLE entities ADD COLUMN created_at TEXT");
        database.execute(
            "UPDATE entities SET created_at = COALESCE(first_seen_date, last_seen_date, datetime('now')) "
            "WHERE created_at IS NULL");
    }
}

void addAttachmentPDFColumns(Database& database) {
    const auto columns = columnNames(database, "chat_attachments");
    if (columns.empty()) {
        return;
    }
    if (!columns.contains("pdf_page_count")) {
        database.execute("ALTER TABLE chat_attachments ADD COLUMN pdf_page_count INTEGER");
    }
    if (!columns.contains("pdf_pages_indexed")) {
        database.execute(
            "ALTER TABLE chat_attachments ADD COLUMN pdf_pages_indexed INTEGER NOT NULL DEFAULT 0");
    }
    if (!columns.contains("index_complete")) {
        database.execute("ALTER TABLE chat_attachments ADD COLUMN index_complete INTEGER NOT NULL DEFAULT 1");
    }
}

void addAttachmentModifiedAtColumn(Database& database) {
    const auto columns = columnNames(database, "chat_attachments");
    if (columns.empty()) {
        return;
    }
    if (!columns.contains("file_modified_at")) {
        database.execute("ALTER TABLE chat_attachments ADD COLUMN file_modified_at REAL NOT NULL DEFAULT 0");
    }
    if (columns.contains("content_hash")) {
        database.execute("ALTER TABLE chat_attachments DROP COLUMN content_hash");
    }
}

void addPinnedAtColumn(Database& database) {
    const auto columns = columnNames(database, "chat_sessions");
    if (!columns.empty() && !columns.contains("pinned_at")) {
        database.execute("ALTER TABLE chat_sessions ADD COLUMN pinned_at TEXT");
    }
}

void addSpeakerColumns(Database& database) {
    for (const std::string table : {"meeting_transcript_segments", "meeting_transcript"}) {
        const auto columns = columnNames(database, table);
        if (!columns.empty() && !columns.contains("speaker")) {
            database.execute("ALTER TABLE " + table + " ADD COLUMN speaker INTEGER");
        }
    }
}

void dropLegacyStagingTables(Database& database) {
    const auto inbox = columnNames(database, "raw_event_inbox");
    const auto intents = columnNames(database, "entity_write_intents");
    if (inbox.empty() && intents.empty()) {
        return;
    }
    bool legacy = false;
    if (!inbox.empty()) {
        for (const char* retired :
             {"done_embeddings", "raw_event_id", "done_entity_decision", "entity_decision_json"}) {
            legacy = legacy || inbox.contains(retired);
        }
        for (const char* required : {"done_entity_extraction", "finalization_state", "processing_batch_id",
                                     "claimed_at", "last_error", "updated_at"}) {
            legacy = legacy || !inbox.contains(required);
        }
    }
    if (!intents.empty() && !intents.contains("processing_batch_id")) {
        legacy = true;
    }
    if (!legacy) {
        return;
    }
    withForeignKeysOff(database, [&] {
        database.execute("DROP TABLE IF EXISTS event_entity_extractions");
        database.execute("DROP TABLE IF EXISTS event_write_intents");
        database.execute("DROP TABLE IF EXISTS entity_write_intents");
        database.execute("DROP TABLE IF EXISTS raw_event_inbox");
    });
}

void rebuildInboxIndexes(Database& database) {
    database.execute("DROP INDEX IF EXISTS idx_raw_event_inbox_done_created");
    database.execute("DROP INDEX IF EXISTS idx_raw_event_inbox_state_created");
    database.execute("DROP INDEX IF EXISTS idx_raw_event_inbox_batch");
    database.execute("CREATE INDEX IF NOT EXISTS idx_raw_event_inbox_state_created\n"
                     "ON raw_event_inbox(finalization_state, created_at)");
    database.execute("CREATE INDEX IF NOT EXISTS idx_raw_event_inbox_batch\n"
                     "ON raw_event_inbox(processing_batch_id, created_at, id)");
}

void addEventPipelineAttemptsTable(Database& database) {
    database.execute("CREATE TABLE IF NOT EXISTS event_pipeline_attempts (\n"
                     "    inbox_id INTEGER NOT NULL REFERENCES raw_event_inbox(id) ON DELETE CASCADE,\n"
                     "    kind TEXT NOT NULL,\n"
                     "    attempts INTEGER NOT NULL DEFAULT 0,\n"
                     "    updated_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
                     "    PRIMARY KEY (inbox_id, kind)\n"
                     ")");
}

void backfillFTS(Database& database) {
    // Rows come in pages by id and each page commits on its own, so a large memory is
    // neither read into memory at once nor written in one long transaction.
    backfillInPages(
        database,
        "SELECT id, app_name, title, category, critical_data_json, large_data_json\n"
        "FROM   raw_events\n"
        "WHERE  id > ? AND NOT EXISTS (SELECT 1 FROM fts_raw_events WHERE rowid = raw_events.id)\n"
        "ORDER BY id LIMIT ",
        std::numeric_limits<std::int64_t>::min(),
        [&](const Row& event) {
            const auto id = event.int64("id");
            if (!id || !isText(event, "app_name") || !isText(event, "title") || !isText(event, "category") ||
                !isText(event, "critical_data_json") || !isText(event, "large_data_json")) {
                return;
            }
            const std::string text = eventSearchableText(
                *event.string("app_name"), *event.string("title"), *event.string("category"),
                decodeJSONDictionary(event.string("critical_data_json")),
                decodeJSONDictionary(event.string("large_data_json")));
            database.run("INSERT INTO fts_raw_events(rowid, searchable_text) VALUES (?, ?)", {*id, text});
        },
        [](const Row& last) { return last.int64("id"); });

    // Ids of another storage class than text sort after it: a page ending in one is the last.
    backfillInPages(
        database,
        "SELECT id, type, name, description, aliases_json, metadata_json\n"
        "FROM   entities\n"
        "WHERE  id > ? AND id NOT IN (SELECT entity_id FROM fts_entities)\n"
        "ORDER BY id LIMIT ",
        std::string(),
        [&](const Row& entity) {
            if (!isText(entity, "id") || !isText(entity, "type") || !isText(entity, "name") ||
                !isText(entity, "description") || !isText(entity, "aliases_json") ||
                !isText(entity, "metadata_json")) {
                return;
            }
            const std::string text = entitySearchableText(
                *entity.string("type"), *entity.string("name"),
                decodeJSONStringArray(entity.string("aliases_json")), *entity.string("description"),
                decodeJSONDictionary(entity.string("metadata_json")));
            database.run("INSERT INTO fts_entities(entity_id, searchable_text) VALUES (?, ?)",
                         {*entity.string("id"), text});
        },
        [](const Row& last) { return last.string("id"); });
}

void executeEach(Database& database, const std::string& script) {
    sqlite3* handle = database.handle();
    const char* rest = script.c_str();
    while (*rest != '\0') {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int prepared = sqlite3_prepare_v2(handle, rest, -1, &raw, &tail);
        const Statement statement(raw);
        std::string text(trimmedView(std::string_view(rest, static_cast<std::size_t>(tail - rest))));
        if (prepared != SQLITE_OK) {
            throw DatabaseError(prepared, sqlite3_errmsg(handle), std::move(text));
        }
        rest = tail;
        if (raw == nullptr) {
            continue; // white space or a comment
        }
        int stepped = SQLITE_ROW;
        while ((stepped = sqlite3_step(raw)) == SQLITE_ROW) {
        }
        if (stepped != SQLITE_DONE) {
            throw DatabaseError(stepped, sqlite3_errmsg(handle), std::move(text));
        }
    }
}

void probeIntegrity(Database& database, bool thorough) {
    // Reading the schema fails at once on a file that is not a database or whose
    // first pages are damaged. Every start rebuilds the inbox's indexes, so the
    // inbox is checked always; the whole file before a rebuild of whole tables.
    database.scalar("SELECT count(*) FROM sqlite_master");
    std::string check;
    if (thorough) {
        check = "PRAGMA quick_check(1)";
    } else if (!columnNames(database, "raw_event_inbox").empty()) {
        check = "PRAGMA quick_check(raw_event_inbox)";
    } else {
        return;
    }
    const auto verdict = database.scalar(check);
    const std::string text = verdict ? verdict->asText().value_or("") : "";
    if (text != "ok") {
        throw DatabaseError(SQLITE_CORRUPT, "database disk image is malformed: " + text, check);
    }
}

void migrate(Database& database) {
    // Steps that rewrite whole tables first make sure the file reads back whole;
    // a damaged store is refused before anything is written.
    const bool rewrites = isLegacyEventLayout(columnNames(database, "raw_events")) ||
                          isLegacyEventLayout(columnNames(database, "raw_event_inbox")) ||
                          !columnNames(database, "raw_events_legacy").empty() ||
                          !columnNames(database, "raw_event_inbox_legacy").empty();
    probeIntegrity(database, rewrites);
    migrateLegacyEventTables(database);
    addCategoryColumns(database);
    addPromotedAtColumn(database);
    addCreatedAtColumns(database);
    addAttachmentPDFColumns(database);
    addAttachmentModifiedAtColumn(database);
    addPinnedAtColumn(database);
    addSpeakerColumns(database);
    dropLegacyStagingTables(database);
    executeEach(database, Schema::sql());
    addCategoryColumns(database);
    rebuildInboxIndexes(database);
    executeEach(database, Schema::vectorSQL());
    executeEach(database, Schema::ftsSQL());
    backfillFTS(database);
    addEventPipelineAttemptsTable(database);
}

} // namespace kelvor::Connection
