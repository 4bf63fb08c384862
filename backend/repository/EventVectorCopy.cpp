#include "repository/EventVectorCopy.h"

#include "toolkit/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#define KELVOR_AVX2 __attribute__((target("avx2,fma")))
#endif

namespace kelvor {

namespace {

// Codes of the largest magnitude in a vector: 15 bits with the sign.
constexpr std::int32_t codeRange = 16256;
// Codes per step of the coarse plane, and the half of it the low bits centre on.
constexpr std::int32_t coarseStep = 128;
constexpr std::int32_t lowBias = 64;
constexpr int lowBits = 7;
constexpr std::uint64_t lowMask = (std::uint64_t{1} << lowBits) - 1;
// Low bits of eight values fill seven bytes.
constexpr std::size_t valuesPerGroup = 8;
constexpr std::size_t bytesPerGroup = 7;
// Two single-precision sums of a few thousand products, taken in any order, differ
// by far less than these fractions of the sum of their magnitudes.
constexpr double productSlack = 3e-4;
constexpr double distanceSlack = 2e-4;
constexpr double absoluteSlack = 1e-7;
// Rows one piece of the first pass reads: 2.5 MB of coarse codes at 2560 values.
constexpr std::size_t blockRows = 1024;
// Rows of the second pass one piece of work decodes.
constexpr std::size_t decodeRows = 64;
// Filters one scan answers at once: one bit each in a row's mask.
constexpr std::size_t filtersPerScan = 64;

constexpr double largest = std::numeric_limits<double>::max();

// A float no smaller than `value`.
float roundedUp(double value) noexcept {
    const auto rounded = static_cast<float>(value);
    return static_cast<double>(rounded) < value ? std::nextafter(rounded, std::numeric_limits<float>::max())
                                                : rounded;
}

std::size_t packedBytes(std::size_t width) noexcept {
    return (width + valuesPerGroup - 1) / valuesPerGroup * bytesPerGroup;
}

// The seven low bits of eight codes (each biased to 0…127) in seven bytes.
void packLowBits(std::span<const std::int32_t> low, std::uint8_t* out) {
    for (std::size_t i = 0; i < low.size(); i += valuesPerGroup, out += bytesPerGroup) {
        std::uint64_t group = 0;
        for (std::size_t j = 0; j < valuesPerGroup && i + j < low.size(); ++j) {
            group |= static_cast<std::uint64_t>(low[i + j] + lowBias) << (lowBits * j);
        }
        for (std::size_t b = 0; b < bytesPerGroup; ++b) {
            out[b] = static_cast<std::uint8_t>(group >> (8 * b));
        }
    }
}

// The full codes of a row: its coarse codes times 128 plus its low bits.
void decodeCodes(const std::int8_t* coarse, const std::uint8_t* packed, std::size_t width,
                 std::int16_t* out) {
    for (std::size_t i = 0; i < width; i += valuesPerGroup, packed += bytesPerGroup) {
        std::uint64_t group = 0;
        for (std::size_t b = 0; b < bytesPerGroup; ++b) {
            group |= static_cast<std::uint64_t>(packed[b]) << (8 * b);
        }
        for (std::size_t j = 0; j < valuesPerGroup && i + j < width; ++j) {
            const auto low = static_cast<std::int32_t>((group >> (lowBits * j)) & lowMask) - lowBias;
            out[i + j] = static_cast<std::int16_t>(coarse[i + j] * coarseStep + low);
        }
    }
}

#if defined(__x86_64__)
bool hasAvx2() noexcept {
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported;
}

KELVOR_AVX2 float coarseDotAvx2(const float* query, const std::int8_t* codes, std::size_t n) {
    __m256 sums[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (std::size_t half = 0; half < 2; ++half) {
            const std::size_t at = i + half * 16;
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + at));
            const __m256 low = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes));
            const __m256 high = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(bytes, 8)));
            sums[half * 2] = _mm256_fmadd_ps(_mm256_loadu_ps(query + at), low, sums[half * 2]);
            sums[half * 2 + 1] = _mm256_fmadd_ps(_mm256_loadu_ps(query + at + 8), high, sums[half * 2 + 1]);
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
        sum += query[i] * static_cast<float>(codes[i]);
    }
    return sum;
}

