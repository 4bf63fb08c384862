#include "store/Migrations.h"

#include "store/Connection.h"
#include "store/Schema.h"
#include "support/TestStore.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kelvor {
namespace {

using Snapshot = std::map<std::string, std::string>; // name -> sql of every schema object

class MigrationsTest : public ::testing::Test {
protected:
    void SetUp() override { db = store.open(); }

    [[nodiscard]] Snapshot schema() const { return schemaOf(*db); }

    static Snapshot schemaOf(Database& database) {
        Snapshot snapshot;
        for (const Row& row : database.query("SELECT type, name, sql FROM sqlite_master")) {
            snapshot[row.string("type").value_or("") + " " + row.string("name").value_or("")] =
                row.string("sql").value_or("");
        }
        return snapshot;
    }

    [[nodiscard]] std::vector<Row> rows(const std::string& sql) const { return db->query(sql); }
    [[nodiscard]] std::int64_t count(const std::string& table) const {
        return db->scalar("SELECT count(*) FROM " + table)->asInteger().value_or(-1);
    }
    [[nodiscard]] bool isRecent(const std::string& column, const std::string& table,
                                const std::string& where) const {
        const auto value = db->scalar("SELECT " + column + " >= datetime('now', '-1 hour') AND " + column +
                                      " <= datetime('now', '+1 minute') FROM " + table + " WHERE " + where);
        return value && value->asInteger() == 1;
    }

    [[nodiscard]] int errorOfOpen() const {
        try {
            (void)store.open();
        } catch (const DatabaseError& error) {
            return error.code();
        }
        return SQLITE_OK;
    }

    testing::TestStore store;
    std::shared_ptr<Database> db;
};

TEST_F(MigrationsTest, NewDatabaseGetsExactlyTheSchemaScripts) {
    Connection::migrate(*db);

    testing::TestStore reference;
    const auto expected = reference.open();
    expected->execute(Schema::sql());
    expected->execute(Schema::vectorSQL());
    expected->execute(Schema::ftsSQL());
    Connection::addEventPipelineAttemptsTable(*expected);
    EXPECT_EQ(schema(), schemaOf(*expected));
}

TEST_F(MigrationsTest, SecondRunChangesNothing) {
    Connection::migrate(*db);
    db->execute(
        "INSERT INTO raw_events (id, app_name, occurred_at, title) VALUES (1, 'Mail', 't', 'Inbox');"
        "INSERT INTO fts_raw_events (rowid, searchable_text) VALUES (1, 'Mail\nInbox\nbrowse');"
        "INSERT INTO raw_event_inbox (app_name, occurred_at, title) VALUES ('Code', 't', 'main.cpp');");
    const auto schemaBefore = schema();
    const auto eventsBefore = rows("SELECT * FROM raw_events");
    const auto inboxBefore = rows("SELECT * FROM raw_event_inbox");

    Connection::migrate(*db);
    EXPECT_EQ(schema(), schemaBefore);
    EXPECT_EQ(rows("SELECT * FROM raw_events"), eventsBefore);
    EXPECT_EQ(rows("SELECT * FROM raw_event_inbox"), inboxBefore);
    EXPECT_EQ(count("fts_raw_events"), 1);
}

// The oldest event layout: "source" instead of app_name, no category, no write time,
// next to an entities table from before promotion and tables that refer to raw_events.
constexpr const char* legacyEventsFixture = R"sql(
CREATE TABLE raw_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    occurred_at TEXT NOT NULL,
    title TEXT NOT NULL,
    critical_data_json TEXT NOT NULL DEFAULT '{}',
    large_data_json TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX idx_raw_events_occurred_at ON raw_events(occurred_at DESC);
CREATE TABLE entities (
    id TEXT PRIMARY KEY,
    type TEXT NOT NULL,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    aliases_json TEXT NOT NULL DEFAULT '[]',
    metadata_json TEXT NOT NULL DEFAULT '{}',
    first_seen_date TEXT,
    last_seen_date TEXT,
    reference_score REAL NOT NULL DEFAULT 0.0,
    UNIQUE (type, name)
);
CREATE TABLE event_entities (
    event_id INTEGER NOT NULL REFERENCES raw_events(id) ON DELETE CASCADE,
    entity_id TEXT NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    extracted_name TEXT NOT NULL,
    extracted_type TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (event_id, entity_id)
);
CREATE TABLE daily_batch_event_log (
    target_date TEXT NOT NULL,
    raw_event_id INTEGER NOT NULL REFERENCES raw_events(id) ON DELETE CASCADE,
    action TEXT NOT NULL CHECK (action IN ('skip', 'update')),
    new_content TEXT,
    processed_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (target_date, raw_event_id)
);
INSERT INTO raw_events (id, source, occurred_at, title, critical_data_json, large_data_json)
VALUES (3, 'Safari', '2024-04-08T09:00:00Z', 'Letters', '{"app":"Mail","to":"ada"}', '{"text":"hello"}'),
       (7, 'Xcode', '2024-04-09T10:00:00Z', 'main.swift', '{}', '{}');
INSERT INTO entities (id, type, name, first_seen_date, last_seen_date)
VALUES ('e1', 'person', 'ada', '2024-04-01', '2024-04-08'),
       ('e2', 'person', 'bob', '2024-04-02', NULL),
       ('e3', 'person', 'cy', NULL, NULL);
INSERT INTO event_entities (event_id, entity_id, extracted_name, extracted_type) VALUES (3, 'e1', 'Ada', 'person');
INSERT INTO daily_batch_event_log (target_date, raw_event_id, action) VALUES ('2024-04-09', 7, 'skip');
)sql";

