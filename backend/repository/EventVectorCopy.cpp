#include "repository/EventVectorCopy.h"

#include "toolkit/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#define KELVOR_AVX2 __attribute__((target("avx2,fma")))
#define KELVOR_AVX2_BMI2 __attribute__((target("avx2,fma,bmi2")))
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
// Codes of the query's largest magnitude in the first pass.
constexpr double queryCodeRange = 32767.0;
// The first pass sums exact integers in doubles: off by far less than this fraction
// of its terms. Two single-precision sums of a few thousand squares (the second
// pass, and any careful reference) differ by far less than the other.
constexpr double productSlack = 1e-12;
constexpr double distanceSlack = 2e-4;
constexpr double absoluteSlack = 1e-7;
// How far the low bits of a row can move its distance, in steps of its codes: they
// are its rounding residue, which has nothing to do with the query, so u·r sums
// thousands of independent terms each within 127 steps; by Hoeffding's inequality it
// passes 127 · sqrt(ln(2e12) / 2) steps with odds below one in 10^12.
constexpr double lowBitsReach = 483.0;
// Rows one piece of the first pass reads: 2.5 MB of coarse codes at 2560 values.
constexpr std::size_t blockRows = 1024;
// Rows of the second pass one piece of work decodes.
constexpr std::size_t decodeRows = 64;
// Filters one scan answers at once: one bit each in a row's mask.
constexpr std::size_t filtersPerScan = 64;

constexpr double largest = std::numeric_limits<double>::max();

// The decoded distance is computed in doubles: off by far less than this fraction.
constexpr double decodedSlack = 1e-12;
// Below this distance single-precision squares may be subnormal and lose their
// relative precision; bounds take it as an absolute allowance.
constexpr double tinyDistance = 1e-18;

// Odds below one in 10^12 that a sum of independent terms strays further than this
// many times the square root of the sum of their squared widths, halved (Hoeffding:
// sqrt(ln(2e12) / 2)).
constexpr double hoeffdingReach = 3.77;

// How far, relatively, a distance sqlite-vec computes in single precision lies from
// the exact one. Each addition of its sum rounds its partial sum (at most the whole
// sum) by up to u = 2^-24 of it, each term rounds three times (difference, square,
// sum), and the square root once more. The worst case over n roundings, about n·u/2
// (1.5e-4 at 2560 values), would have every near-tie read from the store; rounding
// errors behave as independent and centred (the probabilistic analysis of Higham and
// Mary), so the bound taken is the one that holds with odds of 10^12 to one.
double storeRounding(std::size_t width) noexcept {
    constexpr double unit = 0x1p-24;
    const double sum = hoeffdingReach * unit * (2.0 * std::sqrt(static_cast<double>(width)) * 1.001 + 6.0);
    return sum / 2.0 + sum * sum + 2.0 * unit;
}

// A float no smaller than `value`.
float roundedUp(double value) noexcept {
    const auto rounded = static_cast<float>(value);
    return static_cast<double>(rounded) < value ? std::nextafter(rounded, std::numeric_limits<float>::max())
                                                : rounded;
}

// The spare room of a container of codes, faulted in ahead of the rows that fill it.
template <typename Codes> void populateSpare(Codes& codes, toolkit::ThreadPool* pool) {
    auto* spare = reinterpret_cast<std::byte*>(codes.data() + codes.size());
    toolkit::populateAhead(spare, (codes.capacity() - codes.size()) * sizeof(typename Codes::value_type),
                           pool);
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

// The exact sum of query codes times row codes.
KELVOR_AVX2 std::int64_t coarseDotAvx2(const std::int16_t* query, const std::int8_t* codes, std::size_t n) {
    std::int64_t total = 0;
    std::size_t i = 0;
    // Each 32-bit lane gains at most 2 · 32767 · 127 per step: 128 steps fit.
    constexpr std::size_t stepsPerFlush = 128;
    while (i + 16 <= n) {
        __m256i sums = _mm256_setzero_si256();
        for (std::size_t steps = 0; steps < stepsPerFlush && i + 16 <= n; ++steps, i += 16) {
            const __m256i row =
                _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i)));
            const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(query + i));
            sums = _mm256_add_epi32(sums, _mm256_madd_epi16(values, row));
        }
        alignas(32) std::int32_t parts[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(parts), sums);
        for (const std::int32_t part : parts) {
            total += part;
        }
    }
    for (; i < n; ++i) {
        total += static_cast<std::int64_t>(query[i]) * codes[i];
    }
    return total;
}

