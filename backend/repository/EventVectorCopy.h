#pragma once

#include "toolkit/HugePages.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kelvor {

namespace toolkit {
class ThreadPool;
}

// A compact in-memory copy of the event vectors with their metadata, which finds
// the rows nearest to a query without reading the store.
//
// Each vector is kept as 15-bit fixed-point codes with a scale of its own (the
// largest magnitude maps to 16256 steps), split in two planes: a signed byte per
// value (the codes over 128), which a first pass scans, and the remaining seven
// bits per value, packed eight to seven bytes, read only for the few rows that
// pass can place among the nearest: 4.8 KB per 2560-value row instead of 10 KB of
// floats. The first pass bounds each row's distance from exact integer sums (the
// query as 16-bit codes); how far the low bits may move it is bounded assuming only
// that they, a rounding residue, have nothing to do with the query: rows are missed
// with odds below one in 10^12. The second pass computes the distance to the
// decoded vector in double precision.
//
// Each row also keeps how far its decoding lies from its floats and a hash of the
// floats. The distance sqlite-vec computes for a row (single precision, summed in an
// order the copy does not know) lies within a bound of the decoded one: the decoding
// error along the direction to the query plus the rounding of the store's sum, both
// taken with odds below one in 10^12 (the worst cases, ten times wider, would leave
// most near rows overlapping). Where the bounds of two rows overlap and their order
// matters, nearest() asks the store for sqlite-vec's own distances of just those
// rows; rows with identical floats are never read, they tie by rowid in the store as
// here.
//
// Rows whose width differs from the others, or that hold a value that is not
// finite, keep their floats and their distance computed here.
//
// Not thread-safe: the owner serialises changes against reads. nearest() may run
// its scan on a thread pool; it only reads.
class EventVectorCopy {
public:
    struct Fields {
        std::optional<std::int64_t> eventId;
        std::optional<std::string> appName;
        std::optional<std::int64_t> occurredDay;
        std::optional<std::string> category;
    };

    struct Entry {
        std::int64_t rowid = 0;
        std::optional<std::int64_t> eventId;
        std::optional<std::string> appName;
        std::optional<std::int64_t> occurredDay;
        std::optional<std::string> category;
        std::vector<float> vector;
    };

    // Empty lists and an absent day range restrict nothing.
    struct Filter {
        std::vector<std::string> appNames;
        std::optional<std::int64_t> dayLow;
        std::optional<std::int64_t> dayHigh;
        std::vector<std::string> categories;
    };

    struct Neighbour {
        std::int64_t rowid = 0;
        std::optional<std::int64_t> eventId;
        // Euclidean; a distance that is not a number counts as the largest double.
        double distance = 0.0;

        friend bool operator==(const Neighbour&, const Neighbour&) = default;
    };

    // Adds the row, replacing an earlier one with the same rowid.
    void upsert(const Entry& entry);
    void upsert(std::int64_t rowid, const Fields& fields, std::span<const float> vector);
    // Rows encoded side by side for upsertMany(), made apart from the copy (so
    // outside the owner's lock). clear() keeps the memory, so that one batch reused
    // chunk after chunk does not fault in fresh pages for every chunk.
    class EncodedRows {
    public:
        void clear() noexcept;
        // Encodes the row; one whose codes are not usable (or whose width differs
        // from the batch's first) keeps its floats.
        void add(std::int64_t rowid, const Fields& fields, std::span<const float> vector);
        [[nodiscard]] std::size_t size() const noexcept { return rowids_.size() + irregular_.size(); }

