#include "store/Schema.h"

#include "support/TestStore.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvor {
namespace {

// The layout the memory database must have, written out independently of the
// script so that a slip in either shows up here.
struct ColumnSpec {
    std::string name;
    std::string type;
    bool notNull;
    std::optional<std::string> defaultValue;
    int primaryKeyPosition;
};

struct ForeignKeySpec {
    std::string from;
    std::string table;
    std::string to;
};

struct IndexSpec {
    std::string name;
    std::vector<std::string> columns; // "column" or "column DESC"
    std::optional<std::string> where;
};

struct TableSpec {
    std::string name;
    bool autoincrement;
    std::vector<ColumnSpec> columns;
    std::vector<ForeignKeySpec> foreignKeys;
    std::vector<std::vector<std::string>> uniques; // UNIQUE constraints, not primary keys
    std::vector<IndexSpec> indexes;
};

constexpr bool NN = true;
constexpr bool NUL = false;
const std::optional<std::string> none;
// table_info reports an expression default without its parentheses.
const std::optional<std::string> now = "datetime('now')";
std::optional<std::string> dflt(const char* text) {
    return std::string(text);
}

const std::vector<TableSpec>& expectedTables() {
    static const std::vector<TableSpec> tables = {
        {"raw_events",
         true,
         {{"id", "INTEGER", NUL, none, 1},
          {"app_name", "TEXT", NN, none, 0},
          {"occurred_at", "TEXT", NN, none, 0},
          {"title", "TEXT", NN, none, 0},
          {"category", "TEXT", NN, dflt("'browse'"), 0},
          {"critical_data_json", "TEXT", NN, dflt("'{}'"), 0},
          {"large_data_json", "TEXT", NN, dflt("'{}'"), 0},
          {"reference_score", "REAL", NN, dflt("1.0"), 0},
          {"created_at", "TEXT", NN, now, 0}},
         {},
         {},
         {{"idx_raw_events_app_name", {"app_name"}, none},
          {"idx_raw_events_occurred_at", {"occurred_at DESC"}, none},
          {"idx_raw_events_reference_score", {"reference_score"}, none},
          {"idx_raw_events_category", {"category"}, none},
          {"idx_raw_events_created_at", {"created_at"}, none}}},
        {"memory_counters",
         false,
         {{"key", "TEXT", NUL, none, 1},
          {"value", "INTEGER", NN, dflt("0"), 0},
          {"updated_at", "TEXT", NN, now, 0}},
         {},
         {},
         {}},
        {"raw_event_inbox",
         true,
         {{"id", "INTEGER", NUL, none, 1},
          {"app_name", "TEXT", NN, none, 0},
          {"occurred_at", "TEXT", NN, none, 0},
          {"title", "TEXT", NN, none, 0},
          {"category", "TEXT", NN, dflt("'browse'"), 0},
          {"critical_data_json", "TEXT", NN, dflt("'{}'"), 0},
          {"large_data_json", "TEXT", NN, dflt("'{}'"), 0},
          {"done_summary", "INTEGER", NN, dflt("0"), 0},
          {"done_entity_extraction", "INTEGER", NN, dflt("0"), 0},
          {"finalization_state", "TEXT", NN, dflt("'pending'"), 0},
          {"processing_batch_id", "TEXT", NUL, none, 0},
          {"claimed_at", "TEXT", NUL, none, 0},
          {"last_error", "TEXT", NUL, none, 0},
          {"created_at", "TEXT", NN, now, 0},
          {"updated_at", "TEXT", NN, now, 0}},
         {},
         {},
         {{"idx_raw_event_inbox_state_created", {"finalization_state", "created_at"}, none},
          {"idx_raw_event_inbox_batch", {"processing_batch_id", "created_at", "id"}, none}}},
        {"event_entity_extractions",
         false,
         {{"inbox_id", "INTEGER", NN, none, 1},
          {"ordinal", "INTEGER", NN, none, 2},
          {"type", "TEXT", NN, none, 0},
          {"name", "TEXT", NN, none, 0},
          {"description", "TEXT", NN, dflt("''"), 0},
          {"aliases_json", "TEXT", NN, dflt("'[]'"), 0},
          {"seen_date", "TEXT", NN, none, 0},
          {"created_at", "TEXT", NN, now, 0}},
         {{"inbox_id", "raw_event_inbox", "id"}},
         {},
         {}},
        {"event_write_intents",
         false,
         {{"inbox_id", "INTEGER", NUL, none, 1},
          {"embedding", "BLOB", NUL, none, 0},
          {"searchable_text", "TEXT", NUL, none, 0},
          {"projection_ready", "INTEGER", NN, dflt("0"), 0},
          {"created_at", "TEXT", NN, now, 0},
          {"updated_at", "TEXT", NN, now, 0}},
         {{"inbox_id", "raw_event_inbox", "id"}},
         {},
         {}},
        {"entity_write_intents",
         false,
         {{"intent_id", "TEXT", NUL, none, 1},
          {"entity_id", "TEXT", NN, none, 0},
          {"is_new", "INTEGER", NN, none, 0},
          {"type", "TEXT", NN, none, 0},
          {"name", "TEXT", NN, none, 0},
          {"description", "TEXT", NN, dflt("''"), 0},
          {"aliases_json", "TEXT", NN, dflt("'[]'"), 0},
          {"metadata_json", "TEXT", NN, dflt("'{}'"), 0},
          {"first_seen_date", "TEXT", NUL, none, 0},
          {"last_seen_date", "TEXT", NUL, none, 0},
          {"source_inbox_ids_json", "TEXT", NN, dflt("'[]'"), 0},
          {"processing_batch_id", "TEXT", NN, none, 0},
          {"embedding", "BLOB", NUL, none, 0},
          {"searchable_text", "TEXT", NUL, none, 0},
          {"projection_ready", "INTEGER", NN, dflt("0"), 0},
          {"created_at", "TEXT", NN, now, 0},
          {"updated_at", "TEXT", NN, now, 0}},
         {},
         {{"entity_id"}},
         {{"idx_entity_write_intents_projection", {"projection_ready", "created_at"}, none}}},
        {"entities",
         false,
         {{"id", "TEXT", NUL, none, 1},
          {"type", "TEXT", NN, none, 0},
          {"name", "TEXT", NN, none, 0},
          {"description", "TEXT", NN, dflt("''"), 0},
          {"aliases_json", "TEXT", NN, dflt("'[]'"), 0},
          {"metadata_json", "TEXT", NN, dflt("'{}'"), 0},
          {"first_seen_date", "TEXT", NUL, none, 0},
          {"last_seen_date", "TEXT", NUL, none, 0},
          {"reference_score", "REAL", NN, dflt("0.0"), 0},
          {"promoted_at", "TEXT", NUL, none, 0},
          {"created_at", "TEXT", NN, now, 0}},
         {},
         {{"type", "name"}},
         {{"idx_entities_type", {"type"}, none},
          {"idx_entities_name", {"name"}, none},
          {"idx_entities_last_seen", {"last_seen_date DESC"}, none},
          {"idx_entities_created_at", {"created_at"}, none},
          {"idx_entities_incubating", {"first_seen_date"}, dflt("promoted_at IS NULL")}}},
        {"entity_aliases",
         false,
         {{"alias", "TEXT", NN, none, 1}, {"type", "TEXT", NN, none, 2}, {"entity_id", "TEXT", NN, none, 0}},
         {{"entity_id", "entities", "id"}},
         {},
         {{"idx_entity_aliases", {"type", "alias"}, none}}},
        {"event_entities",
         false,
         {{"event_id", "INTEGER", NN, none, 1},
          {"entity_id", "TEXT", NN, none, 2},
          {"extracted_name", "TEXT", NN, none, 0},
          {"extracted_type", "TEXT", NN, none, 0},
          {"created_at", "TEXT", NN, now, 0}},
         {{"event_id", "raw_events", "id"}, {"entity_id", "entities", "id"}},
         {},
         {{"idx_event_entities_entity", {"entity_id"}, none}}},
        {"daily_summaries",
         true,
         {{"id", "INTEGER", NUL, none, 1},
          {"summary_date", "TEXT", NN, none, 0},
          {"summary", "TEXT", NN, none, 0}},
         {},
         {{"summary_date"}},
         {{"idx_daily_summaries_date", {"summary_date DESC"}, none}}},
        {"daily_batch_event_log",
         false,
         {{"target_date", "TEXT", NN, none, 1},
          {"raw_event_id", "INTEGER", NN, none, 2},
          {"action", "TEXT", NN, none, 0},
          {"new_content", "TEXT", NUL, none, 0},
          {"processed_at", "TEXT", NN, now, 0}},
         {{"raw_event_id", "raw_events", "id"}},
         {},
         {{"idx_daily_batch_event_log_date", {"target_date"}, none}}},
        {"meeting_pipeline",
         false,
         {{"id", "TEXT", NUL, none, 1},
          {"title", "TEXT", NUL, none, 0},
          {"started_at", "TEXT", NN, none, 0},
          {"ended_at", "TEXT", NUL, none, 0},
          {"status", "TEXT", NN, none, 0},
          {"source_app", "TEXT", NUL, none, 0},
          {"calendar_event_id", "TEXT", NUL, none, 0},
          {"metadata_json", "TEXT", NN, dflt("'{}'"), 0},
          {"rolling_summary", "TEXT", NUL, none, 0},
          {"last_error", "TEXT", NUL, none, 0},
          {"created_at", "TEXT", NN, now, 0},
          {"updated_at", "TEXT", NN, now, 0}},
         {},
         {},
         {{"idx_meeting_pipeline_status", {"status"}, none}}},
        {"meeting_audio_chunks",
         false,
         {{"id", "INTEGER", NUL, none, 1},
          {"pipeline_id", "TEXT", NN, none, 0},
          {"lane", "TEXT", NN, none, 0},
          {"start_ms", "INTEGER", NN, none, 0},
          {"end_ms", "INTEGER", NN, none, 0},
          {"path", "TEXT", NN, none, 0},
          {"status", "TEXT", NN, none, 0},
          {"claimed_at", "TEXT", NUL, none, 0},
          {"attempt_count", "INTEGER", NN, dflt("0"), 0},
          {"error", "TEXT", NUL, none, 0}},
         {{"pipeline_id", "meeting_pipeline", "id"}},
         {},
         {{"idx_meeting_audio_chunks_pending", {"status", "id"}, none},
          {"idx_meeting_audio_chunks_pipeline", {"pipeline_id"}, none}}},
        {"meeting_transcript_segments",
         false,
         {{"id", "INTEGER", NUL, none, 1},
          {"pipeline_id", "TEXT", NN, none, 0},
          {"lane", "TEXT", NN, none, 0},
          {"start_ms", "INTEGER", NN, none, 0},
          {"end_ms", "INTEGER", NN, none, 0},
          {"text", "TEXT", NN, none, 0},
          {"status", "TEXT", NN, dflt("'pending_summary'"), 0},
          {"energy_dbfs", "REAL", NUL, none, 0},
          {"speaker", "INTEGER", NUL, none, 0},
          {"model_id", "TEXT", NUL, none, 0}},
         {{"pipeline_id", "meeting_pipeline", "id"}},
         {},
         {{"idx_meeting_transcript_segments_pending", {"status", "start_ms", "id"}, none},
          {"idx_meeting_transcript_segments_pipeline", {"pipeline_id"}, none}}},
        {"meeting_notes",
         false,
         {{"id", "TEXT", NUL, none, 1},
          {"title", "TEXT", NUL, none, 0},
          {"started_at", "TEXT", NN, none, 0},
          {"ended_at", "TEXT", NN, none, 0},
          {"summary", "TEXT", NN, dflt("''"), 0},
          {"structured_json", "TEXT", NN, dflt("'{}'"), 0},
          {"model_id", "TEXT", NUL, none, 0},
          {"source_app", "TEXT", NUL, none, 0},
          {"calendar_event_id", "TEXT", NUL, none, 0},
          {"metadata_json", "TEXT", NN, dflt("'{}'"), 0},
          {"created_at", "TEXT", NN, now, 0}},
         {},
         {},
         {{"idx_meeting_notes_started_at", {"started_at DESC"}, none}}},
        {"meeting_transcript",
         false,
         {{"id", "INTEGER", NUL, none, 1},
          {"meeting_id", "TEXT", NN, none, 0},
          {"lane", "TEXT", NN, none, 0},
          {"start_ms", "INTEGER", NN, none, 0},
          {"end_ms", "INTEGER", NN, none, 0},
          {"text", "TEXT", NN, none, 0},
          {"speaker", "INTEGER", NUL, none, 0}},
         {{"meeting_id", "meeting_notes", "id"}},
         {},
         {{"idx_meeting_transcript_meeting", {"meeting_id", "start_ms", "id"}, none}}},
        {"weekly_summaries",
         true,
         {{"id", "INTEGER", NUL, none, 1},
          {"week_start", "TEXT", NN, none, 0},
          {"week_end", "TEXT", NN, none, 0},
          {"summary", "TEXT", NN, none, 0}},
         {},
         {{"week_start"}},
         {{"idx_weekly_summaries_start", {"week_start DESC"}, none}}},
        {"user_profile",
         false,
         {{"id", "INTEGER", NUL, none, 1}, {"profile", "TEXT", NN, dflt("''"), 0}},
         {},
         {},
         {}},
        {"chat_sessions",
         false,
         {{"id", "TEXT", NUL, none, 1},
          {"title", "TEXT", NUL, none, 0},
          {"pinned_at", "TEXT", NUL, none, 0},
          {"created_at", "TEXT", NN, now, 0},
          {"updated_at", "TEXT", NN, now, 0}},
         {},
         {},
         {{"idx_chat_sessions_updated_at", {"updated_at DESC"}, none}}},
        {"chat_messages",
         true,
         {{"id", "INTEGER", NUL, none, 1},
          {"session_id", "TEXT", NN, none, 0},
          {"role", "TEXT", NN, none, 0},
          {"content", "TEXT", NN, none, 0},
          {"tool_name", "TEXT", NUL, none, 0},
          {"metadata_json", "TEXT", NN, dflt("'{}'"), 0},
          {"created_at", "TEXT", NN, now, 0}},
         {{"session_id", "chat_sessions", "id"}},
         {},
         {{"idx_chat_messages_session", {"session_id", "id"}, none}}},
        {"chat_compactions",
         false,
         {{"session_id", "TEXT", NUL, none, 1},
          {"summary", "TEXT", NN, none, 0},
          {"upto_message_id", "INTEGER", NN, none, 0},
          {"created_at", "TEXT", NN, now, 0}},
         {{"session_id", "chat_sessions", "id"}},
         {},
         {}},
        {"chat_attachments",
         false,
         {{"id", "TEXT", NUL, none, 1},
          {"session_id", "TEXT", NN, none, 0},
          {"file_name", "TEXT", NN, none, 0},
          {"mime_type", "TEXT", NUL, none, 0},
          {"local_path", "TEXT", NN, none, 0},
          {"byte_size", "INTEGER", NN, none, 0},
          {"extracted_char_count", "INTEGER", NN, dflt("0"), 0},
          {"extracted_text", "TEXT", NUL, none, 0},
          {"file_modified_at", "REAL", NN, none, 0},
          {"status", "TEXT", NN, dflt("'pending'"), 0},
          {"last_error", "TEXT", NUL, none, 0},
          {"pdf_page_count", "INTEGER", NUL, none, 0},
          {"pdf_pages_indexed", "INTEGER", NN, dflt("0"), 0},
          {"index_complete", "INTEGER", NN, dflt("1"), 0},
          {"created_at", "TEXT", NN, now, 0},
          {"updated_at", "TEXT", NN, now, 0}},
         {{"session_id", "chat_sessions", "id"}},
         {},
         {{"idx_chat_attachments_session", {"session_id"}, none}}},
        {"chat_attachment_chunks",
         true,
         {{"id", "INTEGER", NUL, none, 1},
          {"attachment_id", "TEXT", NN, none, 0},
          {"chunk_index", "INTEGER", NN, none, 0},
          {"page_number", "INTEGER", NUL, none, 0},
          {"text", "TEXT", NN, none, 0}},
         {{"attachment_id", "chat_attachments", "id"}},
         {{"attachment_id", "chunk_index"}},
         {{"idx_chat_attachment_chunks_attachment", {"attachment_id"}, none}}},
    };
    return tables;
}

// Virtual tables: name, module arguments as the script must declare them.
const std::vector<std::pair<std::string, std::string>>& expectedVirtualTables() {
    static const std::vector<std::pair<std::string, std::string>> tables = {
        {"fts_raw_events", "fts5(searchable_text, tokenize='trigram')"},
        {"fts_entities", "fts5(entity_id UNINDEXED, searchable_text, tokenize='trigram')"},
        {"fts_chat_attachment_chunks",
         "fts5(chunk_id UNINDEXED, attachment_id UNINDEXED, searchable_text, tokenize='trigram')"},
        {"vec_raw_events", "vec0(+event_id INTEGER, app_name TEXT, occurred_day INTEGER, category TEXT, "
                           "embedding float[2560])"},
        {"vec_entities", "vec0(+entity_id TEXT, embedding float[2560])"},
        {"vec_daily_summaries", "vec0(+summary_id INTEGER, embedding float[2560])"},
        {"vec_meeting_notes", "vec0(+meeting_id TEXT, started_day INTEGER, embedding float[2560])"},
        {"vec_chat_attachment_chunks", "vec0(+chunk_id INTEGER, embedding float[2560])"},
    };
    return tables;
}

// Collapses every run of white space to one blank and drops blanks next to
// punctuation, so that layout differences of a statement do not count.
std::string normalised(const std::string& sql) {
    std::string spaced;
    bool pendingSpace = false;
    for (const char c : sql) {
        if (c == ' ' || c == '\n' || c == '\t') {
            pendingSpace = !spaced.empty();
            continue;
        }
        const bool punctuation = c == '(' || c == ')' || c == ',';
        const bool afterPunctuation = !spaced.empty() && (spaced.back() == '(' || spaced.back() == ',');
        if (pendingSpace && !punctuation && !afterPunctuation) {
            spaced += ' ';
        }
        pendingSpace = false;
        spaced += c;
    }
    return spaced;
}

std::string text(const Row& row, const std::string& column) {
    return row.string(column).value_or("");
}
std::int64_t integer(const Row& row, const std::string& column) {
    return row.int64(column).value_or(-1);
}

Blob embeddingBlob(float fill) {
    const std::vector<float> values(Schema::embeddingDimension, fill);
    Blob blob(values.size() * sizeof(float));
    std::memcpy(blob.data(), values.data(), blob.size());
    return blob;
}

class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = store.open();
        runScripts();
    }

    void runScripts() const {
        db->execute(Schema::sql());
        db->execute(Schema::ftsSQL());
        db->execute(Schema::vectorSQL());
    }

    [[nodiscard]] std::vector<Row> master() const {
        return db->query("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid");
    }

    testing::TestStore store;
    std::shared_ptr<Database> db;
};

