#include "repository/EventVectorIndex.h"

#include <atomic>
#include <cstring>
#include <sqlite3.h>
#include <string_view>

namespace kelvor {

namespace {

constexpr std::string_view rowidTable = "vec_raw_events_rowids";

std::atomic<EventVectorIndex::ScanProbe> scanProbe{nullptr};

std::vector<float> floatsOf(const Blob& blob) {
    std::vector<float> values(blob.size() / sizeof(float));
    if (!values.empty()) {
        std::memcpy(values.data(), blob.data(), values.size() * sizeof(float));
    }
    return values;
}

std::int64_t integerOf(const std::optional<SQLValue>& value) {
    return value ? value->asInteger().value_or(-1) : -1;
}

} // namespace

EventVectorIndex::EventVectorIndex(Database& db) : db_(db) {
    sqlite3_update_hook(db_.handle(), &EventVectorIndex::onUpdate, this);
}

EventVectorIndex::~EventVectorIndex() {
    sqlite3_update_hook(db_.handle(), nullptr, nullptr);
}

void EventVectorIndex::onUpdate(void* self, int, const char* database, const char* table, long long rowid) {
    if (table == nullptr || rowidTable != table || database == nullptr ||
        std::string_view(database) != "main") {
        return;
    }
    auto& index = *static_cast<EventVectorIndex*>(self);
    const std::lock_guard lock(index.pendingMutex_);
    index.pending_.insert(rowid);
}

void EventVectorIndex::setScanProbe(ScanProbe probe) noexcept {
    scanProbe.store(probe);
}

std::size_t EventVectorIndex::size() const {
    const std::shared_lock lock(copyMutex_);
    return copy_.size();
}

void EventVectorIndex::fullComparison(Database& db) {
    std::unordered_set<std::int64_t> present;
    for (const Row& row : db.query("SELECT rowid FROM vec_raw_events_rowids")) {
        if (const auto rowid = row.int64("rowid")) {
            present.insert(*rowid);
        }
    }
    std::vector<std::int64_t> missing;
    {
        const std::unique_lock lock(copyMutex_);
        for (const std::int64_t rowid : copy_.rowids()) {
            if (!present.contains(rowid)) {
                copy_.erase(rowid);
            }
        }
        for (const std::int64_t rowid : present) {
            if (!copy_.contains(rowid)) {
                missing.push_back(rowid);
            }
        }
    }
    const std::lock_guard lock(pendingMutex_);
    pending_.insert(missing.begin(), missing.end());
}

bool EventVectorIndex::refresh(Database& db, std::size_t maxRows) {
    const std::int64_t version = integerOf(db.scalar("PRAGMA data_version"));
    bool idle = false;
    {
        const std::lock_guard lock(pendingMutex_);
        idle = pending_.empty();
    }
    if (!loaded_ || version != dataVersion_ ||
        (idle && static_cast<std::size_t>(
                     integerOf(db.scalar("SELECT count(*) FROM vec_raw_events_rowids"))) != size())) {
        fullComparison(db);
        loaded_ = true;
        dataVersion_ = version;
    }

    std::vector<std::int64_t> batch;
    {
        const std::lock_guard lock(pendingMutex_);
        for (auto it = pending_.begin(); it != pending_.end() && batch.size() < maxRows;) {
            batch.push_back(*it);
            it = pending_.erase(it);
        }
    }
    std::vector<EventVectorCopy::Entry> loaded;
    std::vector<std::int64_t> gone;
    try {
        for (const std::int64_t rowid : batch) {
            const auto rows = db.query(
                "SELECT rowid, event_id, app_name, occurred_day, category, embedding FROM vec_raw_events "
                "WHERE rowid = ?",
                {rowid});
            if (rows.empty()) {
                gone.push_back(rowid);
                continue;
            }
            const Row& row = rows.front();
            const std::optional<Blob> embedding = row.data("embedding");
            loaded.push_back({rowid, row.int64("event_id"), row.string("app_name"), row.int64("occurred_day"),
                              row.string("category"),
                              embedding ? floatsOf(*embedding) : std::vector<float>{}});
        }
    } catch (...) {
        const std::lock_guard lock(pendingMutex_);
        pending_.insert(batch.begin(), batch.end());
        throw;
    }
    {
        const std::unique_lock lock(copyMutex_);
        for (const std::int64_t rowid : gone) {
            copy_.erase(rowid);
        }
        for (const EventVectorCopy::Entry& entry : loaded) {
            copy_.upsert(entry);
        }
    }
    const std::lock_guard lock(pendingMutex_);
    return pending_.empty();
}

std::vector<std::int64_t> EventVectorIndex::candidates(std::span<const float> query,
                                                       const EventVectorCopy::Filter& filter,
                                                       std::size_t k) const {
    if (const ScanProbe probe = scanProbe.load()) {
        probe();
    }
    const std::shared_lock lock(copyMutex_);
    return copy_.candidates(query, filter, k);
}

} // namespace kelvor