TEST_F(MigrationsTest, LegacyEventsAreRebuiltKeepingIdsAndApplicationNames) {
    db->execute(legacyEventsFixture);
    Connection::migrate(*db);

    const auto events =
        rows("SELECT id, app_name, category, reference_score, critical_data_json, large_data_json "
             "FROM raw_events ORDER BY id");
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].int64("id"), 3);
    EXPECT_EQ(events[0].string("app_name"), "Mail");
    EXPECT_EQ(events[0].string("critical_data_json"), R"({"app":"Mail","to":"ada"})");
    EXPECT_EQ(events[0].string("large_data_json"), R"({"text":"hello"})");
    EXPECT_EQ(events[1].int64("id"), 7);
    EXPECT_EQ(events[1].string("app_name"), "Xcode");
    for (const Row& event : events) {
        EXPECT_EQ(event.string("category"), "browse");
        EXPECT_EQ(event.doubleValue("reference_score"), 1.0);
    }
    EXPECT_TRUE(isRecent("min(created_at)", "raw_events", "1"));
    EXPECT_TRUE(isRecent("max(created_at)", "raw_events", "1"));
    EXPECT_EQ(Connection::columnNames(*db, "raw_events_legacy").size(), 0U);
    // Ids keep growing past the copied ones.
    db->run("INSERT INTO raw_events (app_name, occurred_at, title) VALUES ('a', 't', 'x')");
    EXPECT_EQ(db->lastInsertRowID(), 8);
    // The indexes belong to the new table.
    for (const Row& index : rows("SELECT tbl_name FROM sqlite_master WHERE type = 'index' "
                                 "AND name LIKE 'idx_raw_events_%'")) {
        EXPECT_EQ(index.string("tbl_name"), "raw_events");
    }
    EXPECT_EQ(count("sqlite_master WHERE type = 'index' AND name LIKE 'idx_raw_events_%'"), 5);
}

constexpr const char* malformedLegacyRow =
    "INSERT INTO raw_events (id, source, occurred_at, title, critical_data_json, large_data_json) "
    "VALUES (11, 'Notes', '2024-04-10T08:00:00Z', 'Draft', '{\"app\": broken', 'not json either')";

std::vector<Row> legacyEventsAfterMigration(Database& database) {
    return database.query("SELECT id, app_name, critical_data_json FROM raw_events ORDER BY id");
}

