#include "repository/BoundLists.h"
#include "repository/EventVectorIndex.h"
#include "repository/MemoryRepository.h"
#include "repository/MemoryRepositorySearchSupport.h"
#include "util/Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kelvor {

// The filter of one nearest-neighbour statement: empty lists restrict nothing.
struct KnnPlan {
    std::vector<std::string> apps;
    std::optional<DayRange> days;
    std::vector<std::string> kinds;
};

namespace {

// Days of the event as the lexical leg reads them from its ISO 8601 text.
constexpr const char* lexicalDayTerm =
    "(CAST(REPLACE(substr(occurred_at, 1, 10), '-', '') AS INTEGER) BETWEEN ? AND ?)";

template <typename T> bool present(const std::optional<std::vector<T>>& filter) {
    return filter && !filter->empty();
}

// Distinct values in the order first given; repeating a value never changes a result.
std::vector<std::string> distinct(const std::vector<std::string>& values) {
    std::unordered_set<std::string_view> seen;
    std::vector<std::string> result;
    for (const std::string& value : values) {
        if (seen.insert(value).second) {
            result.push_back(value);
        }
    }
    return result;
}

std::vector<SQLValue> textValues(const std::vector<std::string>& values) {
    std::vector<SQLValue> result;
    result.reserve(values.size());
    for (const std::string& value : values) {
        result.push_back(SQLValue::text(value));
    }
    return result;
}

// The day conditions of the vector leg: one per distinct range; a filter without a
// range adds a statement without a day condition. No filter: that statement alone.
std::vector<std::optional<DayRange>>
dayConditions(const std::optional<std::vector<DateRangeFilter>>& filters) {
    if (!present(filters)) {
        return {std::nullopt};
    }
    std::set<std::pair<std::int64_t, std::int64_t>> seen;
    bool unbounded = false;
    std::vector<std::optional<DayRange>> ranges;
    for (const DateRangeFilter& filter : *filters) {
        const std::optional<DayRange> range = filter.dayRange();
        if (range ? seen.emplace(range->low, range->high).second : !std::exchange(unbounded, true)) {
            ranges.push_back(range);
        }
    }
    return ranges;
}

// At most `count` ranges covering every given one: overlapping ranges are joined
// first, then neighbours are joined into evenly sized groups of their hull.
std::vector<std::optional<DayRange>> coarsened(std::vector<std::optional<DayRange>> conditions,
                                               std::size_t count) {
    const bool unbounded =
        std::any_of(conditions.begin(), conditions.end(), [](const auto& range) { return !range; });
    std::vector<DayRange> ranges;
    for (const auto& range : conditions) {
        if (range) {
            ranges.push_back(*range);
        }
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const DayRange& a, const DayRange& b) { return a.low < b.low; });
    std::vector<DayRange> joinedRanges;
    for (const DayRange& range : ranges) {
        if (!joinedRanges.empty() && range.low <= joinedRanges.back().high) {
            joinedRanges.back().high = std::max(joinedRanges.back().high, range.high);
        } else {
            joinedRanges.push_back(range);
        }
    }
    const std::size_t slots = count - (unbounded ? 1 : 0);
    std::vector<std::optional<DayRange>> result;
    if (unbounded) {
        result.emplace_back(std::nullopt);
    }
    const std::size_t groups = std::min(slots, joinedRanges.size());
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t first = g * joinedRanges.size() / groups;
        const std::size_t last = (g + 1) * joinedRanges.size() / groups - 1;
        result.emplace_back(DayRange{joinedRanges[first].low, joinedRanges[last].high});
    }
    return result;
}

struct KnnStatement {
    std::string sql;
    std::vector<SQLValue> bindings;
};

