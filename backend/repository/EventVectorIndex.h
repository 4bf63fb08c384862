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
// nearest() scans memory without it, on the pool. Where the copy's bounds cannot
// order rows, nearest() reads those rows' distances from the store with sqlite-vec's
// own function: on a read-only connection of the index's own (opened at the first
// such read through the reader opener, kept until the index goes), so that a read,
// which walks a 10 MB chunk's pages, never holds the repository or its writers;
// without an opener (or when it fails) on the writer, in one short hold of the
// repository per round of reads. Either way the copy is not locked while reading.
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

    // Runs a read on the writer connection under the repository's lock.
    using WriterHold = std::function<void(const std::function<void(Database&)>&)>;

    // See EventVectorCopy::nearest: element i answers filters[i], from one scan on the
    // pool, with sqlite-vec's own distances where the copy cannot tell the order (read
    // as the class comment says; `onWriter` is the fallback, and without either the
    // copy's decoded distances rank alone). Only the first `exact` ranks are settled
    // (see EventVectorCopy::answerOf); all k without it. None when the query has
    // another width than the rows. Fails with the DatabaseError of a failing read.
    [[nodiscard]] std::optional<std::vector<std::vector<EventVectorCopy::Neighbour>>>
    nearest(std::span<const float> query, std::span<const EventVectorCopy::Filter> filters, std::size_t k,
            const WriterHold& onWriter = {}, std::optional<std::size_t> exact = std::nullopt) const;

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
    static void onUpdate(void* self, int operation, const char* database, const char* table,
                         long long rowid); // sqlite3_int64
    void startFullLoad(Database& db);
    bool loadNextChunks(Database& db);
    void queueRowsNotLoaded(Database& db);
    void loadPendingRows(Database& db);
    // The row count and the largest rowid of the vector table.
    struct TableSignature {
        std::int64_t rows = 0;
        std::int64_t lastRowid = 0;
        friend bool operator==(const TableSignature&, const TableSignature&) = default;
    };
    static TableSignature tableSignature(Database& db);
    // sqlite-vec's distances of stored rows to `query` (none for a row not found).
    static std::vector<std::optional<double>> storedDistances(Database& source, const Blob& query,
                                                              std::span<const std::int64_t> rowids);
    // The index's own reader for those reads; null when none can be opened.
    std::shared_ptr<Database> exactReader() const;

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
    // One batch per chunk of a step, reused step after step while a full load runs.
    std::vector<EventVectorCopy::EncodedRows> chunkRows_;

    // Readers handed between prepareStep() and refresh().
    std::mutex readersMutex_;
    bool wantReaders_ = false;                       // guarded by readersMutex_
    std::vector<std::shared_ptr<Database>> opened_;  // guarded by readersMutex_: not yet in use
    std::vector<std::shared_ptr<Database>> retired_; // guarded by readersMutex_: to close
    std::atomic<bool> opening_ = false;
    // The connection nearest() reads stored distances on, used under exactMutex_.
    mutable std::mutex exactMutex_;
    mutable std::shared_ptr<Database> exactReader_; // guarded by exactMutex_
    mutable bool exactReaderFailed_ = false;        // guarded by exactMutex_
    std::int64_t dataVersion_ = -1;
    TableSignature signature_;
};

} // namespace kelvor
