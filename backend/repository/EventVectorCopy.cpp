#include "repository/EventVectorCopy.h"

#include "toolkit/ThreadPool.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#define KELVOR_AVX2 __attribute__((target("avx2,fma")))
#endif

namespace kelvor {

namespace {

// Two single-precision sums of 2560 squares, taken in different orders, differ
// by far less than this fraction of the distance.
constexpr double relativeSlack = 1e-4;
constexpr double absoluteSlack = 1e-7;
// Rows one piece of a parallel scan reads: 5 MB of upper halves at 2560 values.
constexpr std::size_t blockRows = 1024;
// Filters one scan answers at once: one bit each in a row's mask.
constexpr std::size_t filtersPerScan = 64;

std::uint16_t upperHalf(float value) noexcept {
    return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(value) >> 16);
}

std::uint16_t lowerHalf(float value) noexcept {
    return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(value) & 0xFFFFU);
}

float widened(std::uint16_t upper) noexcept {
    return std::bit_cast<float>(static_cast<std::uint32_t>(upper) << 16);
}

float joined(std::uint16_t upper, std::uint16_t lower) noexcept {
    return std::bit_cast<float>((static_cast<std::uint32_t>(upper) << 16) | lower);
}

// A float no smaller than `value`.
float roundedUp(double value) noexcept {
    const auto rounded = static_cast<float>(value);
    return static_cast<double>(rounded) < value ? std::nextafter(rounded, std::numeric_limits<float>::max())
                                                : rounded;
}

#if defined(__x86_64__)
bool hasAvx2() noexcept {
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported;
}

KELVOR_AVX2 float squaredDistanceAvx2(const float* query, const std::uint16_t* upper, std::size_t n) {
    __m256 sums[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const std::size_t at = i + lane * 8;
            const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + at));
            const __m256 values = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(halves), 16));
            const __m256 difference = _mm256_sub_ps(_mm256_loadu_ps(query + at), values);
            sums[lane] = _mm256_fmadd_ps(difference, difference, sums[lane]);
        }
    }
    const __m256 total = _mm256_add_ps(_mm256_add_ps(sums[0], sums[1]), _mm256_add_ps(sums[2], sums[3]));
    alignas(32) float parts[8];
    _mm256_store_ps(parts, total);
    float sum = 0.0F;
    for (const float part : parts) {
        sum += part;
    }
    for (; i < n; ++i) {
        const float difference = query[i] - widened(upper[i]);
        sum += difference * difference;
    }
    return sum;
}
#endif

// The squared distance from the query to a row's truncated vector.
float squaredDistance(const float* query, const std::uint16_t* upper, std::size_t n) {
#if defined(__x86_64__)
    if (hasAvx2()) {
        return squaredDistanceAvx2(query, upper, n);
    }
#endif
    float sum = 0.0F;
    for (std::size_t i = 0; i < n; ++i) {
        const float difference = query[i] - widened(upper[i]);
        sum += difference * difference;
    }
    return sum;
}

bool listed(const std::vector<std::string>& values, const std::optional<std::string>& value) {
    return values.empty() || (value && std::find(values.begin(), values.end(), *value) != values.end());
}

bool passesFilter(const EventVectorCopy::Filter& filter, const EventVectorCopy::Entry& entry) {
    if (!listed(filter.appNames, entry.appName) || !listed(filter.categories, entry.category)) {
        return false;
    }
    return !filter.dayLow || (entry.occurredDay && *entry.occurredDay >= *filter.dayLow &&
                              *entry.occurredDay <= filter.dayHigh.value_or(0));
}

} // namespace

struct EventVectorCopy::ResolvedFilter {
    bool restrictsApps = false;
    std::vector<std::uint32_t> apps;
    bool restrictsCategories = false;
    std::vector<std::uint32_t> categories;
    std::optional<std::int64_t> dayLow;
    std::int64_t dayHigh = 0;
    // Lists only values no row has: nothing passes.
    bool empty = false;
};

struct EventVectorCopy::Bound {
    double low;
    double high;
    std::uint32_t slot;
};