KnnStatement knnStatement(const Blob& embedding, const KnnPlan& plan, std::int64_t k) {
    KnnStatement statement;
    std::vector<std::string> conditions{"embedding MATCH ?"};
    statement.bindings.push_back(SQLValue::blob(embedding));
    if (plan.apps.size() == 1) {
        conditions.emplace_back("app_name = ?");
        statement.bindings.push_back(SQLValue::text(plan.apps.front()));
    } else if (!plan.apps.empty()) {
        conditions.push_back(bound_lists::inCondition("app_name", textValues(plan.apps), statement.bindings));
    }
    if (plan.days) {
        conditions.emplace_back("occurred_day BETWEEN ? AND ?");
        statement.bindings.push_back(SQLValue::integer(plan.days->low));
        statement.bindings.push_back(SQLValue::integer(plan.days->high));
    }
    if (plan.kinds.size() == 1) {
        conditions.emplace_back("category = ?");
        statement.bindings.push_back(SQLValue::text(plan.kinds.front()));
    } else if (!plan.kinds.empty()) {
        conditions.push_back(
            bound_lists::inCondition("category", textValues(plan.kinds), statement.bindings));
    }
    statement.sql = "SELECT event_id, distance FROM vec_raw_events\nWHERE " + joined(conditions, " AND ") +
                    "\nORDER BY distance LIMIT " + std::to_string(k);
    return statement;
}

EventVectorCopy::Filter copyFilter(const KnnPlan& plan) {
    EventVectorCopy::Filter filter{plan.apps, std::nullopt, std::nullopt, plan.kinds};
    if (plan.days) {
        filter.dayLow = plan.days->low;
        filter.dayHigh = plan.days->high;
    }
    return filter;
}

// One nearest-neighbour statement per combination of distinct filter values (apps,
// then days, then categories). Past maxKnnStatements combinations the apps and the
// categories are each matched as one IN list, with one statement per day condition,
// and more day conditions than that are joined into wider ranges.
std::vector<KnnPlan> knnPlans(const std::optional<std::vector<std::string>>& appNames,
                              const std::optional<std::vector<DateRangeFilter>>& dateRanges,
                              const std::optional<std::vector<std::string>>& categories) {
    const std::vector<std::string> apps =
        present(appNames) ? distinct(*appNames) : std::vector<std::string>{};
    const std::vector<std::string> kinds =
        present(categories) ? distinct(*categories) : std::vector<std::string>{};
    std::vector<std::optional<DayRange>> days = dayConditions(dateRanges);
    const std::size_t combinations =
        std::max<std::size_t>(apps.size(), 1) * days.size() * std::max<std::size_t>(kinds.size(), 1);
    std::vector<KnnPlan> plans;
    if (combinations <= MemoryRepository::maxKnnStatements) {
        const auto each = [](const std::vector<std::string>& values) {
            std::vector<std::vector<std::string>> single;
            for (const std::string& value : values) {
                single.push_back({value});
            }
            return single.empty() ? std::vector<std::vector<std::string>>{{}} : single;
        };
        for (const auto& app : each(apps)) {
            for (const auto& range : days) {
                for (const auto& kind : each(kinds)) {
                    plans.push_back({app, range, kind});
                }
            }
        }
        return plans;
    }
    if (days.size() > MemoryRepository::maxKnnStatements) {
        days = coarsened(std::move(days), MemoryRepository::maxKnnStatements);
    }
    for (const auto& range : days) {
        plans.push_back({apps, range, kinds});
    }
    return plans;
}

// Rows of one nearest-neighbour statement: the event id (when it has one) and the distance.
struct Neighbour {
    std::optional<std::int64_t> eventId;
    double distance = 0.0;
};

// Smallest distance per event across every statement; equal distances by event id, so
// that they rank the same way on every run and however the statements were split.
std::vector<std::int64_t> mergedByDistance(const std::vector<std::vector<Neighbour>>& legs) {
    std::unordered_map<std::int64_t, std::size_t> slotOfEvent;
    std::vector<std::pair<std::int64_t, double>> best;
    for (const auto& leg : legs) {
        for (const Neighbour& neighbour : leg) {
            if (!neighbour.eventId) {
                continue;
            }
            const auto [slot, inserted] = slotOfEvent.try_emplace(*neighbour.eventId, best.size());
            if (inserted) {
                best.emplace_back(*neighbour.eventId, neighbour.distance);
            } else if (neighbour.distance < best[slot->second].second) {
                best[slot->second].second = neighbour.distance;
            }
        }
    }
    std::sort(best.begin(), best.end(), [](const auto& left, const auto& right) {
        return std::pair(left.second, left.first) < std::pair(right.second, right.first);
    });
    std::vector<std::int64_t> ids;
    ids.reserve(best.size());
    for (const auto& [id, distance] : best) {
        ids.push_back(id);
    }
    return ids;
}