void expectEveryLegacyEvent(Database& database) {
    const auto events = legacyEventsAfterMigration(database);
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[0].string("app_name"), "Mail");
    EXPECT_EQ(events[1].string("app_name"), "Xcode");
    EXPECT_EQ(events[2].int64("id"), 11);
    EXPECT_EQ(events[2].string("app_name"), "Notes");
    EXPECT_EQ(events[2].string("critical_data_json"), "{\"app\": broken");
    EXPECT_TRUE(Connection::columnNames(database, "raw_events_legacy").empty());
}

TEST_F(MigrationsTest, MalformedCriticalDataFallsBackToTheOldSource) {
    db->execute(legacyEventsFixture);
    db->execute(malformedLegacyRow);
    Connection::migrate(*db);
    expectEveryLegacyEvent(*db);
    EXPECT_EQ(db->scalar("SELECT searchable_text FROM fts_raw_events WHERE rowid = 11")->asText(),
              "Notes\nDraft\nbrowse");
}

// The child process is killed at one named point of the rebuild; the next start
// must find every old event, whichever point it was.
TEST_F(MigrationsTest, EveryLegacyEventSurvivesAKillDuringTheRebuild) {
    for (const char* point : {"renamed", "created", "copied", "dropped", "committed"}) {
        SCOPED_TRACE(point);
        testing::TestStore caseStore;
        {
            const auto database = caseStore.open();
            database->execute(legacyEventsFixture);
            database->execute(malformedLegacyRow);
        }
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            static std::string_view killPoint;
            killPoint = point;
            Connection::setLegacyRebuildProbe([](std::string_view reached) {
                if (reached == killPoint) {
                    ::raise(SIGKILL);
                }
            });
            try {
                const auto database = caseStore.open();
                Connection::migrate(*database);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);

        const auto database = caseStore.open();
        Connection::migrate(*database);
        expectEveryLegacyEvent(*database);
        EXPECT_EQ(database->scalar("SELECT count(*) FROM fts_raw_events")->asInteger(), 3);
    }
}

TEST_F(MigrationsTest, AHalfDoneRebuildOfAnEarlierRunIsFinished) {
    // What a rebuild that committed its statements one by one left behind when it
    // stopped after copying some rows: the old table moved aside next to the new one.
    db->execute(legacyEventsFixture);
    db->execute(malformedLegacyRow);
    db->execute("PRAGMA foreign_keys = OFF; PRAGMA legacy_alter_table = ON;"
                "ALTER TABLE raw_events RENAME TO raw_events_legacy;"
                "PRAGMA legacy_alter_table = OFF;");
    for (const std::string& statement : Schema::tableStatements()) {
        db->execute(statement);
    }
    db->execute("INSERT INTO raw_events (id, app_name, occurred_at, title) "
                "VALUES (3, 'Mail', '2024-04-08T09:00:00Z', 'Letters')");
    db->execute("PRAGMA foreign_keys = ON");
    Connection::migrate(*db);

    const auto events = legacyEventsAfterMigration(*db);
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[0].string("critical_data_json"), "{}"); // the earlier copy is kept
    EXPECT_EQ(events[1].string("app_name"), "Xcode");
    EXPECT_EQ(events[2].string("app_name"), "Notes");
    EXPECT_TRUE(Connection::columnNames(*db, "raw_events_legacy").empty());
    EXPECT_TRUE(db->query("PRAGMA foreign_key_check").empty());
}

TEST_F(MigrationsTest, ReferencesToRebuiltEventsStillWork) {
    db->execute(legacyEventsFixture);
    Connection::migrate(*db);

    EXPECT_EQ(count("event_entities"), 1);
    EXPECT_EQ(count("daily_batch_event_log"), 1);
    for (const char* table : {"event_entities", "daily_batch_event_log"}) {
        for (const Row& key : rows(std::string("PRAGMA foreign_key_list(") + table + ")")) {
            EXPECT_NE(key.string("table"), "raw_events_legacy") << table;
        }
    }
    EXPECT_NO_THROW(
        db->run("INSERT INTO event_entities (event_id, entity_id, extracted_name, extracted_type) "
                "VALUES (7, 'e2', 'Bob', 'person')"));
    EXPECT_NO_THROW(db->run("INSERT INTO daily_batch_event_log (target_date, raw_event_id, action) "
                            "VALUES ('2024-04-10', 3, 'update')"));
    EXPECT_THROW(db->run("INSERT INTO event_entities (event_id, entity_id, extracted_name, extracted_type) "
                         "VALUES (99, 'e2', 'Bob', 'person')"),
                 DatabaseError);
    db->run("DELETE FROM raw_events WHERE id = 7");
    EXPECT_EQ(count("event_entities"), 1);
    EXPECT_EQ(count("daily_batch_event_log"), 1);
    EXPECT_TRUE(rows("PRAGMA foreign_key_check").empty());
    EXPECT_EQ(db->scalar("PRAGMA legacy_alter_table")->asInteger(), 0);
}

