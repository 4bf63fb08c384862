#include "toolkit/kernels/Attention.h"

#include "toolkit/ToolkitError.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace kelvor::toolkit {
namespace {

constexpr std::size_t kHeadDim = 128;
constexpr std::size_t kKvHeads = 2;
constexpr std::size_t kHeads = 8;

// A cache of one layer filled with the same Gaussian keys and values in the given storage.
KVCache filledCache(KVCacheStorage storage, std::size_t length) {
    KVCache cache(1, kKvHeads, kHeadDim, 4096, storage);
    cache.reserveAppend(length);
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> key(kHeadDim);
    std::vector<float> value(kHeadDim);
    for (std::size_t p = 0; p < length; ++p) {
        for (std::size_t h = 0; h < kKvHeads; ++h) {
            for (std::size_t i = 0; i < kHeadDim; ++i) {
                key[i] = normal(random);
                value[i] = normal(random);
            }
            cache.write(0, h, p, key.data(), value.data());
        }
    }
    cache.commitAppend(length);
    return cache;
}

double relativeRms(const std::vector<float>& actual, const std::vector<float>& expected) {
    double error = 0.0;
    double signal = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        error += (actual[i] - expected[i]) * (actual[i] - expected[i]);
        signal += double(expected[i]) * expected[i];
    }
    return std::sqrt(error / signal);
}

struct CacheCase {
    const char* name;
    KVCacheStorage storage;
    // Bound on the attention output's RMS error against the fp32 cache, relative to its RMS.
    // Measured on these random keys and values: bf16 0.25 %; 4-bit groups of 64 13-14 % (each
    // stored value is off by about 9 % of its spread, and averaging values shrinks signal and
    // error alike).
    double bound;
};

void PrintTo(const CacheCase& c, std::ostream* out) {
    *out << c.name;
}

class CompactCache : public ::testing::TestWithParam<CacheCase> {};

TEST_P(CompactCache, AttentionStaysNearTheExactCache) {
    const std::size_t length = 300; // spans two storage blocks
    const auto exact = filledCache(KVCacheStorage::f32, length);
    const auto compact = filledCache(GetParam().storage, length);
    ThreadPool pool(3);
    std::mt19937 random(8);
    // Scores with a standard deviation of 1 (sharper queries magnify the 4-bit error in proportion).
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const std::size_t count : {std::size_t{1}, std::size_t{70}}) {
        std::vector<float> queries(count * kHeads * kHeadDim);
        for (auto& q : queries) {
            q = normal(random);
        }
        std::vector<float> expected(queries.size());
        std::vector<float> actual(queries.size());
        const std::size_t start = length - count;
        causalAttention(exact, 0, kHeads, queries.data(), count, start, expected.data(), pool);
        causalAttention(compact, 0, kHeads, queries.data(), count, start, actual.data(), pool);
        EXPECT_LT(relativeRms(actual, expected), GetParam().bound) << count << " queries";
    }
}

INSTANTIATE_TEST_SUITE_P(Toolkit, CompactCache,
                         ::testing::Values(CacheCase{"bf16", KVCacheStorage::bf16, 0.01},
                                           CacheCase{"q4", KVCacheStorage::q4, 0.18}),
                         [](const auto& info) { return std::string(info.param.name); });

// A decoded token's output is reported a key-value head at a time, each value once and only once
// it is final, whether a head's positions are split over threads (bf16) or not (f32).
TEST(SingleTokenAttention, ReportsEveryOutputOnceWhenFinal) {
    for (const auto storage : {KVCacheStorage::bf16, KVCacheStorage::f32}) {
        const std::size_t length = 700;
        const auto cache = filledCache(storage, length);
        ThreadPool pool(4);
        std::mt19937 random(5);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        std::vector<float> queries(kHeads * kHeadDim);
        for (auto& q : queries) {
            q = normal(random);
        }
        std::vector<float> expected(queries.size());
        causalAttention(cache, 0, kHeads, queries.data(), 1, length - 1, expected.data(), pool);
        std::vector<float> out(queries.size(), std::nanf(""));
        std::vector<float> seen(queries.size(), std::nanf(""));
        std::vector<std::atomic<int>> reports(queries.size());
        singleTokenAttention(cache, 0, kHeads, queries.data(), length - 1, out.data(), pool,
                             [&](std::size_t begin, std::size_t end) {
                                 for (std::size_t i = begin; i < end; ++i) {
                                     seen[i] = out[i];
                                     ++reports[i];
                                 }
                             });
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(reports[i].load(), 1) << i;
            ASSERT_EQ(seen[i], out[i]) << i;
        }
        EXPECT_LT(relativeRms(out, expected), 1e-6);
    }
}

