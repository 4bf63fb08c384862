#include "repository/EventVectorIndex.h"

#include "toolkit/ThreadPool.h"

#include <atomic>
#include <cstring>
#include <sqlite3.h>
#include <string_view>

namespace kelvor {

namespace {

constexpr std::string_view rowidTable = "vec_raw_events_rowids";
// Beyond this many changed rows a full load is cheaper than reading them one by one.
constexpr std::size_t maxRowsReadSingly = 512;
// The width event vectors have; the copy reserves room for them up front.
constexpr std::size_t eventVectorWidth = 2560;

std::atomic<EventVectorIndex::ScanProbe> scanProbe{nullptr};
std::atomic<EventVectorIndex::LoadStepProbe> loadStepProbe{nullptr};

std::vector<float> floatsOf(const void* bytes, std::size_t size) {
    std::vector<float> values(size / sizeof(float));
    if (!values.empty()) {
        std::memcpy(values.data(), bytes, values.size() * sizeof(float));
    }
    return values;
}

std::int64_t integerOf(const std::optional<SQLValue>& value) {
    return value ? value->asInteger().value_or(-1) : -1;
}

} // namespace

EventVectorIndex::EventVectorIndex(Database& db, std::shared_ptr<toolkit::ThreadPool> pool)
    : db_(db), pool_(std::move(pool)) {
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

void EventVectorIndex::setLoadStepProbe(LoadStepProbe probe) noexcept {
    loadStepProbe.store(probe);
}

void EventVectorIndex::loadStepDone() {
    if (const LoadStepProbe probe = loadStepProbe.load()) {
        probe();
    }
}

std::size_t EventVectorIndex::size() const {
    const std::shared_lock lock(copyMutex_);
    return copy_.size();
}

std::size_t EventVectorIndex::heldBytes() const {
    const std::shared_lock lock(copyMutex_);
    return copy_.heldBytes();
}

EventVectorIndex::TableSignature EventVectorIndex::tableSignature(Database& db) {
    const auto rows = db.query("SELECT count(*) AS rows, max(rowid) AS last FROM vec_raw_events_rowids");
    if (rows.empty()) {
        return {};
    }
    return {rows.front().int64("rows").value_or(0), rows.front().int64("last").value_or(0)};
}

// The metadata of every row in one statement (it reads no vectors); the vectors
// follow chunk by chunk. Rows changed meanwhile are read again afterwards.
void EventVectorIndex::startFullLoad(Database& db) {
    {
        const std::lock_guard lock(pendingMutex_);
        pending_.clear();
    }
    metadata_.clear();
    for (const Row& row :
         db.query("SELECT rowid, event_id, app_name, occurred_day, category FROM vec_raw_events")) {
        if (const auto rowid = row.int64("rowid")) {
            metadata_[*rowid] = {row.int64("event_id"), row.string("app_name"), row.int64("occurred_day"),
                                 row.string("category")};
        }
    }
    {
        const std::unique_lock lock(copyMutex_);
        copy_.clear();
        copy_.reserve(metadata_.size(), eventVectorWidth);
    }
    nextChunk_ = 0;
}

// sqlite-vec keeps each chunk's rowids (one 64-bit integer per slot), a validity
// bitmap and, in a second table, the vectors of all its slots one after another.
bool EventVectorIndex::loadNextChunk(Database& db) {
    const auto chunks = db.query("SELECT chunk_id, validity, rowids FROM vec_raw_events_chunks\n"
                                 "WHERE chunk_id > ? ORDER BY chunk_id LIMIT 1",
                                 {SQLValue::integer(*nextChunk_)});
    const std::optional<std::int64_t> chunk =
        chunks.empty() ? std::nullopt : chunks.front().int64("chunk_id");
    if (!chunk) {
        nextChunk_.reset();
        // Rows the chunks did not show (none in a consistent table) are read singly.
        const std::lock_guard lock(pendingMutex_);
        for (const auto& [rowid, metadata] : metadata_) {
            pending_.insert(rowid);
        }
        metadata_.clear();
        return true;
    }
    nextChunk_ = *chunk;
    const Blob validity = chunks.front().data("validity").value_or(Blob{});
    const Blob rowids = chunks.front().data("rowids").value_or(Blob{});
    // Read in place: a chunk's vectors are megabytes.
    const Statement statement =
        db.prepare("SELECT vectors FROM vec_raw_events_vector_chunks00 WHERE rowid = ?");
    db.bind(statement, {SQLValue::integer(*chunk)});
    sqlite3_stmt* step = statement.handle();
    const int rc = sqlite3_step(step);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        throw DatabaseError(rc, sqlite3_errmsg(db.handle()),
                            "SELECT vectors FROM vec_raw_events_vector_chunks00");
    }
    const std::size_t slots = rowids.size() / sizeof(std::int64_t);
    const auto* vectors =
        rc == SQLITE_ROW ? static_cast<const unsigned char*>(sqlite3_column_blob(step, 0)) : nullptr;
    const auto vectorBytes = rc == SQLITE_ROW ? static_cast<std::size_t>(sqlite3_column_bytes(step, 0)) : 0U;
    if (slots == 0 || vectors == nullptr || vectorBytes % slots != 0) {
        return false;
    }
    const std::size_t validityBytes = validity.size();
    const std::size_t stride = vectorBytes / slots;
    // Rows go in under the copy's lock in small batches, so a scan waits little.
    constexpr std::size_t rowsPerBatch = 64;
    std::vector<float> values(stride / sizeof(float));
    std::size_t slot = 0;
    while (slot < slots && slot / 8 < validityBytes) {
        const std::unique_lock lock(copyMutex_);
        for (std::size_t added = 0; added < rowsPerBatch && slot < slots && slot / 8 < validityBytes;
             ++slot) {
            if ((validity[slot / 8] & (1U << (slot % 8))) == 0) {
                continue;
            }
            std::int64_t rowid = 0;
            std::memcpy(&rowid, rowids.data() + slot * sizeof rowid, sizeof rowid);
            const auto found = metadata_.find(rowid);
            if (found == metadata_.end()) {
                continue; // added after the load began: the hook has it pending
            }
            if (!values.empty()) {
                std::memcpy(values.data(), vectors + slot * stride, values.size() * sizeof(float));
            }
            copy_.upsert(rowid, found->second, values);
            metadata_.erase(found);
            ++added;
        }
    }
    return false;
}

void EventVectorIndex::loadPendingRows(Database& db) {
    std::vector<std::int64_t> batch;
    {
        const std::lock_guard lock(pendingMutex_);
        batch.assign(pending_.begin(), pending_.end());
        pending_.clear();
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
            loaded.push_back(
                {rowid, row.int64("event_id"), row.string("app_name"), row.int64("occurred_day"),
                 row.string("category"),
                 embedding ? floatsOf(embedding->data(), embedding->size()) : std::vector<float>{}});
        }
    } catch (...) {
        const std::lock_guard lock(pendingMutex_);
        pending_.insert(batch.begin(), batch.end());
        throw;
    }
    const std::unique_lock lock(copyMutex_);
    for (const std::int64_t rowid : gone) {
        copy_.erase(rowid);
    }
    for (const EventVectorCopy::Entry& entry : loaded) {
        copy_.upsert(entry);
    }
}

