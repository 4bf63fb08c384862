#include "repository/EventVectorCopy.h"

#include <algorithm>
#include <cmath>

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

#if defined(__x86_64__)
bool hasAvx2() noexcept {
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported;
}

KELVOR_AVX2 float squaredDistanceAvx2(const float* a, const float* b, std::size_t n) {
    __m256 sums[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const std::size_t at = i + lane * 8;
            const __m256 difference = _mm256_sub_ps(_mm256_loadu_ps(a + at), _mm256_loadu_ps(b + at));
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
        const float difference = a[i] - b[i];
        sum += difference * difference;
    }
    return sum;
}
#endif

float squaredDistance(const float* a, const float* b, std::size_t n) {
#if defined(__x86_64__)
    if (hasAvx2()) {
        return squaredDistanceAvx2(a, b, n);
    }
#endif
    float sum = 0.0F;
    for (std::size_t i = 0; i < n; ++i) {
        const float difference = a[i] - b[i];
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

std::span<const float> EventVectorCopy::vector(std::int64_t rowid) const {
    if (const auto found = slotOfRow_.find(rowid); found != slotOfRow_.end()) {
        return {vectors_.data() + found->second * dimension_, dimension_};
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

void EventVectorCopy::clear() {
    *this = EventVectorCopy();
}

void EventVectorCopy::reserve(std::size_t rows, std::size_t width) {
    rowids_.reserve(rows);
    eventIds_.reserve(rows);
    apps_.reserve(rows);
    categories_.reserve(rows);
    days_.reserve(rows);
    slotOfRow_.reserve(rows);
    vectors_.reserve(rows * width);
}

void EventVectorCopy::upsert(const Entry& entry) {
    erase(entry.rowid);
    if (rowids_.empty() && irregular_.empty()) {
        dimension_ = entry.vector.size();
    }
    const bool finite = std::all_of(entry.vector.begin(), entry.vector.end(),
                                    [](float value) { return std::isfinite(value); });
    if (entry.vector.size() != dimension_ || dimension_ == 0 || !finite) {
        irregular_.insert_or_assign(entry.rowid, entry);
        return;
    }
    slotOfRow_.emplace(entry.rowid, rowids_.size());
    rowids_.push_back(entry.rowid);
    eventIds_.push_back(entry.eventId);
    apps_.push_back(intern(entry.appName));
    categories_.push_back(intern(entry.category));
    days_.push_back(entry.occurredDay);
    vectors_.insert(vectors_.end(), entry.vector.begin(), entry.vector.end());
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
        std::copy_n(vectors_.begin() + static_cast<std::ptrdiff_t>(last * dimension_), dimension_,
                    vectors_.begin() + static_cast<std::ptrdiff_t>(slot * dimension_));
        slotOfRow_[rowids_[slot]] = slot;
    }
    rowids_.pop_back();
    eventIds_.pop_back();
    apps_.pop_back();
    categories_.pop_back();
    days_.pop_back();
    vectors_.resize(last * dimension_);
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
        return rowids();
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
            (!days_[slot] || *days_[slot] < *filter.dayLow || *days_[slot] > filter.dayHigh.value_or(0))) {
            continue;
        }
        const double estimate = std::sqrt(static_cast<double>(
            squaredDistance(vectors_.data() + slot * dimension_, query.data(), dimension_)));
        const double margin = relativeSlack * estimate + absoluteSlack;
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
