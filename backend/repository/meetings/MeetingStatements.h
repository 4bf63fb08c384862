#pragma once

#include "repository/MemoryRepository.h"
#include "repository/MemoryRepositorySearchSupport.h"
#include "repository/RepositoryRows.h"
#include "store/MeetingRecords.h"
#include "store/RowDecoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Reads the meeting operations share between their own-transaction and body
// forms. `Statements` is the connection (Database) or an open transaction
// (MemoryRepository::Transaction); the caller holds the repository's monitor.
namespace kelvor::meeting_statements {

// " AND status IN (?,…)" with its values appended to `values`; nothing for an
// absent or empty list.
inline std::string statusRestriction(const std::optional<std::vector<std::string>>& statuses,
                                     std::vector<SQLValue>& values) {
    if (!statuses || statuses->empty()) {
        return {};
    }
    for (const std::string& status : *statuses) {
        values.emplace_back(status);
    }
    return " AND status IN (" + search_support::placeholderList(statuses->size()) + ")";
}

// Rows of `table` with the given ids, decoded in the order of the ids; unknown ids skipped.
template <typename Record, typename Statements>
std::vector<Record> recordsByIDs(Statements& statements, const std::string& table,
                                 const std::vector<std::int64_t>& ids) {
    std::vector<Record> records;
    if (ids.empty()) {
        return records;
    }
    std::unordered_map<std::int64_t, Record> byID;
    for (const Row& row : statements.query("SELECT * FROM " + table + " WHERE id IN (" +
                                               search_support::placeholderList(ids.size()) + ")",
                                           repository_rows::bindings(ids))) {
        if (const auto id = row.int64("id")) {
            byID.emplace(*id, Record::fromRow(row));
        }
    }
    records.reserve(ids.size());
    for (const std::int64_t id : ids) {
        if (const auto found = byID.find(id); found != byID.end()) {
            records.push_back(found->second);
        }
    }
    return records;
}

template <typename Statements>
std::optional<MeetingPipeline> pipeline(Statements& statements, const std::string& id) {
    return rowdecoding::decodeFirst<MeetingPipeline>(
        statements.query("SELECT * FROM meeting_pipeline WHERE id = ?", {id}));
}

template <typename Statements>
std::optional<MeetingNote> note(Statements& statements, const std::string& id) {
    return rowdecoding::decodeFirst<MeetingNote>(
        statements.query("SELECT * FROM meeting_notes WHERE id = ?", {id}));
}

// Chunk rows of a pipeline still owed a transcription: every row but those put
// back after their last permitted lease.
template <typename Statements>
std::int64_t unfinishedChunkCount(Statements& statements, const std::string& id) {
    return repository_rows::firstInteger(
        statements.query("SELECT COUNT(*) AS c FROM meeting_audio_chunks\n"
                         "WHERE pipeline_id = ? AND NOT (status = 'pending' AND attempt_count >= ?)",
                         {id, SQLValue::integer(MemoryRepository::maxAudioChunkAttempts)}),
        "c");
}

} // namespace kelvor::meeting_statements