// A distance that is missing or not a number sorts last.
double distanceOf(const Row& row) {
    const double distance = row.doubleValue("distance").value_or(std::numeric_limits<double>::max());
    return std::isnan(distance) ? std::numeric_limits<double>::max() : distance;
}

std::vector<float> floatsOfBlob(const Blob& blob) {
    std::vector<float> values(blob.size() / sizeof(float));
    if (!values.empty()) {
        std::memcpy(values.data(), blob.data(), values.size() * sizeof(float));
    }
    return values;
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

    // The vector leg holds the repository only in short steps of its own.
    RankMap<std::int64_t> vectorRanks;
    if (embedding) {
        vectorRanks = RankMap<std::int64_t>(
            vectorEventCandidates(*embedding, appNames, dateRanges, categories, n, limit));
    }
    return withDatabase([&](Database& db) {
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
        restrictions.push_back(
            bound_lists::inCondition("app_name", textValues(*appNames), restrictionBindings));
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
        restrictions.push_back(
            bound_lists::inCondition("category", textValues(*categories), restrictionBindings));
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

std::vector<std::int64_t>
MemoryRepository::vectorEventCandidates(const Blob& embedding,
                                        const std::optional<std::vector<std::string>>& appNames,
                                        const std::optional<std::vector<DateRangeFilter>>& dateRanges,
                                        const std::optional<std::vector<std::string>>& categories,
                                        std::int64_t n, std::optional<std::int64_t> exact) {
    const std::vector<KnnPlan> plans = knnPlans(appNames, dateRanges, categories);
    const std::int64_t k = search_support::nearestNeighbourLimit(n);
    if (eventVectors_ && embedding.size() == embeddingDimensions * sizeof(float) && k > 0) {
        if (auto ids = vectorEventCandidatesFromCopy(embedding, plans, k, exact)) {
            return std::move(*ids);
        }
    }
    return withDatabase([&](Database& db) {
        std::vector<std::vector<Neighbour>> legs;
        for (const KnnPlan& plan : plans) {
            const KnnStatement statement = knnStatement(embedding, plan, k);
            std::vector<Neighbour>& leg = legs.emplace_back();
            for (const Row& row : db.query(statement.sql, statement.bindings)) {
                leg.push_back({row.int64("event_id"), distanceOf(row)});
            }
        }
        return mergedByDistance(legs);
    });
}

// The statements' answers from the in-memory copy: one scan finds each plan's k
// nearest rows, so each plan yields the rows its statement would, in its order
// (equal distances by rowid), and their merge that of the statements. The repository is held only to bring
// the copy up to date (a chunk at a time), never during the scan. None when the copy cannot answer the query.
std::optional<std::vector<std::int64_t>>
MemoryRepository::vectorEventCandidatesFromCopy(const Blob& embedding, const std::vector<KnnPlan>& plans,
                                                std::int64_t k, std::optional<std::int64_t> exact) {
    const std::vector<float> query = floatsOfBlob(embedding);
    std::vector<EventVectorCopy::Filter> filters;
    filters.reserve(plans.size());
    for (const KnnPlan& plan : plans) {
        filters.push_back(copyFilter(plan));
    }
    // Loading many rows holds the repository in short steps, so writers get in between.
    while (!refreshEventVectorsStep()) {
    }
    eventVectors_->prepareStep();
    // Rows the copy cannot order are read from the store: on the index's own reader,
    // else in a short hold of the repository.
    const auto onWriter = [this](const std::function<void(Database&)>& read) {
        withDatabase([&](Database& db) { read(db); });
    };
    const auto nearest = eventVectors_->nearest(
        query, filters, static_cast<std::size_t>(k), onWriter,
        exact ? std::optional<std::size_t>(std::max<std::int64_t>(*exact, 0)) : std::nullopt);
    if (!nearest) {
        return std::nullopt;
    }
    std::vector<std::vector<Neighbour>> legs;
    legs.reserve(nearest->size());
    for (const auto& planRows : *nearest) {
        std::vector<Neighbour>& leg = legs.emplace_back();
        for (const EventVectorCopy::Neighbour& row : planRows) {
            leg.push_back({row.eventId, row.distance});
        }
    }
    return mergedByDistance(legs);
}

} // namespace kelvor