KELVOR_AVX2 double laneSum(__m256d sums) {
    alignas(32) double parts[4];
    _mm256_store_pd(parts, sums);
    return (parts[0] + parts[1]) + (parts[2] + parts[3]);
}

// Adds the squares of query - step · codes for four values.
KELVOR_AVX2 __m256d addSquares(__m256d sums, __m256d scale, __m128i codes, const float* query) {
    const __m256d difference =
        _mm256_fnmadd_pd(scale, _mm256_cvtepi32_pd(codes), _mm256_cvtps_pd(_mm_loadu_ps(query)));
    return _mm256_fmadd_pd(difference, difference, sums);
}

// Adds the squares for sixteen values whose codes are `codes`.
KELVOR_AVX2 void addSixteenSquares(__m256d (&sums)[2], __m256d scale, __m256i codes, const float* query) {
    const __m256i low = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(codes));
    const __m256i high = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(codes, 1));
    sums[0] = addSquares(sums[0], scale, _mm256_castsi256_si128(low), query);
    sums[1] = addSquares(sums[1], scale, _mm256_extracti128_si256(low, 1), query + 4);
    sums[0] = addSquares(sums[0], scale, _mm256_castsi256_si128(high), query + 8);
    sums[1] = addSquares(sums[1], scale, _mm256_extracti128_si256(high, 1), query + 12);
}

KELVOR_AVX2 double decodedSquaredDistanceAvx2(const float* query, const std::int16_t* codes, double step,
                                              std::size_t n) {
    const __m256d scale = _mm256_set1_pd(step);
    __m256d sums[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        addSixteenSquares(sums, scale, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + i)),
                          query + i);
    }
    double sum = laneSum(_mm256_add_pd(sums[0], sums[1]));
    for (; i < n; ++i) {
        const double difference = std::fma(-step, static_cast<double>(codes[i]), query[i]);
        sum += difference * difference;
    }
    return sum;
}
#endif

#if defined(__x86_64__)
bool hasBmi2() noexcept {
    static const bool supported = hasAvx2() && __builtin_cpu_supports("bmi2");
    return supported;
}

// The low bits of eight values (one group of seven bytes) spread to a byte each.
KELVOR_AVX2_BMI2 std::uint64_t spreadGroup(const std::uint8_t* packed) {
    std::uint64_t group = 0;
    std::memcpy(&group, packed, bytesPerGroup);
    return _pdep_u64(group, 0x7F7F7F7F7F7F7F7FULL);
}

// The squared distance from the query to a row's decoded vector, decoding sixteen
// values at a time; `n` is a multiple of 16.
KELVOR_AVX2_BMI2 double decodedSquaredDistanceBmi2(const float* query, const std::int8_t* coarse,
                                                   const std::uint8_t* packed, double step, std::size_t n) {
    const __m256d scale = _mm256_set1_pd(step);
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(lowBias));
    __m256d sums[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
    for (std::size_t i = 0; i < n; i += 16, packed += 2 * bytesPerGroup) {
        const __m128i lowBytes = _mm_set_epi64x(static_cast<long long>(spreadGroup(packed + bytesPerGroup)),
                                                static_cast<long long>(spreadGroup(packed)));
        const __m256i low = _mm256_sub_epi16(_mm256_cvtepu8_epi16(lowBytes), bias);
        const __m256i high = _mm256_slli_epi16(
            _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coarse + i))), lowBits);
        addSixteenSquares(sums, scale, _mm256_add_epi16(high, low), query + i);
    }
    return laneSum(_mm256_add_pd(sums[0], sums[1]));
}
#endif

