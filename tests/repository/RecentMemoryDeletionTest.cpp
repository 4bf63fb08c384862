#include "repository/PipelineFixture.h"

namespace kelvor::testing {
namespace {

using nlohmann::json;

class RecentMemoryDeletionTest : public PipelineFixture {
protected:
    // An event and an entity written at `createdAt` (an SQL expression).
    void addMemory(const std::string& key, const std::string& createdAt) {
        db->run("INSERT INTO raw_events (app_name, occurred_at, title, created_at) "
                "VALUES ('A', '2024-04-01T00:00:00Z', ?, " +
                    createdAt + ")",
                {key});
        db->run("INSERT INTO fts_raw_events(rowid, searchable_text) VALUES (?, ?)",
                {db->lastInsertRowID(), key});
        db->run("INSERT INTO entities (id, type, name, first_seen_date, created_at) "
                "VALUES (?, 'person', ?, '2024-04-01', " +
                    createdAt + ")",
                {key, key});
    }

    bool eventExists(const std::string& title) { return count("raw_events", "title = '" + title + "'") == 1; }

    // Every table and virtual table of the store, without the virtual tables' own storage.
    std::map<std::string, std::int64_t> rowsPerTable() {
        std::vector<std::string> virtualTables;
        for (const Row& row :
             db->query("SELECT name FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL TABLE%'")) {
            virtualTables.push_back(row.string("name").value_or(""));
        }
        std::map<std::string, std::int64_t> rows;
        for (const Row& row : db->query("SELECT name FROM sqlite_master WHERE type = 'table' "
                                        "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'")) {
            const std::string name = row.string("name").value_or("");
            const bool storage =
                std::any_of(virtualTables.begin(), virtualTables.end(), [&](const std::string& v) {
                    return name.size() > v.size() && name.compare(0, v.size() + 1, v + "_") == 0;
                });
            if (!storage) {
                rows[name] = count(name);
            }
        }
        return rows;
    }
};

TEST_F(RecentMemoryDeletionTest, TheWindowIsTheTimeTheMemoryWasFiled) {
    addMemory("two-hours", "strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-2 hours')");
    addMemory("default-form", "datetime('now', '-3 hours')");
    addMemory("yesterday", "datetime('now', '-25 hours')");

    EXPECT_EQ(repo->deleteMemoryCreatedSince("-1 day"), (MemoryRepository::RecentMemoryDeletion{2, 2}));
    EXPECT_FALSE(eventExists("two-hours"));
    EXPECT_FALSE(eventExists("default-form"));
    EXPECT_TRUE(eventExists("yesterday"));
    EXPECT_EQ(count("fts_raw_events"), 1);
    EXPECT_EQ(count("entities"), 1);

    EXPECT_EQ(repo->deleteMemoryCreatedSince("-1 day"), (MemoryRepository::RecentMemoryDeletion{0, 0}));
    EXPECT_EQ(repo->deleteMemoryCreatedSince("in a while"), (MemoryRepository::RecentMemoryDeletion{0, 0}));
    EXPECT_TRUE(eventExists("yesterday"));
    EXPECT_EQ(repo->deleteMemoryCreatedSince("-7 days"), (MemoryRepository::RecentMemoryDeletion{1, 1}));
}

// Events still queued from the window go too, or the pipeline would file them again.
TEST_F(RecentMemoryDeletionTest, QueuedEventsOfTheWindowGoWithTheirStaging) {
    const std::int64_t old = enqueue("old");
    const std::int64_t fresh = enqueue("fresh");
    db->run("UPDATE raw_event_inbox SET created_at = datetime('now', '-2 days') WHERE id = ?",
            {SQLValue::integer(old)});
    claim();
    prepare(old, {entity("person", "Shared"), entity("person", "Old Only")});
    prepare(fresh, {entity("person", "Shared"), entity("person", "Fresh Only")});
    repo->bumpPipelineAttempt(fresh, "process");

    repo->deleteMemoryCreatedSince("-1 day");
    EXPECT_FALSE(repo->inboxEvent(fresh));
    EXPECT_TRUE(repo->inboxEvent(old));
    EXPECT_EQ(count("event_entity_extractions", "inbox_id = " + std::to_string(fresh)), 0);
    EXPECT_EQ(count("event_write_intents"), 1);
    EXPECT_EQ(count("event_pipeline_attempts"), 0);
    const auto remaining = intents();
    ASSERT_EQ(remaining.size(), 2u);
    for (const auto& intent : remaining) {
        EXPECT_EQ(intent.sourceInboxIDs, (std::vector<std::int64_t>{old})) << intent.name;
    }
}

TEST_F(RecentMemoryDeletionTest, AWindowOfFortyThousandEventsIsDeleted) {
    db->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000)\n"
        "INSERT INTO raw_events (app_name, occurred_at, title) SELECT 'A', '2024-05-06', 't' || i FROM n");
    db->execute("INSERT INTO fts_raw_events(rowid, searchable_text) SELECT id, title FROM raw_events");
    db->run("INSERT INTO vec_raw_events (event_id, app_name, occurred_day, category, embedding) "
            "VALUES (7, 'A', 20240506, 'browse', ?)",
            {blobOf("seven")});
    addMemory("old", "datetime('now', '-3 days')");
    EXPECT_EQ(repo->deleteMemoryCreatedSince("-1 day"), (MemoryRepository::RecentMemoryDeletion{40000, 0}));
    EXPECT_EQ(count("raw_events"), 1);
    EXPECT_EQ(count("fts_raw_events"), 1);
    EXPECT_EQ(count("vec_raw_events"), 0);
}

