#include "repository/EventVectorIndex.h"

#include "repository/EventVectorChunks.h"
#include "store/Connection.h"
#include "toolkit/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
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

EventVectorIndex::EventVectorIndex(Database& db, std::shared_ptr<toolkit::ThreadPool> pool,
                                   ReaderOpener openReader)
    : db_(db), pool_(std::move(pool)), openReader_(std::move(openReader)) {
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

// Connections that read chunks beside the writer while a full load runs, one per
// thread of the pool (at most eight); none when they cannot be opened, and the
// writer reads the chunks one at a time.
void EventVectorIndex::prepareStep() {
    constexpr std::size_t maxReaders = 8;
    std::vector<std::shared_ptr<Database>> closing;
    bool wanted = false;
    {
        const std::lock_guard lock(readersMutex_);
        closing.swap(retired_);
        wanted = wantReaders_ && opened_.empty() && openReader_ && pool_;
    }
    closing.clear();
    if (!wanted || opening_.exchange(true)) {
        return;
    }
    std::vector<std::shared_ptr<Database>> readers;
    try {
        for (std::size_t i = 0; i < std::min(maxReaders, pool_->size()); ++i) {
            if (auto reader = openReader_()) {
                readers.push_back(std::move(reader));
            }
        }
    } catch (const std::exception&) {
        readers.clear();
    }
    if (readers.size() < 2) {
        readers.clear();
    }
    {
        const std::lock_guard lock(readersMutex_);
        if (wantReaders_ && opened_.empty()) {
            opened_.swap(readers);
            wantReaders_ = opened_.empty() ? false : wantReaders_; // none to be had: stop asking
        }
    }
    opening_ = false;
    readers.clear(); // the load ended meanwhile
}

// The rows follow chunk by chunk, read whole from sqlite-vec's tables; rows changed
// meanwhile are read again afterwards.
void EventVectorIndex::startFullLoad(Database& db) {
    {
        const std::lock_guard lock(pendingMutex_);
        pending_.clear();
    }
    const TableSignature table = tableSignature(db);
    {
        const std::unique_lock lock(copyMutex_);
        copy_.clear();
        copy_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(table.rows, 0)), eventVectorWidth,
                      pool_.get());
    }
    if (readers_.empty()) {
        const std::lock_guard lock(readersMutex_);
        wantReaders_ = true;
    }
    nextChunk_ = 0;
}

// The next chunks, one per reader connection (one on the writer without readers),
// read side by side on the pool.
bool EventVectorIndex::loadNextChunks(Database& db) {
    if (readers_.empty()) {
        const std::lock_guard lock(readersMutex_);
        readers_.swap(opened_);
        wantReaders_ = wantReaders_ && readers_.empty();
    }
    const std::size_t wanted = std::max<std::size_t>(1, readers_.size());
    std::vector<Row> chunks =
        db.query("SELECT chunk_id, validity, rowids FROM vec_raw_events_chunks\n"
                 "WHERE chunk_id > ? ORDER BY chunk_id LIMIT ?",
                 {SQLValue::integer(*nextChunk_), SQLValue::integer(static_cast<std::int64_t>(wanted))});
    std::erase_if(chunks, [](const Row& row) { return !row.int64("chunk_id"); });
    if (chunks.empty()) {
        nextChunk_.reset();
        {
            const std::lock_guard lock(readersMutex_);
            wantReaders_ = false;
            std::move(readers_.begin(), readers_.end(), std::back_inserter(retired_));
            std::move(opened_.begin(), opened_.end(), std::back_inserter(retired_));
            opened_.clear();
        }
        readers_.clear();
        chunkRows_ = {};
        queueRowsNotLoaded(db);
        return true;
    }
    nextChunk_ = chunks.back().int64("chunk_id");
    // The chunks are read and encoded on the pool without any lock (a scan holding the
    // copy's lock may be waiting for the pool); their rows go in afterwards, here.
    if (chunkRows_.size() < chunks.size()) {
        chunkRows_.resize(chunks.size());
    }
    const auto read = [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) {
            EventVectorCopy::EncodedRows& rows = chunkRows_[i];
            rows.clear();
            EventVectorChunks::read(readers_.empty() ? db : *readers_[i], chunks[i],
                                    [&](std::int64_t rowid, const EventVectorCopy::Fields& fields,
                                        std::span<const float> vector) { rows.add(rowid, fields, vector); });
        }
    };
    if (chunks.size() > 1 && pool_) {
        pool_->parallelFor(chunks.size(), read, 1);
    } else {
        read(0, chunks.size(), 0);
    }
    // A chunk at a time under the copy's lock, so a scan waits little.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::unique_lock lock(copyMutex_);
        copy_.upsertMany(chunkRows_[i], pool_.get());
    }
    return false;
}