KELVOR_AVX2 float decodedSquaredDistanceAvx2(const float* query, const std::int16_t* codes, float step,
                                             std::size_t n) {
    const __m256 scale = _mm256_set1_ps(step);
    __m256 sums[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        for (std::size_t lane = 0; lane < 2; ++lane) {
            const std::size_t at = i + lane * 8;
            const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + at));
            const __m256 values = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(words));
            const __m256 difference = _mm256_fnmadd_ps(scale, values, _mm256_loadu_ps(query + at));
            sums[lane] = _mm256_fmadd_ps(difference, difference, sums[lane]);
        }
    }
    alignas(32) float parts[8];
    _mm256_store_ps(parts, _mm256_add_ps(sums[0], sums[1]));
    float sum = 0.0F;
    for (const float part : parts) {
        sum += part;
    }
    for (; i < n; ++i) {
        const float difference = query[i] - step * static_cast<float>(codes[i]);
        sum += difference * difference;
    }
    return sum;
}
#endif

float coarseDot(const float* query, const std::int8_t* codes, std::size_t n) {
#if defined(__x86_64__)
    if (hasAvx2()) {
        return coarseDotAvx2(query, codes, n);
    }
#endif
    float sum = 0.0F;
    for (std::size_t i = 0; i < n; ++i) {
        sum += query[i] * static_cast<float>(codes[i]);
    }
    return sum;
}

float decodedSquaredDistance(const float* query, const std::int16_t* codes, float step, std::size_t n) {
#if defined(__x86_64__)
    if (hasAvx2()) {
        return decodedSquaredDistanceAvx2(query, codes, step, n);
    }
#endif
    float sum = 0.0F;
    for (std::size_t i = 0; i < n; ++i) {
        const float difference = query[i] - step * static_cast<float>(codes[i]);
        sum += difference * difference;
    }
    return sum;
}