TEST_F(SchemaTest, OrdinaryTablesAreExactlyTheExpectedOnesInScriptOrder) {
    std::vector<std::string> actual;
    for (const Row& row :
         db->query("SELECT name FROM sqlite_master WHERE type = 'table' "
                   "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                   "AND sql NOT LIKE 'CREATE VIRTUAL TABLE%' "
                   "AND name NOT LIKE 'fts\\_%' ESCAPE '\\' AND name NOT LIKE 'vec\\_%' ESCAPE '\\' "
                   "ORDER BY rowid")) {
        actual.push_back(text(row, "name"));
    }
    std::vector<std::string> expected;
    for (const TableSpec& table : expectedTables()) {
        expected.push_back(table.name);
    }
    EXPECT_EQ(actual, expected);
}

TEST_F(SchemaTest, ColumnsMatchTypeNullabilityDefaultAndPrimaryKey) {
    for (const TableSpec& table : expectedTables()) {
        SCOPED_TRACE(table.name);
        const auto rows = db->query("PRAGMA table_info(" + table.name + ")");
        ASSERT_EQ(rows.size(), table.columns.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const ColumnSpec& column = table.columns[i];
            SCOPED_TRACE(column.name);
            EXPECT_EQ(text(rows[i], "name"), column.name);
            EXPECT_EQ(text(rows[i], "type"), column.type);
            EXPECT_EQ(integer(rows[i], "notnull"), column.notNull ? 1 : 0);
            EXPECT_EQ(rows[i].string("dflt_value"), column.defaultValue);
            EXPECT_EQ(integer(rows[i], "pk"), column.primaryKeyPosition);
        }
    }
}