// Rows of the table that no chunk showed (none in a consistent table) are read singly.
void EventVectorIndex::queueRowsNotLoaded(Database& db) {
    const std::int64_t rows = tableSignature(db).rows;
    std::vector<std::int64_t> missing;
    {
        const std::shared_lock lock(copyMutex_);
        if (static_cast<std::int64_t>(copy_.size()) == rows) {
            return;
        }
        for (const Row& row : db.query("SELECT rowid FROM vec_raw_events_rowids")) {
            if (const auto rowid = row.int64("rowid"); rowid && !copy_.contains(*rowid)) {
                missing.push_back(*rowid);
            }
        }
    }
    const std::lock_guard lock(pendingMutex_);
    pending_.insert(missing.begin(), missing.end());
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
        if (!loadNextChunks(db)) {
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

std::vector<std::optional<double>> EventVectorIndex::storedDistances(Database& source, const Blob& query,
                                                                     std::span<const std::int64_t> rowids) {
    // A point query per row: vec0 reads just that row's vector from its chunk.
    static const std::string sql =
        "SELECT vec_distance_l2(embedding, ?) AS distance FROM vec_raw_events WHERE rowid = ?";
    std::vector<std::optional<double>> distances;
    distances.reserve(rowids.size());
    for (const std::int64_t rowid : rowids) {
        const auto rows = source.query(sql, {SQLValue::blob(query), SQLValue::integer(rowid)});
        distances.push_back(rows.empty() ? std::nullopt : rows.front().doubleValue("distance"));
    }
    return distances;
}

std::shared_ptr<Database> EventVectorIndex::exactReader() const {
    if (!exactReader_ && !exactReaderFailed_ && openReader_) {
        try {
            exactReader_ = openReader_();
            if (exactReader_) {
                // The writer's cache size: a row read again (a repeated or refined
                // search) finds its chunk's pages there instead of decrypting them.
                exactReader_->execute("PRAGMA cache_size = -" +
                                      std::to_string(Connection::pageCacheMiB() * 1024));
            }
        } catch (const std::exception&) {
            exactReader_.reset();
        }
        exactReaderFailed_ = !exactReader_;
    }
    return exactReader_;
}

std::optional<std::vector<std::vector<EventVectorCopy::Neighbour>>>
EventVectorIndex::nearest(std::span<const float> query, std::span<const EventVectorCopy::Filter> filters,
                          std::size_t k, const WriterHold& onWriter, std::optional<std::size_t> exact) const {
    if (const ScanProbe probe = scanProbe.load()) {
        for (std::size_t i = 0; i < filters.size(); ++i) {
            probe();
        }
    }
    // The copy is held for each scan alone, never while the store is read.
    const auto scanFor = [&](std::size_t wanted) {
        const std::shared_lock lock(copyMutex_);
        return copy_.scan(query, filters, wanted, pool_.get());
    };
    const Blob queryBlob(reinterpret_cast<const std::uint8_t*>(query.data()),
                         reinterpret_cast<const std::uint8_t*>(query.data() + query.size()));
    const EventVectorCopy::StoredDistances stored = [&](std::span<const std::int64_t> rowids) {
        {
            const std::lock_guard lock(exactMutex_);
            if (const std::shared_ptr<Database> reader = exactReader()) {
                return storedDistances(*reader, queryBlob, rowids);
            }
        }
        std::vector<std::optional<double>> distances; // none read: the order stays the copy's
        if (onWriter) {
            onWriter([&](Database& db) { distances = storedDistances(db, queryBlob, rowids); });
        }
        return distances;
    };
    const bool canRead = openReader_ || onWriter;
    return EventVectorCopy::answerOf(scanFor, k, exact.value_or(k),
                                     canRead ? stored : EventVectorCopy::StoredDistances{});
}

} // namespace kelvor