TEST_F(MigrationsTest, MigratedLegacyDatabaseIsStableOnTheNextStart) {
    db->execute(legacyEventsFixture);
    Connection::migrate(*db);
    const auto schemaBefore = schema();
    std::map<std::string, std::vector<Row>> before;
    for (const char* table : {"raw_events", "entities", "event_entities", "daily_batch_event_log",
                              "fts_raw_events", "fts_entities"}) {
        before[table] = rows(std::string("SELECT rowid, * FROM ") + table + " ORDER BY rowid");
    }

    Connection::migrate(*db);
    EXPECT_EQ(schema(), schemaBefore);
    for (const auto& [table, tableRows] : before) {
        EXPECT_EQ(rows("SELECT rowid, * FROM " + table + " ORDER BY rowid"), tableRows) << table;
    }
}

TEST_F(MigrationsTest, EntitiesBeforePromotionCountAsPromoted) {
    db->execute(legacyEventsFixture);
    Connection::migrate(*db);

    const auto entities = rows("SELECT id, promoted_at, created_at FROM entities ORDER BY id");
    ASSERT_EQ(entities.size(), 3U);
    EXPECT_EQ(entities[0].string("promoted_at"), "2024-04-08");
    EXPECT_EQ(entities[0].string("created_at"), "2024-04-01");
    EXPECT_EQ(entities[1].string("promoted_at"), "2024-04-02");
    EXPECT_EQ(entities[1].string("created_at"), "2024-04-02");
    EXPECT_TRUE(isRecent("promoted_at", "entities", "id = 'e3'"));
    EXPECT_TRUE(isRecent("created_at", "entities", "id = 'e3'"));
    EXPECT_EQ(count("sqlite_master WHERE type = 'index' AND name = 'idx_entities_incubating'"), 1);
}

TEST_F(MigrationsTest, CategoryAndWriteTimeAreAddedToEventsThatLackThem) {
    db->execute(
        "CREATE TABLE raw_events (id INTEGER PRIMARY KEY AUTOINCREMENT, app_name TEXT NOT NULL, "
        "occurred_at TEXT NOT NULL, title TEXT NOT NULL, critical_data_json TEXT NOT NULL DEFAULT '{}', "
        "large_data_json TEXT NOT NULL DEFAULT '{}', reference_score REAL NOT NULL DEFAULT 1.0);"
        "INSERT INTO raw_events (id, app_name, occurred_at, title, reference_score) "
        "VALUES (4, 'Mail', '2024-04-08T09:00:00Z', 'Inbox', 2.5);");
    Connection::migrate(*db);

    const auto events = rows("SELECT * FROM raw_events");
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].string("category"), "browse");
    EXPECT_EQ(events[0].string("created_at"), "2024-04-08T09:00:00Z");
    EXPECT_EQ(events[0].doubleValue("reference_score"), 2.5);
    EXPECT_EQ(count("sqlite_master WHERE name = 'idx_raw_events_created_at'"), 1);
}

