#pragma once

#include "repository/EventVectorCopy.h"
#include "store/Database.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kelvor {

namespace toolkit {
class ThreadPool;
}

// Keeps an EventVectorCopy of vec_raw_events in step with the writer connection,
// so that the vector leg of an event search scans memory instead of decrypting
// every vector, and does so without holding the repository.
//
// The copy is filled chunk by chunk from sqlite-vec's own tables, then kept up to
// date row by row. Changes are learnt from SQLite's update hook on the connection
// (every row vec0 adds to or removes from its rowid table), from the connection's
// data version (commits of other connections) and from the table's row count and
// largest rowid (changes the hook missed); rows of the vector table are only ever
// inserted and deleted, never updated in place.
//
// refresh() runs statements and must be called under the repository's lock;
// nearest() only reads memory and runs without it, its scan on the pool.
// All are thread-safe against each other and against the hook.
class EventVectorIndex {
public:
    // Opens a read-only connection to the same store; may throw or return null.
    using ReaderOpener = std::function<std::shared_ptr<Database>()>;

    // Installs the update hook on `db`, which must outlive this object. Scans run on
    // `pool` (the process's one pool), or on the calling thread without one. With
    // `openReader`, a full load reads several chunks at once on connections of its
    // own (opened by prepareStep() once the load has started, closed after it ends),
    // each step still under the caller's hold of the repository; without, one chunk
    // per step on `db`.
    EventVectorIndex(Database& db, std::shared_ptr<toolkit::ThreadPool> pool, ReaderOpener openReader = {});
    EventVectorIndex(const EventVectorIndex&) = delete;
    EventVectorIndex& operator=(const EventVectorIndex&) = delete;
    ~EventVectorIndex();

    // Opens the reader connections a running full load wants, or closes those of
    // an ended one. Call it before each refresh() without holding the repository:
    // opening a connection reads the store's key and schema. Never throws (a load
    // without readers reads on the writer).
    void prepareStep();

    // Brings the copy a step closer to the table (one chunk, or the changed rows);
    // false while more remains. Fails with the DatabaseError of a failing statement.
    bool refresh(Database& db);

    // See EventVectorCopy::nearest: element i answers filters[i], from one scan on the
    // pool; none when the query has another width than the rows.
    [[nodiscard]] std::optional<std::vector<std::vector<EventVectorCopy::Neighbour>>>
    nearest(std::span<const float> query, std::span<const EventVectorCopy::Filter> filters,
            std::size_t k) const;

    [[nodiscard]] std::size_t size() const;
    // Bytes the copy holds (see EventVectorCopy::heldBytes).
    [[nodiscard]] std::size_t heldBytes() const;

    // Test seam: called by nearest() once for each filter it answers (each one the
    // answer of a nearest-neighbour statement), before it scans; null calls nothing.
    using ScanProbe = void (*)();
    static void setScanProbe(ScanProbe probe) noexcept;
    // Test seam: called by the repository's background load after each step that
    // left more to load, outside the repository's lock; null calls nothing.
    using LoadStepProbe = void (*)();
    static void setLoadStepProbe(LoadStepProbe probe) noexcept;
    static void loadStepDone();

private:
    using Metadata = EventVectorCopy::Fields;

    static void onUpdate(void* self, int operation, const char* database, const char* table,
                         long long rowid); // sqlite3_int64
    void startFullLoad(Database& db);
    bool loadNextChunks(Database& db);
    struct LoadedRow {
        std::int64_t rowid;
        const Metadata* metadata;
        std::vector<float> values; // only when the codes are not usable
        EventVectorCopy::Codes codes;
    };
    // The rows of one chunk (a row of vec_raw_events_chunks) that the load expects,
    // read through `source` and encoded.
    std::vector<LoadedRow> readChunk(Database& source, const Row& chunk) const;
    void loadPendingRows(Database& db);
    // The row count and the largest rowid of the vector table.
    struct TableSignature {
        std::int64_t rows = 0;
        std::int64_t lastRowid = 0;
        friend bool operator==(const TableSignature&, const TableSignature&) = default;
    };
    static TableSignature tableSignature(Database& db);

    Database& db_;
    std::shared_ptr<toolkit::ThreadPool> pool_;
    ReaderOpener openReader_;
    mutable std::shared_mutex copyMutex_;
    EventVectorCopy copy_; // guarded by copyMutex_

    std::mutex pendingMutex_;
    std::unordered_set<std::int64_t> pending_; // guarded by pendingMutex_

    // Used by refresh() alone, under the repository's lock.
    bool loaded_ = false;
    std::optional<std::int64_t> nextChunk_;          // set while a full load runs
    std::vector<std::shared_ptr<Database>> readers_; // in use while a full load runs

    // Readers handed between prepareStep() and refresh().
    std::mutex readersMutex_;
    bool wantReaders_ = false;                       // guarded by readersMutex_
    std::vector<std::shared_ptr<Database>> opened_;  // guarded by readersMutex_: not yet in use
    std::vector<std::shared_ptr<Database>> retired_; // guarded by readersMutex_: to close
    std::atomic<bool> opening_ = false;
    std::unordered_map<std::int64_t, Metadata> metadata_; // of the rows a full load still expects
    std::int64_t dataVersion_ = -1;
    TableSignature signature_;
};

} // namespace kelvor
