#include "repository/EventVectorCopy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#define KELVOR_F16C __attribute__((target("avx2,fma,f16c")))
#endif

namespace kelvor {

namespace {

// Slack for rounding: sqlite-vec sums 2560 float squares in single precision, whose
// relative error stays far below this.
constexpr double relativeSlack = 2e-4;
constexpr double absoluteSlack = 1e-6;

bool hasF16c() noexcept {
#if defined(__x86_64__)
    static const bool supported =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    return supported;
#else
    return false;
#endif
}

// IEEE half precision by hand, for machines without F16C.
std::uint16_t toHalfPortable(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t sign = (bits >> 16) & 0x8000U;
    const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xFFU) - 127 + 15;
    std::uint32_t mantissa = bits & 0x7FFFFFU;
    if (exponent <= 0) {
        if (exponent < -10) {
            return static_cast<std::uint16_t>(sign);
        }
        mantissa |= 0x800000U;
        const auto shift = static_cast<std::uint32_t>(14 - exponent);
        return static_cast<std::uint16_t>(sign | (mantissa >> shift));
    }
    if (exponent >= 31) {
        return static_cast<std::uint16_t>(sign | 0x7C00U);
    }
    return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13));
}

float fromHalfPortable(std::uint16_t half) {
    const std::uint32_t sign = (half & 0x8000U) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1FU;
    const std::uint32_t mantissa = half & 0x3FFU;
    if (exponent == 0) {
        const float value = std::ldexp(static_cast<float>(mantissa), -24);
        return sign != 0 ? -value : value;
    }
    std::uint32_t bits = sign | ((exponent == 31 ? 255 : exponent - 15 + 127) << 23) | (mantissa << 13);
    float value = 0.0F;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

#if defined(__x86_64__)
KELVOR_F16C void toHalvesF16c(const float* in, std::uint16_t* out, std::size_t n, float inverseScale) {
    std::size_t i = 0;
    const __m256 factor = _mm256_set1_ps(inverseScale);
    for (; i + 8 <= n; i += 8) {
        const __m128i packed =
            _mm256_cvtps_ph(_mm256_mul_ps(_mm256_loadu_ps(in + i), factor), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
    for (; i < n; ++i) {
        out[i] = _cvtss_sh(in[i] * inverseScale, _MM_FROUND_TO_NEAREST_INT);
    }
}

KELVOR_F16C float fromHalfF16c(std::uint16_t half) {
    return _cvtsh_ss(half);
}

// Squared distance between the scaled half vector and the query.
KELVOR_F16C float squaredDistanceF16c(const std::uint16_t* halves, float scale, const float* query,
                                      std::size_t n) {
    const __m256 factor = _mm256_set1_ps(scale);
    __m256 sums[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            const std::size_t at = i + static_cast<std::size_t>(lane) * 8;
            const __m256 stored = _mm256_mul_ps(
                _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(halves + at))), factor);
            const __m256 difference = _mm256_sub_ps(stored, _mm256_loadu_ps(query + at));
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
        const float difference = _cvtsh_ss(halves[i]) * scale - query[i];
        sum += difference * difference;
    }
    return sum;
}
#endif

void toHalves(const float* in, std::uint16_t* out, std::size_t n, float inverseScale) {
#if defined(__x86_64__)
    if (hasF16c()) {
        toHalvesF16c(in, out, n, inverseScale);
        return;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = toHalfPortable(in[i] * inverseScale);
    }
}

float fromHalf(std::uint16_t half) {
#if defined(__x86_64__)
    if (hasF16c()) {
        return fromHalfF16c(half);
    }
#endif
    return fromHalfPortable(half);
}

float squaredDistance(const std::uint16_t* halves, float scale, const float* query, std::size_t n) {
#if defined(__x86_64__)
    if (hasF16c()) {
        return squaredDistanceF16c(halves, scale, query, n);
    }
#endif
    float sum = 0.0F;
    for (std::size_t i = 0; i < n; ++i) {
        const float difference = fromHalfPortable(halves[i]) * scale - query[i];
        sum += difference * difference;
    }
    return sum;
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

std::vector<std::int64_t> EventVectorCopy::rowids() const {
    std::vector<std::int64_t> ids = rowids_;
    for (const auto& [rowid, entry] : irregular_) {
        ids.push_back(rowid);
    }
    return ids;
}

std::size_t EventVectorCopy::memoryBytes() const noexcept {
    return halves_.capacity() * sizeof(std::uint16_t) +
           rowids_.capacity() * (sizeof(std::int64_t) * 2 + sizeof(std::uint32_t) * 2 + sizeof(float) * 2) +
           slotOfRow_.size() * (sizeof(std::int64_t) + sizeof(std::size_t) + 16);
}

void EventVectorCopy::upsert(const Entry& entry) {
    erase(entry.rowid);
    if (rowids_.empty() && irregular_.empty()) {
        dimension_ = entry.vector.size();
    }
    if (entry.vector.size() != dimension_ || dimension_ == 0) {
        irregular_.insert_or_assign(entry.rowid, entry);
        return;
    }
    float largest = 0.0F;
    bool finite = true;
    for (const float value : entry.vector) {
        finite = finite && std::isfinite(value);
        largest = std::max(largest, std::fabs(value));
    }
    if (!finite) {
        irregular_.insert_or_assign(entry.rowid, entry);
        return;
    }
    const float scale = largest > 0.0F ? largest : 1.0F;
    const std::size_t slot = rowids_.size();
    halves_.resize(halves_.size() + dimension_);
    std::uint16_t* halves = halves_.data() + slot * dimension_;
    toHalves(entry.vector.data(), halves, dimension_, 1.0F / scale);
    // The copy's exact distance from the original bounds how far any distance
    // computed on the copy can be off.
    double error = 0.0;
    for (std::size_t i = 0; i < dimension_; ++i) {
        const double difference =
            static_cast<double>(fromHalf(halves[i])) * scale - static_cast<double>(entry.vector[i]);
        error += difference * difference;
    }
    slotOfRow_.emplace(entry.rowid, slot);
    rowids_.push_back(entry.rowid);
    apps_.push_back(intern(entry.appName));
    categories_.push_back(intern(entry.category));
    days_.push_back(entry.occurredDay.value_or(0));
    hasDay_.push_back(entry.occurredDay.has_value());
    scales_.push_back(scale);
    errors_.push_back(
        std::nextafter(static_cast<float>(std::sqrt(error)), std::numeric_limits<float>::max()));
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
        apps_[slot] = apps_[last];
        categories_[slot] = categories_[last];
        days_[slot] = days_[last];
        hasDay_[slot] = hasDay_[last];
        scales_[slot] = scales_[last];
        errors_[slot] = errors_[last];
        std::copy_n(halves_.begin() + static_cast<std::ptrdiff_t>(last * dimension_), dimension_,
                    halves_.begin() + static_cast<std::ptrdiff_t>(slot * dimension_));
        slotOfRow_[rowids_[slot]] = slot;
    }
    rowids_.pop_back();
    apps_.pop_back();
    categories_.pop_back();
    days_.pop_back();
    hasDay_.pop_back();
    scales_.pop_back();
    errors_.pop_back();
    halves_.resize(last * dimension_);
}

std::vector<std::int64_t> EventVectorCopy::candidates(std::span<const float> query, const Filter& filter,
                                                      std::size_t k) const {
    std::vector<std::int64_t> result;
    for (const auto& [rowid, entry] : irregular_) {
        result.push_back(rowid);
    }
    if (rowids_.empty() || k == 0) {
        return result;
    }
    if (query.size() != dimension_) {
        std::vector<std::int64_t> all = rowids();
        return all;
    }
    const std::vector<std::uint32_t> apps = lookup(filter.appNames);
    const std::vector<std::uint32_t> kinds = lookup(filter.categories);
    if ((!filter.appNames.empty() && apps.empty()) || (!filter.categories.empty() && kinds.empty())) {
        return result;
    }
    const auto allowed = [](const std::vector<std::uint32_t>& ids, std::uint32_t id) {
        return std::binary_search(ids.begin(), ids.end(), id);
    };
    struct Bound {
        double low;
        double high;
        std::size_t slot;
    };
    std::vector<Bound> bounds;
    for (std::size_t slot = 0; slot < rowids_.size(); ++slot) {
        if (!filter.appNames.empty() && !allowed(apps, apps_[slot])) {
            continue;
        }
        if (!filter.categories.empty() && !allowed(kinds, categories_[slot])) {
            continue;
        }
        if (filter.dayLow &&
            (!hasDay_[slot] || days_[slot] < *filter.dayLow || days_[slot] > *filter.dayHigh)) {
            continue;
        }
        const double estimate = std::sqrt(static_cast<double>(
            squaredDistance(halves_.data() + slot * dimension_, scales_[slot], query.data(), dimension_)));
        const double margin = static_cast<double>(errors_[slot]) +
                              relativeSlack * (estimate + static_cast<double>(errors_[slot])) + absoluteSlack;
        bounds.push_back({estimate - margin, estimate + margin, slot});
    }
    if (bounds.size() > k) {
        std::vector<double> highs;
        highs.reserve(bounds.size());
        for (const Bound& bound : bounds) {
            highs.push_back(bound.high);
        }
        std::nth_element(highs.begin(), highs.begin() + static_cast<std::ptrdiff_t>(k - 1), highs.end());
        const double threshold = highs[k - 1];
        std::erase_if(bounds, [threshold](const Bound& bound) { return bound.low > threshold; });
    }
    result.reserve(result.size() + bounds.size());
    for (const Bound& bound : bounds) {
        result.push_back(rowids_[bound.slot]);
    }
    return result;
}

} // namespace kelvor
