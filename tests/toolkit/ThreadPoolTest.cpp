#include "toolkit/ThreadPool.h"

#include <atomic>
#include <gtest/gtest.h>
#include <vector>

namespace kelvor::toolkit {
namespace {

TEST(ThreadPool, CoversEveryIndexExactlyOnce) {
    ThreadPool pool(4);
    EXPECT_EQ(pool.size(), 4u);
    for (const std::size_t count : {1u, 7u, 64u, 1000u, 4099u}) {
        for (const std::size_t grain : {1u, 16u, 64u}) {
            std::vector<std::atomic<int>> hits(count);
            std::atomic<bool> slotsValid{true};
            pool.parallelFor(
                count,
                [&](std::size_t begin, std::size_t end, std::size_t slot) {
                    if (slot >= pool.size() || begin >= end || end > count) {
                        slotsValid = false;
                    }
                    for (std::size_t i = begin; i < end; ++i) {
                        hits[i].fetch_add(1);
                    }
                },
                grain);
            EXPECT_TRUE(slotsValid);
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(hits[i].load(), 1) << count << " " << grain << " " << i;
            }
        }
    }
}

TEST(ThreadPool, PiecesRespectTheGrain) {
    ThreadPool pool(3);
    std::atomic<bool> aligned{true};
    pool.parallelFor(
        1000,
        [&](std::size_t begin, std::size_t, std::size_t) {
            if (begin % 16 != 0) {
                aligned = false;
            }
        },
        16);
    EXPECT_TRUE(aligned);
}

TEST(ThreadPool, NestedJobsRunInline) {
    ThreadPool pool(3);
    std::atomic<int> total{0};
    pool.parallelFor(8, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) {
            pool.parallelFor(10, [&](std::size_t b, std::size_t e, std::size_t) { total += int(e - b); });
        }
    });
    EXPECT_EQ(total.load(), 80);
}

TEST(ThreadPool, ManyShortJobsInARow) {
    ThreadPool pool(4);
    std::atomic<long> total{0};
    for (int job = 0; job < 2000; ++job) {
        pool.parallelFor(
            64, [&](std::size_t begin, std::size_t end, std::size_t) { total += long(end - begin); });
    }
    EXPECT_EQ(total.load(), 2000L * 64);
}

TEST(ThreadPool, ABudgetOfOneRunsOnTheCaller) {
    ThreadPool pool(1);
    EXPECT_EQ(pool.size(), 1u);
    std::size_t seen = 0;
    pool.parallelFor(100, [&](std::size_t begin, std::size_t end, std::size_t slot) {
        EXPECT_EQ(slot, 0u);
        seen += end - begin;
    });
    EXPECT_EQ(seen, 100u);
}

} // namespace
} // namespace kelvor::toolkit
