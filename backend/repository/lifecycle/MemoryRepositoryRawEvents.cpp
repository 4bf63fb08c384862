#include "repository/JsonObjectText.h"
#include "repository/MemoryRepository.h"
#include "repository/lifecycle/MemoryRemoval.h"
#include "store/RepositoryError.h"
#include "store/RowDecoding.h"
#include "store/Searchable.h"
#include "store/Timestamps.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace kelvor {

namespace {

std::string slotKey(const std::string& kind, int slot) {
    return "retr_" + kind + "_w" + std::to_string(slot);
}

std::array<std::int64_t, 4> counterSlots(MemoryRepository::Transaction& tx, const std::string& kind) {
    std::array<std::int64_t, 4> slots{};
    for (int slot = 0; slot < 4; ++slot) {
        const auto value =
            tx.scalar("SELECT value FROM memory_counters WHERE key = ?", {slotKey(kind, slot)});
        slots[static_cast<std::size_t>(slot)] = value ? value->asInteger().value_or(0) : 0;
    }
    return slots;
}

} // namespace

std::vector<RawEvent> MemoryRepository::eventsForAppOnDay(const std::string& appName,
                                                          const std::string& day) {
    return withDatabase([&](Database& db) {
        return rowdecoding::decodeAll<RawEvent>(
            db.query("SELECT * FROM raw_events\n"
                     "WHERE app_name = ? AND occurred_at >= ? AND occurred_at < date(?, '+1 day')\n"
                     "ORDER BY occurred_at ASC",
                     {appName, day, day}));
    });
}

std::vector<RawEvent> MemoryRepository::eventsOnDay(const std::string& day) {
    return withDatabase([&](Database& db) {
        return rowdecoding::decodeAll<RawEvent>(
            db.query("SELECT * FROM raw_events\n"
                     "WHERE occurred_at >= ? AND occurred_at < date(?, '+1 day')\n"
                     "ORDER BY occurred_at ASC",
                     {day, day}));
    });
}

std::optional<RawEvent> MemoryRepository::rawEvent(std::int64_t eventID) {
    return withDatabase([&](Database& db) {
        return rowdecoding::decodeFirst<RawEvent>(
            db.query("SELECT * FROM raw_events WHERE id = ?", {SQLValue::integer(eventID)}));
    });
}

bool MemoryRepository::deleteEvent(Transaction& tx, std::int64_t eventID) {
    if (!tx.scalar("SELECT id FROM raw_events WHERE id = ?", {SQLValue::integer(eventID)})) {
        return false;
    }
    tx.run("DELETE FROM vec_raw_events WHERE event_id = ?", {SQLValue::integer(eventID)});
    tx.run("DELETE FROM fts_raw_events WHERE rowid = ?", {SQLValue::integer(eventID)});
    tx.run("DELETE FROM raw_events WHERE id = ?", {SQLValue::integer(eventID)});
    return true;
}

bool MemoryRepository::deleteEvent(std::int64_t eventID) {
    return transaction([&](Transaction& tx) { return deleteEvent(tx, eventID); });
}

std::int64_t MemoryRepository::deleteEventsCreatedWithin(Transaction& tx, const std::string& modifier) {
    const auto ids = memory_removal::eventIDs(
        tx, "SELECT id FROM raw_events WHERE datetime(created_at) >= datetime('now', ?)", {modifier});
    memory_removal::removeEvents(tx, ids);
    return static_cast<std::int64_t>(ids.size());
}

