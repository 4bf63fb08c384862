#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvor {

// An in-memory copy of the event vectors with their metadata, used to find the few
// rows whose distance can place them among the nearest neighbours of a query; the
// caller ranks those by the database's own distance function.
// Not thread-safe: the owner serialises changes against reads.
class EventVectorCopy {
public:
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
    void erase(std::int64_t rowid);
    void clear();
    // Room for `rows` rows of `width` values, so that loading does not reallocate.
    void reserve(std::size_t rows, std::size_t width);
    [[nodiscard]] bool contains(std::int64_t rowid) const {
        return slotOfRow_.contains(rowid) || irregular_.contains(rowid);
    }
    [[nodiscard]] std::size_t size() const noexcept { return rowids_.size() + irregular_.size(); }
    [[nodiscard]] std::vector<std::int64_t> rowids() const;
    // The stored vector of a row; empty when the row is unknown.
    [[nodiscard]] std::span<const float> vector(std::int64_t rowid) const;
    [[nodiscard]] std::optional<std::int64_t> eventId(std::int64_t rowid) const;

    // Every row passing `filter` whose Euclidean distance to `query`, as any careful
    // single-precision sum computes it, may be among the k smallest of those rows
    // (ties included): a superset of the exact answer. Rows whose vector has another
    // width than the query are always returned.
    [[nodiscard]] std::vector<std::int64_t> candidates(std::span<const float> query, const Filter& filter,
                                                       std::size_t k) const;

private:
    static constexpr std::uint32_t noValue = 0xFFFFFFFFU;

    std::uint32_t intern(const std::optional<std::string>& text);
    [[nodiscard]] std::vector<std::uint32_t> lookup(const std::vector<std::string>& texts) const;
    void removeSlot(std::size_t slot);

    std::size_t dimension_ = 0;
    std::unordered_map<std::int64_t, std::size_t> slotOfRow_;
    std::vector<std::int64_t> rowids_;
    std::vector<std::optional<std::int64_t>> eventIds_;
    std::vector<std::uint32_t> apps_;
    std::vector<std::uint32_t> categories_;
    std::vector<std::optional<std::int64_t>> days_;
    std::vector<float> vectors_; // dimension_ values per row
    std::unordered_map<std::string, std::uint32_t> textIds_;
    // Rows whose vector width differs from the others: always candidates.
    std::unordered_map<std::int64_t, Entry> irregular_;
};

} // namespace kelvor
