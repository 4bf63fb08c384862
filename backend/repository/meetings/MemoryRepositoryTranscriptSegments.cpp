#include "repository/MemoryRepository.h"
#include "repository/meetings/MeetingStatements.h"
#include "store/RowDecoding.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string_view>

namespace kelvor {

namespace {

using repository_rows::nullable;

constexpr const char* segmentTable = "meeting_transcript_segments";

// A text that is entirely a decimal integer, with an optional sign.
std::optional<std::int64_t> integerText(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// A text that is entirely a floating-point number in the C locale's syntax.
std::optional<double> realText(const std::string& text) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) != 0 || cLocale == nullptr) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> integerValue(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        // 2^63 is the first double outside the range; -2^63 is inside.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(number) || number >= limit || number < -limit) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_string()) {
        return integerText(value.get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::optional<double> realValue(const nlohmann::json& value) {
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        return realText(value.get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::optional<std::string> textValue(const nlohmann::json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return std::nullopt;
}

const nlohmann::json& member(const nlohmann::json& segment, const char* key) {
    static const nlohmann::json missing;
    if (!segment.is_object()) {
        return missing;
    }
    const auto found = segment.find(key);
    return found == segment.end() ? missing : *found;
}

// Inserts the segments in list order; the stored rows in the same order.
std::vector<MeetingTranscriptSegment> insertSegments(MemoryRepository::Transaction& tx,
                                                     const std::string& pipelineID,
                                                     const std::vector<nlohmann::json>& segments,
                                                     const std::optional<std::string>& defaultModelID) {
    std::vector<std::int64_t> ids;
    ids.reserve(segments.size());
    for (const nlohmann::json& segment : segments) {
        const std::optional<std::string> modelID = textValue(member(segment, "model_id"));
        const std::optional<double> energy = realValue(member(segment, "energy_dbfs"));
        tx.run("INSERT INTO meeting_transcript_segments\n"
               "(pipeline_id, lane, start_ms, end_ms, text, status, energy_dbfs, model_id)\n"
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
               {pipelineID, textValue(member(segment, "lane")).value_or(""),
                SQLValue::integer(integerValue(member(segment, "start_ms")).value_or(0)),
                SQLValue::integer(integerValue(member(segment, "end_ms")).value_or(0)),
                textValue(member(segment, "text")).value_or(""),
                textValue(member(segment, "status")).value_or("pending_summary"), nullable(energy),
                nullable(modelID ? modelID : defaultModelID)});
        ids.push_back(tx.lastInsertRowID());
    }
    return meeting_statements::recordsByIDs<MeetingTranscriptSegment>(tx, segmentTable, ids);
}

} // namespace

std::vector<MeetingTranscriptSegment>
MemoryRepository::insertTranscriptSegments(const std::string& pipelineID,
                                           const std::vector<nlohmann::json>& segments) {
    if (segments.empty()) {
        return {};
    }
    return transaction([&](Transaction& tx) { return insertTranscriptSegments(tx, pipelineID, segments); });
}

std::vector<MeetingTranscriptSegment>
MemoryRepository::insertTranscriptSegments(Transaction& tx, const std::string& pipelineID,
                                           const std::vector<nlohmann::json>& segments) {
    return insertSegments(tx, pipelineID, segments, std::nullopt);
}

std::vector<MeetingTranscriptSegment>
MemoryRepository::completeAudioChunk(Transaction& tx, std::int64_t chunkID, const std::string& pipelineID,
                                     const std::vector<nlohmann::json>& segments,
                                     const std::optional<std::string>& defaultModelID) {
    auto stored = insertSegments(tx, pipelineID, segments, defaultModelID);
    tx.run("DELETE FROM meeting_audio_chunks WHERE id = ?", {SQLValue::integer(chunkID)});
    return stored;
}

std::vector<MeetingTranscriptSegment>
MemoryRepository::transcriptSegments(const std::string& pipelineID,
                                     const std::optional<std::vector<std::string>>& statuses) {
    std::vector<SQLValue> values{pipelineID};
    const std::string sql = "SELECT * FROM meeting_transcript_segments WHERE pipeline_id = ?" +
                            meeting_statements::statusRestriction(statuses, values) +
                            " ORDER BY start_ms ASC, id ASC";
    return withDatabase([&](Database& db) {
        return rowdecoding::decodeAll<MeetingTranscriptSegment>(db.query(sql, values));
    });
}

std::vector<MeetingTranscriptSegment>
MemoryRepository::transcriptSegmentsByIDs(const std::vector<std::int64_t>& ids) {
    return withDatabase([&](Database& db) {
        return meeting_statements::recordsByIDs<MeetingTranscriptSegment>(db, segmentTable, ids);
    });
}

std::int64_t
MemoryRepository::countTranscriptSegments(const std::string& pipelineID,
                                          const std::optional<std::vector<std::string>>& statuses) {
    std::vector<SQLValue> values{pipelineID};
    const std::string sql = "SELECT COUNT(*) AS c FROM meeting_transcript_segments WHERE pipeline_id = ?" +
                            meeting_statements::statusRestriction(statuses, values);
    return withDatabase(
        [&](Database& db) { return repository_rows::firstInteger(db.query(sql, values), "c"); });
}

void MemoryRepository::foldSegments(const std::vector<std::int64_t>& segmentIDs,
                                    const std::string& pipelineID, const std::string& rollingSummary,
                                    const std::optional<std::string>& modelID) {
    transaction([&](Transaction& tx) {
        tx.run("UPDATE meeting_pipeline SET rolling_summary = ?, updated_at = datetime('now') WHERE id = ?",
               {rollingSummary, pipelineID});
        if (segmentIDs.empty()) {
            return;
        }
        std::vector<SQLValue> values{nullable(modelID)};
        for (const std::int64_t id : segmentIDs) {
            values.emplace_back(id);
        }
        // A segment suppressed meanwhile stays suppressed.
        tx.run("UPDATE meeting_transcript_segments\n"
               "SET status = 'folded', model_id = COALESCE(?, model_id)\n"
               "WHERE id IN (" +
                   search_support::placeholderList(segmentIDs.size()) + ") AND status = 'pending_summary'",
               values);
    });
}

void MemoryRepository::setSegmentSpeakers(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& speakers) {
    if (speakers.empty()) {
        return;
    }
    transaction([&](Transaction& tx) { setSegmentSpeakers(tx, speakers); });
}

void MemoryRepository::setSegmentSpeakers(
    Transaction& tx, const std::vector<std::pair<std::int64_t, std::int64_t>>& speakers) {
    for (const auto& [segmentID, speaker] : speakers) {
        tx.run("UPDATE meeting_transcript_segments SET speaker = ? WHERE id = ?",
               {SQLValue::integer(speaker), SQLValue::integer(segmentID)});
    }
}

std::int64_t MemoryRepository::deleteTranscriptSegments(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) {
        return 0;
    }
    return transaction([&](Transaction& tx) { return deleteTranscriptSegments(tx, ids); });
}

std::int64_t MemoryRepository::deleteTranscriptSegments(Transaction& tx,
                                                        const std::vector<std::int64_t>& ids) {
    if (ids.empty()) {
        return 0;
    }
    return tx.run("DELETE FROM meeting_transcript_segments WHERE id IN (" +
                      search_support::placeholderList(ids.size()) + ")",
                  repository_rows::bindings(ids));
}

std::int64_t MemoryRepository::suppressCrossLaneSegments(const std::string& pipelineID,
                                                         std::int64_t windowStartMS, std::int64_t windowEndMS,
                                                         double gapDB, double floorDBFS) {
    return transaction([&](Transaction& tx) -> std::int64_t {
        const auto candidates = rowdecoding::decodeAll<MeetingTranscriptSegment>(
            tx.query("SELECT * FROM meeting_transcript_segments\n"
                     "WHERE pipeline_id = ? AND status = 'pending_summary'\n"
                     "AND end_ms > ? AND start_ms < ?",
                     {pipelineID, SQLValue::integer(windowStartMS), SQLValue::integer(windowEndMS)}));
        const std::vector<std::int64_t> picked = crossLaneOverlapFilter(candidates, gapDB, floorDBFS);
        if (!picked.empty()) {
            tx.run("UPDATE meeting_transcript_segments SET status = 'suppressed' WHERE id IN (" +
                       search_support::placeholderList(picked.size()) + ")",
                   repository_rows::bindings(picked));
        }
        return static_cast<std::int64_t>(picked.size());
    });
}

std::vector<std::int64_t> crossLaneOverlapFilter(const std::vector<MeetingTranscriptSegment>& segments,
                                                 double gapDB, double floorDBFS) {
    std::vector<std::int64_t> picked;
    for (const MeetingTranscriptSegment& segment : segments) {
        // Only quiet segments can be leakage.
        if (!segment.energyDBFS || !(*segment.energyDBFS < floorDBFS)) {
            continue;
        }
        std::optional<double> loudest;
        for (const MeetingTranscriptSegment& other : segments) {
            const bool overlaps = other.startMS < segment.endMS && other.endMS > segment.startMS;
            if (other.lane == segment.lane || !overlaps || !other.energyDBFS) {
                continue;
            }
            loudest = loudest ? std::max(*loudest, *other.energyDBFS) : *other.energyDBFS;
        }
        if (loudest && *loudest - *segment.energyDBFS > gapDB) {
            picked.push_back(segment.id);
        }
    }
    return picked;
}

} // namespace kelvor