TEST_F(MigrationsTest, LegacyInboxIsRebuiltEmptyNextToCurrentEvents) {
    db->execute(Schema::sql());
    db->execute("DROP TABLE raw_event_inbox;"
                "CREATE TABLE raw_event_inbox (id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT NULL, "
                "occurred_at TEXT NOT NULL, title TEXT NOT NULL);"
                "CREATE INDEX idx_raw_event_inbox_done_created ON raw_event_inbox(occurred_at);"
                "INSERT INTO raw_event_inbox (source, occurred_at, title) VALUES ('Mail', 't', 'queued');"
                "INSERT INTO raw_events (id, app_name, occurred_at, title, category, created_at) "
                "VALUES (9, 'Code', 't', 'main.cpp', 'code', '2024-01-01 00:00:00');");
    const auto eventsBefore = rows("SELECT * FROM raw_events");
    Connection::migrate(*db);

    EXPECT_EQ(rows("SELECT * FROM raw_events"), eventsBefore);
    EXPECT_EQ(count("raw_event_inbox"), 0);
    EXPECT_TRUE(Connection::columnNames(*db, "raw_event_inbox").contains("finalization_state"));
    EXPECT_TRUE(Connection::columnNames(*db, "raw_event_inbox_legacy").empty());
    EXPECT_EQ(count("sqlite_master WHERE name = 'idx_raw_event_inbox_done_created'"), 0);
    // The staging tables refer to the new inbox.
    db->run("INSERT INTO raw_event_inbox (id, app_name, occurred_at, title) VALUES (1, 'a', 't', 'x')");
    EXPECT_NO_THROW(db->run("INSERT INTO event_write_intents (inbox_id) VALUES (1)"));
}

TEST_F(MigrationsTest, EventsOfTheLegacyLayoutAloneDoNotTouchACurrentInbox) {
    db->execute(Schema::sql());
    db->execute(
        "INSERT INTO raw_event_inbox (id, app_name, occurred_at, title) VALUES (5, 'Mail', 't', 'queued');"
        "INSERT INTO event_write_intents (inbox_id) VALUES (5);"
        "DROP TABLE event_entities; DROP TABLE daily_batch_event_log; DROP TABLE raw_events;"
        "CREATE TABLE raw_events (id INTEGER PRIMARY KEY, source TEXT NOT NULL, occurred_at TEXT NOT NULL, "
        "title TEXT NOT NULL, critical_data_json TEXT NOT NULL, large_data_json TEXT NOT NULL);");
    const auto inboxBefore = rows("SELECT * FROM raw_event_inbox");
    Connection::migrate(*db);

    EXPECT_EQ(rows("SELECT * FROM raw_event_inbox"), inboxBefore);
    EXPECT_EQ(count("event_write_intents"), 1);
    EXPECT_TRUE(Connection::columnNames(*db, "raw_events").contains("app_name"));
}