RawEvent MemoryRepository::insertRawEvent(const std::string& appName, const std::string& occurredAt,
                                          const std::string& title,
                                          const std::optional<std::string>& category,
                                          const nlohmann::json& criticalData, const nlohmann::json& largeData,
                                          std::stop_token stop) {
    const std::string critical = jsonObjectText(criticalData, "critical data");
    const std::string large = jsonObjectText(largeData, "large data");
    const std::string categoryText = category.value_or("browse");
    const Blob embedding =
        embeddingBlob(embed(eventEmbeddingText(appName, title, criticalData, largeData), std::move(stop)));
    const std::string searchable = eventSearchableText(appName, title, categoryText, criticalData, largeData);
    return transaction([&](Transaction& tx) {
        tx.run("INSERT INTO raw_events\n"
               "(app_name, occurred_at, title, category, critical_data_json, large_data_json, created_at)\n"
               "VALUES (?, ?, ?, ?, ?, ?, ?)",
               {appName, occurredAt, title, categoryText, critical, large, isoTimestamp(clock_->now())});
        const std::int64_t id = tx.lastInsertRowID();
        tx.run("INSERT INTO vec_raw_events (event_id, app_name, occurred_day, category, embedding)\n"
               "VALUES (?, ?, ?, ?, ?)",
               {SQLValue::integer(id), appName,
                SQLValue::integer(dayNumberFromTimestamp(occurredAt).value_or(0)), categoryText,
                SQLValue::blob(embedding)});
        tx.run("INSERT INTO fts_raw_events(rowid, searchable_text) VALUES (?, ?)",
               {SQLValue::integer(id), searchable});
        auto event = rowdecoding::decodeFirst<RawEvent>(
            tx.query("SELECT * FROM raw_events WHERE id = ?", {SQLValue::integer(id)}));
        if (!event) {
            throw RepositoryError::inboxEventNotFound(id);
        }
        return std::move(*event);
    });
}

std::int64_t MemoryRepository::counterWindowSum(Transaction& tx, const std::string& kind) {
    const auto slots = counterSlots(tx, kind);
    std::int64_t sum = 0;
    for (const std::int64_t value : slots) {
        sum += value;
    }
    return sum;
}

void MemoryRepository::rotateCounterWindow(Transaction& tx, const std::string& kind) {
    const auto old = counterSlots(tx, kind);
    const std::array<std::int64_t, 4> shifted = {0, old[0], old[1], old[2]};
    for (int slot = 0; slot < 4; ++slot) {
        tx.run("INSERT INTO memory_counters (key, value) VALUES (?, ?)\n"
               "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = datetime('now')",
               {slotKey(kind, slot), SQLValue::integer(shifted[static_cast<std::size_t>(slot)])});
    }
}

double MemoryRepository::sumReferenceScore(Transaction& tx, const std::string& table, bool promotedOnly) {
    // The name becomes part of the statement, so only the two scored tables pass.
    if (table != "raw_events" && table != "entities") {
        throw std::invalid_argument("MemoryRepository: no reference scores in table " + table);
    }
    const auto total = tx.scalar("SELECT SUM(reference_score) AS t FROM " + table +
                                 (promotedOnly ? " WHERE promoted_at IS NOT NULL" : ""));
    return total ? total->asReal().value_or(0.0) : 0.0;
}

std::int64_t MemoryRepository::decayAndEvict(const std::string& kind, std::int64_t minimumRetrievals,
                                             double decayFactor, double evictionCap,
                                             double evictionFraction) {
    const bool events = kind == "events";
    const std::string table = events ? "raw_events" : "entities";
    const std::string scope = events ? "" : " WHERE promoted_at IS NOT NULL";
    return transaction([&](Transaction& tx) {
        std::int64_t evicted = 0;
        if (counterWindowSum(tx, kind) >= minimumRetrievals) {
            tx.run("UPDATE " + table + " SET reference_score = reference_score * ?" + scope, {decayFactor});
            const double threshold =
                std::min(sumReferenceScore(tx, table, !events) * evictionFraction, evictionCap);
            const std::string select =
                "SELECT id FROM " + table + (events ? " WHERE" : scope + " AND") + " reference_score < ?";
            evicted =
                events
                    ? memory_removal::removeEvents(tx, memory_removal::eventIDs(tx, select, {threshold}))
                    : memory_removal::removeEntities(tx, memory_removal::entityIDs(tx, select, {threshold}));
        }
        rotateCounterWindow(tx, kind);
        return evicted;
    });
}

std::int64_t MemoryRepository::decayAndEvictEvents(std::int64_t minimumRetrievals, double decayFactor,
                                                   double evictionCap, double evictionFraction) {
    return decayAndEvict("events", minimumRetrievals, decayFactor, evictionCap, evictionFraction);
}

} // namespace kelvor
