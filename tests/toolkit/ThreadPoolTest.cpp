#include "toolkit/ThreadPool.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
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

// Whether a job from this thread is split into pieces (a caller wrongly left marked as inside
// the pool would run it inline as one piece).
bool splitsJobs(ThreadPool& pool) {
    std::atomic<bool> split{false};
    pool.parallelFor(1000, [&](std::size_t begin, std::size_t end, std::size_t) {
        if (end - begin < 1000) {
            split = true;
        }
    });
    return split;
}

// A thread stuck in its first piece must not hold back the rest of its share: the others take it.
TEST(ThreadPool, AHeldUpThreadsShareIsTakenByTheOthers) {
    ThreadPool pool(4);
    constexpr std::size_t kPieces = 32; // 8 a thread
    std::vector<std::atomic<int>> hits(kPieces);
    std::atomic<std::size_t> done{0};
    std::atomic<bool> heldUp{false};
    std::atomic<bool> othersFinished{false};
    pool.parallelFor(
        kPieces,
        [&](std::size_t begin, std::size_t end, std::size_t slot) {
            if (slot == 1 && !heldUp.exchange(true)) {
                // Everything but this piece gets done while this thread waits.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (done.load() < kPieces - (end - begin) && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
                othersFinished = done.load() == kPieces - (end - begin);
            }
            for (std::size_t i = begin; i < end; ++i) {
                hits[i].fetch_add(1);
            }
            done.fetch_add(end - begin);
        },
        1);
    // Worker 1 may not have woken before the others were through; then nothing was held up.
    EXPECT_TRUE(!heldUp.load() || othersFinished.load());
    for (std::size_t i = 0; i < kPieces; ++i) {
        EXPECT_EQ(hits[i].load(), 1) << i;
    }
}

TEST(ThreadPool, AThrowingPieceEndsTheJobAndRethrowsOnTheCaller) {
    struct Case {
        const char* name;
        // Which pieces throw: the caller's (slot 0), the workers', or every one.
        bool throwOnCaller;
        bool throwOnWorkers;
    };
    ThreadPool pool(4);
    for (const Case c :
         {Case{"caller", true, false}, Case{"workers", false, true}, Case{"all", true, true}}) {
        // Pieces of the other kind hold their thread until a throwing piece has begun, so the
        // throwing kind always gets a piece (each held thread keeps only one).
        std::atomic<bool> throwerStarted{false};
        const auto task = [&](std::size_t, std::size_t, std::size_t slot) {
            if ((slot == 0 && c.throwOnCaller) || (slot != 0 && c.throwOnWorkers)) {
                throwerStarted = true;
                throwerStarted.notify_all();
                throw std::runtime_error(c.name);
            }
            throwerStarted.wait(false);
        };
        try {
            pool.parallelFor(4096, task);
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.name);
        }
        // The pool is whole again: every index of a new job runs once, and the caller still splits jobs.
        std::vector<std::atomic<int>> hits(777);
        pool.parallelFor(hits.size(), [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = begin; i < end; ++i) {
                hits[i].fetch_add(1);
            }
        });
        for (const auto& hit : hits) {
            ASSERT_EQ(hit.load(), 1) << c.name;
        }
        EXPECT_TRUE(splitsJobs(pool)) << c.name;
    }
}

TEST(ThreadPool, AThrowingInlineJobPropagates) {
    ThreadPool single(1);
    EXPECT_THROW(
        single.parallelFor(10, [](std::size_t, std::size_t, std::size_t) { throw std::logic_error("x"); }),
        std::logic_error);
    ThreadPool pool(3);
    // A nested job runs inline on the worker; its exception ends the outer job the same way.
    EXPECT_THROW(pool.parallelFor(64,
                                  [&](std::size_t, std::size_t, std::size_t) {
                                      pool.parallelFor(4, [](std::size_t, std::size_t, std::size_t) {
                                          throw std::logic_error("nested");
                                      });
                                  }),
                 std::logic_error);
    EXPECT_TRUE(splitsJobs(pool));
}

TEST(ThreadPool, LoweredThreadCountKeepsJobsOnTheFirstSlots) {
    ThreadPool pool(4);
    pool.setActiveThreads(2);
    EXPECT_EQ(pool.activeThreads(), 2u);
    std::vector<std::atomic<int>> hits(5000);
    std::atomic<bool> onlyFirstSlots{true};
    pool.parallelFor(hits.size(), [&](std::size_t begin, std::size_t end, std::size_t slot) {
        if (slot >= 2) {
            onlyFirstSlots = false;
        }
        for (std::size_t i = begin; i < end; ++i) {
            hits[i].fetch_add(1);
        }
    });
    EXPECT_TRUE(onlyFirstSlots);
    for (const auto& hit : hits) {
        ASSERT_EQ(hit.load(), 1);
    }
    pool.setActiveThreads(99);
    EXPECT_EQ(pool.activeThreads(), 4u);
    pool.setActiveThreads(0);
    EXPECT_EQ(pool.activeThreads(), 1u);
}