TEST(KVCache, MemoryPerTokenOfAQwen3FourBShape) {
    // 36 layers, 8 key-value heads of 128: keys and values per token.
    EXPECT_EQ(KVCache(36, 8, 128, 40960, KVCacheStorage::f32).bytesPerToken(), 294912u);
    EXPECT_EQ(KVCache(36, 8, 128, 40960, KVCacheStorage::bf16).bytesPerToken(), 147456u);
    // 64 code bytes plus two fp32 scales and biases per vector.
    EXPECT_EQ(KVCache(36, 8, 128, 40960, KVCacheStorage::q4).bytesPerToken(), 46080u);
    EXPECT_THROW(KVCache(1, 1, 96, 100, KVCacheStorage::q4), ToolkitError);
}

TEST(KVCache, GrowsInBoundedSteps) {
    for (const auto storage : {KVCacheStorage::f32, KVCacheStorage::bf16, KVCacheStorage::q4}) {
        KVCache cache(2, 1, 64, 100000, storage);
        std::size_t previous = 0;
        for (std::size_t length = 1; length <= 20000; length += 997) {
            cache.reserveAppend(length - cache.length());
            cache.commitAppend(length - cache.length());
            ASSERT_GE(cache.capacity(), length);
            // Never more than one growth step of room beyond what is held, never a doubling.
            EXPECT_LE(cache.capacity(), length + 1024) << static_cast<int>(storage);
            EXPECT_GE(cache.capacity(), previous);
            previous = cache.capacity();
        }
    }
}

TEST(KVCache, ReadsBackWhatWasWritten) {
    // Values exact in bf16 and on a 4-bit grid come back unchanged from every storage.
    std::vector<float> key(64);
    std::vector<float> value(64);
    for (std::size_t i = 0; i < 64; ++i) {
        key[i] = static_cast<float>(i % 16) * 0.5f - 2.0f;
        value[i] = static_cast<float>(15 - i % 16) * 0.25f;
    }
    for (const auto storage : {KVCacheStorage::f32, KVCacheStorage::bf16, KVCacheStorage::q4}) {
        KVCache cache(1, 2, 64, 1000, storage);
        cache.reserveAppend(600);
        cache.write(0, 1, 599, key.data(), value.data());
        cache.commitAppend(600);
        std::vector<float> keys(64);
        std::vector<float> values(64);
        cache.readKeys(0, 1, 599, 600, keys.data());
        cache.readValues(0, 1, 599, 600, values.data());
        EXPECT_EQ(keys, key) << static_cast<int>(storage);
        EXPECT_EQ(values, value) << static_cast<int>(storage);
        EXPECT_EQ(cache.keys(0, 1) != nullptr, storage == KVCacheStorage::f32);
    }
}

} // namespace
} // namespace kelvor::toolkit

namespace kelvor::toolkit {
namespace {

TEST(KVCacheStorageTest, FourBitsOnlyForHeadsInWholeGroups) {
    EXPECT_EQ(KVCache::storageFor(KVCacheStorage::q4, 128), KVCacheStorage::q4);
    EXPECT_EQ(KVCache::storageFor(KVCacheStorage::q4, 256), KVCacheStorage::q4);
    EXPECT_EQ(KVCache::storageFor(KVCacheStorage::q4, 16), KVCacheStorage::bf16);
    EXPECT_EQ(KVCache::storageFor(KVCacheStorage::f32, 16), KVCacheStorage::f32);
    EXPECT_EQ(KVCache::storageFor(KVCacheStorage::bf16, 96), KVCacheStorage::bf16);
}

} // namespace
} // namespace kelvor::toolkit
