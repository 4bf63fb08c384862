#include "repository/MemoryRepository.h"
#include "repository/pipeline/IntentSources.h"

#include <array>

namespace kelvor {

namespace {

// Every memory table, vector and full-text tables first, then children before
// their parents. vec_daily_summaries has no foreign key to empty it.
constexpr std::array<const char*, 27> memoryTables = {
    "vec_raw_events",
    "vec_entities",
    "vec_meeting_notes",
    "vec_chat_attachment_chunks",
    "vec_daily_summaries",
    "fts_raw_events",
    "fts_entities",
    "fts_chat_attachment_chunks",
    "chat_attachment_chunks",
    "chat_attachments",
    "chat_messages",
    "chat_sessions",
    "meeting_audio_chunks",
    "meeting_transcript_segments",
    "meeting_pipeline",
    "meeting_notes",
    "event_entity_extractions",
    "event_write_intents",
    "entity_write_intents",
    "raw_event_inbox",
    "entity_aliases",
    "raw_events",
    "entities",
    "daily_summaries",
    "weekly_summaries",
    "user_profile",
    "memory_counters",
};

} // namespace

MemoryRepository::RecentMemoryDeletion
MemoryRepository::deleteMemoryCreatedSince(const std::string& modifier) {
    return transaction([&](Transaction& tx) {
        RecentMemoryDeletion deleted;
        deleted.events = deleteEventsCreatedWithin(tx, modifier);
        deleted.entities = deleteEntitiesCreatedWithin(tx, modifier);
        // Events still queued from the window would otherwise be filed again later;
        // their extractions, event intents and attempt counts go by cascade.
        if (tx.run("DELETE FROM raw_event_inbox WHERE datetime(created_at) >= datetime('now', ?)",
                   {modifier}) > 0) {
            // Staged intents keep only sources that still exist.
            intent_sources::retain(tx, "SELECT intent_id, source_inbox_ids_json FROM entity_write_intents",
                                   {}, [&](std::int64_t source) {
                                       return tx
                                           .scalar("SELECT 1 FROM raw_event_inbox WHERE id = ?",
                                                   {SQLValue::integer(source)})
                                           .has_value();
                                   });
        }
        return deleted;
    });
}

std::map<std::string, std::int64_t> MemoryRepository::wipeAllMemory() {
    return transaction([&](Transaction& tx) {
        std::map<std::string, std::int64_t> deleted;
        for (const char* table : memoryTables) {
            deleted[table] = tx.run(std::string("DELETE FROM ") + table);
        }
        return deleted;
    });
}

} // namespace kelvor