    private:
        friend class EventVectorCopy;
        // Row `row`'s decoded vector with its fields, for a copy of another width.
        [[nodiscard]] Entry decoded(std::size_t row) const;
        struct Scalars {
            float step = 0.0F;
            std::int32_t coarseSquares = 0;
            float coarseGap = 0.0F;
            float error = 0.0F;     // at least the Euclidean norm of (floats - decoding)
            std::uint64_t hash = 0; // of the floats' bytes
        };
        std::size_t width_ = 0;
        std::vector<std::int64_t> rowids_;
        std::vector<Fields> fields_;
        std::vector<Scalars> scalars_;
        std::vector<std::int8_t> coarse_; // width_ per row
        std::vector<std::uint8_t> low_;   // packedBytes(width_) per row
        std::vector<Entry> irregular_;
    };
    // upsert() for each row (rows with codes first, then those kept as floats, a
    // later row with a rowid replacing an earlier one); the codes of many rows are
    // copied in side by side on `pool` (on the calling thread without one), so that
    // a load does not fill hundreds of megabytes on one thread.
    void upsertMany(const EncodedRows& rows, toolkit::ThreadPool* pool);
    void erase(std::int64_t rowid);
    void clear();
    // Room for `rows` rows of `width` values, so that loading does not reallocate;
    // with a pool, the codes' room is faulted in ahead on its threads.
    void reserve(std::size_t rows, std::size_t width, toolkit::ThreadPool* pool = nullptr);
    [[nodiscard]] bool contains(std::int64_t rowid) const {
        return slotOfRow_.contains(rowid) || irregular_.contains(rowid);
    }
    [[nodiscard]] std::size_t size() const noexcept { return rowids_.size() + irregular_.size(); }
    // Bytes the copy holds for its rows (codes, scales and metadata), not counting
    // the hash tables of rowids and texts.
    [[nodiscard]] std::size_t heldBytes() const noexcept;

    // sqlite-vec's own distances from the query to the stored rows (element i for
    // rowids[i]); none for a row the store no longer has. May throw.
    using StoredDistances = std::function<std::vector<std::optional<double>>(std::span<const std::int64_t>)>;

    // For each filter (element i answers filters[i]), the k rows passing it that lie
    // nearest to `query`, nearest first, equal distances by rowid; from one scan.
    // With a pool the rows are scanned in blocks on its threads, without one on the
    // calling thread; the answer is the same. None when `query` has another width
    // than the rows.
    //
    // Without `stored`, distances are those to the decoded vectors: rows whose
    // distances lie within the bounds of each other may come in another order than
    // sqlite-vec's. With it, the answers are sqlite-vec's exactly: wherever bounds
    // overlap (between two rows of an answer, at its k-th place, or between rows of
    // two answers, which callers merge by distance), the rows' stored distances are
    // read and hold; a row the store no longer has drops out. Other rows carry their
    // decoded distance, which orders them as their stored ones would. Fails as
    // `stored` fails.
    [[nodiscard]] std::optional<std::vector<std::vector<Neighbour>>>
    nearest(std::span<const float> query, std::span<const Filter> filters, std::size_t k,
            toolkit::ThreadPool* pool, const StoredDistances& stored = {}) const;

    // nearest() in two steps, so that the stored distances are read without the copy:
    // scan() reads the copy and yields the candidates, answer() needs only them.
    struct Candidate {
        std::int64_t rowid = 0;
        std::optional<std::int64_t> eventId;
        double decoded = 0.0; // distance to the decoded vector (or to the floats kept)
        double low = 0.0;     // where the store's distance lies
        double high = 0.0;
        std::uint64_t hash = 0;
        bool readable = false; // its stored distance can be read (not a row kept as floats)
        bool settled = false;  // `distance` is the store's, or the row is kept as floats
        bool gone = false;     // the store no longer has it
        double distance = 0.0; // what ranks it: the store's once settled, else `decoded`
    };
    struct Scan {
        std::size_t k = 0;
        std::size_t exact = 0; // the leading ranks that must be sqlite-vec's
        std::vector<Candidate> rows;
        std::vector<std::vector<std::size_t>> members; // per filter: indices into rows
        std::unordered_map<std::int64_t, std::size_t> indexOfRow;
        std::size_t add(const Candidate& candidate);
    };
    [[nodiscard]] std::optional<Scan> scan(std::span<const float> query, std::span<const Filter> filters,
                                           std::size_t k, toolkit::ThreadPool* pool) const;
    // The answers from scans: scanFor(wanted) scans for the `wanted` nearest (k, and
    // more once rows turn out gone, so that others take their places). Only the first
    // `exact` ranks are settled as nearest() settles all k (each answer's first `exact`
    // rows, and the first `exact` of their merge by distance, are sqlite-vec's); the
    // ranks after them keep the order of the decoded distances.
    using Scanner = std::function<std::optional<Scan>(std::size_t wanted)>;
    [[nodiscard]] static std::optional<std::vector<std::vector<Neighbour>>>
    answerOf(const Scanner& scanFor, std::size_t k, std::size_t exact, const StoredDistances& stored);

private:
    static constexpr std::uint32_t noValue = 0xFFFFFFFFU;