std::int64_t coarseDot(const std::int16_t* query, const std::int8_t* codes, std::size_t n) {
#if defined(__x86_64__)
    if (hasAvx2()) {
        return coarseDotAvx2(query, codes, n);
    }
#endif
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += static_cast<std::int64_t>(query[i]) * codes[i];
    }
    return sum;
}

// In double precision, where step · code is exact (24 bits times 16) and the difference
// rounds once: off by far less than exactSlack of the sum.
double decodedSquaredDistance(const float* query, const std::int16_t* codes, double step, std::size_t n) {
#if defined(__x86_64__)
    if (hasAvx2()) {
        return decodedSquaredDistanceAvx2(query, codes, step, n);
    }
#endif
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double difference = std::fma(-step, static_cast<double>(codes[i]), query[i]);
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

// The query as the first pass reads it: 16-bit codes q̂ = step · codes, and how far
// q̂ lies from the query.
struct EventVectorCopy::Query {
    explicit Query(std::span<const float> query) : values(query), codes(query.size()) {
        float peak = 0.0F;
        for (const float value : query) {
            peak = std::max(peak, std::abs(value));
        }
        step = peak > 0.0F ? static_cast<double>(peak) / queryCodeRange : 0.0;
        double squaredError = 0.0;
        for (std::size_t i = 0; i < query.size(); ++i) {
            const double code = step > 0.0 ? std::clamp(std::nearbyint(query[i] / step), -queryCodeRange,
                                                        static_cast<double>(queryCodeRange))
                                           : 0.0;
            codes[i] = static_cast<std::int16_t>(code);
            codeSquares += code * code;
            const double error = static_cast<double>(query[i]) - step * code;
            squaredError += error * error;
        }
        error = std::sqrt(squaredError) * (1.0 + 1e-9);
        rounding = storeRounding(query.size());
    }

    // Where the store's distance of a row lies, given where the distance d̂ to its
    // decoding lies, how far that decoding is from its floats (|r|, r = floats -
    // decoding) and its step. With w the unit vector from the floats to the query,
    // d̂² = (d + r·w)² + |r|² - (r·w)², so d + r·w lies within [sqrt(d̂² - |r|²), d̂].
    // |r·w| is at most |r|; r, a rounding residue within half a step per value, has
    // nothing to do with the query, so it passes hoeffdingReach steps with odds
    // below one in 10^12.
    [[nodiscard]] std::pair<double, double> storedRange(double low, double high, double decodeError,
                                                        double step) const {
        const double reach = std::min(decodeError, hoeffdingReach * step);
        const double nearest = low * (1.0 - decodedSlack);
        const double exactLow =
            std::sqrt(std::max(0.0, nearest * nearest - decodeError * decodeError)) - reach;
        const double exactHigh = high * (1.0 + decodedSlack) + reach;
        return {std::max(0.0, exactLow) * (1.0 - rounding) - tinyDistance,
                exactHigh * (1.0 + rounding) + tinyDistance};
    }

    std::span<const float> values;
    std::vector<std::int16_t> codes;
    double step = 0.0;
    double codeSquares = 0.0; // exact: a sum of integers
    double error = 0.0;       // at least |query - q̂|
    double rounding = 0.0;    // storeRounding() of the width
};

std::size_t EventVectorCopy::Scan::add(const Candidate& candidate) {
    const auto [found, inserted] = indexOfRow.try_emplace(candidate.rowid, rows.size());
    if (inserted) {
        rows.push_back(candidate);
    }
    return found->second;
}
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
                        (step_.capacity() + coarseGap_.capacity() + decodeError_.capacity()) * sizeof(float) +
                        hashes_.capacity() * sizeof(std::uint64_t) +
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

void EventVectorCopy::reserve(std::size_t rows, std::size_t width, toolkit::ThreadPool* pool) {
    rowids_.reserve(rows);
    eventIds_.reserve(rows);
    apps_.reserve(rows);
    categories_.reserve(rows);
    days_.reserve(rows);
    step_.reserve(rows);
    coarseSquares_.reserve(rows);
    coarseGap_.reserve(rows);
    decodeError_.reserve(rows);
    hashes_.reserve(rows);
    slotOfRow_.reserve(rows);
    coarse_.reserve(rows * width);
    fine_.reserve(rows * packedBytes(width));
    if (pool != nullptr) {
        populateSpare(coarse_, pool);
        populateSpare(fine_, pool);
    }
}

void EventVectorCopy::upsert(const Entry& entry) {
    upsert(entry.rowid, {entry.eventId, entry.appName, entry.occurredDay, entry.category}, entry.vector);
}

bool EventVectorCopy::encodable(std::span<const float> vector) noexcept {
    return !vector.empty() &&
           std::all_of(vector.begin(), vector.end(), [](float value) { return std::isfinite(value); });
}

void EventVectorCopy::encodeInto(std::span<const float> vector, std::int8_t* coarse, std::uint8_t* packedLow,
                                 EncodedRows::Scalars& scalars) {
    float peak = 0.0F;
    for (const float value : vector) {
        peak = std::max(peak, std::abs(value));
    }
    scalars.step = peak / static_cast<float>(codeRange);
    const float inverse = scalars.step > 0.0F ? 1.0F / scalars.step : 0.0F;
    std::vector<std::int32_t> low(vector.size());
    // Local sums: the byte stores would otherwise make the compiler reload members.
    std::int32_t squares = 0;
    std::int64_t gap = 0;
    double error = 0.0;
    const auto step = static_cast<double>(scalars.step);
    for (std::size_t i = 0; i < vector.size(); ++i) {
        // Rounded half away from zero, inline (the library's rounding is a call).
        const float scaled = vector[i] * inverse;
        const auto code = std::clamp(static_cast<std::int32_t>(scaled + (scaled < 0.0F ? -0.5F : 0.5F)),
                                     -codeRange, codeRange);
        // Floor division (of a positive number), so that the low bits stay within
        // 0…127 once biased.
        const std::int32_t high = (code + lowBias + coarseStep * 128) / coarseStep - 128;
        coarse[i] = static_cast<std::int8_t>(high);
        const std::int32_t rest = code - high * coarseStep;
        low[i] = rest;
        squares += high * high;
        gap += rest * rest;
        const double residual = std::fma(-step, static_cast<double>(code), vector[i]);
        error += residual * residual;
    }
    scalars.coarseSquares = squares;
    packLowBits(low, packedLow);
    scalars.coarseGap =
        roundedUp(static_cast<double>(scalars.step) * std::sqrt(static_cast<double>(gap)) * (1.0 + 1e-9));
    scalars.error = roundedUp(std::sqrt(error) * (1.0 + 1e-9));
    scalars.hash = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(vector.data()), vector.size() * sizeof(float)));
}