TEST_F(MigrationsTest, InboxOfAnOlderStagingLayoutDropsAllStagingTables) {
    db->execute(Schema::sql());
    db->execute(
        "INSERT INTO raw_event_inbox (id, app_name, occurred_at, title) VALUES (1, 'a', 't', 'x');"
        "INSERT INTO event_write_intents (inbox_id) VALUES (1);"
        "INSERT INTO event_entity_extractions (inbox_id, ordinal, type, name, seen_date) "
        "VALUES (1, 0, 'person', 'ada', '2024-04-08');"
        "INSERT INTO entity_write_intents (intent_id, entity_id, is_new, type, name, processing_batch_id) "
        "VALUES ('i', 'e', 1, 'person', 'ada', 'b');"
        "ALTER TABLE raw_event_inbox ADD COLUMN raw_event_id INTEGER;");
    Connection::migrate(*db);

    for (const char* table :
         {"raw_event_inbox", "event_write_intents", "event_entity_extractions", "entity_write_intents"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
    EXPECT_FALSE(Connection::columnNames(*db, "raw_event_inbox").contains("raw_event_id"));
}

TEST_F(MigrationsTest, StagingLayoutChecksDecideWhatIsDropped) {
    struct Case {
        const char* name;
        const char* change;
        bool dropped;
    };
    const std::vector<Case> cases = {
        {"current", "", false},
        {"inbox with done_embeddings", "ALTER TABLE raw_event_inbox ADD COLUMN done_embeddings INTEGER",
         true},
        {"inbox with entity_decision_json",
         "ALTER TABLE raw_event_inbox ADD COLUMN entity_decision_json TEXT", true},
        {"inbox without claimed_at", "ALTER TABLE raw_event_inbox DROP COLUMN claimed_at", true},
        {"intents without batch",
         "DROP TABLE entity_write_intents; CREATE TABLE entity_write_intents "
         "(intent_id TEXT PRIMARY KEY, entity_id TEXT NOT NULL)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestStore caseStore;
        const auto database = caseStore.open();
        database->execute(Schema::sql());
        database->execute(
            "INSERT INTO raw_event_inbox (id, app_name, occurred_at, title) VALUES (1, 'a', 't', 'x')");
        if (*c.change != '\0') {
            database->execute(c.change);
        }
        Connection::migrate(*database);
        EXPECT_EQ(database->scalar("SELECT count(*) FROM raw_event_inbox")->asInteger(), c.dropped ? 0 : 1);
        EXPECT_TRUE(
            Connection::columnNames(*database, "entity_write_intents").contains("processing_batch_id"));
    }
}

TEST_F(MigrationsTest, OlderChatAndMeetingTablesGainTheirColumns) {
    db->execute(R"sql(
CREATE TABLE chat_sessions (id TEXT PRIMARY KEY, title TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')), updated_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE TABLE chat_attachments (id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES chat_sessions(id) ON DELETE CASCADE,
    file_name TEXT NOT NULL, mime_type TEXT, local_path TEXT NOT NULL, byte_size INTEGER NOT NULL,
    extracted_char_count INTEGER NOT NULL DEFAULT 0, extracted_text TEXT, content_hash TEXT,
    status TEXT NOT NULL DEFAULT 'pending', last_error TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')), updated_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE TABLE meeting_notes (id TEXT PRIMARY KEY, title TEXT, started_at TEXT NOT NULL, ended_at TEXT NOT NULL,
    summary TEXT NOT NULL DEFAULT '', structured_json TEXT NOT NULL DEFAULT '{}', model_id TEXT, source_app TEXT,
    calendar_event_id TEXT, metadata_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE TABLE meeting_transcript (id INTEGER PRIMARY KEY,
    meeting_id TEXT NOT NULL REFERENCES meeting_notes(id) ON DELETE CASCADE,
    lane TEXT NOT NULL, start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL, text TEXT NOT NULL);
INSERT INTO chat_sessions (id) VALUES ('s');
INSERT INTO chat_attachments (id, session_id, file_name, local_path, byte_size, content_hash)
VALUES ('a', 's', 'f.pdf', '/p', 10, 'abc');
INSERT INTO meeting_notes (id, started_at, ended_at) VALUES ('m', 't', 't');
INSERT INTO meeting_transcript (meeting_id, lane, start_ms, end_ms, text) VALUES ('m', 'me', 0, 5, 'hi');
)sql");
    Connection::migrate(*db);

    const auto attachments = rows("SELECT * FROM chat_attachments");
    ASSERT_EQ(attachments.size(), 1U);
    EXPECT_FALSE(attachments[0].value("content_hash").has_value());
    EXPECT_EQ(attachments[0].doubleValue("file_modified_at"), 0.0);
    EXPECT_TRUE(attachments[0].isNull("pdf_page_count"));
    EXPECT_EQ(attachments[0].int64("pdf_pages_indexed"), 0);
    EXPECT_EQ(attachments[0].int64("index_complete"), 1);
    EXPECT_TRUE(Connection::columnNames(*db, "chat_sessions").contains("pinned_at"));
    EXPECT_TRUE(db->query("SELECT speaker FROM meeting_transcript")[0].isNull("speaker"));
    EXPECT_TRUE(Connection::columnNames(*db, "meeting_transcript_segments").contains("speaker"));
}

TEST_F(MigrationsTest, ForeignKeySettingIsRestoredAroundRebuilds) {
    for (const bool enabledBefore : {true, false}) {
        SCOPED_TRACE(enabledBefore);
        testing::TestStore caseStore;
        const auto database = caseStore.open();
        database->execute(legacyEventsFixture);
        Connection::setForeignKeys(*database, enabledBefore);
        Connection::migrate(*database);
        EXPECT_EQ(database->scalar("PRAGMA foreign_keys")->asInteger(), enabledBefore ? 1 : 0);
    }
}

TEST_F(MigrationsTest, ForeignKeySettingIsRestoredWhenAStepFails) {
    // A legacy table whose rows cannot be copied (no title column) makes the rebuild fail.
    db->execute("CREATE TABLE raw_events (id INTEGER PRIMARY KEY, source TEXT, occurred_at TEXT, "
                "critical_data_json TEXT, large_data_json TEXT)");
    EXPECT_THROW(Connection::migrate(*db), DatabaseError);
    EXPECT_EQ(db->scalar("PRAGMA foreign_keys")->asInteger(), 1);
    EXPECT_EQ(db->scalar("PRAGMA legacy_alter_table")->asInteger(), 0);
}

TEST_F(MigrationsTest, BackfillGivesRebuiltEventsAndOldEntitiesTheirFullTextRows) {
    db->execute(legacyEventsFixture);
    db->execute("UPDATE entities SET aliases_json = '[\"Countess\", \" \"]', "
                "metadata_json = '{\"email\":\"ada@example.org\",\"id\":\"x1\"}' WHERE id = 'e1'");
    Connection::migrate(*db);

    const auto events = rows("SELECT rowid, searchable_text FROM fts_raw_events ORDER BY rowid");
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].int64("rowid"), 3);
    EXPECT_EQ(events[0].string("searchable_text"), "Mail\nLetters\nbrowse\nMail\nada\nhello");
    EXPECT_EQ(events[1].int64("rowid"), 7);
    EXPECT_EQ(events[1].string("searchable_text"), "Xcode\nmain.swift\nbrowse");

    const auto entities = rows("SELECT entity_id, searchable_text FROM fts_entities ORDER BY entity_id");
    ASSERT_EQ(entities.size(), 3U);
    EXPECT_EQ(entities[0].string("entity_id"), "e1");
    EXPECT_EQ(entities[0].string("searchable_text"), "person\nada\nCountess\nada@example.org");
    EXPECT_EQ(entities[2].string("searchable_text"), "person\ncy");
    EXPECT_EQ(db->scalar("SELECT rowid FROM fts_raw_events WHERE fts_raw_events MATCH 'hello'")->asInteger(),
              3);
}

TEST_F(MigrationsTest, BackfillFillsOnlyMissingRowsOfReadableRecords) {
    Connection::migrate(*db);
    // A category of NULL or a data column of another storage class is possible
    // only when something outside the system wrote the row.
    db->execute("DROP TABLE event_entities; DROP TABLE daily_batch_event_log; DROP TABLE raw_events;"
                "CREATE TABLE raw_events (id INTEGER PRIMARY KEY AUTOINCREMENT, app_name TEXT NOT NULL, "
                "occurred_at TEXT NOT NULL, title TEXT NOT NULL, category TEXT, critical_data_json TEXT, "
                "large_data_json TEXT, reference_score REAL NOT NULL DEFAULT 1.0, created_at TEXT);"
                "INSERT INTO raw_events (id, app_name, occurred_at, title, category, critical_data_json, "
                "large_data_json) VALUES "
                "(1, 'Mail', 't', 'Indexed', 'read', '{}', '{}'),"
                "(2, 'Mail', 't', 'No category', NULL, '{}', '{}'),"
                "(3, 'Mail', 't', 'Blob data', 'read', X'7B7D', '{}'),"
                "(4, 'Notes', 't', 'Damaged', 'compose', 'not json', '[\"list\"]');"
                "INSERT INTO fts_raw_events (rowid, searchable_text) VALUES (1, 'kept as it was');"
                "INSERT INTO entities (id, type, name, description, aliases_json) VALUES "
                "('a', 'person', 'ada', 'writes programs', '[\"Ada\", 3]'),"
                "('b', 'person', 'bob', 'x', '[]');"
                "INSERT INTO fts_entities (entity_id, searchable_text) VALUES ('b', 'bob');");
    Connection::migrate(*db);

    EXPECT_EQ(db->scalar("SELECT searchable_text FROM fts_raw_events WHERE rowid = 1")->asText(),
              "kept as it was");
    EXPECT_EQ(count("fts_raw_events WHERE rowid IN (2, 3)"), 0);
    EXPECT_EQ(db->scalar("SELECT searchable_text FROM fts_raw_events WHERE rowid = 4")->asText(),
              "Notes\nDamaged\ncompose");
    EXPECT_EQ(db->scalar("SELECT searchable_text FROM fts_entities WHERE entity_id = 'a'")->asText(),
              "person\nada\nwrites programs");
    EXPECT_EQ(count("fts_entities"), 2);
}

TEST_F(MigrationsTest, BackfillCommitsPageByPage) {
    Connection::migrate(*db);
    const int events = 2 * Connection::backfillRowsPerTransaction + 3;
    db->run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO raw_events (id, app_name, occurred_at, title) SELECT i, 'Mail', 't', 'letter ' || i "
            "FROM n",
            {events});
    int commits = 0;
    sqlite3_commit_hook(
        db->handle(),
        [](void* counter) {
            ++*static_cast<int*>(counter);
            return 0;
        },
        &commits);
    Connection::backfillFTS(*db);
    sqlite3_commit_hook(db->handle(), nullptr, nullptr);

    EXPECT_EQ(count("fts_raw_events"), events);
    EXPECT_EQ(commits, 3);
    EXPECT_EQ(db->scalar("SELECT searchable_text FROM fts_raw_events WHERE rowid = ?", {events})->asText(),
              "Mail\nletter " + std::to_string(events) + "\nbrowse");
}

TEST_F(MigrationsTest, AFailingSchemaStatementIsNamedAlone) {
    db->execute("CREATE VIEW daily_summaries AS SELECT 1 AS summary_date");
    try {
        Connection::migrate(*db);
        FAIL() << "the index on a view must fail";
    } catch (const DatabaseError& error) {
        ASSERT_TRUE(error.sql().has_value());
        EXPECT_TRUE(error.sql()->starts_with("CREATE INDEX")) << *error.sql();
        EXPECT_EQ(error.sql()->find("CREATE TABLE"), std::string::npos);
    }
}

std::string fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST_F(MigrationsTest, ADamagedStoreIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::function<void(Database&)> fill;
    };
    const std::vector<Case> cases = {
        {"legacy events to rebuild",
         [](Database& database) {
             database.execute(legacyEventsFixture);
             database.execute(
                 "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                 "INSERT INTO raw_events (id, source, occurred_at, title, large_data_json) "
                 "SELECT i, 'Mail', 't', 'x', printf('{\"text\":\"%.*c\"}', 900, 'a') FROM n");
         }},
        {"current store with a long inbox",
         [](Database& database) {
             Connection::migrate(database);
             database.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                              "INSERT INTO raw_event_inbox (app_name, occurred_at, title) "
                              "SELECT 'Mail', 't', printf('%.*c', 900, 'a') FROM n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestStore caseStore;
        {
            const auto database = caseStore.open();
            c.fill(*database);
        } // the last connection folds the write-ahead log into the file
        const std::string path = caseStore.databasePath();
        {
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(fileBytes(path).size() * 2 / 3));
            file.write("damage", 6);
        }
        const std::string before = fileBytes(path);
        {
            const auto database = caseStore.open();
            EXPECT_THROW(Connection::migrate(*database), DatabaseError);
        }
        EXPECT_EQ(fileBytes(path), before);
    }
}

TEST_F(MigrationsTest, HardeningNeverMakesAReadOnlyFileWritable) {
    Connection::migrate(*db);
    db.reset();
    const std::string path = store.databasePath();
    ::chmod(path.c_str(), 0440);
    Connection::hardenFilePermissions(path);
    struct stat info {};
    ::stat(path.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0400u);
    if (::geteuid() != 0) { // the superuser may write anyway
        EXPECT_EQ(errorOfOpen(), SQLITE_READONLY);
    }
}

TEST_F(MigrationsTest, ColumnNamesOfAMissingTableAreEmpty) {
    EXPECT_TRUE(Connection::columnNames(*db, "raw_events").empty());
    db->execute("CREATE TABLE t (a INTEGER, b TEXT)");
    EXPECT_EQ(Connection::columnNames(*db, "t"), (std::set<std::string>{"a", "b"}));
}

} // namespace
} // namespace kelvor