    struct ResolvedFilter;
    struct Bound;
    struct Query;

    [[nodiscard]] static bool encodable(std::span<const float> vector) noexcept;
    // The codes of an encodable vector: vector.size() bytes to `coarse`, packedBytes()
    // to `packedLow`.
    static void encodeInto(std::span<const float> vector, std::int8_t* coarse, std::uint8_t* packedLow,
                           EncodedRows::Scalars& scalars);
    // A row kept as floats (not encodable, or of another width than the copy's).
    void keepAsFloats(const Entry& entry);
    void setDimension(std::size_t width) noexcept;
    // The per-row arrays of a slot appended after the codes' own.
    void appendSlotFields(std::int64_t rowid, const Fields& fields, const EncodedRows::Scalars& scalars);
    std::uint32_t intern(const std::optional<std::string>& text);
    [[nodiscard]] std::vector<std::uint32_t> lookup(const std::vector<std::string>& texts) const;
    [[nodiscard]] ResolvedFilter resolve(const Filter& filter) const;
    [[nodiscard]] bool passes(const ResolvedFilter& filter, std::size_t slot) const;
    // First pass over slots [begin, end): for each filter, the slots whose decoded
    // distance may be among the k smallest within those slots.
    void coarseBlock(const Query& query, std::span<const ResolvedFilter> filters, std::size_t k,
                     std::size_t begin, std::size_t end, std::vector<std::vector<Bound>>& found) const;
    // The distance from the query to a slot's decoded vector (double precision).
    [[nodiscard]] double decodedDistance(const Query& query, std::size_t slot) const;
    // One scan for at most 64 filters (one bit each in a row's mask): the rows each
    // filter may hold among its k nearest, added to `ranking` (members[i] for
    // filters[i]) with their decoded distances and bounds.
    void scanCandidates(const Query& query, std::span<const Filter> filters, std::size_t k,
                        toolkit::ThreadPool* pool, Scan& found, std::size_t firstFilter) const;
    // Each filter's first k of `scan`, settled against `stored`; the rows found gone
    // join `gone` (rows already in it are left out).
    static std::vector<std::vector<Neighbour>> answer(Scan scan, const StoredDistances& stored,
                                                      std::unordered_set<std::int64_t>& gone);
    void removeSlot(std::size_t slot);

    std::size_t dimension_ = 0;
    std::size_t fineStride_ = 0; // bytes of packed low bits per row
    std::unordered_map<std::int64_t, std::size_t> slotOfRow_;
    std::vector<std::int64_t> rowids_;
    std::vector<std::optional<std::int64_t>> eventIds_;
    std::vector<std::uint32_t> apps_;
    std::vector<std::uint32_t> categories_;
    std::vector<std::optional<std::int64_t>> days_;
    // The codes, on huge pages: filling hundreds of megabytes page by page would
    // fault every 4 KiB.
    std::vector<std::int8_t, toolkit::HugePageAllocator<std::int8_t>> coarse_; // dimension_ per row
    std::vector<std::uint8_t, toolkit::HugePageAllocator<std::uint8_t>> fine_; // fineStride_ per row
    std::vector<float> step_;                 // per row: the value of one code
    std::vector<std::int32_t> coarseSquares_; // per row: sum of the coarse codes' squares
    // Per row: at least the Euclidean norm of (fine decoding - coarse decoding).
    std::vector<float> coarseGap_;
    std::vector<float> decodeError_;    // per row: EncodedRows' error
    std::vector<std::uint64_t> hashes_; // per row: EncodedRows' hash
    std::unordered_map<std::string, std::uint32_t> textIds_;
    std::unordered_map<std::int64_t, Entry> irregular_;
};

} // namespace kelvor
