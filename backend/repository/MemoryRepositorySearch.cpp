#include "repository/MemoryRepository.h"
#include "repository/MemoryRepositorySearchSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kelvor {

namespace {

// Days of the event as the lexical leg reads them from its ISO 8601 text.
constexpr const char* lexicalDayTerm =
    "(CAST(REPLACE(substr(occurred_at, 1, 10), '-', '') AS INTEGER) BETWEEN ? AND ?)";

template <typename T> bool present(const std::optional<std::vector<T>>& filter) {
    return filter && !filter->empty();
}

// A filter's values, or one empty entry that adds no condition.
template <typename T>
std::vector<std::optional<T>> combinationValues(const std::optional<std::vector<T>>& filter) {
    if (!present(filter)) {
        return {std::nullopt};
    }
    return {filter->begin(), filter->end()};
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += parts[i];
    }
    return text;
}

} // namespace

std::vector<RawEventSearchHit> MemoryRepository::hybridSearchEvents(
    const std::string& query, std::int64_t limit, const std::optional<std::vector<std::string>>& appNames,
    const std::optional<std::vector<DateRangeFilter>>& dateRanges,
    const std::optional<std::vector<std::string>>& categories, HybridSearchMode mode, std::int64_t rrfK,
    double vectorWeight, double lexicalWeight, std::stop_token stop) {
    const std::int64_t n = candidateLimit(limit);
    const RankFusionParameters parameters{rrfK, vectorWeight, lexicalWeight};

    // The model call comes before the monitor is taken.
    std::optional<Blob> embedding;
    if (runsVectorLeg(mode)) {
        embedding = embeddingBlob(embed(query, std::move(stop)));
    }

    return withDatabase([&](Database& db) {
        RankMap<std::int64_t> vectorRanks;
        if (embedding) {
            vectorRanks =
                RankMap<std::int64_t>(vectorEventCandidates(*embedding, appNames, dateRanges, categories, n));
        }
        RankMap<std::int64_t> lexicalRanks;
        if (runsLexicalLeg(mode) && isLexicalQuery(query)) {
            lexicalRanks = search_support::lexicalRanks<std::int64_t>(
                db, lexicalEventCandidates(query, appNames, dateRanges, categories, n),
                [](const Row& row) { return row.int64("event_id"); });
        }

        return search_support::fuseEventCandidates(db, vectorRanks, lexicalRanks, parameters, limit);
    });
}

FtsStatement MemoryRepository::lexicalEventCandidates(
    const std::string& query, const std::optional<std::vector<std::string>>& appNames,
    const std::optional<std::vector<DateRangeFilter>>& dateRanges,
    const std::optional<std::vector<std::string>>& categories, std::int64_t n) {
    FtsStatement statement{"SELECT rowid AS event_id FROM fts_raw_events WHERE fts_raw_events MATCH ?",
                           {SQLValue::text(ftsPhrase(query))}};
    std::vector<std::string> restrictions;
    std::vector<SQLValue> restrictionBindings;
    if (present(appNames)) {
        restrictions.push_back("app_name IN (" + search_support::placeholderList(appNames->size()) + ")");
        for (const std::string& app : *appNames) {
            restrictionBindings.push_back(SQLValue::text(app));
        }
    }
    if (present(dateRanges)) {
        std::vector<std::string> terms;
        for (const DateRangeFilter& filter : *dateRanges) {
            if (const std::optional<DayRange> range = filter.dayRange()) {
                terms.emplace_back(lexicalDayTerm);
                restrictionBindings.push_back(SQLValue::integer(range->low));
                restrictionBindings.push_back(SQLValue::integer(range->high));
            }
        }
        if (!terms.empty()) {
            restrictions.push_back("(" + joined(terms, " OR ") + ")");
        }
    }
    if (present(categories)) {
        restrictions.push_back("category IN (" + search_support::placeholderList(categories->size()) + ")");
        for (const std::string& category : *categories) {
            restrictionBindings.push_back(SQLValue::text(category));
        }
    }
    if (!restrictions.empty()) {
        // "+rowid" keeps FTS5 from running one full-text match per listed id (tens of seconds
        // on a large memory): it matches once and filters the hits; the results are the same.
        statement.sql +=
            " AND +rowid IN (SELECT id FROM raw_events WHERE " + joined(restrictions, " AND ") + ")";
        statement.bindings.insert(statement.bindings.end(), restrictionBindings.begin(),
                                  restrictionBindings.end());
    }
    statement.sql += " ORDER BY rank LIMIT " + std::to_string(n);
    return statement;
}

std::vector<std::int64_t> MemoryRepository::vectorEventCandidates(
    const Blob& embedding, const std::optional<std::vector<std::string>>& appNames,
    const std::optional<std::vector<DateRangeFilter>>& dateRanges,
    const std::optional<std::vector<std::string>>& categories, std::int64_t n) {
    const auto apps = combinationValues(appNames);
    const auto ranges = combinationValues(dateRanges);
    const auto kinds = combinationValues(categories);

    return withDatabase([&](Database& db) {
        // Smallest distance per event across every filter combination, kept in the
        // order events were first seen so that equal distances rank the same way
        // on every run.
        std::unordered_map<std::int64_t, std::size_t> slotOfEvent;
        std::vector<std::pair<std::int64_t, double>> best;
        for (const auto& app : apps) {
            for (const auto& dateRange : ranges) {
                for (const auto& category : kinds) {
                    std::vector<std::string> conditions{"embedding MATCH ?"};
                    std::vector<SQLValue> bindings{SQLValue::blob(embedding)};
                    if (app) {
                        conditions.emplace_back("app_name = ?");
                        bindings.push_back(SQLValue::text(*app));
                    }
                    if (dateRange) {
                        if (const std::optional<DayRange> range = dateRange->dayRange()) {
                            conditions.emplace_back("occurred_day BETWEEN ? AND ?");
                            bindings.push_back(SQLValue::integer(range->low));
                            bindings.push_back(SQLValue::integer(range->high));
                        }
                    }
                    if (category) {
                        conditions.emplace_back("category = ?");
                        bindings.push_back(SQLValue::text(*category));
                    }
                    const std::string sql = "SELECT event_id, distance FROM vec_raw_events\nWHERE " +
                                            joined(conditions, " AND ") + "\nORDER BY distance LIMIT " +
                                            std::to_string(n);
                    for (const Row& row : db.query(sql, bindings)) {
                        const std::optional<std::int64_t> id = row.int64("event_id");
                        if (!id) {
                            continue;
                        }
                        // A distance that is missing or not a number sorts last.
                        double distance =
                            row.doubleValue("distance").value_or(std::numeric_limits<double>::max());
                        if (std::isnan(distance)) {
                            distance = std::numeric_limits<double>::max();
                        }
                        const auto [slot, inserted] = slotOfEvent.try_emplace(*id, best.size());
                        if (inserted) {
                            best.emplace_back(*id, distance);
                        } else if (distance < best[slot->second].second) {
                            best[slot->second].second = distance;
                        }
                    }
                }
            }
        }
        std::stable_sort(best.begin(), best.end(),
                         [](const auto& left, const auto& right) { return left.second < right.second; });
        std::vector<std::int64_t> ids;
        ids.reserve(best.size());
        for (const auto& [id, distance] : best) {
            ids.push_back(id);
        }
        return ids;
    });
}

} // namespace kelvor
