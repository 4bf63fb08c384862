#pragma once

#include "repository/EventVectorCopy.h"
#include "store/Database.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kelvor {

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
// candidates() and exactDistanceInputs() only read memory and may run without it.
// All are thread-safe against each other and against the hook.
class EventVectorIndex {
public:
    // Installs the update hook on `db`, which must outlive this object.
    explicit EventVectorIndex(Database& db);
    EventVectorIndex(const EventVectorIndex&) = delete;
    EventVectorIndex& operator=(const EventVectorIndex&) = delete;
    ~EventVectorIndex();

    // Brings the copy a step closer to the table (one chunk, or the changed rows);
    // false while more remains. Fails with the DatabaseError of a failing statement.
    bool refresh(Database& db);

    // See EventVectorCopy::candidates.
    [[nodiscard]] std::vector<std::int64_t>
    candidates(std::span<const float> query, const EventVectorCopy::Filter& filter, std::size_t k) const;

    struct Stored {
        std::optional<std::int64_t> eventId;
        Blob vector;
    };
    // A row's event id and vector as stored; none when the copy lacks the row.
    [[nodiscard]] std::optional<Stored> stored(std::int64_t rowid) const;

    [[nodiscard]] std::size_t size() const;

    // Test seam: called by candidates() before it scans; null calls nothing.
    using ScanProbe = void (*)();
    static void setScanProbe(ScanProbe probe) noexcept;

private:
    struct Metadata {
        std::optional<std::int64_t> eventId;
        std::optional<std::string> appName;
        std::optional<std::int64_t> occurredDay;
        std::optional<std::string> category;
    };

    static void onUpdate(void* self, int operation, const char* database, const char* table,
                         long long rowid); // sqlite3_int64
    void startFullLoad(Database& db);
    bool loadNextChunk(Database& db);
    void loadPendingRows(Database& db);
    // The row count and the largest rowid of the vector table.
    struct TableSignature {
        std::int64_t rows = 0;
        std::int64_t lastRowid = 0;
        friend bool operator==(const TableSignature&, const TableSignature&) = default;
    };
    static TableSignature tableSignature(Database& db);

    Database& db_;
    mutable std::shared_mutex copyMutex_;
    EventVectorCopy copy_; // guarded by copyMutex_

    std::mutex pendingMutex_;
    std::unordered_set<std::int64_t> pending_; // guarded by pendingMutex_

    // Used by refresh() alone, under the repository's lock.
    bool loaded_ = false;
    std::optional<std::int64_t> nextChunk_;               // set while a full load runs
    std::unordered_map<std::int64_t, Metadata> metadata_; // of the rows a full load still expects
    std::int64_t dataVersion_ = -1;
    TableSignature signature_;
};

} // namespace kelvor
