#include "repository/MemoryRepository.h"
#include "repository/meetings/MeetingStatements.h"
#include "store/RowDecoding.h"
#include "store/Timestamps.h"

#include <algorithm>
#include <sqlite3.h>

namespace kelvor {

namespace {

using repository_rows::nullable;

constexpr const char* chunkTable = "meeting_audio_chunks";

template <typename Statements>
std::int64_t largestEnd(Statements& statements, const std::string& table, const std::string& pipelineID) {
    return repository_rows::firstInteger(
        statements.query("SELECT COALESCE(MAX(end_ms), 0) AS m FROM " + table + " WHERE pipeline_id = ?",
                         {pipelineID}),
        "m");
}

// The chunk row the transaction's last insert made.
MeetingAudioChunk insertedChunk(MemoryRepository::Transaction& tx) {
    const std::int64_t id = tx.lastInsertRowID();
    auto chunks = meeting_statements::recordsByIDs<MeetingAudioChunk>(tx, chunkTable, {id});
    if (chunks.empty()) {
        throw DatabaseError(SQLITE_NOTFOUND, "audio chunk not found after insert: " + std::to_string(id));
    }
    return std::move(chunks.front());
}

} // namespace

MeetingAudioChunk MemoryRepository::addAudioChunk(const std::string& pipelineID, const std::string& lane,
                                                  std::int64_t startMS, std::int64_t endMS,
                                                  const std::string& path, const std::string& status,
                                                  const std::optional<std::string>& error) {
    return transaction([&](Transaction& tx) {
        tx.run("INSERT INTO meeting_audio_chunks (pipeline_id, lane, start_ms, end_ms, path, status, error)\n"
               "VALUES (?, ?, ?, ?, ?, ?, ?)",
               {pipelineID, lane, SQLValue::integer(startMS), SQLValue::integer(endMS), path, status,
                nullable(error)});
        return insertedChunk(tx);
    });
}

std::optional<MeetingAudioChunk>
MemoryRepository::addAudioChunkUnlessRegistered(const std::string& pipelineID, const std::string& lane,
                                                std::int64_t startMS, std::int64_t endMS,
                                                const std::string& path) {
    return transaction([&](Transaction& tx) -> std::optional<MeetingAudioChunk> {
        // The check and the insert in one transaction: no other writer comes between them.
        if (tx.run("INSERT INTO meeting_audio_chunks (pipeline_id, lane, start_ms, end_ms, path, status)\n"
                   "SELECT ?, ?, ?, ?, ?, 'pending'\n"
                   "WHERE NOT EXISTS (SELECT 1 FROM meeting_audio_chunks WHERE path = ?)",
                   {pipelineID, lane, SQLValue::integer(startMS), SQLValue::integer(endMS), path, path}) ==
            0) {
            return std::nullopt;
        }
        return insertedChunk(tx);
    });
}

std::optional<MeetingAudioChunk> MemoryRepository::audioChunk(std::int64_t id) {
    return withDatabase([&](Database& db) {
        return rowdecoding::decodeFirst<MeetingAudioChunk>(
            db.query("SELECT * FROM meeting_audio_chunks WHERE id = ?", {SQLValue::integer(id)}));
    });
}

std::vector<MeetingAudioChunk> MemoryRepository::audioChunksByIDs(const std::vector<std::int64_t>& ids) {
    return withDatabase([&](Database& db) {
        return meeting_statements::recordsByIDs<MeetingAudioChunk>(db, chunkTable, ids);
    });
}

std::vector<MeetingAudioChunk>
MemoryRepository::claimAudioChunks(std::int64_t limit, const std::optional<std::string>& pipelineID) {
    return transaction([&](Transaction& tx) { return claimAudioChunks(tx, limit, pipelineID); });
}

std::vector<MeetingAudioChunk>
MemoryRepository::claimAudioChunks(Transaction& tx, std::int64_t limit,
                                   const std::optional<std::string>& pipelineID) {
    const std::string now = isoTimestamp(clock_->now());
    const SQLValue attemptCap = SQLValue::integer(maxAudioChunkAttempts);
    // A chunk put back after its last permitted lease is never leased again: a file
    // that breaks transcription must not be retried after every restart.
    std::vector<SQLValue> values{attemptCap};
    std::string sql = "SELECT id FROM meeting_audio_chunks\nWHERE status = 'pending' AND attempt_count < ?";
    if (pipelineID) {
        sql += " AND pipeline_id = ?";
        values.emplace_back(*pipelineID);
    }
    sql += "\nORDER BY id ASC\nLIMIT ?";
    values.emplace_back(limit);
    const std::vector<std::int64_t> ids = repository_rows::integerColumn(tx.query(sql, values), "id");
    if (ids.empty()) {
        return {};
    }
    std::vector<SQLValue> update{now, attemptCap};
    for (const std::int64_t id : ids) {
        update.emplace_back(id);
    }
    tx.run("UPDATE meeting_audio_chunks\n"
           "SET status = 'transcribing', claimed_at = ?, attempt_count = attempt_count + 1, error = NULL\n"
           "WHERE status = 'pending' AND attempt_count < ? AND id IN (" +
               search_support::placeholderList(ids.size()) + ")",
           update);
    return meeting_statements::recordsByIDs<MeetingAudioChunk>(tx, chunkTable, ids);
}

std::int64_t MemoryRepository::requeueStaleChunks(const std::optional<std::string>& pipelineID,
                                                  const std::string& cutoff) {
    return transaction([&](Transaction& tx) { return requeueStaleChunks(tx, pipelineID, cutoff); });
}

std::int64_t MemoryRepository::requeueStaleChunks(Transaction& tx,
                                                  const std::optional<std::string>& pipelineID,
                                                  const std::string& cutoff) {
    // A chunk that has had its last lease keeps its error when it goes back.
    std::vector<SQLValue> values{SQLValue::integer(maxAudioChunkAttempts)};
    std::string sql = "UPDATE meeting_audio_chunks\n"
                      "SET status = 'pending', claimed_at = NULL,\n"
                      "error = CASE WHEN attempt_count >= ? THEN error ELSE NULL END\n"
                      "WHERE ";
    if (pipelineID) {
        sql += "pipeline_id = ? AND ";
        values.emplace_back(*pipelineID);
    }
    sql += "status = 'transcribing' AND (claimed_at IS NULL OR claimed_at < ?)";
    values.emplace_back(cutoff);
    return tx.run(sql, values);
}

std::vector<MeetingTranscriptSegment>
MemoryRepository::completeAudioChunk(std::int64_t chunkID, const std::string& pipelineID,
                                     const std::vector<nlohmann::json>& segments,
                                     const std::optional<std::string>& defaultModelID) {
    return transaction([&](Transaction& tx) {
        return completeAudioChunk(tx, chunkID, pipelineID, segments, defaultModelID);
    });
}

bool MemoryRepository::deleteAudioChunk(std::int64_t id) {
    return transaction([&](Transaction& tx) {
        return tx.run("DELETE FROM meeting_audio_chunks WHERE id = ?", {SQLValue::integer(id)}) > 0;
    });
}

bool MemoryRepository::releaseAudioChunkClaim(std::int64_t id) {
    return transaction([&](Transaction& tx) {
        return tx.run("UPDATE meeting_audio_chunks\n"
                      "SET status = 'pending', claimed_at = NULL, attempt_count = MAX(attempt_count - 1, 0)\n"
                      "WHERE id = ? AND status = 'transcribing'",
                      {SQLValue::integer(id)}) > 0;
    });
}

std::int64_t MemoryRepository::countUnfinishedAudioChunks(const std::string& pipelineID) {
    return withDatabase(
        [&](Database& db) { return meeting_statements::unfinishedChunkCount(db, pipelineID); });
}

std::int64_t MemoryRepository::countAudioChunks(const std::string& pipelineID,
                                                const std::optional<std::vector<std::string>>& statuses) {
    std::vector<SQLValue> values{pipelineID};
    const std::string sql = "SELECT COUNT(*) AS c FROM meeting_audio_chunks WHERE pipeline_id = ?" +
                            meeting_statements::statusRestriction(statuses, values);
    return withDatabase(
        [&](Database& db) { return repository_rows::firstInteger(db.query(sql, values), "c"); });
}

std::vector<std::string> MemoryRepository::audioChunkPaths(const std::string& pipelineID) {
    return withDatabase([&](Database& db) {
        return repository_rows::textColumn(
            db.query("SELECT path FROM meeting_audio_chunks WHERE pipeline_id = ?", {pipelineID}), "path");
    });
}

std::vector<std::string> MemoryRepository::allAudioChunkPaths() {
    return withDatabase([](Database& db) {
        return repository_rows::textColumn(db.query("SELECT path FROM meeting_audio_chunks"), "path");
    });
}

std::int64_t MemoryRepository::maxRecordedEndMS(const std::string& pipelineID) {
    return withDatabase([&](Database& db) {
        return std::max(largestEnd(db, chunkTable, pipelineID),
                        largestEnd(db, "meeting_transcript_segments", pipelineID));
    });
}

bool MemoryRepository::isPipelineDrained(const std::string& pipelineID) {
    return withDatabase([&](Database& db) {
        const auto rows = db.query("SELECT ended_at FROM meeting_pipeline WHERE id = ?", {pipelineID});
        if (rows.empty() || !rows.front().string("ended_at")) {
            return false;
        }
        return meeting_statements::unfinishedChunkCount(db, pipelineID) == 0;
    });
}

} // namespace kelvor