TEST(ThreadPool, FirstSharesAreWhereEachThreadsPiecesBegin) {
    struct Case {
        std::size_t threads, active, count, grain;
    };
    for (const auto& c : std::vector<Case>{{4, 4, 9728, 16},
                                           {4, 3, 1000, 16},
                                           {8, 8, 100, 1},
                                           {4, 4, 7, 16},
                                           {4, 4, 5000, 1},
                                           {2, 1, 640, 16}}) {
        ThreadPool pool(c.threads);
        pool.setActiveThreads(c.active);
        std::mutex mutex;
        std::set<std::size_t> pieceBegins;
        pool.parallelFor(
            c.count,
            [&](std::size_t begin, std::size_t, std::size_t) {
                const std::lock_guard lock(mutex);
                pieceBegins.insert(begin);
            },
            c.grain);
        // The shares of the active slots tile the items in order; each starts a piece.
        std::size_t next = 0;
        for (std::size_t slot = 0; slot < c.threads; ++slot) {
            const auto [begin, end] = pool.firstShare(c.count, c.grain, slot);
            if (slot >= c.active) {
                EXPECT_EQ(begin, end) << slot;
                continue;
            }
            EXPECT_EQ(begin, next) << c.count << " slot " << slot;
            EXPECT_LE(begin, end);
            if (begin < end) {
                EXPECT_TRUE(pieceBegins.contains(begin)) << c.count << " slot " << slot;
            }
            next = end;
        }
        EXPECT_EQ(next, c.count);
    }
}

TEST(ThreadPool, JobsThatWarmTheNextOnesStillCoverEveryIndex) {
    ThreadPool pool(4);
    // Larger than a second-level cache, so threads are still warming when the next job starts.
    const std::vector<std::byte> next(std::size_t{32} << 20);
    std::vector<ThreadPool::WarmRange> warm(pool.size() * ThreadPool::kWarmRanges);
    for (std::size_t slot = 0; slot < pool.size(); ++slot) {
        warm[slot * ThreadPool::kWarmRanges] = {next.data() + slot * (next.size() / 4), next.size() / 4};
    }
    for (int job = 0; job < 50; ++job) {
        std::vector<std::atomic<int>> hits(4096);
        pool.parallelFor(
            hits.size(),
            [&](std::size_t begin, std::size_t end, std::size_t) {
                for (std::size_t i = begin; i < end; ++i) {
                    hits[i].fetch_add(1);
                }
            },
            16, warm);
        for (const auto& hit : hits) {
            ASSERT_EQ(hit.load(), 1) << job;
        }
    }
}

// More threads than the process has processors: the pool never spins, so every wait between jobs
// and every wait for a job's last pieces goes to sleep. No job loses an index, a throwing piece
// still ends its job, and the pool stops with its workers asleep.
TEST(ThreadPool, APoolThatNeverSpinsLosesNoWork) {
    ThreadPool pool(ThreadPool::defaultBudget() + 1);
    for (int job = 0; job < 300; ++job) {
        std::vector<std::atomic<int>> hits(64 + static_cast<std::size_t>(job % 97));
        pool.parallelFor(hits.size(), [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = begin; i < end; ++i) {
                hits[i].fetch_add(1);
            }
        });
        for (const auto& hit : hits) {
            ASSERT_EQ(hit.load(), 1) << job;
        }
    }
    // The caller's pieces wait until a worker's has begun, so a worker always throws.
    std::atomic<bool> workerStarted{false};
    EXPECT_THROW(pool.parallelFor(1000,
                                  [&](std::size_t, std::size_t, std::size_t slot) {
                                      if (slot != 0) {
                                          workerStarted = true;
                                          workerStarted.notify_all();
                                          throw std::runtime_error("worker");
                                      }
                                      workerStarted.wait(false);
                                  }),
                 std::runtime_error);
    EXPECT_TRUE(splitsJobs(pool));
}

// The caller, through with its own pieces while a worker's piece is held up, sleeps (this pool
// never spins) and returns only once that piece has ended.
TEST(ThreadPool, TheCallerReturnsOnlyAfterAHeldUpWorkerPiece) {
    ThreadPool pool(ThreadPool::defaultBudget() + 1);
    constexpr std::size_t kCount = 64; // one index a piece
    std::vector<std::atomic<int>> hits(kCount);
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::atomic<bool> heldPieceEnded{false};
    std::atomic<std::size_t> done{0};
    // Lets the held piece go once every other piece is done.
    std::jthread releaser([&] {
        for (std::size_t seen = done.load(); seen < kCount - 1; seen = done.load()) {
            done.wait(seen);
        }
        release = true;
        release.notify_all();
    });
    pool.parallelFor(
        kCount,
        [&](std::size_t begin, std::size_t end, std::size_t slot) {
            if (slot != 0 && !held.exchange(true)) {
                held.notify_all();
                release.wait(false);
                heldPieceEnded = true;
            } else if (slot == 0) {
                // The caller's pieces wait until a worker holds one, so one always does.
                held.wait(false);
            }
            for (std::size_t i = begin; i < end; ++i) {
                hits[i].fetch_add(1);
            }
            done.fetch_add(end - begin);
            done.notify_all();
        },
        1);
    EXPECT_TRUE(heldPieceEnded.load());
    for (std::size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(hits[i].load(), 1) << i;
    }
}

TEST(ThreadPool, TheProcessPoolIsSharedAndSizedByTheBudget) {
    const auto pool = ThreadPool::processPool();
    EXPECT_EQ(pool, ThreadPool::processPool());
    EXPECT_EQ(pool->size(), ThreadPool::defaultBudget());
    EXPECT_GE(ThreadPool::defaultBudget(), 1u);
}

} // namespace
} // namespace kelvor::toolkit