TEST_F(SchemaTest, AutoincrementOnlyWhereIdsAreNeverReused) {
    for (const TableSpec& table : expectedTables()) {
        SCOPED_TRACE(table.name);
        const auto sql =
            db->scalar("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table.name});
        ASSERT_TRUE(sql && sql->asText());
        EXPECT_EQ(sql->asText()->find("AUTOINCREMENT") != std::string::npos, table.autoincrement);
    }
}

TEST_F(SchemaTest, ForeignKeysAllCascadeOnDelete) {
    for (const TableSpec& table : expectedTables()) {
        SCOPED_TRACE(table.name);
        std::set<std::vector<std::string>> actual;
        for (const Row& row : db->query("PRAGMA foreign_key_list(" + table.name + ")")) {
            actual.insert({text(row, "from"), text(row, "table"), text(row, "to"), text(row, "on_delete")});
        }
        std::set<std::vector<std::string>> expected;
        for (const ForeignKeySpec& key : table.foreignKeys) {
            expected.insert({key.from, key.table, key.to, "CASCADE"});
        }
        EXPECT_EQ(actual, expected);
    }
}

TEST_F(SchemaTest, IndexesAndUniqueConstraintsMatch) {
    std::set<std::string> allExplicit;
    for (const TableSpec& table : expectedTables()) {
        SCOPED_TRACE(table.name);
        std::map<std::string, IndexSpec> explicitIndexes;
        std::set<std::vector<std::string>> uniques;
        for (const Row& index : db->query("PRAGMA index_list(" + table.name + ")")) {
            const std::string name = text(index, "name");
            const std::string origin = text(index, "origin");
            std::vector<std::string> columns;
            for (const Row& part : db->query("PRAGMA index_xinfo(" + name + ")")) {
                if (integer(part, "key") == 1) {
                    columns.push_back(text(part, "name") + (integer(part, "desc") == 1 ? " DESC" : ""));
                }
            }
            if (origin == "u") {
                EXPECT_EQ(integer(index, "unique"), 1);
                uniques.insert(columns);
            } else if (origin == "c") {
                EXPECT_EQ(integer(index, "unique"), 0) << name;
                std::optional<std::string> where;
                if (integer(index, "partial") == 1) {
                    const auto sql = db->scalar("SELECT sql FROM sqlite_master WHERE name = ?", {name});
                    const std::string statement = sql->asText().value_or("");
                    where = statement.substr(statement.find(" WHERE ") + 7);
                }
                explicitIndexes[name] = IndexSpec{name, columns, where};
                allExplicit.insert(name);
            }
        }
        std::set<std::vector<std::string>> expectedUniques(table.uniques.begin(), table.uniques.end());
        EXPECT_EQ(uniques, expectedUniques);
        ASSERT_EQ(explicitIndexes.size(), table.indexes.size());
        for (const IndexSpec& expected : table.indexes) {
            SCOPED_TRACE(expected.name);
            ASSERT_TRUE(explicitIndexes.contains(expected.name));
            EXPECT_EQ(explicitIndexes[expected.name].columns, expected.columns);
            EXPECT_EQ(explicitIndexes[expected.name].where, expected.where);
        }
    }
    const auto total =
        db->scalar("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    EXPECT_EQ(total->asInteger(), static_cast<std::int64_t>(allExplicit.size()));
}

TEST_F(SchemaTest, VirtualTablesAreDeclaredAsExpected) {
    std::vector<std::pair<std::string, std::string>> actual;
    for (const Row& row : db->query("SELECT name, sql FROM sqlite_master "
                                    "WHERE sql LIKE 'CREATE VIRTUAL TABLE%' ORDER BY rowid")) {
        const std::string sql = text(row, "sql");
        const std::string prefix = "USING ";
        actual.emplace_back(text(row, "name"), normalised(sql.substr(sql.find(prefix) + prefix.size())));
    }
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [name, module] : expectedVirtualTables()) {
        expected.emplace_back(name, normalised(module));
    }
    EXPECT_EQ(actual, expected);
}

TEST_F(SchemaTest, RunningTheScriptsAgainChangesNothing) {
    const auto before = master();
    EXPECT_NO_THROW(runScripts());
    EXPECT_EQ(master(), before);
}

TEST_F(SchemaTest, CheckConstraintsRefuseValuesOutsideTheirLists) {
    db->execute("INSERT INTO raw_events (id, app_name, occurred_at, title) VALUES (1, 'a', 't', 'x');"
                "INSERT INTO meeting_pipeline (id, started_at, status) VALUES ('m', 't', 'recording');"
                "INSERT INTO meeting_notes (id, started_at, ended_at) VALUES ('n', 't', 't');"
                "INSERT INTO chat_sessions (id) VALUES ('s');");
    const std::vector<std::string> refused = {
        "INSERT INTO raw_event_inbox (app_name, occurred_at, title, finalization_state) VALUES ('a', 't', "
        "'x', 'done')",
        "INSERT INTO daily_batch_event_log (target_date, raw_event_id, action) VALUES ('d', 1, 'delete')",
        "INSERT INTO meeting_pipeline (id, started_at, status) VALUES ('m2', 't', 'paused')",
        "INSERT INTO meeting_audio_chunks (pipeline_id, lane, start_ms, end_ms, path, status) "
        "VALUES ('m', 'us', 0, 1, 'p', 'pending')",
        "INSERT INTO meeting_audio_chunks (pipeline_id, lane, start_ms, end_ms, path, status) "
        "VALUES ('m', 'me', 0, 1, 'p', 'done')",
        "INSERT INTO meeting_transcript_segments (pipeline_id, lane, start_ms, end_ms, text, status) "
        "VALUES ('m', 'me', 0, 1, 'hi', 'done')",
        "INSERT INTO meeting_transcript (meeting_id, lane, start_ms, end_ms, text) VALUES ('n', 'you', 0, 1, "
        "'hi')",
        "INSERT INTO chat_messages (session_id, role, content) VALUES ('s', 'robot', 'hi')",
        "INSERT INTO chat_attachments (id, session_id, file_name, local_path, byte_size, file_modified_at, "
        "status) "
        "VALUES ('a', 's', 'f', 'p', 1, 0, 'done')",
        "INSERT INTO user_profile (id, profile) VALUES (2, 'p')",
    };
    for (const std::string& statement : refused) {
        SCOPED_TRACE(statement);
        EXPECT_THROW(db->run(statement), DatabaseError);
    }
}

TEST_F(SchemaTest, UserProfileHoldsOneRowOnly) {
    db->run("INSERT INTO user_profile (id, profile) VALUES (1, 'me')");
    EXPECT_THROW(db->run("INSERT INTO user_profile (id, profile) VALUES (1, 'again')"), DatabaseError);
    EXPECT_THROW(db->run("INSERT INTO user_profile (id, profile) VALUES (2, 'other')"), DatabaseError);
}

TEST_F(SchemaTest, SegmentStatusDefaultsToPendingSummary) {
    db->execute("INSERT INTO meeting_pipeline (id, started_at, status) VALUES ('m', 't', 'recording')");
    db->run("INSERT INTO meeting_transcript_segments (pipeline_id, lane, start_ms, end_ms, text) "
            "VALUES ('m', 'them', 0, 10, 'hello')");
    EXPECT_EQ(db->scalar("SELECT status FROM meeting_transcript_segments")->asText(), "pending_summary");
}

TEST_F(SchemaTest, DeletingAnEventRemovesItsLinksAndBatchLog) {
    db->execute("INSERT INTO raw_events (id, app_name, occurred_at, title) VALUES (1, 'a', 't', 'x');"
                "INSERT INTO raw_events (id, app_name, occurred_at, title) VALUES (2, 'a', 't', 'y');"
                "INSERT INTO entities (id, type, name) VALUES ('e', 'person', 'ada');"
                "INSERT INTO event_entities (event_id, entity_id, extracted_name, extracted_type) "
                "VALUES (1, 'e', 'Ada', 'person'), (2, 'e', 'Ada', 'person');"
                "INSERT INTO daily_batch_event_log (target_date, raw_event_id, action) "
                "VALUES ('2024-04-08', 1, 'skip'), ('2024-04-08', 2, 'update');");
    db->run("DELETE FROM raw_events WHERE id = 1");
    EXPECT_EQ(db->scalar("SELECT group_concat(event_id) FROM event_entities")->asText(), "2");
    EXPECT_EQ(db->scalar("SELECT group_concat(raw_event_id) FROM daily_batch_event_log")->asText(), "2");
}

TEST_F(SchemaTest, DeletingAChatRemovesItsRowsButNotItsIndexRows) {
    db->execute(
        "INSERT INTO chat_sessions (id) VALUES ('s');"
        "INSERT INTO chat_messages (session_id, role, content) VALUES ('s', 'user', 'hi');"
        "INSERT INTO chat_compactions (session_id, summary, upto_message_id) VALUES ('s', 'sum', 1);"
        "INSERT INTO chat_attachments (id, session_id, file_name, local_path, byte_size, file_modified_at) "
        "VALUES ('a', 's', 'f.txt', '/p', 3, 0);"
        "INSERT INTO chat_attachment_chunks (id, attachment_id, chunk_index, text) VALUES (7, 'a', 0, 'abc');"
        "INSERT INTO fts_chat_attachment_chunks (chunk_id, attachment_id, searchable_text) "
        "VALUES (7, 'a', 'abc');");
    db->run("INSERT INTO vec_chat_attachment_chunks (rowid, chunk_id, embedding) VALUES (7, 7, ?)",
            {embeddingBlob(0.5F)});
    db->run("DELETE FROM chat_sessions WHERE id = 's'");
    for (const char* table :
         {"chat_messages", "chat_compactions", "chat_attachments", "chat_attachment_chunks"}) {
        EXPECT_EQ(db->scalar(std::string("SELECT count(*) FROM ") + table)->asInteger(), 0) << table;
    }
    EXPECT_EQ(db->scalar("SELECT count(*) FROM fts_chat_attachment_chunks")->asInteger(), 1);
    EXPECT_EQ(db->scalar("SELECT count(*) FROM vec_chat_attachment_chunks")->asInteger(), 1);
}

TEST_F(SchemaTest, TrigramSearchMatchesSubstringsOfThreeCharactersOrMore) {
    db->run("INSERT INTO fts_raw_events (rowid, searchable_text) VALUES (5, 'Quarterly Planning')");
    const std::string match = "SELECT count(*) FROM fts_raw_events WHERE fts_raw_events MATCH ?";
    EXPECT_EQ(db->scalar(match, {"plan"})->asInteger(), 1);
    EXPECT_EQ(db->scalar(match, {"ERLY"})->asInteger(), 1);
    EXPECT_EQ(db->scalar(match, {"pl"})->asInteger(), 0);
}

TEST_F(SchemaTest, EventVectorsAreSearchedWithMetadataFilters) {
    const std::string insert =
        "INSERT INTO vec_raw_events (rowid, event_id, app_name, occurred_day, category, "
        "embedding) VALUES (?, ?, ?, ?, ?, ?)";
    db->run(insert, {1, 1, "Mail", 20240408, "read", embeddingBlob(0.1F)});
    db->run(insert, {2, 2, "Code", 20240409, "code", embeddingBlob(0.2F)});
    db->run(insert, {3, 3, "Mail", 20240410, "read", embeddingBlob(0.9F)});
    const auto rows = db->query("SELECT event_id FROM vec_raw_events WHERE embedding MATCH ? AND k = ? "
                                "AND category = ? AND occurred_day >= ? ORDER BY distance",
                                {embeddingBlob(0.25F), 2, "read", 20240401});
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].int64("event_id"), 1);
    EXPECT_EQ(rows[1].int64("event_id"), 3);

    const Blob tooShort(16, 0);
    EXPECT_THROW(
        db->run("INSERT INTO vec_entities (rowid, entity_id, embedding) VALUES (1, 'e', ?)", {tooShort}),
        DatabaseError);
}

TEST(SchemaScriptTest, TableStatementsAreTheScriptsCreateTableStatements) {
    const auto& statements = Schema::tableStatements();
    std::vector<std::string> names;
    for (const std::string& statement : statements) {
        EXPECT_TRUE(statement.ends_with(");")) << statement;
        EXPECT_NE(Schema::sql().find(statement), std::string::npos);
        const std::string prefix = "CREATE TABLE IF NOT EXISTS ";
        ASSERT_TRUE(statement.starts_with(prefix)) << statement;
        names.push_back(statement.substr(prefix.size(), statement.find(' ', prefix.size()) - prefix.size()));
    }
    std::vector<std::string> expected;
    for (const TableSpec& table : expectedTables()) {
        expected.push_back(table.name);
    }
    EXPECT_EQ(names, expected);
}

} // namespace
} // namespace kelvor