TEST_F(RecentMemoryDeletionTest, AWipeEmptiesEveryTable) {
    const std::int64_t queued = enqueue("queued");
    claim();
    prepare(queued, {entity("person", "Ada")});
    repo->bumpPipelineAttempt(queued, "process");
    addMemory("event", "datetime('now')");
    const Blob vector = blobOf("v");
    db->run("INSERT INTO vec_raw_events (event_id, app_name, occurred_day, category, embedding) "
            "VALUES (1, 'A', 1, 'browse', ?)",
            {vector});
    db->run("INSERT INTO vec_entities (entity_id, embedding) VALUES ('event', ?)", {vector});
    db->run("INSERT INTO entity_aliases (alias, type, entity_id) VALUES ('ev', 'person', 'event')");
    db->run("INSERT INTO event_entities (event_id, entity_id, extracted_name, extracted_type) "
            "VALUES (1, 'event', 'event', 'person')");
    db->run("INSERT INTO fts_entities (entity_id, searchable_text) VALUES ('event', 'event')");
    db->execute(
        "INSERT INTO memory_counters (key, value) VALUES ('retr_events_w0', 3);"
        "INSERT INTO daily_summaries (summary_date, summary) VALUES ('2024-05-06', 'day');"
        "INSERT INTO weekly_summaries (week_start, week_end, summary) VALUES ('2024-05-06', '2024-05-12', "
        "'w');"
        "INSERT INTO daily_batch_event_log (target_date, raw_event_id, action) VALUES ('2024-05-06', 1, "
        "'skip');"
        "INSERT INTO user_profile (id, profile) VALUES (1, 'me');"
        "INSERT INTO chat_sessions (id) VALUES ('s1'), ('s2');"
        "INSERT INTO chat_messages (session_id, role, content) VALUES ('s1', 'user', 'hi'), ('s1', "
        "'assistant', 'hello');"
        "INSERT INTO chat_compactions (session_id, summary, upto_message_id) VALUES ('s1', 'sum', 1);"
        "INSERT INTO chat_attachments (id, session_id, file_name, local_path, byte_size, file_modified_at) "
        "VALUES ('a1', 's1', 'f.txt', '/tmp/f', 1, 0);"
        "INSERT INTO chat_attachment_chunks (attachment_id, chunk_index, text) VALUES ('a1', 0, 'chunk');"
        "INSERT INTO fts_chat_attachment_chunks (chunk_id, attachment_id, searchable_text) VALUES (1, 'a1', "
        "'chunk');"
        "INSERT INTO meeting_pipeline (id, started_at, status) VALUES ('m1', 't', 'recording');"
        "INSERT INTO meeting_audio_chunks (pipeline_id, lane, start_ms, end_ms, path, status) "
        "VALUES ('m1', 'me', 0, 1, '/tmp/c', 'pending');"
        "INSERT INTO meeting_transcript_segments (pipeline_id, lane, start_ms, end_ms, text) "
        "VALUES ('m1', 'me', 0, 1, 'x');"
        "INSERT INTO meeting_notes (id, started_at, ended_at) VALUES ('n1', 't', 't');"
        "INSERT INTO meeting_transcript (meeting_id, lane, start_ms, end_ms, text) VALUES ('n1', 'me', 0, 1, "
        "'x');");
    db->run("INSERT INTO vec_meeting_notes (meeting_id, started_day, embedding) VALUES ('n1', 1, ?)",
            {vector});
    db->run("INSERT INTO vec_chat_attachment_chunks (chunk_id, embedding) VALUES (1, ?)", {vector});
    db->run("INSERT INTO vec_daily_summaries (summary_id, embedding) VALUES (1, ?)", {vector});
    for (const auto& [table, rows] : rowsPerTable()) {
        EXPECT_GT(rows, 0) << table << " is not populated by this test";
    }

    const auto deleted = repo->wipeAllMemory();
    EXPECT_EQ(deleted.at("chat_sessions"), 2);
    EXPECT_EQ(deleted.at("chat_messages"), 2);
    EXPECT_EQ(deleted.at("vec_daily_summaries"), 1);
    for (const auto& [table, rows] : rowsPerTable()) {
        EXPECT_EQ(rows, 0) << table;
    }
    EXPECT_EQ(repo->userProfile(), "");

    const auto again = repo->wipeAllMemory();
    EXPECT_EQ(again.size(), deleted.size());
    for (const auto& [table, rows] : again) {
        EXPECT_EQ(rows, 0) << table;
    }
}

} // namespace
} // namespace kelvor::testing
