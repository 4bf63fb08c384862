#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvor {

namespace toolkit {
class ThreadPool;
}

// An in-memory copy of the event vectors with their metadata, used to find the few
// rows whose distance can place them among the nearest neighbours of a query; the
// caller ranks those by the database's own distance function.
//
// Each float is kept once, split in two planes: its upper half (a bfloat16 that
// truncates it) and its lower half. The scan reads only the upper plane, half the
// bytes of the floats, and widens each row's estimate by how far that row's
// truncated vector lies from its exact one; the exact vector is put back together
// from both planes for the ranking.
//
// Not thread-safe: the owner serialises changes against reads. candidates() may
// run its scan on a thread pool; it only reads.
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

    // Adds the row, replacing an earlier one with the same rowid.
    void upsert(const Entry& entry);
    void upsert(std::int64_t rowid, const Fields& fields, std::span<const float> vector);
    void erase(std::int64_t rowid);
    void clear();
    // Room for `rows` rows of `width` values, so that loading does not reallocate.
    void reserve(std::size_t rows, std::size_t width);
    [[nodiscard]] bool contains(std::int64_t rowid) const {
        return slotOfRow_.contains(rowid) || irregular_.contains(rowid);
    }
    [[nodiscard]] std::size_t size() const noexcept { return rowids_.size() + irregular_.size(); }
    [[nodiscard]] std::vector<std::int64_t> rowids() const;
    // The stored vector of a row, exactly as it was given; empty when the row is unknown.
    [[nodiscard]] std::vector<float> vector(std::int64_t rowid) const;
    [[nodiscard]] std::optional<std::int64_t> eventId(std::int64_t rowid) const;
    // Bytes the copy holds for its rows (vectors, bounds and metadata), not counting
    // the hash table of rowids.
    [[nodiscard]] std::size_t heldBytes() const noexcept;

    // Every row passing `filter` whose Euclidean distance to `query`, as any careful
    // single-precision sum computes it, may be among the k smallest of those rows
    // (ties included): a superset of the exact answer. Rows whose vector has another
    // width than the query, or holds a value that is not finite, are returned
    // whenever they pass the filter.
    [[nodiscard]] std::vector<std::int64_t> candidates(std::span<const float> query, const Filter& filter,
                                                       std::size_t k) const;
    // The same for each filter, from one scan: element i answers filters[i]. With a
    // pool the rows are scanned in blocks on its threads (each block keeps its own
    // k best, merged at the end); without one, on the calling thread.
    [[nodiscard]] std::vector<std::vector<std::int64_t>> candidates(std::span<const float> query,
                                                                    std::span<const Filter> filters,
                                                                    std::size_t k,
                                                                    toolkit::ThreadPool* pool) const;

private:
    static constexpr std::uint32_t noValue = 0xFFFFFFFFU;

    struct ResolvedFilter;
    struct Bound;

    std::uint32_t intern(const std::optional<std::string>& text);
    [[nodiscard]] std::vector<std::uint32_t> lookup(const std::vector<std::string>& texts) const;
    [[nodiscard]] ResolvedFilter resolve(const Filter& filter) const;
    [[nodiscard]] bool passes(const ResolvedFilter& filter, std::size_t slot) const;
    // The rows of slots [begin, end) that may be among the k nearest of each filter
    // within those slots.
    void scanBlock(std::span<const float> query, std::span<const ResolvedFilter> filters, std::size_t k,
                   std::size_t begin, std::size_t end, std::vector<std::vector<Bound>>& found) const;
    void removeSlot(std::size_t slot);

    std::size_t dimension_ = 0;
    std::unordered_map<std::int64_t, std::size_t> slotOfRow_;
    std::vector<std::int64_t> rowids_;
    std::vector<std::optional<std::int64_t>> eventIds_;
    std::vector<std::uint32_t> apps_;
    std::vector<std::uint32_t> categories_;
    std::vector<std::optional<std::int64_t>> days_;
    std::vector<std::uint16_t> upper_; // dimension_ upper halves per row
    std::vector<std::uint16_t> lower_; // dimension_ lower halves per row
    // Per row: at least the Euclidean norm of (vector - its truncated upper half).
    std::vector<float> truncation_;
    std::unordered_map<std::string, std::uint32_t> textIds_;
    // Rows whose vector width differs from the others or holds a value that is not
    // finite: always candidates when they pass the filter.
    std::unordered_map<std::int64_t, Entry> irregular_;
};

} // namespace kelvor