void EventVectorCopy::EncodedRows::clear() noexcept {
    width_ = 0;
    rowids_.clear();
    fields_.clear();
    scalars_.clear();
    coarse_.clear();
    low_.clear();
    irregular_.clear();
}

void EventVectorCopy::EncodedRows::add(std::int64_t rowid, const Fields& fields,
                                       std::span<const float> vector) {
    if (rowids_.empty()) {
        width_ = vector.size();
    }
    if (!encodable(vector) || vector.size() != width_) {
        irregular_.push_back({rowid, fields.eventId, fields.appName, fields.occurredDay, fields.category,
                              std::vector<float>(vector.begin(), vector.end())});
        return;
    }
    const std::size_t row = rowids_.size();
    coarse_.resize((row + 1) * width_);
    low_.resize((row + 1) * packedBytes(width_));
    encodeInto(vector, coarse_.data() + row * width_, low_.data() + row * packedBytes(width_),
               scalars_.emplace_back());
    rowids_.push_back(rowid);
    fields_.push_back(fields);
}

void EventVectorCopy::upsert(std::int64_t rowid, const Fields& fields, std::span<const float> vector) {
    EncodedRows row;
    row.add(rowid, fields, vector);
    upsertMany(row, nullptr);
}

void EventVectorCopy::keepAsFloats(const Entry& entry) {
    erase(entry.rowid);
    if (rowids_.empty() && irregular_.empty()) {
        setDimension(entry.vector.size());
    }
    irregular_.insert_or_assign(entry.rowid, entry);
}