// The exact distance of a row kept as floats; the largest double when the widths
// differ or the sum is not a number.
double exactDistance(std::span<const float> query, const std::vector<float>& vector) {
    if (query.size() != vector.size()) {
        return largest;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < vector.size(); ++i) {
        const double difference = static_cast<double>(query[i]) - vector[i];
        sum += difference * difference;
    }
    const double distance = std::sqrt(sum);
    return std::isnan(distance) ? largest : distance;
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

bool nearer(const EventVectorCopy::Neighbour& left, const EventVectorCopy::Neighbour& right) {
    return std::pair(left.distance, left.rowid) < std::pair(right.distance, right.rowid);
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

// Where a slot's decoded distance may lie.
struct EventVectorCopy::Bound {
    double low;
    double high;
    std::uint32_t slot;
};

struct EventVectorCopy::Query {
    std::span<const float> values;
    double squaredNorm = 0.0;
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

std::size_t EventVectorCopy::heldBytes() const noexcept {
    std::size_t bytes = coarse_.capacity() * sizeof(std::int8_t) + fine_.capacity() * sizeof(std::uint8_t) +
                        (step_.capacity() + coarseGap_.capacity()) * sizeof(float) +
                        coarseSquares_.capacity() * sizeof(std::int32_t) +
                        rowids_.capacity() * sizeof(std::int64_t) +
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
    step_.reserve(rows);
    coarseSquares_.reserve(rows);
    coarseGap_.reserve(rows);
    slotOfRow_.reserve(rows);
    coarse_.reserve(rows * width);
    fine_.reserve(rows * packedBytes(width));
}

void EventVectorCopy::upsert(const Entry& entry) {
    upsert(entry.rowid, {entry.eventId, entry.appName, entry.occurredDay, entry.category}, entry.vector);
}

void EventVectorCopy::upsert(std::int64_t rowid, const Fields& fields, std::span<const float> vector) {
    erase(rowid);
    if (rowids_.empty() && irregular_.empty()) {
        dimension_ = vector.size();
        fineStride_ = packedBytes(dimension_);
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
    float peak = 0.0F;
    for (const float value : vector) {
        peak = std::max(peak, std::abs(value));
    }
    const float step = peak / static_cast<float>(codeRange);
    std::vector<std::int32_t> low(dimension_);
    std::int32_t squares = 0;
    double gap = 0.0;
    const std::size_t coarseAt = coarse_.size();
    coarse_.resize(coarseAt + dimension_);
    for (std::size_t i = 0; i < dimension_; ++i) {
        const auto code = step > 0.0F ? std::clamp(static_cast<std::int32_t>(std::lrint(vector[i] / step)),
                                                   -codeRange, codeRange)
                                      : 0;
        // Floor division, so that the low bits stay within 0…127 once biased.
        const std::int32_t high = (code + lowBias + coarseStep * 128) / coarseStep - 128;
        coarse_[coarseAt + i] = static_cast<std::int8_t>(high);
        low[i] = code - high * coarseStep;
        squares += high * high;
        gap += static_cast<double>(low[i]) * low[i];
    }
    const std::size_t fineAt = fine_.size();
    fine_.resize(fineAt + fineStride_);
    packLowBits(low, fine_.data() + fineAt);

    slotOfRow_.emplace(rowid, rowids_.size());
    rowids_.push_back(rowid);
    eventIds_.push_back(fields.eventId);
    apps_.push_back(intern(fields.appName));
    categories_.push_back(intern(fields.category));
    days_.push_back(fields.occurredDay);
    step_.push_back(step);
    coarseSquares_.push_back(squares);
    // The double sum of a few thousand small integers is exact.
    coarseGap_.push_back(roundedUp(static_cast<double>(step) * std::sqrt(gap) * (1.0 + 1e-9)));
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
        step_[slot] = step_[last];
        coarseSquares_[slot] = coarseSquares_[last];
        coarseGap_[slot] = coarseGap_[last];
        std::copy_n(coarse_.begin() + static_cast<std::ptrdiff_t>(last * dimension_), dimension_,
                    coarse_.begin() + static_cast<std::ptrdiff_t>(slot * dimension_));
        std::copy_n(fine_.begin() + static_cast<std::ptrdiff_t>(last * fineStride_), fineStride_,
                    fine_.begin() + static_cast<std::ptrdiff_t>(slot * fineStride_));
        slotOfRow_[rowids_[slot]] = slot;
    }
    rowids_.pop_back();
    eventIds_.pop_back();
    apps_.pop_back();
    categories_.pop_back();
    days_.pop_back();
    step_.pop_back();
    coarseSquares_.pop_back();
    coarseGap_.pop_back();
    coarse_.resize(last * dimension_);
    fine_.resize(last * fineStride_);
}

void EventVectorCopy::coarseBlock(const Query& query, std::span<const ResolvedFilter> filters, std::size_t k,
                                  std::size_t begin, std::size_t end,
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
        // |q - s·c|² = |q|² - 2s(q·c) + s²|c|² for the coarse decoding s·c; the slack
        // covers the rounding of the single-precision product.
        const double scale = static_cast<double>(step_[slot]) * coarseStep;
        const double dot = coarseDot(query.values.data(), coarse_.data() + slot * dimension_, dimension_);
        const double codeSquares = scale * scale * coarseSquares_[slot];
        const double squared = query.squaredNorm - 2.0 * scale * dot + codeSquares;
        const double slack = productSlack * (query.squaredNorm + codeSquares);
        // The decoded vector lies within the gap of the coarse one, so its distance
        // does too (triangle inequality).
        const double gap = coarseGap_[slot];
        const double low = std::sqrt(std::max(0.0, squared - slack)) - gap;
        const double high = std::sqrt(std::max(0.0, squared + slack)) + gap;
        const Bound bound{low * (1.0 - distanceSlack) - absoluteSlack,
                          high * (1.0 + distanceSlack) + absoluteSlack, static_cast<std::uint32_t>(slot)};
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

double EventVectorCopy::decodedDistance(const Query& query, std::size_t slot) const {
    thread_local std::vector<std::int16_t> codes;
    codes.resize(dimension_);
    decodeCodes(coarse_.data() + slot * dimension_, fine_.data() + slot * fineStride_, dimension_,
                codes.data());
    return std::sqrt(static_cast<double>(
        decodedSquaredDistance(query.values.data(), codes.data(), step_[slot], dimension_)));
}

std::optional<std::vector<std::vector<EventVectorCopy::Neighbour>>>
EventVectorCopy::nearest(std::span<const float> query, std::span<const Filter> filters, std::size_t k,
                         toolkit::ThreadPool* pool) const {
    if (!rowids_.empty() && query.size() != dimension_) {
        return std::nullopt;
    }
    std::vector<std::vector<Neighbour>> result;
    result.reserve(filters.size());
    for (std::size_t first = 0; first < filters.size(); first += filtersPerScan) {
        for (auto& answer : nearestOfScan(
                 query, filters.subspan(first, std::min(filtersPerScan, filters.size() - first)), k, pool)) {
            result.push_back(std::move(answer));
        }
    }
    return result;
}

std::vector<std::vector<EventVectorCopy::Neighbour>>
EventVectorCopy::nearestOfScan(std::span<const float> query, std::span<const Filter> filters, std::size_t k,
                               toolkit::ThreadPool* pool) const {
    std::vector<std::vector<Neighbour>> result(filters.size());
    if (k == 0) {
        return result;
    }
    for (std::size_t f = 0; f < filters.size(); ++f) {
        for (const auto& [rowid, entry] : irregular_) {
            if (passesFilter(filters[f], entry)) {
                result[f].push_back({rowid, entry.eventId, exactDistance(query, entry.vector)});
            }
        }
    }
    if (!rowids_.empty() && !filters.empty()) {
        std::vector<ResolvedFilter> resolved;
        resolved.reserve(filters.size());
        for (const Filter& filter : filters) {
            resolved.push_back(resolve(filter));
        }
        Query scan{query};
        for (const float value : query) {
            scan.squaredNorm += static_cast<double>(value) * value;
        }

        // First pass: the coarse codes of every row, block by block.
        const std::size_t rows = rowids_.size();
        const std::size_t blocks = (rows + blockRows - 1) / blockRows;
        std::vector<std::vector<std::vector<Bound>>> found(blocks);
        const auto coarsePass = [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t block = begin; block < end; ++block) {
                coarseBlock(scan, resolved, k, block * blockRows, std::min(rows, (block + 1) * blockRows),
                            found[block]);
            }
        };
        if (pool != nullptr && blocks > 1) {
            pool->parallelFor(blocks, coarsePass, 1);
        } else {
            coarsePass(0, blocks, 0);
        }
        // Each block kept every row that can be among its own k nearest, so the rows
        // that can be among the k nearest of all are among those.
        std::vector<std::vector<std::uint32_t>> possible(filters.size());
        std::vector<std::uint32_t> slots;
        for (std::size_t f = 0; f < filters.size(); ++f) {
            std::vector<Bound> merged;
            for (auto& block : found) {
                merged.insert(merged.end(), block[f].begin(), block[f].end());
            }
            keepPossible(merged, k);
            for (const Bound& bound : merged) {
                possible[f].push_back(bound.slot);
                slots.push_back(bound.slot);
            }
        }
        std::sort(slots.begin(), slots.end());
        slots.erase(std::unique(slots.begin(), slots.end()), slots.end());

        // Second pass: the full codes of those rows.
        std::vector<double> distances(slots.size());
        const auto finePass = [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t piece = begin; piece < end; ++piece) {
                for (std::size_t i = piece * decodeRows; i < std::min(slots.size(), (piece + 1) * decodeRows);
                     ++i) {
                    distances[i] = decodedDistance(scan, slots[i]);
                }
            }
        };
        const std::size_t pieces = (slots.size() + decodeRows - 1) / decodeRows;
        if (pool != nullptr && pieces > 1) {
            pool->parallelFor(pieces, finePass, 1);
        } else {
            finePass(0, pieces, 0);
        }
        for (std::size_t f = 0; f < filters.size(); ++f) {
            for (const std::uint32_t slot : possible[f]) {
                const auto at = static_cast<std::size_t>(std::lower_bound(slots.begin(), slots.end(), slot) -
                                                         slots.begin());
                result[f].push_back({rowids_[slot], eventIds_[slot], distances[at]});
            }
        }
    }
    for (std::vector<Neighbour>& neighbours : result) {
        const auto kept = std::min(k, neighbours.size());
        std::partial_sort(neighbours.begin(), neighbours.begin() + static_cast<std::ptrdiff_t>(kept),
                          neighbours.end(), nearer);
        neighbours.resize(kept);
    }
    return result;
}

} // namespace kelvor
