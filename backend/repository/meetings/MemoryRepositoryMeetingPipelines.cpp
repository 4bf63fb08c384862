#include "platform/random/SecureRandom.h"
#include "repository/JsonObjectText.h"
#include "repository/MemoryRepository.h"
#include "repository/meetings/MeetingStatements.h"
#include "store/RepositoryError.h"
#include "store/RowDecoding.h"
#include "store/Timestamps.h"
#include "util/Text.h"
#include "util/Uuid.h"

#include <algorithm>

namespace kelvor {

namespace {

using repository_rows::nullable;

void requireValidPipelineStatus(const std::string& status) {
    if (std::find(MemoryRepository::pipelineStatuses.begin(), MemoryRepository::pipelineStatuses.end(),
                  status) == MemoryRepository::pipelineStatuses.end()) {
        throw RepositoryError::invalidMeetingPipelineStatus(status);
    }
}

} // namespace

MeetingPipeline MemoryRepository::createMeetingPipeline(const std::optional<std::string>& title,
                                                        const std::optional<std::string>& startedAt,
                                                        const std::string& status,
                                                        const std::optional<std::string>& sourceApp,
                                                        const std::optional<std::string>& calendarEventID,
                                                        const nlohmann::json& metadata,
                                                        const std::optional<std::string>& id) {
    requireValidPipelineStatus(status);
    const std::string metadataText = jsonObjectText(metadata, "pipeline metadata");
    const std::string pipelineID = id ? *id : randomUuid().upperText();
    const std::string start = startedAt.value_or(isoTimestamp(clock_->now()));
    transaction([&](Transaction& tx) {
        tx.run("INSERT INTO meeting_pipeline\n"
               "(id, title, started_at, status, source_app, calendar_event_id, metadata_json)\n"
               "VALUES (?, ?, ?, ?, ?, ?, ?)",
               {pipelineID, nullable(title), start, status, nullable(sourceApp), nullable(calendarEventID),
                metadataText});
    });
    auto pipeline = meetingPipeline(pipelineID);
    if (!pipeline) {
        throw RepositoryError::meetingPipelineNotFound(pipelineID);
    }
    return std::move(*pipeline);
}

std::optional<MeetingPipeline> MemoryRepository::meetingPipeline(const std::string& id) {
    return withDatabase([&](Database& db) { return meeting_statements::pipeline(db, id); });
}

std::optional<MeetingPipeline>
MemoryRepository::updateMeetingPipelineStatus(const std::string& id, const std::string& status,
                                              const std::optional<std::string>& endedAt,
                                              const std::optional<std::string>& lastError) {
    requireValidPipelineStatus(status);
    transaction([&](Transaction& tx) {
        tx.run("UPDATE meeting_pipeline\n"
               "SET status = ?, ended_at = COALESCE(?, ended_at), last_error = COALESCE(?, last_error),\n"
               "updated_at = datetime('now')\n"
               "WHERE id = ?",
               {status, nullable(endedAt), nullable(lastError), id});
    });
    return meetingPipeline(id);
}

std::optional<MeetingPipeline>
MemoryRepository::renameMeetingPipeline(const std::string& id, const std::optional<std::string>& title) {
    const std::string trimmedTitle = title ? trimmed(*title) : std::string();
    transaction([&](Transaction& tx) {
        tx.run("UPDATE meeting_pipeline SET title = ?, updated_at = datetime('now') WHERE id = ?",
               {trimmedTitle.empty() ? SQLValue::null() : SQLValue::text(trimmedTitle), id});
    });
    return meetingPipeline(id);
}

std::optional<MeetingPipeline> MemoryRepository::updatePipelineMetadata(const std::string& id,
                                                                        const nlohmann::json& metadata) {
    const std::string metadataText = jsonObjectText(metadata, "pipeline metadata");
    transaction([&](Transaction& tx) {
        tx.run("UPDATE meeting_pipeline SET metadata_json = ?, updated_at = datetime('now') WHERE id = ?",
               {metadataText, id});
    });
    return meetingPipeline(id);
}

std::vector<MeetingPipeline>
MemoryRepository::listMeetingPipelines(std::int64_t limit, const std::optional<std::string>& status) {
    std::string sql = "SELECT * FROM meeting_pipeline";
    std::vector<SQLValue> values;
    if (status) {
        requireValidPipelineStatus(*status);
        sql += " WHERE status = ?";
        values.emplace_back(*status);
    }
    sql += " ORDER BY started_at DESC, created_at DESC LIMIT ?";
    values.emplace_back(limit);
    return withDatabase(
        [&](Database& db) { return rowdecoding::decodeAll<MeetingPipeline>(db.query(sql, values)); });
}

bool MemoryRepository::countActiveMeetings() {
    return withDatabase([](Database& db) {
        return repository_rows::firstInteger(
                   db.query("SELECT COUNT(*) AS c FROM meeting_pipeline\n"
                            "WHERE status IN ('recording','stopped','transcribing','summarizing')"),
                   "c") > 0;
    });
}

std::vector<MeetingPipeline> MemoryRepository::activeMeetingPipelines() {
    return withDatabase([](Database& db) {
        return rowdecoding::decodeAll<MeetingPipeline>(
            db.query("SELECT * FROM meeting_pipeline\n"
                     "WHERE status IN ('recording','stopped','transcribing','summarizing')\n"
                     "ORDER BY started_at, id"));
    });
}

bool MemoryRepository::deleteMeetingPipeline(const std::string& id) {
    return transaction(
        [&](Transaction& tx) { return tx.run("DELETE FROM meeting_pipeline WHERE id = ?", {id}) > 0; });
}

} // namespace kelvor