void EventVectorCopy::setDimension(std::size_t width) noexcept {
    dimension_ = width;
    fineStride_ = packedBytes(width);
}

void EventVectorCopy::upsertMany(const EncodedRows& rows, toolkit::ThreadPool* pool) {
    const std::size_t width = rows.width_;
    // Of two rows with one rowid the later holds, as with upsert() in turn.
    std::unordered_map<std::int64_t, std::size_t> lastOfRow;
    for (std::size_t i = 0; i < rows.rowids_.size(); ++i) {
        lastOfRow[rows.rowids_[i]] = i;
    }
    std::vector<std::size_t> regular;
    regular.reserve(rows.rowids_.size());
    for (std::size_t i = 0; i < rows.rowids_.size(); ++i) {
        if (lastOfRow[rows.rowids_[i]] != i) {
            continue;
        }
        erase(rows.rowids_[i]);
        // The first row of an empty copy sets its width.
        if (rowids_.empty() && irregular_.empty() && regular.empty()) {
            setDimension(width);
        }
        if (width == dimension_) {
            regular.push_back(i);
        } else {
            keepAsFloats(rows.decoded(i));
        }
    }
    const std::size_t base = rowids_.size();
    coarse_.resize((base + regular.size()) * dimension_);
    fine_.resize((base + regular.size()) * fineStride_);
    const auto copyCodes = [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) {
            std::memcpy(coarse_.data() + (base + i) * dimension_, rows.coarse_.data() + regular[i] * width,
                        dimension_);
            std::memcpy(fine_.data() + (base + i) * fineStride_, rows.low_.data() + regular[i] * fineStride_,
                        fineStride_);
        }
    };
    constexpr std::size_t rowsPerPiece = 64;
    if (pool != nullptr && regular.size() > rowsPerPiece) {
        pool->parallelFor(regular.size(), copyCodes, rowsPerPiece);
    } else {
        copyCodes(0, regular.size(), 0);
    }
    for (const std::size_t i : regular) {
        appendSlotFields(rows.rowids_[i], rows.fields_[i], rows.scalars_[i]);
    }
    for (const Entry& entry : rows.irregular_) {
        keepAsFloats(entry);
    }
}

EventVectorCopy::Entry EventVectorCopy::EncodedRows::decoded(std::size_t row) const {
    std::vector<std::int16_t> full(width_);
    decodeCodes(coarse_.data() + row * width_, low_.data() + row * packedBytes(width_), width_, full.data());
    std::vector<float> values(width_);
    for (std::size_t i = 0; i < width_; ++i) {
        values[i] = scalars_[row].step * static_cast<float>(full[i]);
    }
    const Fields& fields = fields_[row];
    return {rowids_[row],       fields.eventId,  fields.appName,
            fields.occurredDay, fields.category, std::move(values)};
}

