#include "repository/MemoryRepository.h"
#include "repository/meetings/MeetingStatements.h"
#include "store/Timestamps.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace kelvor {

namespace {

// One KNN statement's conditions and bindings for a scope: all notes, or the
// days a date filter covers.
struct NoteScope {
    std::string conditions = "embedding MATCH ?";
    std::vector<SQLValue> bindings;
};

std::vector<NoteScope> noteScopes(const Blob& embedding,
                                  const std::optional<std::vector<DateRangeFilter>>& dateRanges) {
    std::vector<NoteScope> scopes;
    if (!dateRanges || dateRanges->empty()) {
        scopes.push_back({.bindings = {SQLValue::blob(embedding)}});
        return scopes;
    }
    for (const DateRangeFilter& filter : *dateRanges) {
        NoteScope scope{.bindings = {SQLValue::blob(embedding)}};
        // A start that names no date searches every note.
        if (const std::optional<DayRange> range = filter.dayRange()) {
            scope.conditions += " AND started_day BETWEEN ? AND ?";
            scope.bindings.emplace_back(range->low);
            scope.bindings.emplace_back(range->high);
        }
        scopes.push_back(std::move(scope));
    }
    return scopes;
}

} // namespace

bool MemoryRepository::indexMeetingNote(const std::string& id, std::stop_token stop) {
    const std::optional<MeetingNote> note = meetingNote(id);
    if (!note) {
        return false;
    }
    const Blob embedding =
        embeddingBlob(embed(meetingNoteEmbeddingText(note->summary, note->structured), stop));
    return transaction([&](Transaction& tx) {
        // The note may have been deleted while the model worked: no vector may
        // outlive it.
        const std::optional<MeetingNote> current = meeting_statements::note(tx, id);
        if (!current) {
            return false;
        }
        tx.run("DELETE FROM vec_meeting_notes WHERE meeting_id = ?", {id});
        tx.run("INSERT INTO vec_meeting_notes (meeting_id, started_day, embedding) VALUES (?, ?, ?)",
               {id, SQLValue::integer(dayNumberFromTimestamp(current->startedAt).value_or(0)),
                SQLValue::blob(embedding)});
        return true;
    });
}

std::vector<MeetingNoteSearchHit>
MemoryRepository::searchMeetingNotes(const std::string& query, std::int64_t limit,
                                     const std::optional<std::vector<DateRangeFilter>>& dateRanges,
                                     std::stop_token stop) {
    const std::int64_t n = std::min(candidateLimit(limit), search_support::maxNearestNeighbours);
    const Blob embedding = embeddingBlob(embed(query, std::move(stop)));

    return withDatabase([&](Database& db) {
        // Smallest distance per note across the scopes, in the order notes were first seen.
        std::unordered_map<std::string, std::size_t> slotOfNote;
        std::vector<std::pair<std::string, double>> nearest;
        for (const NoteScope& scope : noteScopes(embedding, dateRanges)) {
            for (const Row& row :
                 db.query("SELECT meeting_id, distance FROM vec_meeting_notes\nWHERE " + scope.conditions +
                              "\nORDER BY distance LIMIT " + std::to_string(n),
                          scope.bindings)) {
                auto id = row.string("meeting_id");
                if (!id) {
                    continue;
                }
                double distance = row.doubleValue("distance").value_or(std::numeric_limits<double>::max());
                if (std::isnan(distance)) {
                    distance = std::numeric_limits<double>::max();
                }
                const auto [slot, inserted] = slotOfNote.try_emplace(*id, nearest.size());
                if (inserted) {
                    nearest.emplace_back(std::move(*id), distance);
                } else {
                    nearest[slot->second].second = std::min(nearest[slot->second].second, distance);
                }
            }
        }
        std::vector<MeetingNoteSearchHit> hits;
        if (nearest.empty()) {
            return hits;
        }
        std::stable_sort(nearest.begin(), nearest.end(),
                         [](const auto& left, const auto& right) { return left.second < right.second; });

        std::vector<SQLValue> ids;
        ids.reserve(nearest.size());
        for (const auto& [id, distance] : nearest) {
            ids.emplace_back(id);
        }
        std::unordered_map<std::string, MeetingNote> notes;
        for (const Row& row : db.query("SELECT * FROM meeting_notes WHERE id IN (" +
                                           search_support::placeholderList(ids.size()) + ")",
                                       ids)) {
            MeetingNote note = MeetingNote::fromRow(row);
            notes.emplace(note.id, std::move(note));
        }
        // A vector whose note is gone keeps its rank; the others are not renumbered.
        for (std::size_t i = 0; i < nearest.size(); ++i) {
            if (const auto found = notes.find(nearest[i].first); found != notes.end()) {
                hits.push_back({found->second, nearest[i].second, static_cast<std::int64_t>(i) + 1});
            }
        }
        hits.resize(std::min(hits.size(), static_cast<std::size_t>(std::max<std::int64_t>(limit, 0))));
        return hits;
    });
}

} // namespace kelvor