namespace {

// Drops the bounds that cannot be among the k smallest distances: those whose
// lowest distance lies above the k-th smallest highest one.
template <typename Bound> void keepPossible(std::vector<Bound>& bounds, std::size_t k) {
    if (bounds.size() <= k) {
        return;
    }
    std::vector<double> highs;
    highs.reserve(bounds.size());
    for (const Bound& bound : bounds) {
        highs.push_back(bound.high);
    }
    std::nth_element(highs.begin(), highs.begin() + static_cast<std::ptrdiff_t>(k - 1), highs.end());
    const double threshold = highs[k - 1];
    std::erase_if(bounds, [threshold](const Bound& bound) { return bound.low > threshold; });
}

} // namespace

std::uint32_t EventVectorCopy::intern(const std::optional<std::string>& text) {
    if (!text) {
        return noValue;
    }
    const auto [found, inserted] = textIds_.try_emplace(*text, static_cast<std::uint32_t>(textIds_.size()));
    return found->second;
}

std::vector<std::uint32_t> EventVectorCopy::lookup(const std::vector<std::string>& texts) const {
    std::vector<std::uint32_t> ids;
    for (const std::string& text : texts) {
        if (const auto found = textIds_.find(text); found != textIds_.end()) {
            ids.push_back(found->second);
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

EventVectorCopy::ResolvedFilter EventVectorCopy::resolve(const Filter& filter) const {
    ResolvedFilter resolved;
    resolved.restrictsApps = !filter.appNames.empty();
    resolved.apps = lookup(filter.appNames);
    resolved.restrictsCategories = !filter.categories.empty();
    resolved.categories = lookup(filter.categories);
    resolved.dayLow = filter.dayLow;
    resolved.dayHigh = filter.dayHigh.value_or(0);
    resolved.empty = (resolved.restrictsApps && resolved.apps.empty()) ||
                     (resolved.restrictsCategories && resolved.categories.empty());
    return resolved;
}

bool EventVectorCopy::passes(const ResolvedFilter& filter, std::size_t slot) const {
    if (filter.empty) {
        return false;
    }
    if (filter.restrictsApps && !std::binary_search(filter.apps.begin(), filter.apps.end(), apps_[slot])) {
        return false;
    }
    if (filter.restrictsCategories &&
        !std::binary_search(filter.categories.begin(), filter.categories.end(), categories_[slot])) {
        return false;
    }
    return !filter.dayLow ||
           (days_[slot] && *days_[slot] >= *filter.dayLow && *days_[slot] <= filter.dayHigh);
}

std::vector<std::int64_t> EventVectorCopy::rowids() const {
    std::vector<std::int64_t> ids = rowids_;
    for (const auto& [rowid, entry] : irregular_) {
        ids.push_back(rowid);
    }
    return ids;
}

std::vector<float> EventVectorCopy::vector(std::int64_t rowid) const {
    if (const auto found = slotOfRow_.find(rowid); found != slotOfRow_.end()) {
        const std::size_t offset = found->second * dimension_;
        std::vector<float> values(dimension_);
        for (std::size_t i = 0; i < dimension_; ++i) {
            values[i] = joined(upper_[offset + i], lower_[offset + i]);
        }
        return values;
    }
    if (const auto found = irregular_.find(rowid); found != irregular_.end()) {
        return found->second.vector;
    }
    return {};
}

std::optional<std::int64_t> EventVectorCopy::eventId(std::int64_t rowid) const {
    if (const auto found = slotOfRow_.find(rowid); found != slotOfRow_.end()) {
        return eventIds_[found->second];
    }
    if (const auto found = irregular_.find(rowid); found != irregular_.end()) {
        return found->second.eventId;
    }
    return std::nullopt;
}

std::size_t EventVectorCopy::heldBytes() const noexcept {
    std::size_t bytes = (upper_.capacity() + lower_.capacity()) * sizeof(std::uint16_t) +
                        truncation_.capacity() * sizeof(float) + rowids_.capacity() * sizeof(std::int64_t) +
                        eventIds_.capacity() * sizeof(std::optional<std::int64_t>) +
                        days_.capacity() * sizeof(std::optional<std::int64_t>) +
                        (apps_.capacity() + categories_.capacity()) * sizeof(std::uint32_t);
    for (const auto& [rowid, entry] : irregular_) {
        bytes += sizeof(Entry) + entry.vector.capacity() * sizeof(float);
    }
    return bytes;
}

void EventVectorCopy::clear() {
    *this = EventVectorCopy();
}

void EventVectorCopy::reserve(std::size_t rows, std::size_t width) {
    rowids_.reserve(rows);
    eventIds_.reserve(rows);
    apps_.reserve(rows);
    categories_.reserve(rows);
    days_.reserve(rows);
    truncation_.reserve(rows);
    slotOfRow_.reserve(rows);
    upper_.reserve(rows * width);
    lower_.reserve(rows * width);
}

void EventVectorCopy::upsert(const Entry& entry) {
    upsert(entry.rowid, {entry.eventId, entry.appName, entry.occurredDay, entry.category}, entry.vector);
}

void EventVectorCopy::upsert(std::int64_t rowid, const Fields& fields, std::span<const float> vector) {
    erase(rowid);
    if (rowids_.empty() && irregular_.empty()) {
        dimension_ = vector.size();
    }
    const bool finite =
        std::all_of(vector.begin(), vector.end(), [](float value) { return std::isfinite(value); });
    if (vector.size() != dimension_ || dimension_ == 0 || !finite) {
        irregular_.insert_or_assign(rowid, Entry{rowid,
                                                 fields.eventId,
                                                 fields.appName,
                                                 fields.occurredDay,
                                                 fields.category,
                                                 {vector.begin(), vector.end()}});
        return;
    }
    slotOfRow_.emplace(rowid, rowids_.size());
    rowids_.push_back(rowid);
    eventIds_.push_back(fields.eventId);
    apps_.push_back(intern(fields.appName));
    categories_.push_back(intern(fields.category));
    days_.push_back(fields.occurredDay);
    double truncated = 0.0;
    for (const float value : vector) {
        const std::uint16_t upper = upperHalf(value);
        upper_.push_back(upper);
        lower_.push_back(lowerHalf(value));
        const double error = static_cast<double>(value) - static_cast<double>(widened(upper));
        truncated += error * error;
    }
    // The double sum of at most a few thousand squares is off by far less than this.
    truncation_.push_back(roundedUp(std::sqrt(truncated) * (1.0 + 1e-9)));
}

void EventVectorCopy::erase(std::int64_t rowid) {
    irregular_.erase(rowid);
    if (const auto found = slotOfRow_.find(rowid); found != slotOfRow_.end()) {
        const std::size_t slot = found->second;
        slotOfRow_.erase(found);
        removeSlot(slot);
    }
}

void EventVectorCopy::removeSlot(std::size_t slot) {
    const std::size_t last = rowids_.size() - 1;
    if (slot != last) {
        rowids_[slot] = rowids_[last];
        eventIds_[slot] = eventIds_[last];
        apps_[slot] = apps_[last];
        categories_[slot] = categories_[last];
        days_[slot] = days_[last];
        truncation_[slot] = truncation_[last];
        const auto from = static_cast<std::ptrdiff_t>(last * dimension_);
        const auto to = static_cast<std::ptrdiff_t>(slot * dimension_);
        std::copy_n(upper_.begin() + from, dimension_, upper_.begin() + to);
        std::copy_n(lower_.begin() + from, dimension_, lower_.begin() + to);
        slotOfRow_[rowids_[slot]] = slot;
    }
    rowids_.pop_back();
    eventIds_.pop_back();
    apps_.pop_back();
    categories_.pop_back();
    days_.pop_back();
    truncation_.pop_back();
    upper_.resize(last * dimension_);
    lower_.resize(last * dimension_);
}

void EventVectorCopy::scanBlock(std::span<const float> query, std::span<const ResolvedFilter> filters,
                                std::size_t k, std::size_t begin, std::size_t end,
                                std::vector<std::vector<Bound>>& found) const {
    found.assign(filters.size(), {});
    for (std::size_t slot = begin; slot < end; ++slot) {
        std::uint64_t mask = 0;
        for (std::size_t f = 0; f < filters.size(); ++f) {
            if (passes(filters[f], slot)) {
                mask |= std::uint64_t{1} << f;
            }
        }
        if (mask == 0) {
            continue;
        }
        const double estimate = std::sqrt(static_cast<double>(
            squaredDistance(query.data(), upper_.data() + slot * dimension_, dimension_)));
        // The exact vector lies within the truncation of the one scanned, so its
        // distance does too (triangle inequality); the rest covers rounding.
        const double truncation = truncation_[slot];
        const double margin = truncation + relativeSlack * (estimate + truncation) + absoluteSlack;
        const Bound bound{estimate - margin, estimate + margin, static_cast<std::uint32_t>(slot)};
        for (std::size_t f = 0; f < filters.size(); ++f) {
            if ((mask & (std::uint64_t{1} << f)) != 0) {
                found[f].push_back(bound);
            }
        }
    }
    for (std::vector<Bound>& bounds : found) {
        keepPossible(bounds, k);
    }
}

std::vector<std::int64_t> EventVectorCopy::candidates(std::span<const float> query, const Filter& filter,
                                                      std::size_t k) const {
    return std::move(candidates(query, std::span<const Filter>(&filter, 1), k, nullptr).front());
}

std::vector<std::vector<std::int64_t>> EventVectorCopy::candidates(std::span<const float> query,
                                                                   std::span<const Filter> filters,
                                                                   std::size_t k,
                                                                   toolkit::ThreadPool* pool) const {
    if (filters.size() > filtersPerScan) {
        std::vector<std::vector<std::int64_t>> result =
            candidates(query, filters.first(filtersPerScan), k, pool);
        for (auto& rest : candidates(query, filters.subspan(filtersPerScan), k, pool)) {
            result.push_back(std::move(rest));
        }
        return result;
    }
    std::vector<std::vector<std::int64_t>> result(filters.size());
    for (std::size_t f = 0; f < filters.size(); ++f) {
        for (const auto& [rowid, entry] : irregular_) {
            if (passesFilter(filters[f], entry)) {
                result[f].push_back(rowid);
            }
        }
    }
    if (rowids_.empty() || k == 0 || filters.empty()) {
        return result;
    }
    std::vector<ResolvedFilter> resolved;
    resolved.reserve(filters.size());
    for (const Filter& filter : filters) {
        resolved.push_back(resolve(filter));
    }
    if (query.size() != dimension_) {
        for (std::size_t slot = 0; slot < rowids_.size(); ++slot) {
            for (std::size_t f = 0; f < filters.size(); ++f) {
                if (passes(resolved[f], slot)) {
                    result[f].push_back(rowids_[slot]);
                }
            }
        }
        return result;
    }

    const std::size_t rows = rowids_.size();
    const std::size_t blocks = (rows + blockRows - 1) / blockRows;
    std::vector<std::vector<std::vector<Bound>>> found(blocks);
    const auto scan = [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t block = begin; block < end; ++block) {
            scanBlock(query, resolved, k, block * blockRows, std::min(rows, (block + 1) * blockRows),
                      found[block]);
        }
    };
    if (pool != nullptr && blocks > 1) {
        pool->parallelFor(blocks, scan, 1);
    } else {
        scan(0, blocks, 0);
    }
    // Each block kept every row that can be among its own k nearest, so the rows
    // that can be among the k nearest of all are among those.
    for (std::size_t f = 0; f < filters.size(); ++f) {
        std::vector<Bound> merged;
        for (auto& block : found) {
            merged.insert(merged.end(), block[f].begin(), block[f].end());
        }
        keepPossible(merged, k);
        result[f].reserve(result[f].size() + merged.size());
        for (const Bound& bound : merged) {
            result[f].push_back(rowids_[bound.slot]);
        }
    }
    return result;
}

} // namespace kelvor