void EventVectorCopy::appendSlotFields(std::int64_t rowid, const Fields& fields,
                                       const EncodedRows::Scalars& scalars) {
    slotOfRow_.emplace(rowid, rowids_.size());
    rowids_.push_back(rowid);
    eventIds_.push_back(fields.eventId);
    apps_.push_back(intern(fields.appName));
    categories_.push_back(intern(fields.category));
    days_.push_back(fields.occurredDay);
    step_.push_back(scalars.step);
    coarseSquares_.push_back(scalars.coarseSquares);
    coarseGap_.push_back(scalars.coarseGap);
    decodeError_.push_back(scalars.error);
    hashes_.push_back(scalars.hash);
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
        decodeError_[slot] = decodeError_[last];
        hashes_[slot] = hashes_[last];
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
    decodeError_.pop_back();
    hashes_.pop_back();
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
        // e² = |q̂ - s·c|² = |q̂|² - 2s(q̂·c) + s²|c|² for the coarse decoding s·c, from
        // exact integer sums; the slack covers the rounding of the doubles.
        const double scale = static_cast<double>(step_[slot]) * coarseStep;
        const auto dot = static_cast<double>(
            coarseDot(query.codes.data(), coarse_.data() + slot * dimension_, dimension_));
        const double queryNorm = query.step * query.step * query.codeSquares;
        const double codeSquares = scale * scale * coarseSquares_[slot];
        const double squared = queryNorm - 2.0 * scale * query.step * dot + codeSquares;
        const double slack = productSlack * (queryNorm + codeSquares);
        // The decoded vector is the coarse one plus r, the low bits: its squared
        // distance is e² - 2e(u·r) + |r|², u the unit vector from the coarse one to
        // the query. |u·r| is at most |r|, and in practice far less (see lowBitsReach).
        const double gap = coarseGap_[slot];
        const double reach = std::min(gap, lowBitsReach * step_[slot]);
        const double near = std::max(0.0, squared - slack);
        const double far = std::max(0.0, squared + slack);
        const double spread = 2.0 * std::sqrt(far) * reach;
        // The query lies within its error of q̂ (triangle inequality).
        const double low = std::sqrt(std::max(0.0, near - spread + gap * gap)) - query.error;
        const double high = std::sqrt(far + spread + gap * gap) + query.error;
        // Widened to where the store's own distance may lie.
        const auto [storedLow, storedHigh] =
            query.storedRange(low * (1.0 - distanceSlack) - absoluteSlack,
                              high * (1.0 + distanceSlack) + absoluteSlack, decodeError_[slot], step_[slot]);
        const Bound bound{storedLow, storedHigh, static_cast<std::uint32_t>(slot)};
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
#if defined(__x86_64__)
    if (dimension_ % 16 == 0 && hasBmi2()) {
        return std::sqrt(static_cast<double>(
            decodedSquaredDistanceBmi2(query.values.data(), coarse_.data() + slot * dimension_,
                                       fine_.data() + slot * fineStride_, step_[slot], dimension_)));
    }
#endif
    thread_local std::vector<std::int16_t> codes;
    codes.resize(dimension_);
    decodeCodes(coarse_.data() + slot * dimension_, fine_.data() + slot * fineStride_, dimension_,
                codes.data());
    return std::sqrt(static_cast<double>(
        decodedSquaredDistance(query.values.data(), codes.data(), step_[slot], dimension_)));
}