bool EventVectorIndex::refresh(Database& db) {
    if (nextChunk_) {
        if (!loadNextChunk(db)) {
            return false;
        }
        loaded_ = true;
        signature_ = tableSignature(db);
    }
    const std::int64_t version = integerOf(db.scalar("PRAGMA data_version"));
    std::size_t pendingRows = 0;
    {
        const std::lock_guard lock(pendingMutex_);
        pendingRows = pending_.size();
    }
    // Without pending rows the table must look as it did after the last refresh;
    // otherwise a change went unseen (another hook replaced this one, say).
    const bool unseenChange = loaded_ && pendingRows == 0 && tableSignature(db) != signature_;
    if (!loaded_ || version != dataVersion_ || pendingRows > maxRowsReadSingly || unseenChange) {
        dataVersion_ = version;
        loaded_ = false;
        startFullLoad(db);
        return false;
    }
    if (pendingRows > 0) {
        loadPendingRows(db);
        signature_ = tableSignature(db);
    }
    return true;
}

std::optional<std::vector<std::vector<EventVectorCopy::Neighbour>>>
EventVectorIndex::nearest(std::span<const float> query, std::span<const EventVectorCopy::Filter> filters,
                          std::size_t k) const {
    if (const ScanProbe probe = scanProbe.load()) {
        for (std::size_t i = 0; i < filters.size(); ++i) {
            probe();
        }
    }
    const std::shared_lock lock(copyMutex_);
    return copy_.nearest(query, filters, k, pool_.get());
}

} // namespace kelvor
