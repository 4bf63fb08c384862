#include "store/Schema.h"

#include <fmt/format.h>
#include <string_view>

namespace kelvor::Schema {

namespace {

constexpr const char* mainScript = R"sql(-- Memory database of Kelvor: everything the assistant remembers.
-- Every statement is idempotent and runs on every start; the layout is probed, never versioned.

CREATE TABLE IF NOT EXISTS raw_events (
    id                 INTEGER PRIMARY KEY AUTOINCREMENT,
    app_name           TEXT    NOT NULL,
    occurred_at        TEXT    NOT NULL,
    title              TEXT    NOT NULL,
    category           TEXT    NOT NULL DEFAULT 'browse',
    critical_data_json TEXT    NOT NULL DEFAULT '{}',
    large_data_json    TEXT    NOT NULL DEFAULT '{}',
    reference_score    REAL    NOT NULL DEFAULT 1.0,
    created_at         TEXT    NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_raw_events_app_name
ON raw_events(app_name);

CREATE INDEX IF NOT EXISTS idx_raw_events_occurred_at
ON raw_events(occurred_at DESC);

CREATE INDEX IF NOT EXISTS idx_raw_events_reference_score
ON raw_events(reference_score);

CREATE INDEX IF NOT EXISTS idx_raw_events_category
ON raw_events(category);

CREATE INDEX IF NOT EXISTS idx_raw_events_created_at
ON raw_events(created_at);

CREATE TABLE IF NOT EXISTS memory_counters (
    key        TEXT    PRIMARY KEY,
    value      INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT    NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS raw_event_inbox (
    id                     INTEGER PRIMARY KEY AUTOINCREMENT,
    app_name               TEXT    NOT NULL,
    occurred_at            TEXT    NOT NULL,
    title                  TEXT    NOT NULL,
    category               TEXT    NOT NULL DEFAULT 'browse',
    critical_data_json     TEXT    NOT NULL DEFAULT '{}',
    large_data_json        TEXT    NOT NULL DEFAULT '{}',
    done_summary           INTEGER NOT NULL DEFAULT 0,
    done_entity_extraction INTEGER NOT NULL DEFAULT 0,
    finalization_state     TEXT    NOT NULL DEFAULT 'pending'
        CHECK (finalization_state IN ('pending', 'prepared', 'projected', 'failed')),
    processing_batch_id    TEXT,
    claimed_at             TEXT,
    last_error             TEXT,
    created_at             TEXT    NOT NULL DEFAULT (datetime('now')),
    updated_at             TEXT    NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_raw_event_inbox_state_created
ON raw_event_inbox(finalization_state, created_at);

CREATE INDEX IF NOT EXISTS idx_raw_event_inbox_batch
ON raw_event_inbox(processing_batch_id, created_at, id);

CREATE TABLE IF NOT EXISTS event_entity_extractions (
    inbox_id     INTEGER NOT NULL REFERENCES raw_event_inbox(id) ON DELETE CASCADE,
    ordinal      INTEGER NOT NULL,
    type         TEXT    NOT NULL,
    name         TEXT    NOT NULL,
    description  TEXT    NOT NULL DEFAULT '',
    aliases_json TEXT    NOT NULL DEFAULT '[]',
    seen_date    TEXT    NOT NULL,
    created_at   TEXT    NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (inbox_id, ordinal)
);

CREATE TABLE IF NOT EXISTS event_write_intents (
    inbox_id         INTEGER PRIMARY KEY REFERENCES raw_event_inbox(id) ON DELETE CASCADE,
    embedding        BLOB,
    searchable_text  TEXT,
    projection_ready INTEGER NOT NULL DEFAULT 0,
    created_at       TEXT    NOT NULL DEFAULT (datetime('now')),
    updated_at       TEXT    NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS entity_write_intents (
    intent_id             TEXT    PRIMARY KEY,
    entity_id             TEXT    NOT NULL,
    is_new                INTEGER NOT NULL,
    type                  TEXT    NOT NULL,
    name                  TEXT    NOT NULL,
    description           TEXT    NOT NULL DEFAULT '',
    aliases_json          TEXT    NOT NULL DEFAULT '[]',
    metadata_json         TEXT    NOT NULL DEFAULT '{}',
    first_seen_date       TEXT,
    last_seen_date        TEXT,
    source_inbox_ids_json TEXT    NOT NULL DEFAULT '[]',
    processing_batch_id   TEXT    NOT NULL,
    embedding             BLOB,
    searchable_text       TEXT,
    projection_ready      INTEGER NOT NULL DEFAULT 0,
    created_at            TEXT    NOT NULL DEFAULT (datetime('now')),
    updated_at            TEXT    NOT NULL DEFAULT (datetime('now')),
    UNIQUE (entity_id)
);

CREATE INDEX IF NOT EXISTS idx_entity_write_intents_projection
ON entity_write_intents(projection_ready, created_at);

CREATE TABLE IF NOT EXISTS entities (
    id              TEXT PRIMARY KEY,
    type            TEXT NOT NULL,
    name            TEXT NOT NULL,
    description     TEXT NOT NULL DEFAULT '',
    aliases_json    TEXT NOT NULL DEFAULT '[]',
    metadata_json   TEXT NOT NULL DEFAULT '{}',
    first_seen_date TEXT,
    last_seen_date  TEXT,
    reference_score REAL NOT NULL DEFAULT 0.0,
    promoted_at     TEXT,
    created_at      TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (type, name)
);

CREATE INDEX IF NOT EXISTS idx_entities_type
ON entities(type);

CREATE INDEX IF NOT EXISTS idx_entities_name
ON entities(name);

CREATE INDEX IF NOT EXISTS idx_entities_last_seen
ON entities(last_seen_date DESC);

CREATE INDEX IF NOT EXISTS idx_entities_created_at
ON entities(created_at);

-- Incubating entities only: the reaper's scan.
CREATE INDEX IF NOT EXISTS idx_entities_incubating
ON entities(first_seen_date) WHERE promoted_at IS NULL;

CREATE TABLE IF NOT EXISTS entity_aliases (
    alias     TEXT NOT NULL,
    type      TEXT NOT NULL,
    entity_id TEXT NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    PRIMARY KEY (alias, type)
);

CREATE INDEX IF NOT EXISTS idx_entity_aliases
ON entity_aliases(type, alias);

CREATE TABLE IF NOT EXISTS event_entities (
    event_id       INTEGER NOT NULL REFERENCES raw_events(id) ON DELETE CASCADE,
    entity_id      TEXT    NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    extracted_name TEXT    NOT NULL,
    extracted_type TEXT    NOT NULL,
    created_at     TEXT    NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (event_id, entity_id)
);

CREATE INDEX IF NOT EXISTS idx_event_entities_entity
ON event_entities(entity_id);

CREATE TABLE IF NOT EXISTS daily_summaries (
    id           INTEGER PRIMARY KEY AUTOINCREMENT,
    summary_date TEXT    NOT NULL UNIQUE,
    summary      TEXT    NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_daily_summaries_date
ON daily_summaries(summary_date DESC);

CREATE TABLE IF NOT EXISTS daily_batch_event_log (
    target_date  TEXT    NOT NULL,
    raw_event_id INTEGER NOT NULL REFERENCES raw_events(id) ON DELETE CASCADE,
    action       TEXT    NOT NULL CHECK (action IN ('skip', 'update')),
    new_content  TEXT,
    processed_at TEXT    NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (target_date, raw_event_id)
);

CREATE INDEX IF NOT EXISTS idx_daily_batch_event_log_date
ON daily_batch_event_log(target_date);

CREATE TABLE IF NOT EXISTS meeting_pipeline (
    id                TEXT PRIMARY KEY,
    title             TEXT,
    started_at        TEXT NOT NULL,
    ended_at          TEXT,
    status            TEXT NOT NULL
        CHECK (status IN ('recording', 'stopped', 'transcribing', 'summarizing', 'failed')),
    source_app        TEXT,
    calendar_event_id TEXT,
    metadata_json     TEXT NOT NULL DEFAULT '{}',
    rolling_summary   TEXT,
    last_error        TEXT,
    created_at        TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at        TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_meeting_pipeline_status
ON meeting_pipeline(status);

CREATE TABLE IF NOT EXISTS meeting_audio_chunks (
    id            INTEGER PRIMARY KEY,
    pipeline_id   TEXT    NOT NULL REFERENCES meeting_pipeline(id) ON DELETE CASCADE,
    lane          TEXT    NOT NULL CHECK (lane IN ('me', 'them')),
    start_ms      INTEGER NOT NULL,
    end_ms        INTEGER NOT NULL,
    path          TEXT    NOT NULL,
    status        TEXT    NOT NULL CHECK (status IN ('pending', 'transcribing')),
    claimed_at    TEXT,
    attempt_count INTEGER NOT NULL DEFAULT 0,
    error         TEXT
);

CREATE INDEX IF NOT EXISTS idx_meeting_audio_chunks_pending
ON meeting_audio_chunks(status, id);

CREATE INDEX IF NOT EXISTS idx_meeting_audio_chunks_pipeline
ON meeting_audio_chunks(pipeline_id);

CREATE TABLE IF NOT EXISTS meeting_transcript_segments (
    id          INTEGER PRIMARY KEY,
    pipeline_id TEXT    NOT NULL REFERENCES meeting_pipeline(id) ON DELETE CASCADE,
    lane        TEXT    NOT NULL CHECK (lane IN ('me', 'them')),
    start_ms    INTEGER NOT NULL,
    end_ms      INTEGER NOT NULL,
    text        TEXT    NOT NULL,
    status      TEXT    NOT NULL DEFAULT 'pending_summary'
        CHECK (status IN ('pending_summary', 'folded', 'suppressed')),
    energy_dbfs REAL,
    speaker     INTEGER,
    model_id    TEXT
);

CREATE INDEX IF NOT EXISTS idx_meeting_transcript_segments_pending
ON meeting_transcript_segments(status, start_ms, id);

CREATE INDEX IF NOT EXISTS idx_meeting_transcript_segments_pipeline
ON meeting_transcript_segments(pipeline_id);

CREATE TABLE IF NOT EXISTS meeting_notes (
    id                TEXT PRIMARY KEY,
    title             TEXT,
    started_at        TEXT NOT NULL,
    ended_at          TEXT NOT NULL,
    summary           TEXT NOT NULL DEFAULT '',
    structured_json   TEXT NOT NULL DEFAULT '{}',
    model_id          TEXT,
    source_app        TEXT,
    calendar_event_id TEXT,
    metadata_json     TEXT NOT NULL DEFAULT '{}',
    created_at        TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_meeting_notes_started_at
ON meeting_notes(started_at DESC);

CREATE TABLE IF NOT EXISTS meeting_transcript (
    id         INTEGER PRIMARY KEY,
    meeting_id TEXT    NOT NULL REFERENCES meeting_notes(id) ON DELETE CASCADE,
    lane       TEXT    NOT NULL CHECK (lane IN ('me', 'them')),
    start_ms   INTEGER NOT NULL,
    end_ms     INTEGER NOT NULL,
    text       TEXT    NOT NULL,
    speaker    INTEGER
);

CREATE INDEX IF NOT EXISTS idx_meeting_transcript_meeting
ON meeting_transcript(meeting_id, start_ms, id);

CREATE TABLE IF NOT EXISTS weekly_summaries (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    week_start TEXT    NOT NULL UNIQUE,
    week_end   TEXT    NOT NULL,
    summary    TEXT    NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_weekly_summaries_start
ON weekly_summaries(week_start DESC);

-- One row only: the CHECK keeps the id at 1.
CREATE TABLE IF NOT EXISTS user_profile (
    id      INTEGER PRIMARY KEY CHECK (id = 1),
    profile TEXT    NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS chat_sessions (
    id         TEXT PRIMARY KEY,
    title      TEXT,
    pinned_at  TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_chat_sessions_updated_at
ON chat_sessions(updated_at DESC);

CREATE TABLE IF NOT EXISTS chat_messages (
    id            INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id    TEXT    NOT NULL REFERENCES chat_sessions(id) ON DELETE CASCADE,
    role          TEXT    NOT NULL CHECK (role IN ('user', 'assistant', 'tool', 'system')),
    content       TEXT    NOT NULL,
    tool_name     TEXT,
    metadata_json TEXT    NOT NULL DEFAULT '{}',
    created_at    TEXT    NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_chat_messages_session
ON chat_messages(session_id, id);

CREATE TABLE IF NOT EXISTS chat_compactions (
    session_id      TEXT    PRIMARY KEY REFERENCES chat_sessions(id) ON DELETE CASCADE,
    summary         TEXT    NOT NULL,
    upto_message_id INTEGER NOT NULL,
    created_at      TEXT    NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS chat_attachments (
    id                   TEXT    PRIMARY KEY,
    session_id           TEXT    NOT NULL REFERENCES chat_sessions(id) ON DELETE CASCADE,
    file_name            TEXT    NOT NULL,
    mime_type            TEXT,
    local_path           TEXT    NOT NULL,
    byte_size            INTEGER NOT NULL,
    extracted_char_count INTEGER NOT NULL DEFAULT 0,
    extracted_text       TEXT,
    file_modified_at     REAL    NOT NULL,
    status               TEXT    NOT NULL DEFAULT 'pending'
        CHECK (status IN ('pending', 'extracting', 'chunking', 'embedding', 'ready', 'failed')),
    last_error           TEXT,
    pdf_page_count       INTEGER,
    pdf_pages_indexed    INTEGER NOT NULL DEFAULT 0,
    index_complete       INTEGER NOT NULL DEFAULT 1,
    created_at           TEXT    NOT NULL DEFAULT (datetime('now')),
    updated_at           TEXT    NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_chat_attachments_session
ON chat_attachments(session_id);

CREATE TABLE IF NOT EXISTS chat_attachment_chunks (
    id            INTEGER PRIMARY KEY AUTOINCREMENT,
    attachment_id TEXT    NOT NULL REFERENCES chat_attachments(id) ON DELETE CASCADE,
    chunk_index   INTEGER NOT NULL,
    page_number   INTEGER,
    text          TEXT    NOT NULL,
    UNIQUE (attachment_id, chunk_index)
);

CREATE INDEX IF NOT EXISTS idx_chat_attachment_chunks_attachment
ON chat_attachment_chunks(attachment_id);
)sql";

constexpr const char* ftsScript = R"sql(CREATE VIRTUAL TABLE IF NOT EXISTS fts_raw_events USING fts5(
    searchable_text,
    tokenize='trigram'
);

CREATE VIRTUAL TABLE IF NOT EXISTS fts_entities USING fts5(
    entity_id UNINDEXED,
    searchable_text,
    tokenize='trigram'
);

CREATE VIRTUAL TABLE IF NOT EXISTS fts_chat_attachment_chunks USING fts5(
    chunk_id UNINDEXED,
    attachment_id UNINDEXED,
    searchable_text,
    tokenize='trigram'
);
)sql";

// {0} is the embedding dimension.
constexpr const char* vectorScriptTemplate =
    R"sql(CREATE VIRTUAL TABLE IF NOT EXISTS vec_raw_events USING vec0(
    +event_id INTEGER,
    app_name TEXT,
    occurred_day INTEGER,
    category TEXT,
    embedding float[{0}]
);

CREATE VIRTUAL TABLE IF NOT EXISTS vec_entities USING vec0(
    +entity_id TEXT,
    embedding float[{0}]
);

CREATE VIRTUAL TABLE IF NOT EXISTS vec_daily_summaries USING vec0(
    +summary_id INTEGER,
    embedding float[{0}]
);

CREATE VIRTUAL TABLE IF NOT EXISTS vec_meeting_notes USING vec0(
    +meeting_id TEXT,
    started_day INTEGER,
    embedding float[{0}]
);

CREATE VIRTUAL TABLE IF NOT EXISTS vec_chat_attachment_chunks USING vec0(
    +chunk_id INTEGER,
    embedding float[{0}]
);
)sql";

} // namespace

const std::string& sql() {
    static const std::string script{mainScript};
    return script;
}

const std::string& ftsSQL() {
    static const std::string script{ftsScript};
    return script;
}

const std::vector<std::string>& tableStatements() {
    static const std::vector<std::string> statements = [] {
        std::vector<std::string> result;
        const std::string& script = sql();
        std::size_t start = 0;
        while (start < script.size()) {
            const std::size_t end = script.find(";\n", start);
            const std::size_t stop = end == std::string::npos ? script.size() : end + 1;
            std::string statement = script.substr(start, stop - start);
            start = end == std::string::npos ? script.size() : end + 2;
            // Leading blank and comment lines belong to no statement.
            std::size_t lineStart = 0;
            while (lineStart < statement.size()) {
                const std::size_t lineEnd = statement.find('\n', lineStart);
                const std::string_view line = std::string_view(statement).substr(
                    lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
                if (!line.empty() && !line.starts_with("--")) {
                    break;
                }
                lineStart = lineEnd == std::string::npos ? statement.size() : lineEnd + 1;
            }
            statement.erase(0, lineStart);
            if (statement.starts_with("CREATE TABLE ")) {
                result.push_back(std::move(statement));
            }
        }
        return result;
    }();
    return statements;
}

const std::string& vectorSQL() {
    static const std::string script = fmt::format(fmt::runtime(vectorScriptTemplate), embeddingDimension);
    return script;
}

} // namespace kelvor::Schema