// Settles the order of every answer (its first k members) against sqlite-vec's own
// distances: a pair of rows whose store distances may lie either way round, and whose
// order decides something (both in answers, or one in an answer and one beyond it
// in the same filter), is read unless both are settled or their floats are identical
// (they tie by rowid in the store as here). Reads one row per identical vector and
// repeats until no such pair is left. Returns each answer in order.
std::vector<std::vector<EventVectorCopy::Neighbour>>
EventVectorCopy::answer(Scan scan, const StoredDistances& stored, std::unordered_set<std::int64_t>& gone) {
    std::vector<Candidate>& rows = scan.rows;
    for (Candidate& row : rows) {
        row.gone = gone.contains(row.rowid);
    }
    std::vector<std::vector<std::size_t>>& members = scan.members;
    const std::size_t k = scan.k;
    const std::size_t settledRanks = std::min(scan.exact, k);
    std::vector<std::size_t> wanted;
    std::vector<char> marked(rows.size(), 0);
    const auto mark = [&](std::size_t i) {
        if (!rows[i].settled && marked[i] == 0) {
            marked[i] = 1;
            wanted.push_back(i);
        }
    };
    const auto mayCross = [&](std::size_t a, std::size_t b) {
        const Candidate& left = rows[a];
        const Candidate& right = rows[b];
        if (a == b || (left.settled && right.settled) || left.low > right.high || right.low > left.high) {
            return;
        }
        if (!left.settled && !right.settled && left.hash == right.hash && left.decoded == right.decoded &&
            left.readable && right.readable) {
            return; // identical floats
        }
        mark(a);
        mark(b);
    };
    const auto byRank = [&](std::size_t a, std::size_t b) {
        return std::pair(rows[a].distance, rows[a].rowid) < std::pair(rows[b].distance, rows[b].rowid);
    };
    for (;;) {
        wanted.clear();
        std::fill(marked.begin(), marked.end(), 0);
        std::vector<std::size_t> answered;
        for (std::vector<std::size_t>& list : members) {
            std::erase_if(list, [&](std::size_t i) { return rows[i].gone; });
            std::partial_sort(list.begin(),
                              list.begin() + static_cast<std::ptrdiff_t>(std::min(k, list.size())),
                              list.end(), byRank);
            const std::size_t kept = std::min(settledRanks, list.size());
            double reach = -largest;
            for (std::size_t i = 0; i < kept; ++i) {
                reach = std::max(reach, rows[list[i]].high);
                answered.push_back(list[i]);
            }
            // A row beyond the settled ranks comes after each row of them, so it can
            // only belong before one whose range reaches its own.
            for (std::size_t j = kept; j < list.size(); ++j) {
                if (rows[list[j]].low <= reach) {
                    for (std::size_t i = 0; i < kept; ++i) {
                        mayCross(list[i], list[j]);
                    }
                }
            }
        }
        std::sort(answered.begin(), answered.end());
        answered.erase(std::unique(answered.begin(), answered.end()), answered.end());
        std::sort(answered.begin(), answered.end(),
                  [&](std::size_t a, std::size_t b) { return rows[a].low < rows[b].low; });
        for (std::size_t i = 0; i < answered.size(); ++i) {
            for (std::size_t j = i + 1;
                 j < answered.size() && rows[answered[j]].low <= rows[answered[i]].high; ++j) {
                mayCross(answered[i], answered[j]);
            }
        }
        if (wanted.empty() || !stored) {
            break;
        }
        // One read per vector: rows with identical floats share its distance.
        std::unordered_map<std::uint64_t, std::size_t> readFor;
        std::vector<std::int64_t> rowids;
        std::vector<std::size_t> read;
        for (const std::size_t i : wanted) {
            if (readFor.try_emplace(rows[i].hash, i).second) {
                rowids.push_back(rows[i].rowid);
                read.push_back(i);
            }
        }
        const std::vector<std::optional<double>> distances = stored(rowids);
        for (std::size_t r = 0; r < read.size() && r < distances.size(); ++r) {
            Candidate& row = rows[read[r]];
            if (!distances[r]) {
                row.gone = true;
                gone.insert(row.rowid);
                continue;
            }
            const double distance = std::isnan(*distances[r]) ? largest : *distances[r];
            for (Candidate& twin : rows) {
                if (&twin == &row || (!twin.settled && twin.readable && twin.hash == row.hash &&
                                      twin.decoded == row.decoded && !twin.gone)) {
                    twin.settled = true;
                    twin.distance = distance;
                    twin.low = distance;
                    twin.high = distance;
                }
            }
        }
        if (distances.size() < read.size()) {
            break; // an answer that does not fit the question: keep what is known
        }
    }
    std::vector<std::vector<Neighbour>> answers(members.size());
    for (std::size_t f = 0; f < members.size(); ++f) {
        for (std::size_t i = 0; i < std::min(k, members[f].size()); ++i) {
            const Candidate& row = rows[members[f][i]];
            answers[f].push_back({row.rowid, row.eventId, row.distance});
        }
    }
    return answers;
}

std::optional<std::vector<std::vector<EventVectorCopy::Neighbour>>>
EventVectorCopy::nearest(std::span<const float> query, std::span<const Filter> filters, std::size_t k,
                         toolkit::ThreadPool* pool, const StoredDistances& stored) const {
    return answerOf([&](std::size_t wanted) { return scan(query, filters, wanted, pool); }, k, k, stored);
}

std::optional<std::vector<std::vector<EventVectorCopy::Neighbour>>>
EventVectorCopy::answerOf(const Scanner& scanFor, std::size_t k, std::size_t exact,
                          const StoredDistances& stored) {
    std::unordered_set<std::int64_t> gone;
    for (;;) {
        const std::size_t known = gone.size();
        std::optional<Scan> found = scanFor(k + known);
        if (!found) {
            return std::nullopt;
        }
        found->k = k;
        found->exact = exact;
        auto answers = answer(std::move(*found), stored, gone);
        if (gone.size() == known) {
            return answers;
        }
    }
}

std::optional<EventVectorCopy::Scan> EventVectorCopy::scan(std::span<const float> query,
                                                           std::span<const Filter> filters, std::size_t k,
                                                           toolkit::ThreadPool* pool) const {
    if (!rowids_.empty() && query.size() != dimension_) {
        return std::nullopt;
    }
    Scan found;
    found.k = k;
    found.members.resize(filters.size());
    if (k == 0) {
        return found;
    }
    for (std::size_t f = 0; f < filters.size(); ++f) {
        for (const auto& [rowid, entry] : irregular_) {
            if (passesFilter(filters[f], entry)) {
                const double distance = exactDistance(query, entry.vector);
                found.members[f].push_back(found.add(
                    {rowid, entry.eventId, distance, distance, distance, 0, false, true, false, distance}));
            }
        }
    }
    if (!rowids_.empty() && !filters.empty()) {
        const Query coded(query);
        for (std::size_t first = 0; first < filters.size(); first += filtersPerScan) {
            scanCandidates(coded, filters.subspan(first, std::min(filtersPerScan, filters.size() - first)), k,
                           pool, found, first);
        }
    }
    return found;
}

void EventVectorCopy::scanCandidates(const Query& scan, std::span<const Filter> filters, std::size_t k,
                                     toolkit::ThreadPool* pool, Scan& found, std::size_t firstFilter) const {
    std::vector<ResolvedFilter> resolved;
    resolved.reserve(filters.size());
    for (const Filter& filter : filters) {
        resolved.push_back(resolve(filter));
    }

    // First pass: the coarse codes of every row, block by block.
    const std::size_t rows = rowids_.size();
    const std::size_t blocks = (rows + blockRows - 1) / blockRows;
    std::vector<std::vector<std::vector<Bound>>> inBlocks(blocks);
    const auto coarsePass = [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t block = begin; block < end; ++block) {
            coarseBlock(scan, resolved, k, block * blockRows, std::min(rows, (block + 1) * blockRows),
                        inBlocks[block]);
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
        for (auto& block : inBlocks) {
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
    std::vector<std::size_t> indexOf(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::uint32_t slot = slots[i];
        const auto [low, high] =
            scan.storedRange(distances[i], distances[i], decodeError_[slot], step_[slot]);
        indexOf[i] = found.add({rowids_[slot], eventIds_[slot], distances[i], low, high, hashes_[slot], true,
                                false, false, distances[i]});
    }
    for (std::size_t f = 0; f < filters.size(); ++f) {
        for (const std::uint32_t slot : possible[f]) {
            const auto at =
                static_cast<std::size_t>(std::lower_bound(slots.begin(), slots.end(), slot) - slots.begin());
            found.members[firstFilter + f].push_back(indexOf[at]);
        }
    }
}

} // namespace kelvor
